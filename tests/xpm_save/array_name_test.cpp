// The array names of the portable saves: hostile file names (keywords,
// names of the standard headers, digits first, non-ASCII, empty), long
// names that stay distinct, the reserved table searched entry by entry;
// and saves under such names, and under every identifier the standard
// headers show, compiled after those headers by gcc -Wall -Werror as C and,
// with KRN_SAVE_CONST, by g++ -Wall -Werror as C++ (and by the mingw
// compilers where they are), all in one file each, so that the names are
// also distinct.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/reserved_names.h"
#include "platform/platform.h"
#include "tests/xpm_save/save_support.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string ArrayName(const char* fileName) {
    char name[41];
    const uint32_t length = KrnXpmArrayName(fileName, name, sizeof name);
    EXPECT_EQ(length, std::strlen(name));
    return name;
}

const struct {
    const char* file;
    const char* name;
} kHostile[] = {
    {"int.png", "int_xpm"},
    {"enum.xpm", "enum_xpm"},
    {"fork.xpm", "fork_xpm"},
    {"remove", "remove_xpm"},
    {"errno.png", "errno_xpm"},
    {"NULL.xpm", "NULL_xpm"},
    {"main.xpm", "main_xpm"},
    {"class.png", "class_xpm"},
    {"new.xpm", "new_xpm"},
    {"std.xpm", "std_xpm"},
    {"stdin.xpm", "stdin_xpm"},
    {"random.xpm", "random_xpm"},
    {"linux.xpm", "linux_xpm"},
    {"16x16.png", "xpm_16x16"},
    {"2.xpm", "xpm_2"},
    {"ic\xC3\xB4ne-\xE6\x97\xA5.png", "ic_ne_"},
    {"\xE6\x97\xA5\xE6\x9C\xAC.xpm", "image"},
    {"", "image"},
    {".xpm", "xpm_xpm"},
    {"__init__.xpm", "xpm_init_"},
    {"a--b  c.png", "a_b_c"},
    {"C:\\icons\\my-icon.xpm", "my_icon"},
    {"dir/sub/mini.xterm.xpm", "mini_xterm"},
    {"Int.png", "Int"},
};

TEST(ArrayName, HostileNamesBecomeIdentifiers) {
    for (const auto& c : kHostile) EXPECT_EQ(ArrayName(c.file), c.name) << c.file;
    EXPECT_EQ(ArrayName(nullptr), "image");
}

// Cut at 40 with a hash of the whole name: two names that share their
// first 40 characters keep apart.
TEST(ArrayName, LongNamesStayDistinct) {
    const std::string a = ArrayName("application-vnd.oasis.opendocument.spreadsheet.png");
    const std::string b = ArrayName("application-vnd.oasis.opendocument.spreadsheet-template.png");
    EXPECT_NE(a, b);
    for (const std::string& name : {a, b}) {
        EXPECT_EQ(name.size(), 40u) << name;
        EXPECT_EQ(name.compare(0, 32, "application_vnd_oasis_opendocum_"), 0) << name;
    }
    EXPECT_EQ(ArrayName(std::string(40, 'a').c_str()), std::string(40, 'a'));
    EXPECT_EQ(ArrayName(std::string(41, 'a').c_str()).size(), 40u);
    // Too small a buffer: nothing, and 0.
    char small[8] = "x";
    EXPECT_EQ(KrnXpmArrayName("longer-than-eight.xpm", small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
}

// Every reserved name gets the suffix: the table is sorted as the search
// needs it.
TEST(ArrayName, EveryReservedNameGetsTheSuffix) {
    uint32_t count = 0;
    const char* const* const reserved = ReservedNames(&count);
    ASSERT_GT(count, 500u);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string name = reserved[i];
        // Names with "__" never come out whole: the run becomes one '_'.
        if (name.size() > 36 || name.find("__") != std::string::npos) continue;
        ASSERT_EQ(ArrayName(name.c_str()), name + "_xpm");
    }
}

#if !defined(_WIN32)
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Installed(const std::string& compiler) {
    return std::system(("command -v " + compiler + " >/dev/null 2>&1").c_str()) == 0;
}

struct Language {
    std::string compiler;
    std::string flags;  // -m32, or nothing for the mingw compilers
    bool cxx;
};

std::vector<Language> Compilers() {
    std::vector<Language> all = {{"gcc", "-m32", false},
                                 {"g++", "-m32", true},
                                 {"i686-w64-mingw32-gcc", "", false},
                                 {"i686-w64-mingw32-g++", "", true}};
    std::vector<Language> found;
    for (const Language& l : all)
        if (Installed(l.compiler)) found.push_back(l);
    return found;
}

std::string Headers(bool cxx) {
    return cxx ? "#include <cstdio>\n#include <cstdlib>\n#include <cstring>\n#include <cerrno>\n"
               : "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
                 "#include <errno.h>\n#include <stdbool.h>\n";
}

class CompiledNames : public ::testing::Test {
   protected:
    void SetUp() override {
        std::string why;
        ASSERT_NE(SaveFilter(&why), nullptr) << why;
        if (!Installed("gcc")) GTEST_SKIP() << "no gcc";
        char temp[260];
        PlatformTempPath(temp, sizeof temp);
        folder = fs::path(temp) / ("xpm_names_" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // Every identifier the language's standard headers show (macros and
    // the preprocessed text), except those that begin with '_'.
    std::set<std::string> HeaderIdentifiers(const Language& l) {
        const std::string source = (folder / (l.cxx ? "h.cpp" : "h.c")).string();
        std::ofstream(source) << Headers(l.cxx) << "#include <unistd.h>\n";
        std::set<std::string> names;
        for (const char* mode : {"-E -P", "-E -dM"}) {
            const std::string out = (folder / "h.txt").string();
            const std::string cmd =
                l.compiler + " " + l.flags + " " + mode + " " + source + " > " + out + " 2>&1";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
            const std::string text = ReadWhole(out);
            for (size_t at = 0; at < text.size();) {
                const unsigned char c = static_cast<unsigned char>(text[at]);
                if (!std::isalpha(c) && c != '_') {
                    at += std::isdigit(c)
                              ? std::strspn(text.c_str() + at, "0123456789xXabcdefABCDEFuUlL.")
                              : 1;
                    continue;
                }
                size_t end = at;
                while (end < text.size() &&
                       (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                    ++end;
                if (text[at] != '_') names.insert(text.substr(at, end - at));
                at = end;
            }
        }
        return names;
    }
    // The saves of a 2 x 1 bitmap under each file name, in one source file
    // after the headers, each array used; the compiler's verdict.
    void Compile(const Language& l, const std::vector<std::string>& fileNames) {
        Bitmap bitmap = PaintBitmap(
            2, 1, 8, [](uint32_t x, int32_t, uint8_t* p) { *p = static_cast<uint8_t>(x); });
        const uint8_t palette[] = {0, 0, 0, 0, 255, 255, 255, 0};
        KrnBitmapSetPalette(bitmap.get(), palette, 2);
        const KrnXpmSaveOptions options = SaveOptions(l.cxx ? KRN_SAVE_CONST : 0);
        std::string source = Headers(l.cxx), uses;
        std::set<std::string> seen;
        for (const std::string& file : fileNames) {
            const std::string name = ArrayName(file.c_str());
            if (!seen.insert(name).second) continue;
            source += SaveToMemory(bitmap.get(), file.c_str(), &options);
            uses += "    " + name + ",\n";
        }
        source += std::string("const void* const kept[] = {\n") + uses + "};\n";
        const std::string path = (folder / (l.cxx ? "names.cpp" : "names.c")).string();
        std::ofstream(path) << source;
        const std::string log = path + ".log";
        const std::string cmd = l.compiler + " " + l.flags + " -Wall -Werror -c " + path + " -o " +
                                path + ".o > " + log + " 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_EQ(status, 0) << cmd << "\n" << ReadWhole(log).substr(0, 3000);
    }
    fs::path folder;
};

TEST_F(CompiledNames, HostileAndLongNamesCompile) {
    std::vector<std::string> files;
    for (const auto& c : kHostile) files.push_back(c.file);
    files.push_back("application-vnd.oasis.opendocument.spreadsheet.png");
    files.push_back("application-vnd.oasis.opendocument.spreadsheet-template.png");
    for (const Language& l : Compilers()) {
        SCOPED_TRACE(l.compiler);
        Compile(l, files);
    }
}

TEST_F(CompiledNames, EveryIdentifierOfTheHeadersCompiles) {
    for (const Language& l : Compilers()) {
        SCOPED_TRACE(l.compiler);
        const std::set<std::string> names = HeaderIdentifiers(l);
        ASSERT_GT(names.size(), 200u);
        Compile(l, std::vector<std::string>(names.begin(), names.end()));
    }
}
#endif

}  // namespace
