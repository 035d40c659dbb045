/*
 * Compares the allocation point a caller passes with the one named in the environment, and lets a
 * single flag, shared by all points, answer yes once. The two functions at the end turn that
 * answer into an exception or a null bitmap.
 */
#include "tools/codecs/alloc_knob.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Equals no AllocPoint value, so an unset or unknown name never fires.
constexpr int kNoPoint = -1;

int KnobPoint() {
    static const int point = [] {
        const char* name = std::getenv("XPMTOOL_FAIL_ALLOC");
        if (name == nullptr) return kNoPoint;
        // In the order of AllocPoint.
        const char* const names[] = {"decode", "encode", "pixels", "bitmap", "module", "length"};
        for (int i = 0; i < 6; ++i) {
            if (std::strcmp(name, names[i]) == 0) return i;
        }
        return kNoPoint;
    }();
    return point;
}

std::atomic<bool> fired{false};

}  // namespace

bool InjectedAllocFailure(AllocPoint point) {
    if (KnobPoint() != static_cast<int>(point)) return false;
    // The exchange is atomic: of several threads arriving together, one sees false and fails.
    return !fired.exchange(true);
}

void ThrowIfInjected(AllocPoint point) {
    if (point == AllocPoint::Pixels && InjectedAllocFailure(AllocPoint::Length))
        throw std::length_error("cannot create std::vector larger than max_size()");
    if (InjectedAllocFailure(point)) throw std::bad_alloc();
}

BitmapRecord* CreateBitmap(uint32_t width, int32_t height, uint32_t bitsPerPixel,
                           int32_t rowOrder) {
    if (InjectedAllocFailure(AllocPoint::Bitmap)) return nullptr;
    return KrnBitmapCreate(width, height, bitsPerPixel, rowOrder);
}
