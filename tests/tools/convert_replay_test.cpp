// Replays the conversion fuzz target's seeds (the crafted cases among
// them) and every input it failed on (dev/fuzz/regressions/convert/)
// through the same target code, in process, with the module loaded as the
// tool loads it, on both platforms: under the ASan and valgrind stages the
// whole conversion of each runs checked (about 4 s under valgrind).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/convert_target.h"
#include "tests/tools/tool_runner.h"
#include "tools/filter/filter_host.h"

namespace fs = std::filesystem;

namespace {

TEST(ConvertReplay, SeedsAndFindsKeepEveryRule) {
    KrnFilter filter = {};
    std::string error;
    ASSERT_TRUE(LoadModule(XPM_MODULE_PATH, &filter, &error)) << error;
    const fs::path dir = MakeScratchFolder("convert-replay");
    const std::string folder = (dir / "out").string();
    fs::create_directories(folder);

    std::vector<ConvertSeed> inputs = ConvertSeeds(XPM_SOURCE_DIR);
    ASSERT_GT(inputs.size(), 100u);
    const fs::path finds = fs::path(XPM_SOURCE_DIR) / "dev/fuzz/regressions/convert";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(finds, ec)) {
        std::ifstream in(e.path(), std::ios::binary);
        inputs.push_back(
            {e.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
    }
    for (const ConvertSeed& s : inputs) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(s.bytes.data());
        EXPECT_EQ(FuzzConvertInput(filter, data, s.bytes.size(), folder), "")
            << s.name << " (" << ConvertOptionsText(data, s.bytes.size()) << ")";
    }
    KrnUnloadFilter(&filter);
    RemoveScratchFolder(dir);
}

}  // namespace
