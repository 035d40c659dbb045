#include "color/wide_key_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

WideKey Key(const std::string& bytes) {
    WideKey key{0, 0};
    for (size_t k = 0; k < bytes.size(); ++k) {
        const uint32_t b = static_cast<unsigned char>(bytes[k]);
        if (k < 4)
            key.low |= b << (8 * k);
        else
            key.high |= b << (8 * (k - 4));
    }
    return key;
}

constexpr WideKeyHashSeed kSeed{0x6A09E667u, 0xBB67AE85u};

// An index that is always destroyed, so a failing assertion leaks nothing.
struct Index {
    WideKeyIndex index{};
    bool live = false;
    explicit Index(WideKeyHashSeed seed = kSeed) { live = WideKeyIndexInit(&index, seed) == 1; }
    ~Index() {
        if (live) WideKeyIndexDestroy(&index);
    }
    // The colour found for the key, or -1; seals the index first.
    int64_t Find(const std::string& bytes) {
        WideKeyIndexSeal(&index);
        const WideKeySlot* slot = WideKeyIndexFind(&index, Key(bytes));
        return slot ? static_cast<int64_t>(slot->color) : -1;
    }
    // Slots looked at before the key's own, in the table.
    uint32_t Probes(const std::string& bytes) const {
        const WideKey key = Key(bytes);
        uint32_t n = 0;
        for (uint32_t i = WideKeyHash(key, index.seed) & index.mask;;
             i = (i + 1) & index.mask, ++n) {
            const WideKeySlot& s = index.slots[i];
            if (s.keyHigh == kWideSlotFree || (s.keyLow == key.low && s.keyHigh == key.high))
                return n;
        }
    }
};

// Three-character keys over the writer's 64 characters, the last one
// varying fastest: the shape that makes byte-sum hashes crawl.
std::vector<std::string> KeysVaryingLast(int count) {
    static const char kChars[] = ".#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back({kChars[i / 4096 % 64], kChars[i / 64 % 64], kChars[i % 64]});
    return keys;
}

TEST(WideKeyIndex, KeysOfEveryByteAreKeptApart) {
    Index ix;
    ASSERT_TRUE(ix.live);
    const std::vector<std::string> keys = {std::string("\0\0\0", 3),
                                           std::string("\0\0\x01", 3),
                                           std::string("\x01\0\0", 3),
                                           "\xff\xff\xff",
                                           "abc",
                                           "acb",
                                           "bac",
                                           "abcdefg",
                                           "abcdefh",
                                           "bbcdefg",
                                           std::string("\xff\xff\xff\xff\xff\xff\xff", 7)};
    for (size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(WideKeyIndexPut(&ix.index, Key(keys[i]), static_cast<uint32_t>(i * 0x010203)), 1);
    EXPECT_EQ(ix.index.count, keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(ix.Find(keys[i]), static_cast<int64_t>(i * 0x010203)) << i;
    EXPECT_EQ(ix.Find("abd"), -1);
    EXPECT_EQ(ix.Find(std::string("\0\x01\0", 3)), -1);
}

TEST(WideKeyIndex, NewestColourOfAKeyWins) {
    Index ix;
    ASSERT_EQ(WideKeyIndexPut(&ix.index, Key("xy"), 0x0000FF), 1);
    ASSERT_EQ(WideKeyIndexPut(&ix.index, Key("yx"), 0x00FF00), 1);
    ASSERT_EQ(WideKeyIndexPut(&ix.index, Key("xy"), 0xFF0000), 1);
    EXPECT_EQ(ix.index.count, 2u);
    EXPECT_EQ(ix.Find("xy"), 0xFF0000);
    EXPECT_EQ(ix.Find("yx"), 0x00FF00);
}

TEST(WideKeyIndex, GrowsWithTheKeysPutInAndStaysAtMostHalfFull) {
    Index ix;
    const uint32_t first = ix.index.mask + 1;
    EXPECT_LE(first, 1024u);  // a few colours cost a few KiB, whatever a file declares
    const std::vector<std::string> keys = KeysVaryingLast(100000);
    uint32_t growths = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const uint32_t before = ix.index.mask;
        ASSERT_EQ(WideKeyIndexPut(&ix.index, Key(keys[i]), static_cast<uint32_t>(i)), 1);
        if (ix.index.mask != before) ++growths;
        ASSERT_LE(2 * ix.index.count, ix.index.mask + 1);
    }
    EXPECT_EQ(ix.index.count, 100000u);
    EXPECT_EQ(ix.index.mask + 1, 262144u);  // the least power of two at half load
    EXPECT_EQ(growths, 8u);
    for (size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(ix.Find(keys[i]), static_cast<int64_t>(i)) << keys[i];
}

TEST(WideKeyIndex, KeysDifferingOnlyLateSpreadOverTheTable) {
    // 60000 keys with a shared head: a hash that did not mix each byte would
    // pile them into long runs of slots.
    Index ix;
    const std::vector<std::string> keys = KeysVaryingLast(60000);
    for (size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(WideKeyIndexPut(&ix.index, Key(keys[i]), 0), 1);
    uint64_t total = 0;
    uint32_t longest = 0;
    for (const std::string& key : keys) {
        const uint32_t n = ix.Probes(key);
        total += n;
        longest = std::max(longest, n);
    }
    // Random placement at this load (0.46) averages well under one extra
    // probe per key, with a longest run of a few dozen.
    EXPECT_LT(static_cast<double>(total) / keys.size(), 1.0);
    EXPECT_LT(longest, 64u);

    // Keys one byte apart never share a hash value.
    std::set<uint32_t> hashes;
    for (int b = 0; b < 256; ++b)
        hashes.insert(WideKeyHash(Key(std::string("ab") + char(b)), kSeed));
    for (int b = 0; b < 256; ++b)
        hashes.insert(WideKeyHash(Key(std::string(1, char(b)) + "bc"), kSeed));
    EXPECT_EQ(hashes.size(), 511u);  // "abc" is in both sets
}

TEST(WideKeyIndex, AllocationFailures) {
    WideKeyIndexFailAllocationAt(1);
    WideKeyIndex failed{};
    EXPECT_EQ(WideKeyIndexInit(&failed, kSeed), 0);
    EXPECT_EQ(failed.slots, nullptr);

    // The index grows at the 513th key; when that fails, the put fails and
    // everything put before stays.
    Index ix;
    ASSERT_TRUE(ix.live);
    const std::vector<std::string> keys = KeysVaryingLast(513);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(WideKeyIndexPut(&ix.index, Key(keys[i]), 7), 1);
    const uint32_t made = WideKeyIndexAllocations();
    WideKeyIndexFailAllocationAt(1);
    EXPECT_EQ(WideKeyIndexPut(&ix.index, Key(keys[512]), 9), 0);
    EXPECT_EQ(WideKeyIndexAllocations(), made + 1);
    EXPECT_EQ(ix.index.count, 512u);
    EXPECT_EQ(ix.index.mask + 1, 1024u);
    EXPECT_EQ(ix.Find(keys[512]), -1);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(ix.Find(keys[i]), 7);
    // A key already held needs no room: its colour still changes.
    WideKeyIndexFailAllocationAt(1);
    EXPECT_EQ(WideKeyIndexPut(&ix.index, Key(keys[0]), 8), 1);
    EXPECT_EQ(ix.Find(keys[0]), 8);
    WideKeyIndexFailAllocationAt(0);
    EXPECT_EQ(WideKeyIndexPut(&ix.index, Key(keys[512]), 9), 1);
    EXPECT_EQ(ix.Find(keys[512]), 9);
}

// Every key hashes alike while one lives: one run of slots, as keys made
// against a known hash would give.
struct AllInOneRun {
    AllInOneRun() { WideKeyIndexPutAllInOneRun(true); }
    ~AllInOneRun() { WideKeyIndexPutAllInOneRun(false); }
    AllInOneRun(const AllInOneRun&) = delete;
    AllInOneRun& operator=(const AllInOneRun&) = delete;
};

TEST(WideKeyIndex, KeysInOneRunTurnItSortedAndAllAreFound) {
    AllInOneRun run;
    Index ix;
    ASSERT_TRUE(ix.live);
    const std::vector<std::string> keys = KeysVaryingLast(20001);  // the last is never put
    // The table takes keys up to kWideMostProbes slots past their own.
    for (uint32_t i = 0; i <= kWideMostProbes; ++i)
        ASSERT_EQ(WideKeyIndexPut(&ix.index, Key(keys[i]), i), 1);
    EXPECT_FALSE(WideKeyIndexSorted(&ix.index));
    for (uint32_t i = kWideMostProbes + 1; i < 10000; ++i)
        ASSERT_EQ(WideKeyIndexPut(&ix.index, Key(keys[i]), i), 1);
    EXPECT_TRUE(WideKeyIndexSorted(&ix.index));
    EXPECT_EQ(ix.index.slots, nullptr);
    // Newer colours for keys put before the change and after it.
    for (uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(WideKeyIndexPut(&ix.index, Key(keys[i]), 0x100000 + i), 1);
    for (uint32_t i = 10000; i < 20000; ++i)
        ASSERT_EQ(WideKeyIndexPut(&ix.index, Key(keys[i]), i), 1);
    for (uint32_t i = 19000; i < 20000; ++i)
        ASSERT_EQ(WideKeyIndexPut(&ix.index, Key(keys[i]), 0x200000 + i), 1);

    for (uint32_t i = 0; i < 20000; ++i) {
        const int64_t want = i < 1000 ? 0x100000 + i : i >= 19000 ? 0x200000 + i : i;
        ASSERT_EQ(ix.Find(keys[i]), want) << keys[i];
    }
    EXPECT_EQ(ix.index.count, 20000u);
    // Below, between and beyond the keys held.
    for (const std::string& absent : {std::string("\0\0\0", 3), keys[20000], std::string("~~~"),
                                      std::string("\xff\xff\xff\xff\xff\xff\xff", 7)})
        EXPECT_EQ(ix.Find(absent), -1);
}

TEST(WideKeyIndex, EqualKeysInOneRunNeedNoMoreRoom) {
    AllInOneRun run;
    const uint32_t made = WideKeyIndexAllocations();
    Index ix;
    const std::vector<std::string> keys = KeysVaryingLast(300);
    for (uint32_t round = 0; round < 200; ++round)
        for (uint32_t i = 0; i < 300; ++i)
            ASSERT_EQ(WideKeyIndexPut(&ix.index, Key(keys[i]), round * 300 + i), 1);
    // 60000 puts of 300 keys: the first table and the first sorted room.
    EXPECT_TRUE(WideKeyIndexSorted(&ix.index));
    EXPECT_EQ(WideKeyIndexAllocations(), made + 2);
    EXPECT_EQ(ix.index.capacity, 1024u);
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(ix.Find(keys[i]), 199 * 300 + i);
    EXPECT_EQ(ix.index.count, 300u);
}

TEST(WideKeyIndex, EachAllocationFailingWithKeysInOneRun) {
    AllInOneRun run;
    const std::vector<std::string> keys = KeysVaryingLast(20000);
    uint32_t made = 0;
    {
        const uint32_t before = WideKeyIndexAllocations();
        Index ix;
        for (size_t i = 0; i < keys.size(); ++i)
            ASSERT_EQ(WideKeyIndexPut(&ix.index, Key(keys[i]), 1), 1);
        made = WideKeyIndexAllocations() - before;
    }
    // The table, the sorted form's first room and its growths.
    EXPECT_GE(made, 3u);
    const uint32_t held = WideKeyIndexBlocksHeld();
    for (uint32_t n = 1; n <= made; ++n) {
        SCOPED_TRACE(n);
        WideKeyIndexFailAllocationAt(n);
        {
            Index ix;
            EXPECT_EQ(ix.live, n != 1);
            if (ix.live) {
                size_t failed = keys.size();
                for (size_t i = 0; i < keys.size() && failed == keys.size(); ++i)
                    if (WideKeyIndexPut(&ix.index, Key(keys[i]), static_cast<uint32_t>(i)) != 1)
                        failed = i;
                WideKeyIndexFailAllocationAt(0);
                ASSERT_LT(failed, keys.size());
                // Every key before the failing put is there, that one not;
                // and the index takes more keys once memory comes back.
                for (size_t i = 0; i < failed; ++i)
                    ASSERT_EQ(ix.Find(keys[i]), static_cast<int64_t>(i));
                EXPECT_EQ(ix.Find(keys[failed]), -1);
                EXPECT_EQ(WideKeyIndexPut(&ix.index, Key(keys[failed]), 5), 1);
                EXPECT_EQ(ix.Find(keys[failed]), 5);
            }
            WideKeyIndexFailAllocationAt(0);
        }
        EXPECT_EQ(WideKeyIndexBlocksHeld(), held);
    }
}

TEST(WideKeyIndex, KeysThatMeetUnderOneSeedSpreadUnderAnother) {
    // 400 keys that all name the first table's slot 0 under kSeed.
    std::vector<std::string> crafted;
    for (uint32_t j = 0; crafted.size() < 400; ++j) {
        const std::string key{char(j), char(j >> 8), char(j >> 16), char(j >> 24)};
        if ((WideKeyHash(Key(key), kSeed) & 1023) == 0) crafted.push_back(key);
    }
    Index meet(kSeed);
    Index spread({0x3C6EF372u, 0xA54FF53Au});
    for (size_t i = 0; i < crafted.size(); ++i) {
        ASSERT_EQ(WideKeyIndexPut(&meet.index, Key(crafted[i]), static_cast<uint32_t>(i)), 1);
        ASSERT_EQ(WideKeyIndexPut(&spread.index, Key(crafted[i]), static_cast<uint32_t>(i)), 1);
    }
    EXPECT_TRUE(WideKeyIndexSorted(&meet.index));
    ASSERT_FALSE(WideKeyIndexSorted(&spread.index));
    uint32_t longest = 0;
    for (const std::string& key : crafted) longest = std::max(longest, spread.Probes(key));
    EXPECT_LT(longest, 16u);
    for (size_t i = 0; i < crafted.size(); ++i) {
        ASSERT_EQ(meet.Find(crafted[i]), static_cast<int64_t>(i));
        ASSERT_EQ(spread.Find(crafted[i]), static_cast<int64_t>(i));
    }
}

}  // namespace
