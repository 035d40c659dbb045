// Replays every input the fuzz targets ever failed on (fuzz/regressions/),
// through the same target code, on both platforms. The icon set and our
// fixtures go through the load target too, without a fault.
#include <gtest/gtest.h>

#include "fuzz/targets.h"
#include "tests/robustness/robustness_util.h"

namespace {

const std::string kRegressions = std::string(XPM_SOURCE_DIR) + "/dev/fuzz/regressions/";

std::string Replay(std::string (*target)(const uint8_t*, size_t), const std::string& bytes) {
    return target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(FuzzRegressions, LoadInputsKeepEveryRule) {
    for (const std::string& file : ListFiles(kRegressions + "load"))
        EXPECT_EQ(Replay(FuzzLoadInput, ReadFileBytes(file)), "") << file;
}

TEST(FuzzRegressions, SaveInputsKeepEveryRule) {
    for (const std::string& file : ListFiles(kRegressions + "save"))
        EXPECT_EQ(Replay(FuzzSaveInput, ReadFileBytes(file)), "") << file;
}

// Real files with the no-fault trailer: every rule of a clean load.
TEST(FuzzSeeds, IconSetAndFixturesKeepEveryRule) {
    std::vector<std::string> files = ListFiles("/usr/share/pixmaps/fvwm");
    for (const std::string& f : ListFiles(std::string(XPM_FIXTURES_DIR) + "/robustness"))
        files.push_back(f);
    ASSERT_GT(files.size(), 300u) << "fvwm-icons missing?";
    size_t step = QuickMode() ? 16 : 1;
    for (size_t i = 0; i < files.size(); i += step) {
        std::string bytes = ReadFileBytes(files[i]) + std::string(4, '\0');
        EXPECT_EQ(Replay(FuzzLoadInput, bytes), "") << files[i];
    }
}

}  // namespace
