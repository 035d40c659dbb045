/*
 * Builds XPM text in memory, from a GenSpec or from a pair count, and can write text to disk.
 * GenerateXpm writes a values line, the colour lines and then the rows; both parts take their keys
 * from the same key writers, so each key in a row has its colour line. The noise starts from a
 * fixed seed, so one spec gives the same bytes each time. GenWideColor and GenByteCodePixelMatches
 * repeat the arithmetic behind the file, which lets a caller check decoded pixels without a stored
 * picture.
 */
#include "tests/support/gen.h"

#include <cstdio>

#include "abi/flt_types.h"

// The numbers are width, height, colours, characters per pixel and byte-code bytes. When the last
// is not zero, GenerateXpm ignores the two before it.
const GenSpec kGenSet[kGenSetCount] = {
    {"bench_256c_2cpp", 2048, 2048, 256, 2, 0},     {"bench_64c_1cpp", 2048, 2048, 64, 1, 0},
    {"bench_16c_512", 512, 512, 16, 1, 0},          {"bench_24bit", 2048, 2048, 0, 2, 3},
    {"bench_wide_70000c", 1024, 1024, 70000, 3, 0},
};

// Labels match kGenSet by position, so the two lists must change together.
const char* GenLabel(int index) {
    static const char* const labels[kGenSetCount] = {
        "2048x2048 256c 2cpp", "2048x2048 64c 1cpp", "512x512 16c 1cpp",
        "2048x2048 24-bit bytecode", "1024x1024 70000c 3cpp wide"};
    return index >= 0 && index < kGenSetCount ? labels[index] : "?";
}

namespace {

// 64 key characters in the order icon editors commonly use; no double quote
// or backslash, so every key is plain text inside a C string.
const char kKeyChars[] = " .XoO+@#$%&*=-;:>,<1234567890qwertyuipasdfghjklzxcvbnmMNBVCZASDF";
// The 65th byte is the ending NUL. The key writers mask with 63, so a shorter string would put
// that NUL into keys.
static_assert(sizeof(kKeyChars) == 65, "64 key characters");

// Named colours make the 16-colour file look like a hand-made icon.
const char* const kNames[16] = {"black", "white",   "red",    "green",  "blue",   "yellow",
                                "cyan",  "magenta", "gray25", "gray50", "gray75", "orange",
                                "brown", "navy",    "pink",   "None"};

// The state wraps modulo 2^32, where the low bits repeat after short periods, so GenerateXpm uses
// the top three bits.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state;
    }
};

// Two-character keys put the high six bits first: index 200 splits into 3 and 8, giving "o$". With
// cpp 1 an index above 63 loses its high bits; any other cpp writes two characters.
void AppendKey(std::string* out, int32_t index, int32_t cpp) {
    if (cpp == 1) {
        out->push_back(kKeyChars[index & 63]);
    } else {
        out->push_back(kKeyChars[(index >> 6) & 63]);
        out->push_back(kKeyChars[index & 63]);
    }
}

// Bits above the low eight are dropped, so callers pass shifted colours unmasked.
void AppendHexByte(std::string* out, uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    out->push_back(digits[(v >> 4) & 15]);
    out->push_back(digits[v & 15]);
}

// Byte b of pixel (x, y) in a byte-code file; byte 2 gets noise added.
uint32_t ByteCodeByte(int32_t x, int32_t y, int32_t b) {
    switch (b) {
        case 0:
            return static_cast<uint32_t>(x + y) & 255u;
        case 1:
            return static_cast<uint32_t>(x * 3) & 255u;
        case 2:
            return static_cast<uint32_t>(y * 5) & 255u;
        default:
            return static_cast<uint32_t>(x ^ y) & 255u;
    }
}

// Wide files key line i the way common writers do, first character
// fastest.
void AppendWideKey(std::string* out, int32_t index, int32_t cpp) {
    // Index 64 gives " . " with cpp 3, where AppendKey would give ". " for two characters.
    for (int32_t k = 0; k < cpp; ++k, index >>= 6) out->push_back(kKeyChars[index & 63]);
}

}  // namespace

bool GenIsWide(const GenSpec& spec) { return spec.byteCodeBytes == 0 && spec.colours > 256; }

uint32_t GenWideColor(int32_t line) { return (static_cast<uint32_t>(line) * 2654435761u) >> 8; }

bool GenByteCodePixelMatches(int32_t x, int32_t y, int32_t bytesPerPixel, const uint8_t* pixel) {
    for (int32_t b = 0; b < bytesPerPixel; ++b) {
        // Byte 2 cannot be foretold from x and y alone, as its noise depends on the pixels drawn
        // before it.
        if (b != 2 && pixel[b] != ByteCodeByte(x, y, b)) return false;
    }
    return true;
}

std::string GenerateXpm(const GenSpec& spec) {
    const bool byteCode = spec.byteCodeBytes != 0;
    const int32_t lines = byteCode ? 256 : spec.colours;
    const int32_t cpp = byteCode ? 2 : spec.charsPerPixel;
    // A byte-code pixel is one two-character key per byte, so three bytes take six characters,
    // while the values line still says 2.
    const int32_t charsPerPixel = byteCode ? 2 * spec.byteCodeBytes : cpp;
    uint32_t numColors = static_cast<uint32_t>(spec.colours);
    if (byteCode) {
        // This count tells the depth; it is not the number of colour lines, which stays 256.
        numColors = spec.byteCodeBytes == 2   ? FLT_BYTE_CODE_COLORS_16
                    : spec.byteCodeBytes == 3 ? FLT_BYTE_CODE_COLORS_24
                                              : FLT_BYTE_CODE_COLORS_32;
    }

    std::string out;
    // The 4 covers a row's two quotes, comma and newline. Widening before the product keeps it out
    // of 32-bit int.
    out.reserve(static_cast<size_t>(spec.height) *
                    (static_cast<size_t>(spec.width) * charsPerPixel + 4) +
                static_cast<size_t>(lines) * 32 + 256);
    char line[200];
    std::snprintf(line, sizeof line,
                  "/* XPM */\nstatic char *%s[] = {\n"
                  "/* columns rows colors chars-per-pixel */\n"
                  "\"%d %d %lu %d \",\n",
                  spec.name, spec.width, spec.height, static_cast<unsigned long>(numColors), cpp);
    out += line;

    const bool wide = GenIsWide(spec);
    for (int32_t i = 0; i < lines; ++i) {
        out.push_back('"');
        if (wide)
            AppendWideKey(&out, i, cpp);
        else
            AppendKey(&out, i, cpp);
        out += " c ";
        if (wide) {
            const uint32_t rgb = GenWideColor(i);
            out.push_back('#');
            AppendHexByte(&out, rgb >> 16);
            AppendHexByte(&out, rgb >> 8);
            AppendHexByte(&out, rgb);
        } else if (byteCode) {
            out.push_back('#');
            for (int c = 0; c < 3; ++c) {
                AppendHexByte(&out, static_cast<uint32_t>(i));
                out += "00";
            }
        } else if (spec.colours <= 16) {
            out += kNames[i];
        } else {
            // The top 24 bits are used, so line i has the same colour as GenWideColor(i).
            const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
            out.push_back('#');
            AppendHexByte(&out, h >> 24);
            AppendHexByte(&out, h >> 16);
            AppendHexByte(&out, h >> 8);
        }
        out += "\",\n";
    }
    out += "/* pixels */\n";

    // Short runs with some noise, roughly like a drawn picture.
    Lcg rng{0x12345678u};
    for (int32_t y = 0; y < spec.height; ++y) {
        out.push_back('"');
        for (int32_t x = 0; x < spec.width; ++x) {
            // Noise is 0 to 7, drawn once per pixel in each mode.
            const uint32_t noise = rng.Next() >> 29;
            if (byteCode) {
                for (int32_t b = 0; b < spec.byteCodeBytes; ++b) {
                    uint32_t v = ByteCodeByte(x, y, b);
                    if (b == 2) v = (v + noise) & 255u;
                    AppendKey(&out, static_cast<int32_t>(v), 2);
                }
            } else if (wide) {
                // Runs of two along a row, colours spread over the table.
                const uint32_t v = ((static_cast<uint32_t>(x >> 1) * 2654435761u) ^
                                    (static_cast<uint32_t>(y) * 40503u + noise)) %
                                   static_cast<uint32_t>(spec.colours);
                AppendWideKey(&out, static_cast<int32_t>(v), cpp);
            } else {
                // Blocks of 8x8 share a base colour. With 16 colours, x = 20, y = 9 and noise 2
                // give 10 + 3 + 2 = 15. The modulo keeps the key within the colour lines.
                const uint32_t v = (static_cast<uint32_t>(x >> 3) * 5u +
                                    static_cast<uint32_t>(y >> 3) * 3u + noise) %
                                   static_cast<uint32_t>(spec.colours);
                AppendKey(&out, static_cast<int32_t>(v), cpp);
            }
        }
        out += y + 1 < spec.height ? "\",\n" : "\"\n";
    }
    out += "};\n";
    return out;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write; its own failure
    // counts too, as buffered bytes may be lost there.
    return std::fclose(f) == 0 && ok;
}

// Puts the given number of "m x" pairs before the "c" pair of key "abc". The pixels all use "cba",
// so the picture is plain red whatever the count.
std::string GenerateRepeatedPairs(int32_t pairs, int32_t width, int32_t height) {
    std::string text = "/* XPM */\nstatic char *pairs[] = {\n\"" + std::to_string(width) + " " +
                       std::to_string(height) + " 3 3\",\n\"cba c red\",\n\"abc";
    text.reserve(text.size() + 4 * static_cast<size_t>(pairs) +
                 (3 * static_cast<size_t>(width) + 4) * static_cast<size_t>(height) + 64);
    for (int32_t i = 0; i < pairs; ++i) text += " m x";
    text += " c blue\",\n\"xyz c green\",\n";
    std::string row = "\"";
    for (int32_t x = 0; x < width; ++x) row += "cba";
    for (int32_t y = 0; y < height; ++y) text += row + (y + 1 < height ? "\",\n" : "\"\n");
    return text + "};\n";
}
