/*
 * Builds two folders of fuzzer input files from the fixtures, samples, icons and a few generated
 * texts. WriteFuzzSeeds empties the target, gathers source files through XpmFiles and ReadFile,
 * and hands each finished byte string to its put lambda, which writes it and notes a failure
 * without stopping the rest. Load seeds are XPM text with the four bytes of Fault appended; save
 * seeds are a short binary header followed by a fixed byte pattern. The generated texts,
 * WideDuplicates and WideKeysThatMeet, take their keys from Key2.
 */
#include "bench/seeds.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/gen.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sorted, because a directory is listed in no fixed order. A folder that is missing sets error and
// yields no entries, so the result is empty and nothing is thrown.
std::vector<fs::path> XpmFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, error))
        if (e.is_regular_file() && e.path().extension() == ".xpm") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The 4-byte fault choice that follows a load seed's file.
std::string Fault(uint32_t parameter, uint8_t kind) {
    // The low three bytes of parameter, lowest first, then kind: Fault(0x30, 2) gives 30 00 00 02.
    // Bits above 23 are dropped.
    return {static_cast<char>(parameter), static_cast<char>(parameter >> 8),
            static_cast<char>(parameter >> 16), static_cast<char>(kind)};
}

const char kChars[] = ".#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Two base-64 digits, low digit first: 70 is 6 + 1 * 64, so its key is "e#". k must be 0 to 4095
// to stay inside kChars.
std::string Key2(int k) { return {kChars[k % 64], kChars[k / 64]}; }

// 400 lines over 200 two-character keys, each key twice with two colours.
std::string WideDuplicates() {
    std::string text = "/* XPM */\nstatic char *dups[] = {\n\"8 4 400 2\",\n";
    for (int i = 0; i < 400; ++i) {
        // Entries i and i + 200 share a key but differ in the first colour byte: key 5 gets
        // #052302 from i = 5 and #cd2366 from i = 205.
        const int k = i % 200;
        char line[40];
        std::snprintf(line, sizeof line, "\"%s c #%02x%02x%02x\",\n", Key2(k).c_str(), i % 256,
                      k * 7 % 256, i / 2 % 256);
        text += line;
    }
    for (int r = 0; r < 4; ++r) {
        text += "\"";
        for (int x = 0; x < 8; ++x) text += Key2((r * 53 + x * 29) % 200);
        text += r < 3 ? "\",\n" : "\"\n";
    }
    return text + "};\n";
}

// Five-character keys that differ only in the top bit of byte 3 or only in
// byte 4.
std::string WideKeysThatMeet() {
    // Octal 001 and 201 are 0x01 and 0x81, equal but for bit 7.
    const std::string lo = "\001", hi = "\201";
    std::string text = "/* XPM */\nstatic char *meet[] = {\n\"4 2 300 5\",\n";
    for (int i = 0; i < 100; ++i) {
        const std::string a = Key2(i) + "q";
        const std::string keys[3] = {a + lo + "z", a + hi + "z", a + lo + "y"};
        // Steps of 4099 with offsets 0, 17 and 33 keep all 300 colours distinct; the largest, 99 *
        // 4099 + 33 = 405834, fits six hex digits.
        const int colours[3] = {i * 4099, i * 4099 + 17, i * 4099 + 33};
        for (int j = 0; j < 3; ++j) {
            char colour[16];
            std::snprintf(colour, sizeof colour, "%06x", colours[j]);
            text += "\"" + keys[j] + " c #" + colour + "\",\n";
        }
    }
    // Four pixels of five bytes a row, each key taken from the table: "..", "#." and ".#" are Key2
    // of 0, 1 and 64.
    text += "\"..q" + lo + "z..q" + hi + "z..q" + lo + "y#.q" + hi + "z\",\n";
    text += "\"#.q" + lo + "y.#q" + lo + "z.#q" + lo + "y.#q" + hi + "z\"\n};\n";
    return text;
}

}  // namespace

bool WriteFuzzSeeds(const std::string& dirName, const std::string& rootName, std::string* failure) {
    const fs::path dir(dirName), root(rootName);
    std::error_code error;
    // Everything already in dir is deleted, so it must be a folder of its own.
    fs::remove_all(dir, error);
    fs::create_directories(dir / "load", error);
    fs::create_directories(dir / "save", error);
    bool ok = true;
    auto put = [&](const fs::path& path, const std::string& bytes) {
        if (!WriteWholeFile(path.string(), bytes)) {
            *failure = "cannot write " + path.string();
            ok = false;
        }
    };

    // Small files as they are.
    std::vector<fs::path> sources;
    for (const fs::directory_entry& e : fs::directory_iterator(root / "tests" / "fixtures", error))
        if (e.is_directory())
            for (const fs::path& f : XpmFiles(e.path())) sources.push_back(f);
    for (const fs::path& f : XpmFiles(root / "samples")) sources.push_back(f);
    for (const fs::path& f : XpmFiles("/usr/share/pixmaps/fvwm")) sources.push_back(f);
    int n = 0;
    for (const fs::path& f : sources) {
        if (fs::file_size(f, error) > 6144 || error) continue;
        // The running number keeps apart files of the same name from different folders.
        put(dir / "load" / (std::to_string(++n) + "-" + f.filename().string()),
            ReadFile(f) + Fault(0, 0));
    }
    // The robustness fixtures with an allocation, a read and putRow failing.
    for (const fs::path& f : XpmFiles(root / "tests" / "fixtures" / "robustness")) {
        const std::string text = ReadFile(f), name = f.filename().string();
        put(dir / "load" / ("alloc-" + name), text + Fault(2, 1));
        put(dir / "load" / ("read-" + name), text + Fault(0x30, 2));
        put(dir / "load" / ("putrow-" + name), text + Fault(1, 3));
    }
    // Each wide file as it is, then its key index's first, second and third
    // block failing, hashed and with every key in one run.
    std::vector<std::pair<std::string, std::string>> wide;
    for (const fs::path& f : XpmFiles(root / "tests" / "fixtures" / "robustness"))
        if (f.filename().string().rfind("wide", 0) == 0)
            wide.emplace_back(f.filename().string(), ReadFile(f));
    wide.emplace_back("wide-dups.xpm", WideDuplicates());
    wide.emplace_back("wide-meet.xpm", WideKeysThatMeet());
    for (const auto& [name, text] : wide) {
        put(dir / "load" / ("plain-" + name), text + Fault(0, 0));
        // b counts blocks from 0, the file name from 1: index1 holds 0 in its low bits.
        for (uint32_t b = 0; b < 3; ++b) {
            put(dir / "load" / ("index" + std::to_string(b + 1) + "-" + name),
                text + Fault(b | 0x800000u, 1));
            put(dir / "load" / ("onerun" + std::to_string(b + 1) + "-" + name),
                text + Fault(b | 0xC00000u, 1));
        }
    }

    // Save: depth, width, height, row order, colour count (2 bytes), name
    // length, name, fault, fault parameter; palette and pixels follow.
    std::string pattern;
    for (int i = 0; i < 768; ++i) pattern += static_cast<char>((i * 37 + i / 7) % 256);
    for (int depth = 0; depth < 16; ++depth)
        for (const int fault : {0, 5, 6, 7, 8, 9}) {
            // The seventh byte, 8, is the length of logo.xpm and must change with it.
            std::string head = {static_cast<char>(depth),
                                7,
                                5,
                                static_cast<char>(depth % 3),
                                0,
                                static_cast<char>(depth * 17 % 256),
                                8};
            head += "logo.xpm";
            head += {static_cast<char>(fault), 2};
            put(dir / "save" / ("d" + std::to_string(depth) + "-f" + std::to_string(fault)),
                head + pattern);
        }
    return ok;
}
