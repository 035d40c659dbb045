// What a colour line says: its key and the colour it gives, by the one
// rule of which pair wins, `None`, names that run on over blanks and the
// "#" forms. The loader reads its colour tables with it; the kernel reads
// the same lines with it to tell hosts which of them say None.
#pragma once

#include <cstdint>
#include <cstring>

#include "abi/flt_types.h"
#include "color/color_spec.h"
#include "xpm_text/text_chars.h"

constexpr int32_t kContextKeyMax = 2;
constexpr int32_t kColorSpecMax = 39;

// What one colour line says: its key and, when a pair whose context key does
// not begin with "s" gave one, its colour.
struct ColorLine {
    char key[FLT_MAX_CHARS_PER_PIXEL + 1];  // keyLength characters, then NULs
    int32_t colorPairs;                     // pairs that gave a colour, the last one winning
    PaletteColor color;
};

// The characters of one colour line, with room to give back the few that
// were read ahead to tell a context key from a word of a colour name.
template <typename Chars>
struct ColorLineChars {
    Chars* s;
    int32_t pending[3];
    int32_t pendingCount = 0;
    int32_t Read() { return pendingCount > 0 ? pending[--pendingCount] : s->Read(); }
    // Characters come back out in the reverse order of their Unread calls.
    void Unread(int32_t c) { pending[pendingCount++] = c; }
};

inline bool EndsWord(int32_t c) { return c == -1 || c == '"' || IsBlank(c); }

// At the first character c of a word: whether the word is a context key
// ("c", "m", "s", "g" or "g4" on its own). Whatever was read to tell is
// given back, so the next read continues right after c.
template <typename Line>
bool WordIsContextKey(Line* r, int32_t c) {
    if (c != 'c' && c != 'm' && c != 's' && c != 'g') return false;
    const int32_t second = r->Read();
    bool key = EndsWord(second);
    if (!key && c == 'g' && second == '4') {
        const int32_t third = r->Read();
        key = EndsWord(third);
        r->Unread(third);
    }
    r->Unread(second);
    return key;
}

// The colour value starting at *c (not a blank). A "#" form ends at
// its first blank; a name runs on over blanks, its words joined by single
// blanks, until a word that is a context key, the closing quote or the end
// of the input. At most kColorSpecMax characters are taken; *c is left at
// the character after the colour it names.
template <typename Line>
void ReadColorSpec(Line* r, int32_t* c, char (&spec)[kColorSpecMax + 1]) {
    int32_t length = 0;
    const bool hex = *c == '#';
    for (;;) {
        while (length < kColorSpecMax && !EndsWord(*c)) {
            spec[length++] = static_cast<char>(*c);
            *c = r->Read();
        }
        if (hex || !IsBlank(*c)) break;
        while (IsBlank(*c)) *c = r->Read();
        if (*c == -1 || *c == '"' || WordIsContextKey(r, *c)) break;
        // A blank and at least one more character must fit; otherwise the
        // word is left for the next pair, as the rest of a name cut at the
        // limit is.
        if (length + 2 > kColorSpecMax) break;
        spec[length++] = ' ';
    }
    spec[length] = '\0';
}

// Told nothing: the loader's colour table, which needs only the colour.
struct IgnoreColorSpec {
    void operator()(const char*) const {}
};

// The colour line steps, the same for every layout; false when the input
// ends inside the line. onColor(spec) is told the colour text of every
// pair that gives the line a colour, in order: the last one told is the
// line's.
//
// Two tests are written with "&" where "&&" would do: outside a template
// the compiler folds them so itself, inside one it keeps the branch, and
// the loader's colour table would cost more than it did as a plain function.
template <typename Chars, typename OnColor = IgnoreColorSpec>
bool ParseColorLine(Chars* s, int32_t keyLength, ColorLine* line, OnColor onColor = {}) {
    if (!XpmSkipToQuote(s)) return false;
    ColorLineChars<Chars> r{s, {}};

    std::memset(line, 0, sizeof *line);
    for (int32_t k = 0; k < keyLength; ++k) {
        // Blanks, quotes and commas are key characters here.
        const int32_t c = r.Read();
        if (c == -1) return false;
        line->key[k] = static_cast<char>(c);
    }

    int32_t c = r.Read();
    if (c == -1) return false;
    while (IsBlank(c)) {
        c = r.Read();
        if (c == -1) return false;
    }

    for (;;) {
        char context[kContextKeyMax + 1] = {};
        for (int32_t n = 0; ((n < kContextKeyMax) & (c != -1)) && !IsBlank(c); ++n) {
            context[n] = static_cast<char>(c);
            c = r.Read();
        }
        // Drops the blank after the context key, or a longer key's third
        // character.
        c = r.Read();
        if (c == -1) return false;
        while (IsBlank(c)) {
            c = r.Read();
            if (c == -1) return false;
        }

        char spec[kColorSpecMax + 1];
        ReadColorSpec(&r, &c, spec);
        while (IsBlank(c)) c = r.Read();

        // A later pair replaces what an earlier one of the line gave.
        if (context[0] != 's') {
            line->color = ColorOfSpec(spec);
            onColor(static_cast<const char*>(spec));
            ++line->colorPairs;
        }

        if (context[0] == 'c') {
            // The first "c" pair is the line's colour; the rest is dropped,
            // starting with the current character.
            while ((c != '"') & (c != -1)) c = r.Read();
            return true;
        }
        if (c == '"') return true;
    }
}
