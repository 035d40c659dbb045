// Inputs shaped like the faults found in other XPM readers (endless comment
// loops, sizes that overflow, colour counts that ask for huge tables, lines
// cut short), each a row with the result the probe and the loader must give.
// Every row is its own CTest test with a time limit, so a hang fails.
#include <gtest/gtest.h>

#include "tests/robustness/robustness_util.h"
#include "tests/support/gen.h"
#include "tests/support/test_support.h"

namespace {

const std::string kHead = "/* XPM */\nstatic char *h[] = {\n";

std::string File(const std::string& body) { return kHead + body; }
std::vector<std::string> One(const std::string& text) { return {text}; }

// Two colours, "." black and "#" white, one character per pixel.
std::string TwoColours(const std::string& values, const std::string& rows) {
    return File("\"" + values + "\",\n\". c #000000\",\n\"# c #FFFFFF\",\n" + rows);
}

std::vector<std::string> ColourLinesCutEverywhere() {
    std::string whole = File(
        "\"2 1 2 1\",\n\"a c #FF0000 m white s bg\",\n"
        "\"b m #00FF00 c None\",\n\"ab\"\n};\n");
    size_t from = whole.find("\",\n") + 1;  // just after the values line
    size_t to = whole.find("\"ab\"");       // up to the first row's quote
    std::vector<std::string> cuts;
    for (size_t len = from; len <= to; ++len) cuts.push_back(whole.substr(0, len));
    return cuts;
}

// Keys of three of the writer's code characters, the last varying fastest.
std::string KeyVaryingLast(int i) {
    return {CodeAlphabet[i / 4096 % 64], CodeAlphabet[(i / 64) % 64], CodeAlphabet[i % 64]};
}
uint32_t SixtyThousandColour(int i) { return static_cast<uint32_t>(i) * 277u % 0xFFFFFFu; }

// A wide palette file of 60000 colour lines whose three-character keys share
// their heads and differ late, the shape that sends a reader with a weak
// hash into quadratic time. It must load in time linear in its size.
std::vector<std::string> SixtyThousandColours() {
    std::string text = File("\"4 2 60000 3\",\n");
    text.reserve(60000 * 20);
    for (int i = 0; i < 60000; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "\"%s c #%06x\",\n", KeyVaryingLast(i).c_str(),
                      SixtyThousandColour(i));
        text += line;
    }
    text += "\"";
    for (int i : {59999, 1, 64, 4096}) text += KeyVaryingLast(i);
    text += "\",\n\"";
    for (int i : {0, 0, 30000, 59998}) text += KeyVaryingLast(i);
    return One(text + "\"\n};\n");
}

std::string SixtyThousandRows() {
    std::string bytes;
    for (int i : {59999, 1, 64, 4096, 0, 0, 30000, 59998}) {
        const uint32_t rgb = SixtyThousandColour(i);
        bytes +=
            {static_cast<char>(rgb), static_cast<char>(rgb >> 8), static_cast<char>(rgb >> 16)};
    }
    return bytes;
}

// 300 colour lines of a wide file, some of every form, cut at every point of
// the colour table.
std::vector<std::string> WideColourLinesCutEverywhere() {
    std::string whole = File(
        "\"2 1 300 2\",\n\"aa c #FF0000 m white s bg\",\n"
        "\"ab m #00FF00 c None\",\n\"ac c dark slate grey m black\",\n");
    for (int i = 3; i < 299; ++i) whole += "\"" + KeyVaryingLast(i).substr(1) + " c red\",\n";
    whole += "\"ab s mask\tc #0000FF\",\n\"abac\"\n};\n";
    size_t from = whole.find("\",\n") + 1;  // just after the values line
    size_t to = whole.find("\"abac\"");     // up to the first row's quote
    std::vector<std::string> cuts;
    for (size_t len = from; len <= to; ++len) cuts.push_back(whole.substr(0, len));
    return cuts;
}

// 300 lines for the same two keys: the newest line of each is the one.
std::vector<std::string> WideDuplicateKeys() {
    std::string text = File("\"3 1 300 2\",\n");
    for (int i = 0; i < 300; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "\"%s c #%02x00%02x\",\n", i % 2 ? "ba" : "ab", i % 256,
                      255 - i % 256);
        text += line;
    }
    return One(text + "\"abbaab\"\n};\n");
}

std::vector<std::string> ManyRowsBeyondTheHeight() {
    std::string text = File("\"1 1 1 1\",\n\". c #000\",\n");
    for (int i = 0; i < 100000; ++i) text += "\".\",\n";
    return One(text + "};\n");
}

std::vector<std::string> CommentMarkersOnly() {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "/**/";
    return One(text);
}

// A values line that the loader refuses before reading on is refused by
// the probe with the same code, so a host never sizes a bitmap for it.
struct Hostile {
    const char* name;
    std::vector<std::string> (*inputs)();
    int32_t probe;     // fltInfo
    int32_t load;      // fltLoad
    std::string rows;  // what a successful load delivers, row after row
};

const Hostile kCases[] = {
    // Endless loops on an unterminated comment.
    {"comment_never_closed",
     [] { return One(File("/* never closed \"2 2 2 1\",\n\". c #000\",\n\".#\",\n")); },
     FLT_ERR_FILE_FORMAT, FLT_ERR_INVALID_PARAMETER, ""},
    {"signature_comment_never_closed",
     [] { return One("/* XPM\n\"1 1 1 1\",\n\". c #000\",\n\".\"\n"); }, FLT_ERR_FILE_FORMAT,
     FLT_ERR_INVALID_PARAMETER, ""},
    {"comment_never_closed_among_rows",
     [] { return One(TwoColours("2 2 2 1", "\".#\",\n/* open\n\"#.\"\n};\n")); }, FLT_SUCCESS,
     FLT_ERR_FILE_READ, ""},
    {"comment_markers_only", CommentMarkersOnly, FLT_ERR_FILE_FORMAT, FLT_ERR_INVALID_PARAMETER,
     ""},
    // Sizes that wrap counters or ask for absurd buffers.
    {"width_zero", [] { return One(File("\"0 2 1 1\",\n\". c #000\",\n\"\",\n\"\"\n};\n")); },
     FLT_ERR_INVALID_PARAMETER, FLT_ERR_INVALID_PARAMETER, ""},
    {"height_zero", [] { return One(File("\"2 0 1 1\",\n\". c #000\",\n};\n")); },
     FLT_ERR_INVALID_PARAMETER, FLT_ERR_INVALID_PARAMETER, ""},
    {"height_4294967293", [] { return One(File("\"1 4294967293 1 1\",\n\". c #000\",\n\".\"\n")); },
     FLT_ERR_INVALID_PARAMETER, FLT_ERR_INVALID_PARAMETER, ""},
    {"width_zero_height_4294967293",
     [] { return One(File("\"0 4294967293 1 1\",\n\". c #000\",\n")); }, FLT_ERR_INVALID_PARAMETER,
     FLT_ERR_INVALID_PARAMETER, ""},
    {"size_41474_by_21474_almost_no_data",
     [] { return One(File("\"41474 21474 4 2\",\n\"aa c #000\",\n")); }, FLT_ERR_INVALID_PARAMETER,
     FLT_ERR_INVALID_PARAMETER, ""},
    {"width_138547333", [] { return One(File("\"138547333 1 1 31\",\n\"a c #000\",\n")); },
     FLT_ERR_INVALID_PARAMETER, FLT_ERR_INVALID_PARAMETER, ""},
    {"negative_size", [] { return One(File("\"-1 -1 1 1\",\n\". c #000\",\n\".\"\n")); },
     FLT_ERR_INVALID_PARAMETER, FLT_ERR_INVALID_PARAMETER, ""},
    {"width_32767_without_rows", [] { return One(File("\"32767 1 1 1\",\n\". c #000\",\n")); },
     FLT_SUCCESS, FLT_ERR_FILE_READ, ""},
    {"width_32768", [] { return One(File("\"32768 1 1 1\",\n\". c #000\",\n\".\"\n")); },
     FLT_ERR_INVALID_PARAMETER, FLT_ERR_INVALID_PARAMETER, ""},
    {"height_32767_one_row",
     [] { return One(File("\"1 32767 1 1\",\n\". c #000\",\n\".\"\n};\n")); }, FLT_SUCCESS,
     FLT_ERR_FILE_READ, ""},
    // Colour counts and key lengths.
    {"huge_chars_per_pixel",
     [] { return One(File("\"1 1 1 2147483647\",\n\"a c #000\",\n\"a\"\n")); },
     FLT_ERR_BITS_PER_PIXEL, FLT_ERR_BITS_PER_PIXEL, ""},
    {"chars_per_pixel_8",
     [] { return One(File("\"1 1 1 8\",\n\"abcdefgh c #000\",\n\"abcdefgh\"\n};\n")); },
     FLT_ERR_BITS_PER_PIXEL, FLT_ERR_BITS_PER_PIXEL, ""},
    {"chars_per_pixel_7",
     [] { return One(File("\"2 1 1 7\",\n\"abcdefg c #fff\",\n\"abcdefgabcdefg\"\n};\n")); },
     FLT_SUCCESS, FLT_SUCCESS, std::string("\0\0", 2)},
    {"huge_chars_per_pixel_wide", [] { return One(File("\"1 1 300 99999\",\n")); },
     FLT_ERR_BITS_PER_PIXEL, FLT_ERR_BITS_PER_PIXEL, ""},
    {"chars_per_pixel_8_wide", [] { return One(File("\"1 1 300 8\",\n\"abcdefgh c #000\",\n")); },
     FLT_ERR_BITS_PER_PIXEL, FLT_ERR_BITS_PER_PIXEL, ""},
    {"num_colors_zero", [] { return One(File("\"1 1 0 1\",\n")); }, FLT_ERR_BITS_PER_PIXEL,
     FLT_ERR_BITS_PER_PIXEL, ""},
    {"chars_per_pixel_zero", [] { return One(File("\"1 1 1 0\",\n")); }, FLT_ERR_BITS_PER_PIXEL,
     FLT_ERR_BITS_PER_PIXEL, ""},
    {"chars_per_pixel_negative", [] { return One(File("\"1 1 1 -1\",\n\". c #000\",\n\".\"\n")); },
     FLT_ERR_BITS_PER_PIXEL, FLT_ERR_BITS_PER_PIXEL, ""},
    // Not a count, though the C runtime's scan makes 4294967295 of it.
    {"num_colors_minus_one", [] { return One(File("\"1 1 -1 2\",\n")); }, FLT_ERR_BITS_PER_PIXEL,
     FLT_ERR_BITS_PER_PIXEL, ""},
    {"colour_table_shorter_than_num_colors",
     [] { return One(File("\"1 1 256 1\",\n\". c #000\",\n\".\"\n};\n")); }, FLT_SUCCESS,
     FLT_ERR_FILE_READ, ""},
    {"sixty_thousand_keys_varying_last", SixtyThousandColours, FLT_SUCCESS, FLT_SUCCESS,
     SixtyThousandRows()},
    // 250,000 "m" pairs in one colour line of 1 MB, 150,000 pixels of a key
    // in the same bucket: one record for the line, so no chain to walk.
    {"quarter_million_pairs_in_one_colour_line",
     [] { return One(GenerateRepeatedPairs(250000, 500, 300)); }, FLT_SUCCESS, FLT_SUCCESS,
     std::string(150000, '\0')},
    {"sixteen_million_colours_three_lines",
     [] {
         return One(
             File("\"2 1 16777216 2\",\n\"aa c #000\",\n\"bb c #fff\",\n\"cc c red\",\n"
                  "\"aabb\"\n};\n"));
     },
     FLT_SUCCESS, FLT_ERR_FILE_READ, ""},
    {"more_colours_than_24_bits",
     [] { return One(File("\"1 1 16777217 2\",\n\"aa c #000\",\n\"aa\"\n};\n")); },
     FLT_ERR_BITS_PER_PIXEL, FLT_ERR_BITS_PER_PIXEL, ""},
    {"wide_colour_lines_cut_short_at_every_point", WideColourLinesCutEverywhere, FLT_SUCCESS,
     FLT_ERR_FILE_READ, ""},
    // "ab" takes line 298, #2a00d5, and "ba" line 299, #2b00d4 (blue, green, red).
    {"wide_duplicate_keys", WideDuplicateKeys, FLT_SUCCESS, FLT_SUCCESS,
     std::string("\xd5\x00\x2a\xd4\x00\x2b\xd5\x00\x2a", 9)},
    {"byte_code_key_not_in_table",
     [] { return One(ByteCodeFileWithRows("1 1 65535 2", "\".#~~\"\n};\n")); }, FLT_SUCCESS,
     FLT_ERR_FILE_READ, ""},
    // The values line.
    {"values_line_not_closed", [] { return One(File("\"16 16 2 1\n")); }, FLT_ERR_FILE_FORMAT,
     FLT_ERR_INVALID_PARAMETER, ""},
    {"values_line_of_81", [] { return One(File("\"1 1 1 1" + std::string(74, ' ') + "\",\n")); },
     FLT_ERR_FILE_FORMAT, FLT_ERR_INVALID_PARAMETER, ""},
    {"values_line_of_80",
     [] {
         return One(File("\"1 1 1 1" + std::string(73, ' ') + "\",\n\". c #000\",\n\".\"\n};\n"));
     },
     FLT_SUCCESS, FLT_SUCCESS, std::string("\0", 1)},
    {"nul_inside_values_line", [] { return One(File(std::string("\"2 2\0 2 1\",\n", 12))); },
     FLT_ERR_BITS_PER_PIXEL, FLT_ERR_BITS_PER_PIXEL, ""},
    {"byte_ff_inside_values_line", [] { return One(TwoColours("2 1 2 1\xff", "\".#\"\n};\n")); },
     FLT_SUCCESS, FLT_SUCCESS, std::string("\0\1", 2)},
    {"empty_file", [] { return One(""); }, FLT_ERR_FILE_FORMAT, FLT_ERR_INVALID_PARAMETER, ""},
    {"signature_only", [] { return One("/* XPM */\n"); }, FLT_ERR_FILE_FORMAT,
     FLT_ERR_INVALID_PARAMETER, ""},
    // Colour lines.
    {"colour_lines_cut_short_at_every_point", ColourLinesCutEverywhere, FLT_SUCCESS,
     FLT_ERR_FILE_READ, ""},
    {"colour_line_only_s_pairs",
     [] { return One(File("\"1 1 1 1\",\n\". s background\",\n\".\"\n")); }, FLT_SUCCESS,
     FLT_ERR_FILE_READ, ""},
    {"colour_line_without_pairs",
     [] { return One(File("\"1 1 2 1\",\n\".\",\n\"# c #FFF\",\n\".\"\n};\n")); }, FLT_SUCCESS,
     FLT_ERR_FILE_READ, ""},
    {"colour_name_of_300_characters",
     [] { return One(File("\"1 1 1 1\",\n\". c " + std::string(300, 'a') + "\",\n\".\"\n};\n")); },
     FLT_SUCCESS, FLT_SUCCESS, std::string("\0", 1)},
    {"high_bytes_as_keys",
     [] {
         return One(File("\"2 1 2 1\",\n\"\xff c #000\",\n\"\x80 c #fff\",\n\"\xff\x80\"\n};\n"));
     },
     FLT_SUCCESS, FLT_SUCCESS, std::string("\0\1", 2)},
    // Rows.
    {"rows_shorter_than_the_width",
     [] { return One(TwoColours("4 2 2 1", "\".#\",\n\"#.\"\n};\n")); }, FLT_SUCCESS,
     FLT_ERR_FILE_READ, ""},
    {"close_brace_inside_a_row",
     [] { return One(TwoColours("2 2 2 1", "\".#};\",\n\"#.\"\n};\n")); }, FLT_SUCCESS, FLT_SUCCESS,
     std::string("\0\1\1\0", 4)},
    {"close_brace_inside_a_short_row", [] { return One(TwoColours("3 1 2 1", "\".#};\"\n")); },
     FLT_SUCCESS, FLT_ERR_FILE_READ, ""},
    {"quote_inside_a_comment_between_rows",
     [] { return One(TwoColours("2 2 2 1", "\".#\",\n/* a \" quote */\n\"#.\"\n};\n")); },
     FLT_SUCCESS, FLT_SUCCESS, std::string("\0\1\1\0", 4)},
    {"rows_beyond_the_height", ManyRowsBeyondTheHeight, FLT_SUCCESS, FLT_SUCCESS,
     std::string("\0", 1)},
    {"extension_lines_after_the_rows",
     [] {
         return One(
             File("\"2 1 1 1 0 0 XPMEXT\",\n\". c #000\",\n\"..\",\n\"XPMEXT ext "
                  "data\",\n\"XPMENDEXT\"\n};\n"));
     },
     FLT_SUCCESS, FLT_SUCCESS, std::string("\0\0", 2)},
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

class HostileInput : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileInput, GivesItsDocumentedResult) {
    const Hostile& c = GetParam();
    XpmHost host;
    HostInit(&host, true);
    HostWarmUp(&host);
    std::vector<std::string> inputs = c.inputs();
    ASSERT_FALSE(inputs.empty());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i) + " of " + std::to_string(inputs.size()) + ", " +
                     std::to_string(inputs[i].size()) + " bytes");
        HostPut(&host, "hostile.xpm", inputs[i]);
        Problems p;
        ProbeResult probe = HostProbe(&host, "hostile.xpm", &p);
        EXPECT_EQ(probe.result, c.probe);
        LoadResult load = HostLoad(&host, "hostile.xpm", &probe, NoLoadFault(), &p);
        EXPECT_EQ(load.result, c.load);
        if (c.load == FLT_SUCCESS) {
            EXPECT_EQ(std::string(load.pixels.begin(), load.pixels.end()), c.rows);
        }
        EXPECT_TRUE(p.Empty()) << p.text;
        if (::testing::Test::HasFailure()) break;
    }
    HostDestroy(&host);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
