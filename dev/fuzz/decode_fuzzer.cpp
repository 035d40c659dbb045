// libFuzzer entry: the tool's decode path (fuzz/decode_target.h), with the
// target's small pixel limit, or the tool's default where the build says
// FUZZ_LARGE_IMAGES.
#include <cstdio>
#include <cstdlib>

#include "fuzz/decode_target.h"
#include "tools/codecs/pixel_limit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(FUZZ_LARGE_IMAGES)
    std::string problems = FuzzDecodeInput(data, size, kDefaultMaxPixels);
#else
    std::string problems = FuzzDecodeInput(data, size);
#endif
    if (!problems.empty()) {
        std::fputs(problems.c_str(), stderr);
        std::abort();
    }
    return 0;
}
