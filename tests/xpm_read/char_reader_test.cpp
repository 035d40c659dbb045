#include "xpm_read/char_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "runtime/settings.h"

namespace {

// An arbitrary number: no file is opened, and the hook only compares the handle with this value.
constexpr int32_t kHandle = 41;

// Bytes behind a read hook that records the count of every call.
struct ByteSource {
    std::string data;
    // Counts delivered bytes only, so it stops at data.size() however often the end is read again.
    size_t position = 0;
    std::vector<uint32_t> counts;
    int32_t wrongHandles = 0;
};

extern "C" int32_t FLT_STDCALL SourceRead(int32_t handle, void* buffer, uint32_t count,
                                          uint32_t userData) {
    ByteSource* source = reinterpret_cast<ByteSource*>(static_cast<uintptr_t>(userData));
    source->counts.push_back(count);
    if (handle != kHandle) ++source->wrongHandles;
    // The request is already logged here, so reads at the end show up in counts although they
    // leave position and the buffer untouched.
    if (count == 0 || source->position >= source->data.size()) return 0;
    *static_cast<char*>(buffer) = source->data[source->position++];
    return 1;
}

// Installs the hook for the lifetime of the object. The settings hold the address of the source
// member, so the object must stay where it was built; a copy's destructor would also reset the
// settings early.
struct HookedSource {
    ByteSource source;
    explicit HookedSource(std::string data) {
        source.data = std::move(data);
        ThreadSettings settings;
        KrnInitSettings(&settings);
        settings.readHook = SourceRead;
        settings.readUserData = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&source));
        SyncThreadSettings(&settings);
    }
    ~HookedSource() {
        ThreadSettings defaults;
        KrnInitSettings(&defaults);
        SyncThreadSettings(&defaults);
    }
};

struct ReaderCase {
    const char* name;
    std::string input;
    std::vector<int32_t> expected;  // ends with the first -1
    std::string inQuoteAfter;       // '0'/'1' after each non -1 result; empty: not checked
};

// The loop variable is unsigned so that byte 255 becomes 255; as a signed char it would turn into
// -1 and look like the end.
std::vector<int32_t> Chars(const std::string& text, bool withEnd = true) {
    std::vector<int32_t> out;
    for (unsigned char c : text) out.push_back(c);
    if (withEnd) out.push_back(-1);
    return out;
}

const std::vector<ReaderCase>& Cases() {
    static const std::vector<ReaderCase> cases = {
        {"signature comment dropped, byte after it returned", "/* XPM */\nabc", Chars("\nabc"), ""},
        {"empty comment", "/**/x", Chars("x"), ""},
        {"star and slash apart do not close", "/* a * / b */y", Chars("y"), ""},
        {"comments do not nest", "/* a /* b */c */d", Chars("c */d"), ""},
        {"slash then letter comes from pushback", "a/b", Chars("a/b"), ""},
        {"comment inside quotes is text", "\"/* not a comment */\"",
         Chars("\"/* not a comment */\""), std::string("1") + std::string(19, '1') + "0"},
        {"quote right after a comment does not flip", "/**/\"ab\"", Chars("\"ab\""), "0001"},
        {"pushed back slash starts no comment", "//x", Chars("//x"), ""},
        {"pushed back slash before a star", "//*x*/", {'/', '/', '*', 'x', '*', -1}, ""},
        {"lone slash at the end is lost", "a/", {'a', -1}, ""},
        {"end inside a comment", "/* open", {-1}, ""},
        {"end right after the opening", "/*", {-1}, ""},
        {"end after one comment byte", "/*x", {-1}, ""},
        {"end right after the closing", "/* closed */", {-1}, ""},
        {"opening star does not close", "/*/ x */y", Chars("y"), ""},
        {"two stars before the slash", "/*a**/b", Chars("b"), ""},
        {"pushed back quote does not flip", "/\"x", Chars("/\"x"), "000"},
        {"slash after a comment starts none", "/**//*x", Chars("/*x"), ""},
        {"comment between unexamined quotes", "/**/\"/*c*/\"", Chars("\"\""), "00"},
        {"quote in a comment starts nothing", "/*\"*/x\"", Chars("x\""), "01"},
        {"inside quotes, then a comment after them", "\"a/*b\"/*c*/d", Chars("\"a/*b\"d"),
         "1111100"},
        {"byte 255 is a character", "\xff", {255, -1}, ""},
        {"byte 0 is a character", std::string("a\0b", 3), {'a', 0, 'b', -1}, ""},
        {"empty input", "", {-1}, ""},
    };
    return cases;
}

TEST(CharReader, SequencesGiveTheirCharacters) {
    for (const ReaderCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        HookedSource hooked(c.input);
        XpmCharReader reader;
        XpmCharReaderStart(&reader);
        std::vector<int32_t> got;
        std::string quotes;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            got.push_back(ReadXpmChar(&reader, kHandle));
            if (got.back() != -1) quotes += reader.inQuote ? '1' : '0';
        }
        EXPECT_EQ(got, c.expected);
        if (!c.inQuoteAfter.empty()) {
            EXPECT_EQ(quotes, c.inQuoteAfter);
        }
        // At the end every further call is -1 as well.
        EXPECT_EQ(ReadXpmChar(&reader, kHandle), -1);
        EXPECT_EQ(ReadXpmChar(&reader, kHandle), -1);

        // Every byte came through its own one-byte read, and all were read.
        for (uint32_t count : hooked.source.counts) EXPECT_EQ(count, 1u);
        EXPECT_EQ(hooked.source.position, c.input.size());
        EXPECT_EQ(hooked.source.wrongHandles, 0);
    }
}

TEST(CharReader, ReadsOnlyAsFarAsItHandsOut) {
    // The reader keeps no buffer: after "a" and the pushed-back "b" of
    // "a/bc", exactly three bytes have been taken from the file.
    HookedSource hooked("a/bcdef");
    XpmCharReader reader;
    XpmCharReaderStart(&reader);
    EXPECT_EQ(ReadXpmChar(&reader, kHandle), 'a');
    EXPECT_EQ(ReadXpmChar(&reader, kHandle), '/');
    // Telling a plain slash from a comment opening takes one byte of look-ahead, so b is already
    // read and waits here.
    EXPECT_EQ(reader.pushedBack, 'b');
    EXPECT_EQ(hooked.source.position, 3u);
    EXPECT_EQ(ReadXpmChar(&reader, kHandle), 'b');
    // -2 marks the empty slot, distinct from -1 and from the byte values 0 to 255.
    EXPECT_EQ(reader.pushedBack, -2);
    EXPECT_EQ(hooked.source.position, 3u);
    // The third character came from the slot, so it caused no fourth read.
    EXPECT_EQ(hooked.source.counts.size(), 3u);
}

}  // namespace
