// info and convert on values lines at and past what the loader reads: the
// same verdict from both, in the loader's order (colour count and
// characters per pixel, then the sides, then the colour limit, then the
// key length), whether the probe or the loader says it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abi/flt_types.h"
#include "tests/tools/tool_runner.h"

namespace fs = std::filesystem;

namespace {

// The part of a message after "xpmtool: FILE: ".
std::string After(const std::string& err, const std::string& file) {
    const std::string lead = "xpmtool: " + file + ": ";
    size_t at = err.find(lead);
    if (at == std::string::npos) return std::string();
    size_t end = err.find('\n', at);
    return err.substr(at + lead.size(), end - at - lead.size());
}

TEST(ValuesLine, InfoAndConvertAgreeOnEveryLine) {
    const fs::path dir = MakeScratchFolder("xpmtool-values");
    const std::string side = std::to_string(FLT_MAX_SIDE);
    const std::string colours = std::to_string(FLT_MAX_COLORS);
    struct Case {
        std::string values;
        int code;  // 0: the line is read, and the file converts
    } cases[] = {
        {"1 1 2 1", 0},
        {side + " 1 2 1", 0},
        {"1 " + side + " 2 1", 0},
        {"4 2 2 7", 0},
        {"0 1 2 1", FLT_ERR_INVALID_PARAMETER},
        {"1 0 2 1", FLT_ERR_INVALID_PARAMETER},
        {"-4 1 2 1", FLT_ERR_INVALID_PARAMETER},
        {std::to_string(FLT_MAX_SIDE + 1) + " 1 2 1", FLT_ERR_INVALID_PARAMETER},
        {"1 " + std::to_string(FLT_MAX_SIDE + 1) + " 2 1", FLT_ERR_INVALID_PARAMETER},
        {"4 2 0 1", FLT_ERR_BITS_PER_PIXEL},
        {"4 2 2 0", FLT_ERR_BITS_PER_PIXEL},
        {"4 2 2 -1", FLT_ERR_BITS_PER_PIXEL},
        {"4 2 2 8", FLT_ERR_BITS_PER_PIXEL},
        {"4 2 " + std::to_string(FLT_MAX_COLORS + 1u) + " 1", FLT_ERR_BITS_PER_PIXEL},
        {"4 2 2147483647 1", FLT_ERR_BITS_PER_PIXEL},
        // The byte-code counts: keys of 2 characters whatever cpp says.
        {"4 2 65535 8", -7},
        {"4 2 16777215 8", -7},
        {"4 2 4294967295 8", -7},
        {"4 2 " + colours + " 1", -7},
        // In the loader's order: a colour count of 0 before a side, a side
        // before the colour limit and the key length.
        {"0 1 0 1", FLT_ERR_BITS_PER_PIXEL},
        {std::to_string(FLT_MAX_SIDE + 1) + " 1 2 8", FLT_ERR_INVALID_PARAMETER},
        {std::to_string(FLT_MAX_SIDE + 1) + " 1 " + std::to_string(FLT_MAX_COLORS + 1u) + " 1",
         FLT_ERR_INVALID_PARAMETER},
    };
    const std::string xpm = (dir / "v.xpm").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        // Two colours and two rows of "a" keys as long as the line asks;
        // a count the line does not meet ends inside the colour table (-7).
        std::ofstream out(xpm, std::ios::binary);
        out << "/* XPM */\nstatic char *v[] = {\n\"" << c.values << "\",\n";
        if (c.code == 0) {
            long w = 0, h = 0, n = 0, cpp = 0;
            std::sscanf(c.values.c_str(), "%ld %ld %ld %ld", &w, &h, &n, &cpp);
            out << "\"" << std::string(cpp, 'a') << " c red\",\n\"" << std::string(cpp, 'b')
                << " c blue\",\n";
            for (long y = 0; y < h; ++y) {
                std::string row;
                for (long x = 0; x < w; ++x) row += std::string(cpp, (x + y) % 2 ? 'a' : 'b');
                out << "\"" << row << "\",\n";
            }
        } else {
            out << "\"a c red\",\n\"b c blue\",\n";
        }
        out << "};\n";
        out.close();
        // -v: the messages with the module's code.
        ToolRun info = RunProgram(XPMTOOL_PATH, {"info", "-v", xpm}, (dir / "io").string());
        ToolRun convert = RunProgram(XPMTOOL_PATH, {"convert", "-v", xpm, (dir / "v.png").string()},
                                     (dir / "io").string());
        if (c.code == 0) {
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_EQ(convert.status, 0) << convert.err;
            continue;
        }
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(convert.status, 1);
        const std::string said = After(info.err, xpm);
        EXPECT_EQ(said, After(convert.err, xpm)) << convert.err;
        EXPECT_NE(said.find("(code " + std::to_string(c.code) + ")"), std::string::npos) << said;
        if (c.code == FLT_ERR_INVALID_PARAMETER) {
            EXPECT_NE(said.find("width or height"), std::string::npos) << said;
        }
    }
    RemoveScratchFolder(dir);
}

}  // namespace
