/*
 * Checks that an index built from a key table answers every possible pixel key just as a search of
 * the table does. Each case replays a list of insertions into a fresh table, builds the index and
 * compares the two over all keys of its length. A second test states some entries outright, so a
 * mistake shared by both searches would still show. Failures are forced through switches that
 * belong to no table or index, so each is turned off again after use.
 */
#include "color/key_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Insertion {
    std::string key;  // may hold NULs: the record's bytes, as the loader fills them
    uint8_t index;
    bool copyFails;  // the table cannot store this one
};

// A table filled as the loader fills it, and the index made from it.
struct Filled {
    PixelKeyTable table{};
    PixelKeyIndex index{};
    bool built = false;
    // GoogleTest's ASSERT macros cannot be used in a constructor, so failures here are only
    // recorded; a test that must not go on checks built itself.
    Filled(const std::vector<Insertion>& insertions, int32_t keyLength) {
        EXPECT_EQ(PixelKeyTableInit(&table), 1);
        for (const Insertion& in : insertions) {
            // The record starts zeroed, so a key shorter than the array is followed by NULs. The
            // copy takes the length from the string, so keys in the cases must fit the array.
            PixelKeyRecord r{};
            std::memcpy(r.key, in.key.data(), in.key.size());
            r.index = in.index;
            if (in.copyFails) PixelKeyTableFailInsertAt(1);
            EXPECT_EQ(PixelKeyTableInsert(&table, &r), in.copyFails ? 0 : 1);
            PixelKeyTableFailInsertAt(0);
        }
        built = PixelKeyIndexBuild(&index, &table, keyLength) == 1;
        EXPECT_TRUE(built);
    }
    // The index goes before the table it was made from, and only if its build succeeded.
    ~Filled() {
        if (built) PixelKeyIndexDestroy(&index);
        PixelKeyTableDestroy(&table);
    }
    // What PixelKeyTableFind gives the pixel key, as the loader's entry.
    PixelKeyEntry FromTable(int32_t c0, int32_t c1) const {
        // With c1 = 0 this is a one-character key, and with c0 = 0 it is the empty key whatever c1
        // holds.
        const char key[3] = {static_cast<char>(c0), static_cast<char>(c1), 0};
        const PixelKeyRecord* r = PixelKeyTableFind(&table, key);
        // The flag tells a key stored with index 0 from a key that is absent, which gives plain 0.
        return r ? static_cast<PixelKeyEntry>(kKeyEntryFound | r->index) : 0;
    }
};

// Later tests pick cases 1, 5 and 6 by position, so a new case belongs after those. The keys
// "\x01" and "\xff\x02" have the byte sums 1 and 257, which are equal once cut to a byte.
const struct {
    const char* name;
    int32_t keyLength;
    std::vector<Insertion> insertions;
} kCases[] = {
    {"one character, equal keys: the newest wins",
     1,
     {{".", 0, false}, {"#", 1, false}, {".", 2, false}, {"a", 3, false}, {"A", 4, false}}},
    {"one character, a failed copy of the newer key leaves the older",
     1,
     {{"x", 3, false}, {"x", 7, true}, {"y", 8, true}, {" ", 9, false}}},
    {"one character, the byte 0 is the empty key", 1, {{std::string(1, '\0'), 5, false}}},
    {"one character, longer keys are never found", 1, {{"ab", 1, false}, {"b", 2, false}}},
    {"two characters, equal byte sums and equal keys",
     2,
     {{"ab", 1, false},
      {"ba", 2, false},
      {"ab", 3, false},
      {"\x01", 4, false},
      {"\xff\x02", 5, false},
      {"\xff\xff", 6, false},
      {"  ", 7, false}}},
    {"two characters, failed copies",
     2,
     {{"..", 0, false}, {".#", 1, true}, {"..", 2, true}, {"#.", 3, false}, {"#.", 4, true}}},
    {"two characters, a NUL ends the key",
     2,
     {{std::string("a\0", 2), 1, false},
      {std::string("\0b", 2), 2, false},
      {std::string("\0c", 2), 3, false},
      {"ab", 4, false}}},
    {"two characters, longer keys are never found", 2, {{"abc", 1, false}, {"ab", 2, false}}},
    {"two characters, 256 keys in four blocks", 2, {}},
};

TEST(PixelKeyIndex, EveryKeyFindsWhatTheTableFinds) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<Insertion> insertions = c.insertions;
        // An empty list stands for the 256 generated keys, spelled as the writer spells them: k =
        // 65 gives codes[1] twice, "##".
        if (insertions.empty()) {
            const char codes[] = ".#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            for (int k = 0; k < 256; ++k)
                insertions.push_back(
                    {{codes[k / 64], codes[k % 64]}, static_cast<uint8_t>(k), false});
        }
        Filled filled(insertions, c.keyLength);
        ASSERT_TRUE(filled.built);
        int found = 0;
        for (int32_t c0 = 0; c0 < 256; ++c0) {
            if (c.keyLength == 1) {
                ASSERT_EQ(PixelKeyIndexFind1(&filled.index, c0), filled.FromTable(c0, 0)) << c0;
                found += PixelKeyIndexFind1(&filled.index, c0) != 0;
                continue;
            }
            // A second character of -1 is no byte and must find nothing, even when c0 is 0 and the
            // table holds the empty key.
            EXPECT_EQ(PixelKeyIndexFind2(&filled.index, c0, -1), 0) << c0;
            for (int32_t c1 = 0; c1 < 256; ++c1) {
                ASSERT_EQ(PixelKeyIndexFind2(&filled.index, c0, c1), filled.FromTable(c0, c1))
                    << c0 << " " << c1;
                found += PixelKeyIndexFind2(&filled.index, c0, c1) != 0;
            }
        }
        if (c.keyLength == 1) {
            EXPECT_EQ(PixelKeyIndexFind1(&filled.index, -1), 0);
        }
        // Every case stores at least one key that can be found; without this check, two searches
        // that found nothing at all would agree and pass.
        EXPECT_GT(found, 0);
    }
}

TEST(PixelKeyIndex, NewestOfEqualKeysAndFailedCopies) {
    Filled one(kCases[1].insertions, 1);
    EXPECT_EQ(PixelKeyIndexFind1(&one.index, 'x'), kKeyEntryFound | 3);
    EXPECT_EQ(PixelKeyIndexFind1(&one.index, 'y'), 0);
    EXPECT_EQ(PixelKeyIndexFind1(&one.index, ' '), kKeyEntryFound | 9);

    // The failed copy of ".." with index 2 leaves the older entry 0, and ".#" was never stored at
    // all.
    Filled two(kCases[5].insertions, 2);
    EXPECT_EQ(PixelKeyIndexFind2(&two.index, '.', '.'), kKeyEntryFound | 0);
    EXPECT_EQ(PixelKeyIndexFind2(&two.index, '.', '#'), 0);
    EXPECT_EQ(PixelKeyIndexFind2(&two.index, '#', '.'), kKeyEntryFound | 3);

    // A pixel beginning with the byte 0 finds the empty key whatever follows.
    Filled nul(kCases[6].insertions, 2);
    // "\0b" and "\0c" are both the empty key, so the later one, index 3, answers.
    EXPECT_EQ(PixelKeyIndexFind2(&nul.index, 0, 'z'), kKeyEntryFound | 3);
    EXPECT_EQ(PixelKeyIndexFind2(&nul.index, 'a', 0), kKeyEntryFound | 1);
    EXPECT_EQ(PixelKeyIndexFind2(&nul.index, 'a', 'b'), kKeyEntryFound | 4);
}

TEST(PixelKeyIndex, NoMemoryHoldsNothing) {
    PixelKeyTable table{};
    ASSERT_EQ(PixelKeyTableInit(&table), 1);
    PixelKeyIndexFailAllocation(true);
    for (int32_t keyLength : {1, 2}) {
        PixelKeyIndex index;
        EXPECT_EQ(PixelKeyIndexBuild(&index, &table, keyLength), 0);
        // The memory pointer must be null after a failed build, because the destroy call that
        // follows relies on it.
        EXPECT_EQ(index.memory, nullptr);
        PixelKeyIndexDestroy(&index);  // harmless on an index that holds nothing
    }
    // Left on, the switch would make index builds in later tests of the same process fail too.
    PixelKeyIndexFailAllocation(false);
    PixelKeyTableDestroy(&table);
}

}  // namespace
