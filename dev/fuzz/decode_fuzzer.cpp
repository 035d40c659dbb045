// libFuzzer entry: the tool's decode path (fuzz/decode_target.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/decode_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string problems = FuzzDecodeInput(data, size);
    if (!problems.empty()) {
        std::fputs(problems.c_str(), stderr);
        std::abort();
    }
    return 0;
}
