#include "tools/filter/none_lines.h"

#include <cstdlib>
#include <memory>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNone(const std::string& word) {
    if (word.size() != 4) return false;
    const char* none = "none";
    for (size_t i = 0; i < 4; ++i) {
        const char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a')
                                                        : word[i];
        if (c != none[i]) return false;
    }
    return true;
}

// The colour of one colour line (its text between the quotes) is None.
bool LineSaysNone(const std::string& text, size_t keyLength) {
    std::vector<std::string> words;
    // The key is skipped by length, not by looking for a blank, because its characters may
    // themselves be blanks or letters.
    size_t at = keyLength;
    while (at < text.size()) {
        while (at < text.size() && IsBlank(text[at])) ++at;
        const size_t start = at;
        while (at < text.size() && !IsBlank(text[at])) ++at;
        if (at > start) words.push_back(text.substr(start, at - start));
    }
    bool none = false;
    // Words go in pairs of context and colour; an odd word at the end is ignored. With key length
    // 1, ". s None c #ff0000" skips the "s" pair, then "c" settles it as not None.
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        const std::string& context = words[i];
        if (context[0] == 's') continue;
        none = IsNone(words[i + 1]);
        if (context[0] == 'c') break;
    }
    return none;
}

}  // namespace

bool ReadNoneLines(InputFile* in, NoneLines* lines, std::string* error) {
    *lines = NoneLines();
    if (!in->Open(in->path.c_str())) {
        *error = in->failure;
        return false;
    }
    constexpr uint32_t kChunk = 64 * 1024;
    std::unique_ptr<char[]> chunk(new char[kChunk]);
    // State and `quoted` live outside the read loop, so a string or comment cut by the end of a
    // chunk carries on in the next.
    enum { Text, Slash, Comment, CommentStar, Quoted } state = Text;
    std::string quoted;
    uint64_t strings = 0, colourLines = 0;
    size_t keyLength = 1;
    bool done = false;
    while (!done) {
        const int32_t got = in->Read(chunk.get(), kChunk);
        if (got < 0) {
            *error = in->failure;
            in->Close();
            return false;
        }
        // A file that ends early is no error here: the lines not reached stay false.
        if (got == 0) break;
        for (int32_t i = 0; i < got && !done; ++i) {
            const char c = chunk[i];
            switch (state) {
                case Text:
                    state = c == '"' ? Quoted : c == '/' ? Slash : Text;
                    break;
                case Slash:
                    state = c == '*' ? Comment : c == '"' ? Quoted : Text;
                    break;
                case Comment:
                    if (c == '*') state = CommentStar;
                    break;
                case CommentStar:
                    state = c == '/' ? Text : c == '*' ? CommentStar : Comment;
                    break;
                case Quoted:
                    if (c != '"') {
                        quoted += c;
                        break;
                    }
                    state = Text;
                    if (strings++ == 0) {
                        // width height colours characters-per-pixel
                        char* end = nullptr;
                        std::strtol(quoted.c_str(), &end, 10);
                        // Each call starts where the last one stopped; a missing number reads as
                        // 0, and a colour count of 0 ends the scan.
                        std::strtol(end, &end, 10);
                        colourLines = std::strtoull(end, &end, 10);
                        const long key = std::strtol(end, &end, 10);
                        keyLength = key > 0 ? static_cast<size_t>(key) : 1;
                        // With more than 256 colours `line` stays empty and only `any` is filled.
                        if (colourLines <= 256) lines->line.assign(colourLines, false);
                        // The byte-code layout's grey table has no None.
                        done = colourLines == 0 || colourLines == 65535 ||
                               colourLines == 16777215 || colourLines == 4294967295u;
                    } else {
                        const bool none = LineSaysNone(quoted, keyLength);
                        lines->any |= none;
                        // `strings` already counts this string and the values line. For "16 16 3
                        // 1" the last colour line makes it 4: index 2, and 4 - 1 == 3 ends the
                        // scan.
                        if (colourLines <= 256) lines->line[strings - 2] = none;
                        done = strings - 1 == colourLines;
                    }
                    quoted.clear();
                    break;
            }
        }
    }
    in->Close();
    return true;
}
