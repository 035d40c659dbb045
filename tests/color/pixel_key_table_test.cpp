/*
 * Checks a hash table for short NUL-terminated keys, made of 257 buckets that each head a linked
 * list. The bucket is the key's byte sum modulo 257, so different keys can share a list and a
 * lookup has to compare the bytes too. An insertion copies the caller's record and links it ahead
 * of an older equal one, so the newest answers while earlier records stay where they are. A table
 * must be initialised before use and again after being destroyed.
 */
#include "color/pixel_key_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A table that is always destroyed, so a failing assertion leaks nothing.
struct Table {
    PixelKeyTable t{};
    Table() { EXPECT_EQ(PixelKeyTableInit(&t), 1); }
    ~Table() { PixelKeyTableDestroy(&t); }
    void Insert(const std::string& key, uint8_t index) {
        // Seven characters and the NUL make at most eight bytes copied into r.key. A failed
        // assertion here leaves only this helper, and the calling test goes on.
        ASSERT_LE(key.size(), 7u);
        PixelKeyRecord r{};
        std::memcpy(r.key, key.c_str(), key.size() + 1);
        r.index = index;
        r.next = reinterpret_cast<PixelKeyRecord*>(&r);  // garbage the table must not keep
        ASSERT_EQ(PixelKeyTableInsert(&t, &r), 1);
    }
    const PixelKeyRecord* Find(const std::string& key) const {
        return PixelKeyTableFind(&t, key.c_str());
    }
};

TEST(PixelKeyTable, InitGivesEmptyBuckets) {
    Table table;
    EXPECT_EQ(table.t.bucketCount, 257);
    ASSERT_NE(table.t.heads, nullptr);
    for (int i = 0; i < 257; ++i) EXPECT_EQ(table.t.heads[i], nullptr) << i;
    // The empty key is an ordinary key that hashes to bucket 0, so it too must be missing from a
    // new table.
    EXPECT_EQ(table.Find(""), nullptr);
    EXPECT_EQ(table.Find("a"), nullptr);
}

// Bytes count as unsigned: "\xff\x02" sums to 255 + 2 = 257 and lands in bucket 0, while
// "\xff\xff" sums to 510 and lands in 253. Seven \xff bytes give the largest sum for a
// seven-character key, 1785, which leaves 243.
TEST(PixelKeyTable, HashIsByteSumModulo257) {
    struct {
        const char* key;
        int32_t bucket;
    } cases[] = {
        {"", 0},
        {" ", 32},
        {"a", 97},
        {"ab", 195},
        {"ba", 195},
        {"\x01", 1},
        {"\xff\x02", 0},
        {"\xff\x03", 1},
        {"\x80", 128},
        {"\xff", 255},
        {"\xff\x01", 256},
        {"\xff\xff", 253},
        {"\xff\xff\xff\xff\xff\xff\xff", 1785 % 257},
    };
    for (const auto& c : cases) EXPECT_EQ(PixelKeyHash(c.key), c.bucket) << '"' << c.key << '"';
}

TEST(PixelKeyTable, KeysSharingABucketAreToldApart) {
    Table table;
    // "ab"/"ba" have equal sums; "\x01" and "\xff\x03" differ by exactly 257
    table.Insert("ab", 1);
    table.Insert("ba", 2);
    table.Insert("\x01", 3);
    table.Insert("\xff\x03", 4);
    // Guards the test's premise: if these keys stopped colliding, the lookups below would no
    // longer show that a shared bucket is handled.
    ASSERT_EQ(PixelKeyHash("\x01"), PixelKeyHash("\xff\x03"));
    const struct {
        const char* key;
        int index;
    } expected[] = {{"ab", 1}, {"ba", 2}, {"\x01", 3}, {"\xff\x03", 4}};
    for (const auto& e : expected) {
        const PixelKeyRecord* r = table.Find(e.key);
        ASSERT_NE(r, nullptr) << e.key;
        EXPECT_STREQ(r->key, e.key);
        EXPECT_EQ(r->index, e.index);
    }
}

TEST(PixelKeyTable, ExactByteComparison) {
    Table table;
    table.Insert("a", 10);
    table.Insert("ab", 11);
    table.Insert(" ", 12);
    table.Insert("", 13);
    table.Insert("abcdefg", 14);
    EXPECT_EQ(table.Find("A"), nullptr);
    EXPECT_EQ(table.Find("a")->index, 10);
    EXPECT_EQ(table.Find("ab")->index, 11);
    EXPECT_EQ(table.Find(" ")->index, 12);
    EXPECT_EQ(table.Find("")->index, 13);
    EXPECT_EQ(table.Find("abcdefg")->index, 14);
    EXPECT_EQ(table.Find("abc"), nullptr);
    EXPECT_EQ(table.Find("abcdef"), nullptr);
    // One character longer than the stored "abcdefg", so a comparison limited to seven bytes would
    // wrongly match.
    EXPECT_EQ(table.Find("abcdefgh"), nullptr);
    EXPECT_EQ(table.Find("  "), nullptr);
    // A space is byte 32 and the empty key sums to 0. No other key here falls in those buckets, so
    // each record is the head of its list.
    EXPECT_EQ(table.t.heads[32], table.Find(" "));
    EXPECT_EQ(table.t.heads[0], table.Find(""));
}

TEST(PixelKeyTable, NewestOfEqualKeysWinsAndOlderStays) {
    Table table;
    table.Insert("x", 3);
    const PixelKeyRecord* older = table.Find("x");
    table.Insert("x", 7);
    const PixelKeyRecord* newer = table.Find("x");
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(newer->index, 7);
    EXPECT_NE(newer, older);
    // The older record is hidden, not replaced: a lookup stops at the first match, and the newer
    // one comes first.
    EXPECT_EQ(newer->next, older);
    EXPECT_EQ(older->index, 3);
}

TEST(PixelKeyTable, KeepsItsOwnCopies) {
    Table table;
    PixelKeyRecord r{};
    std::strcpy(r.key, "Q");
    r.index = 42;
    ASSERT_EQ(PixelKeyTableInsert(&table.t, &r), 1);
    // Reusing the caller's record after the insertion must change neither the stored key nor its
    // index.
    std::strcpy(r.key, "Z");
    r.index = 9;
    const PixelKeyRecord* found = table.Find("Q");
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found, &r);
    EXPECT_EQ(found->index, 42);
    EXPECT_EQ(found->next, nullptr);
    EXPECT_EQ(table.Find("Z"), nullptr);
}

// A full colour table of a load: 256 two-character keys, with found
// pointers staying put while later keys arrive.
TEST(PixelKeyTable, FullColourTable) {
    const std::string alphabet = ".#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    Table table;
    std::vector<std::string> keys;
    std::vector<const PixelKeyRecord*> seen;
    for (int i = 0; i < 256; ++i) {
        // The first character varies fastest: i = 70 gives alphabet[6] and alphabet[1], the key
        // "e#". All 256 pairs differ, so no key hides another.
        keys.push_back(std::string{alphabet[i % 64], alphabet[i / 64]});
        table.Insert(keys.back(), uint8_t(i));
        seen.push_back(table.Find(keys.back()));
    }
    for (int i = 0; i < 256; ++i) {
        const PixelKeyRecord* r = table.Find(keys[i]);
        ASSERT_NE(r, nullptr) << keys[i];
        // The same address as right after its own insertion, so later insertions moved no record.
        EXPECT_EQ(r, seen[i]);
        EXPECT_EQ(r->index, i);
        EXPECT_EQ(keys[i], r->key);
    }
    int records = 0;
    // Walks every list to show that each record sits in the bucket of its hash and that none is
    // lost or linked twice.
    for (int b = 0; b < 257; ++b)
        for (const PixelKeyRecord* r = table.t.heads[b]; r; r = r->next) {
            EXPECT_EQ(PixelKeyHash(r->key), b);
            ++records;
        }
    EXPECT_EQ(records, 256);
}

TEST(PixelKeyTable, DestroyEmptiesAndInitStartsAgain) {
    PixelKeyTable t{};
    ASSERT_EQ(PixelKeyTableInit(&t), 1);
    PixelKeyRecord r{};
    for (int i = 0; i < 50; ++i) {
        // Gives the five keys "A" to "E" ten times each, so the table is destroyed while its lists
        // are ten records long.
        r.key[0] = char('A' + i % 5);
        r.index = uint8_t(i);
        ASSERT_EQ(PixelKeyTableInsert(&t, &r), 1);
    }
    PixelKeyTableDestroy(&t);
    ASSERT_EQ(PixelKeyTableInit(&t), 1);
    EXPECT_EQ(PixelKeyTableFind(&t, "A"), nullptr);
    PixelKeyTableDestroy(&t);
}

}  // namespace
