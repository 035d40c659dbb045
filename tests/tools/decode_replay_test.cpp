// Replays every input the decode fuzz target ever failed on
// (dev/fuzz/regressions/decode/), and the decoders' fixtures it is seeded
// with, through the same target code, on both platforms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/decode_target.h"
#include "tools/codecs/pixel_limit.h"

namespace fs = std::filesystem;

namespace {

std::string Replay(const fs::path& file, uint64_t maxPixels = kFuzzMaxPixels) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    return FuzzDecodeInput(bytes.data(), bytes.size(), maxPixels);
}

std::vector<fs::path> Files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.is_regular_file() && e.path().extension() != ".rgba") files.push_back(e.path());
    }
    return files;
}

TEST(DecodeReplay, RegressionsAndSeedsKeepEveryRule) {
    std::vector<fs::path> files =
        Files(std::string(XPM_SOURCE_DIR) + "/dev/fuzz/regressions/decode");
    ASSERT_FALSE(files.empty());
    for (const fs::path& f : Files(std::string(XPM_FIXTURES_DIR) + "/decoders")) files.push_back(f);
    for (const fs::path& f : files) EXPECT_EQ(Replay(f), "") << f;
    // The large configuration's finds, with its limit.
    const fs::path large = std::string(XPM_SOURCE_DIR) + "/dev/fuzz/regressions/decode_large";
    if (!fs::is_directory(large)) return;
    for (const fs::path& f : Files(large)) EXPECT_EQ(Replay(f, kDefaultMaxPixels), "") << f;
}

}  // namespace
