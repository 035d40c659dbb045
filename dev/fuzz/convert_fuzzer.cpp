// libFuzzer entry: the tool's whole conversion (fuzz/convert_target.h),
// the module linked in, the outputs in a folder of the run's own. With
// XPM_CONVERT_SEEDS=DIR in the environment it writes its seeds into DIR
// and ends instead (scripts/fuzz.sh).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "abi/flt_types.h"
#include "fuzz/convert_target.h"
#include "tests/support/harness.h"

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/xpm-convert-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* seeds = std::getenv("XPM_CONVERT_SEEDS");
    if (seeds == nullptr) return 0;
    for (const ConvertSeed& seed : ConvertSeeds(XPM_SOURCE_DIR)) {
        std::ofstream(std::string(seeds) + "/" + seed.name, std::ios::binary) << seed.bytes;
    }
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const KrnFilter filter = {nullptr, fltInfo, fltLoad, fltSave};
    const std::string problems = FuzzConvertInput(filter, data, size, Folder());
    if (!problems.empty()) {
        std::fprintf(stderr, "%s(options: %s)\n", problems.c_str(),
                     ConvertOptionsText(data, size).c_str());
        std::abort();
    }
    return 0;
}
