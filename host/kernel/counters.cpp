// The counters' stripes and the calling thread's choice of one.
#include "kernel/counters.h"

#if defined(_WIN32)
#include <intrin.h>
#endif

namespace {

constexpr uint32_t kStripes = 32;  // a power of two
KrnCounterStripe stripes[kStripes];

#if !defined(_WIN32)
std::atomic<uint32_t> nextStripe{0};
// The thread's stripe plus 1; 0 until its first count. Initial-exec, so a
// use is one %gs-relative load.
__thread uint32_t threadStripe __attribute__((tls_model("initial-exec"))) = 0;
#endif

}  // namespace

KrnCounterStripe& KrnThreadStripe() {
#if defined(_WIN32)
    // mingw's thread-locals are emulated (a call each); the thread id in the
    // TEB is one load, and ids are multiples of 4 handed out in turn.
    const uint32_t id = __readfsdword(0x24);
    return stripes[(id >> 2) & (kStripes - 1)];
#else
    uint32_t stripe = threadStripe;
    if (__builtin_expect(stripe == 0, 0)) {
        stripe = nextStripe.fetch_add(1, std::memory_order_relaxed) % kStripes + 1;
        threadStripe = stripe;
    }
    return stripes[stripe - 1];
#endif
}

uint32_t KrnCounterTotal(KrnCounter counter) {
    uint32_t total = 0;
    for (KrnCounterStripe& stripe : stripes)
        total += (stripe.*counter).load(std::memory_order_relaxed);
    return total;
}

void KrnCounterZero(KrnCounter counter) {
    for (KrnCounterStripe& stripe : stripes) (stripe.*counter).store(0, std::memory_order_relaxed);
}
