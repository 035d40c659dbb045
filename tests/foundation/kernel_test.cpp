// The stand-in kernel: its allocator and fault injection, bitmaps with
// palettes, the row callbacks and the request builders.
#include "kernel/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/instrumentation.h"
#include "kernel/messages.h"
#include "platform/platform.h"
#include "tests/support/module_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// Calls the kernel's C-style functions directly and checks both what they return and the counters,
// records and log they leave behind. The allocation counts, armed faults and call log outlive a
// single call, so tests compare with a count taken at their start, and the callback test disarms
// its faults and log before it ends. Bitmap tests push rows in through KrnPutRow, read them back
// through KrnBitmapRow or the begin, get and end calls, and destroy the bitmap last. The rest
// build request records, load modules and look up message texts, with memory pre-filled where an
// unwritten byte would otherwise go unnoticed.
TEST(KernelAllocator, CountsLiveBlocksAndFailsExactlyTheNthAllocation) {
    int32_t live = KrnLiveAllocations();
    void* a = krnAlloc(10);
    uint8_t* z = static_cast<uint8_t*>(krnAllocZeroed(64, 1));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);
    EXPECT_EQ(KrnLiveAllocations(), live + 2);
    krnFree(a);
    krnFree(z);
    // Freeing null must leave the live count alone; if it were counted, the check below would come
    // out one short.
    krnFree(nullptr);
    EXPECT_EQ(KrnLiveAllocations(), live);

    // The count starts at this call and covers both allocators: krnAlloc is 1, krnAllocZeroed is
    // 2, the next krnAlloc is 3 and gives null, and the fourth succeeds again without any
    // disarming.
    KrnFailAllocationAt(3);
    void* first = krnAlloc(1);
    void* second = krnAllocZeroed(1, 1);
    void* third = krnAlloc(1);
    void* fourth = krnAlloc(1);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr) << "only the nth fails";
    // The third block is null and is left out. The live count returns to its start only if the
    // failed allocation was never counted as live.
    for (void* block : {first, second, fourth}) krnFree(block);
    EXPECT_EQ(KrnLiveAllocations(), live);
}

// Six threads make 12000 allocations, so the 5000th falls inside the run whichever thread reaches
// it. One thread makes only 2000, so a count kept separately for each thread would never fire and
// failures would stay 0.
TEST(KernelAllocator, NthAllocationIsCountedOverAllThreads) {
    int32_t live = KrnLiveAllocations();
    constexpr int kThreads = 6, kEach = 2000;
    KrnFailAllocationAt(5000);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                void* block = (i & 1) ? krnAlloc(8) : krnAllocZeroed(8, 1);
                if (block == nullptr) ++failures;
                // For the one failed allocation this frees null, which the kernel accepts, so the
                // loop needs no branch.
                krnFree(block);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(KrnLiveAllocations(), live);
}

// The counters are kept per thread and summed: a block freed on another
// thread than made it, and rows counted on many threads, still add up.
TEST(KernelAllocator, CountsAddUpOverThreadsAndBlocksFreedElsewhere) {
    const int32_t live = KrnLiveAllocations();
    // The later check subtracts unsigned values, so the difference stays right even if the counter
    // wraps past zero in between.
    const uint32_t allocations = KrnAllocationCount();
    const uint32_t putRows = KrnGetCounters().putRow;
    constexpr int kThreads = 40, kEach = 50;  // more threads than stripes
    // Sized before the threads start and not resized afterwards. Each thread appends only to its
    // own inner vector, so no lock is needed.
    std::vector<std::vector<void*>> blocks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes t while earlier threads may
        // still be starting; blocks can be captured by reference because every thread is joined
        // before it goes away.
        threads.emplace_back([&blocks, t] {
            uint8_t row[1] = {0};
            for (int i = 0; i < kEach; ++i) {
                blocks[t].push_back(krnAlloc(8));
                // The bitmap is null and the result is ignored: only the count matters here, and
                // the call must raise putRow all the same, 40 * 50 = 2000 times in total.
                KrnPutRow(0, nullptr, row, 7, 0, 1, 0);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Read only after the joins, when no thread can still be changing its share of the sums.
    EXPECT_EQ(KrnLiveAllocations(), live + kThreads * kEach);
    EXPECT_EQ(KrnAllocationCount() - allocations, static_cast<uint32_t>(kThreads * kEach));
    EXPECT_EQ(KrnGetCounters().putRow - putRows, static_cast<uint32_t>(kThreads * kEach));
    for (auto& made : blocks)
        for (void* block : made) krnFree(block);
    EXPECT_EQ(KrnLiveAllocations(), live);
}

TEST(KernelBitmap, PaletteIsCopiedInAndOut) {
    BitmapRecord* bitmap = KrnBitmapCreate(3, 2, 8, 1);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width, 3u);
    EXPECT_EQ(bitmap->height, 2);
    EXPECT_EQ(bitmap->bitsPerPixel, 8u);
    EXPECT_EQ(bitmap->rowOrder, 1);
    EXPECT_EQ(bitmap->palette, 0u);
    {
        std::vector<uint8_t> palette = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
        EXPECT_EQ(krnSetBitmapPalette(bitmap, palette.data(), 3), 1);
        // Overwriting and then releasing the source shows that the kernel took a copy; had it kept
        // the pointer, the reads below would not find the original entries.
        std::fill(palette.begin(), palette.end(), 0xEE);  // the caller's copy goes
    }
    EXPECT_EQ(bitmap->colorCount, 3u);
    EXPECT_NE(bitmap->palette, 0u);
    // Room for all 256 entries asked for below, at 4 bytes each. The area must be this large even
    // though only three are set, because the call fills the unused entries too.
    uint8_t area[1024];
    std::memset(area, 0xCC, sizeof area);
    krnGetBitmapPalette(bitmap, 0, 256, area);
    const uint8_t expected[12] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    EXPECT_EQ(std::memcmp(area, expected, sizeof expected), 0);
    uint32_t count = 0;
    EXPECT_EQ(std::memcmp(KrnBitmapPalette(bitmap, &count), expected, sizeof expected), 0);
    EXPECT_EQ(count, 3u);
    KrnCounters counters = KrnGetCounters();
    // Only a lower bound can be checked, since other tests in the same process may already have
    // raised these counters.
    EXPECT_GE(counters.setPalette, 1u);
    EXPECT_GE(counters.getPalette, 1u);
    KrnBitmapDestroy(bitmap);
}

// putRow numbers rows from the top of the image; where the row lands in the
// bitmap follows rowOrder, so that the writer's bottom-up walk of a
// rowOrder-0 bitmap gives the rows back top first.
TEST(KernelBitmap, PutRowStoresByRowNumberFollowingRowOrder) {
    for (int32_t rowOrder : {1, 0}) {
        BitmapRecord* bitmap = KrnBitmapCreate(2, 3, 16, rowOrder);
        ASSERT_EQ(KrnBitmapRowBytes(bitmap), 4u);
        for (int32_t r = 0; r < 3; ++r) {
            // The first byte carries the row number, so the check below can tell which row landed
            // where.
            uint8_t row[4] = {static_cast<uint8_t>(r), 1, 2, 3};
            EXPECT_EQ(KrnPutRow(0, bitmap, row, 3, r, 1, 0), 1);
        }
        uint8_t outside[4] = {9, 9, 9, 9};
        EXPECT_EQ(KrnPutRow(0, bitmap, outside, 3, 3, 1, 0), 0) << "beyond the height: refused";
        EXPECT_EQ(KrnBitmapRowsStored(bitmap), 3);
        for (int32_t r = 0; r < 3; ++r) {
            // With rowOrder 1, rows 0, 1, 2 lie at y 0, 1, 2; with rowOrder 0 they lie at y 2, 1,
            // 0.
            int32_t y = rowOrder == 1 ? r : 2 - r;
            EXPECT_EQ(KrnBitmapRow(bitmap, y)[0], r) << "rowOrder " << rowOrder;
        }
        EXPECT_EQ(KrnBitmapRow(bitmap, 3), nullptr);
        EXPECT_EQ(KrnBitmapRow(bitmap, -1), nullptr);
        KrnBitmapDestroy(bitmap);
    }
}

// A row the bitmap cannot hold whole is refused (0, which the loader hands
// back as fltLoad's result) and nothing of it is stored. The row's length
// is known when it is a kernel block, as the loader's row buffer is.
struct RefusedRow {
    const char* what;
    uint32_t blockBytes;  // 0: a row of the caller's own, length unknown
    // The rows run from rowNumber to rowNumber + rowCount - 1 and must all lie within the height
    // of 3: row 2 with count 1 fits, row 2 with count 2 would reach row 3 and is refused.
    int32_t rowNumber, rowCount;
    // The expected result of KrnPutRow, 1 for stored and 0 for refused. The checks on the stored
    // count and the touched bytes are derived from it as well.
    int32_t expected;
};

// Two pixels of 24 bits make 6-byte rows, so a kernel block must hold exactly 6 * rowCount bytes.
// Blocks of 8, 4 and 18 bytes fail on length alone, while the 12-byte block for two rows has the
// right length and fails only on its row range.
TEST(KernelBitmap, PutRowRefusesRowsTheBitmapCannotHold) {
    const RefusedRow cases[] = {
        {"a kernel row of the bitmap's length", 6, 1, 1, 1},
        {"a longer row: the file is wider", 8, 0, 1, 0},
        {"a shorter row: the bitmap is wider", 4, 0, 1, 0},
        {"a row of three times the length: another depth", 18, 0, 1, 0},
        {"the last row", 6, 2, 1, 1},
        {"one row beyond the height", 6, 3, 1, 0},
        {"a negative row number", 6, -1, 1, 0},
        {"two rows from the last one", 12, 2, 2, 0},
        {"a row of the caller's own, in range", 0, 0, 1, 1},
        {"a row of the caller's own, beyond the height", 0, 5, 1, 0},
    };
    for (const RefusedRow& c : cases) {
        BitmapRecord* bitmap = KrnBitmapCreate(2, 3, 24, 1);  // 6-byte rows
        // Larger than the single row these cases pass, so copying 6 bytes out of it stays in
        // bounds.
        std::vector<uint8_t> own(64, 0x5A);
        uint8_t* row =
            c.blockBytes != 0 ? static_cast<uint8_t*>(krnAlloc(c.blockBytes)) : own.data();
        if (c.blockBytes != 0) std::memset(row, 0x5A, c.blockBytes);
        EXPECT_EQ(KrnPutRow(0, bitmap, row, 7, c.rowNumber, c.rowCount, 0), c.expected) << c.what;
        EXPECT_EQ(KrnBitmapRowsStored(bitmap), c.expected == 1 ? c.rowCount : 0) << c.what;
        // Counts non-zero bytes over the whole bitmap. The source is all 0x5A, so a stored row
        // adds exactly 6, and a refused one must leave 0, which also rules out a partial copy.
        // This relies on a new bitmap starting out zeroed.
        int32_t touched = 0;
        for (int32_t y = 0; y < 3; ++y)
            for (uint32_t i = 0; i < 6; ++i) touched += KrnBitmapRow(bitmap, y)[i] != 0;
        EXPECT_EQ(touched, c.expected == 1 ? 6 * c.rowCount : 0) << c.what;
        if (c.blockBytes != 0) krnFree(row);
        KrnBitmapDestroy(bitmap);
    }
    uint8_t row[6] = {};
    // The shape fits the row exactly and row 0 is in range, so the refusal can only come from the
    // record not having been made by KrnBitmapCreate.
    BitmapRecord host = {};
    host.width = 2;
    host.height = 3;
    host.bitsPerPixel = 24;
    EXPECT_EQ(KrnPutRow(0, &host, row, 7, 0, 1, 0), 0) << "a host's record has no kernel pixels";
}

// A record the host made itself: the palette lives where its `palette`
// points (room for 256 entries), its colorCount says how many are used.
TEST(KernelBitmap, HostRecordsKeepTheirPaletteWhereItPoints) {
    uint8_t hostArea[1024];
    std::memset(hostArea, 0xCC, sizeof hostArea);
    BitmapRecord host = {};
    host.width = 4;
    host.height = 1;
    host.bitsPerPixel = 8;
    // The address is cut to 32 bits, so the kernel can reach hostArea only if its address fits in
    // 32 bits.
    host.palette = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hostArea));
    const uint8_t entries[8] = {10, 20, 30, 0, 40, 50, 60, 0};
    krnSetBitmapPalette(&host, entries, 2);
    EXPECT_EQ(host.colorCount, 2u);
    // The entries go into the host's own area; the kernel must not swap the pointer for a block of
    // its own.
    EXPECT_EQ(host.palette, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hostArea)));
    EXPECT_EQ(std::memcmp(hostArea, entries, sizeof entries), 0);
    EXPECT_EQ(hostArea[8], 0) << "entries beyond the count are cleared";
    // Two entries take bytes 0 to 7, so bytes 8 to 1023 must be zero, up to the end of the
    // 256-entry area. A host that gives less room would be overrun.
    EXPECT_EQ(hostArea[1023], 0);

    uint8_t area[1024];
    std::memset(area, 0xEE, sizeof area);
    // The result is the number of entries in use, 2, not the 256 asked for; the rest of the area
    // comes back zeroed.
    EXPECT_EQ(krnGetBitmapPalette(&host, 0, 256, area), 2);
    EXPECT_EQ(std::memcmp(area, entries, sizeof entries), 0);
    EXPECT_EQ(area[8], 0);
    EXPECT_EQ(area[1023], 0);
    uint32_t count = 0;
    // For a host's record this is a pointer into the host's memory, not a copy, so it is good only
    // as long as hostArea is.
    EXPECT_EQ(KrnBitmapPalette(&host, &count), hostArea);
    EXPECT_EQ(count, 2u);

    // No room given: the count is kept, so the host sees a palette it did
    // not make room for rather than a black one.
    BitmapRecord bare = {};
    bare.bitsPerPixel = 8;
    krnSetBitmapPalette(&bare, entries, 2);
    EXPECT_EQ(bare.colorCount, 2u);
    EXPECT_EQ(bare.palette, 0u);
    std::memset(area, 0xEE, sizeof area);
    // Gives 0 although colorCount is 2, because without a palette address there are no entries to
    // read.
    EXPECT_EQ(krnGetBitmapPalette(&bare, 0, 256, area), 0);
}

TEST(KernelBitmap, RowTransferHandsOutRowsThroughAKernelBuffer) {
    BitmapRecord* bitmap = KrnBitmapCreate(3, 2, 24, 1);
    // Row 0 holds 0 to 8 and row 1 holds 16 to 24. The rows share no value, so handing out the
    // wrong one cannot pass the comparison.
    for (int32_t y = 0; y < 2; ++y)
        for (uint32_t i = 0; i < 9; ++i)
            KrnBitmapRow(bitmap, y)[i] = static_cast<uint8_t>(y * 16 + i);
    int32_t live = KrnLiveAllocations();
    // KrnBeginRows receives these by address, KrnGetRow takes their values, and KrnEndRows gets
    // the addresses again.
    uint32_t rowState = 0, hostParam1 = 5, rowAux = 0;
    uint8_t* rowBuffer = nullptr;
    ASSERT_EQ(KrnBeginRows(bitmap, &rowState, 24, &hostParam1, &rowBuffer, 1, 0, 0, &rowAux), 1);
    ASSERT_NE(rowBuffer, nullptr);
    EXPECT_EQ(KrnLiveAllocations(), live + 1) << "the row buffer is a kernel block";
    // Rows may be asked for in any order, here the last first. Each call overwrites the one shared
    // buffer, so a row must be used before the next is fetched.
    for (int32_t row : {1, 0}) {
        ASSERT_EQ(KrnGetRow(bitmap, rowState, rowBuffer, row, 1, hostParam1, 0, 0, rowAux), 1);
        EXPECT_EQ(std::memcmp(rowBuffer, KrnBitmapRow(bitmap, row), 9), 0);
    }
    EXPECT_EQ(KrnGetRow(bitmap, rowState, rowBuffer, 2, 1, hostParam1, 0, 0, rowAux), 0);
    // Ends the transfer by freeing the row buffer and setting the caller's pointer to null;
    // without this call the block would remain in the live count.
    KrnEndRows(bitmap, &rowState, &hostParam1, &rowBuffer, &rowAux);
    EXPECT_EQ(rowBuffer, nullptr);
    EXPECT_EQ(KrnLiveAllocations(), live);
    KrnBitmapDestroy(bitmap);
}

TEST(KernelBitmap, CallbackFaultsAndTheCallLog) {
    BitmapRecord* bitmap = KrnBitmapCreate(1, 3, 8, 1);
    uint8_t row[1] = {0};
    KrnCallLogClear();
    // Calls made while the log is off leave nothing in it.
    EXPECT_EQ(KrnPutRow(9, bitmap, row, 7, 0, 1, 33), 1);
    EXPECT_EQ(KrnCallLogSize(), 0u);
    KrnCallLogEnable(true);
    // Armed with 1, the fault lets the call for row 0 through and makes the one for row 1 return
    // -42, the given value unchanged.
    KrnFailPutRowAt(1, -42);
    EXPECT_EQ(KrnPutRow(9, bitmap, row, 7, 0, 1, 33), 1);
    EXPECT_EQ(KrnPutRow(9, bitmap, row, 3, 1, 1, 33), -42);
    // A negative position disarms the fault.
    KrnFailPutRowAt(-1, 0);
    EXPECT_EQ(KrnPutRow(9, bitmap, row, 11, 2, 1, 33), 1);

    uint32_t state = 0, param = 0, aux = 0;
    uint8_t* buffer = nullptr;
    KrnFailBeginRows(-3);
    EXPECT_EQ(KrnBeginRows(bitmap, &state, 8, &param, &buffer, 1, 0, 0, &aux), -3);
    // A failed begin gives out no buffer, so no KrnEndRows is made for it; a second begin with the
    // same variables follows directly.
    EXPECT_EQ(buffer, nullptr);
    // A result of 1 puts the normal behaviour back, and the next begin really sets up a transfer.
    KrnFailBeginRows(1);
    ASSERT_EQ(KrnBeginRows(bitmap, &state, 8, &param, &buffer, 1, 0, 0, &aux), 1);
    // The bitmap has three rows, so row 2 is in range and the 0 below comes from the fault, not
    // from the height check.
    KrnFailGetRowAt(2);
    EXPECT_EQ(KrnGetRow(bitmap, state, buffer, 1, 1, param, 0, 0, aux), 1);
    EXPECT_EQ(KrnGetRow(bitmap, state, buffer, 2, 1, param, 0, 0, aux), 0);
    KrnFailGetRowAt(-1);
    KrnEndRows(bitmap, &state, &param, &buffer, &aux);
    KrnCallLogEnable(false);
    EXPECT_EQ(KrnPutRow(9, bitmap, row, 7, 0, 1, 33), 1);

    // Three put-row calls, two begins, two gets and one end make 8. Calls that were made to fail
    // are logged too, while the put-row calls before and after the log was on are not.
    ASSERT_EQ(KrnCallLogSize(), 8u);
    KrnCallRecord record;
    // Indexes start at 0, so 2 is the third logged put-row call, the one made with flags 11 for
    // row 2.
    ASSERT_TRUE(KrnCallLogGet(2, &record));
    EXPECT_EQ(record.kind, KRN_CALL_PUT_ROW);
    EXPECT_EQ(record.bitmap, bitmap);
    // The bitmap has a field of its own, so the arguments after it move down one place: flags, the
    // fourth parameter, is args[2].
    EXPECT_EQ(record.args[0], 9u);   // putRowContext
    EXPECT_EQ(record.args[2], 11u);  // flags
    EXPECT_EQ(record.args[3], 2u);   // row number
    EXPECT_EQ(record.args[4], 1u);   // row count
    EXPECT_EQ(record.args[5], 33u);  // hostParam1
    ASSERT_TRUE(KrnCallLogGet(7, &record));
    EXPECT_EQ(record.kind, KRN_CALL_END_ROWS);
    EXPECT_FALSE(KrnCallLogGet(8, &record));
    KrnBitmapDestroy(bitmap);
}

// Builders zero everything they do not fill; the named fields sit at the
// offsets the module reads.
TEST(KernelRequests, BuildersFillTheFieldsAndZeroTheRest) {
    BitmapRecord* bitmap = KrnBitmapCreate(1, 1, 8, 1);
    ThreadSettings settings;
    KrnInitSettings(&settings);
    FileInfoRecord info;
    const char* name = "a.xpm";
    // Copies the bytes out because some offsets, such as 1694, are not multiples of 4, and reading
    // through a uint32_t pointer there would be misaligned.
    auto word = [](const void* record, size_t offset) {
        uint32_t value;
        std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, 4);
        return value;
    };
    // Each listed offset stands for a 4-byte field, so 60 excuses bytes 60 to 63. Any other
    // non-zero byte in the record makes the result false.
    auto zeroExcept = [&](const void* record, size_t size, std::vector<size_t> fields) {
        const uint8_t* bytes = static_cast<const uint8_t*>(record);
        for (size_t i = 0; i < size; ++i) {
            bool named = false;
            for (size_t f : fields) named = named || (i >= f && i < f + 4);
            if (!named && bytes[i] != 0) return false;
        }
        return true;
    };
    // The records store addresses in 32-bit fields, so the expected value is cut to the same width
    // before comparing.
    auto address = [](const void* p) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    };
    auto functionAddress = [](auto f) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f));
    };

    InfoRequest infoRequest;
    // Filled with a non-zero pattern first, so that a byte the builder never writes shows up in
    // zeroExcept.
    std::memset(&infoRequest, 0xAB, sizeof infoRequest);
    KrnBuildInfoRequest(&infoRequest, 17, &info, &settings);
    EXPECT_EQ(word(&infoRequest, 4), 17u);
    EXPECT_EQ(word(&infoRequest, 8), address(&info));
    EXPECT_EQ(word(&infoRequest, 60), address(&settings));
    EXPECT_TRUE(zeroExcept(&infoRequest, sizeof infoRequest, {4, 8, 60}));

    LoadRequest load;
    std::memset(&load, 0xAB, sizeof load);
    KrnBuildLoadRequest(&load, name, bitmap, &settings);
    EXPECT_EQ(word(&load, 0), address(name));
    EXPECT_EQ(word(&load, 4), address(bitmap));
    EXPECT_EQ(word(&load, 12), functionAddress(&KrnPutRow));
    EXPECT_EQ(word(&load, 1756), address(&settings));
    EXPECT_TRUE(zeroExcept(&load, sizeof load, {0, 4, 12, 1756}));

    SaveRequest save;
    std::memset(&save, 0xAB, sizeof save);
    KrnBuildSaveRequest(&save, name, bitmap, nullptr);
    EXPECT_EQ(word(&save, 1694), functionAddress(&KrnBeginRows));
    EXPECT_EQ(word(&save, 1698), functionAddress(&KrnEndRows));
    EXPECT_EQ(word(&save, 1702), functionAddress(&KrnGetRow));
    // The settings passed were null, so this field must be 0. It is therefore missing from the
    // exceptions on the next check, unlike in the two requests above.
    EXPECT_EQ(word(&save, 1918), 0u);
    EXPECT_TRUE(zeroExcept(&save, sizeof save, {0, 4, 1694, 1698, 1702}));
    KrnBitmapDestroy(bitmap);
}

// A module that cannot be loaded gives an empty record and a message that
// names the file and the system's reason: on Windows the number and its
// text (126 for a missing file, 193 for a file that is no module), on
// Linux the dynamic loader's.
TEST(KernelFilter, LoadingFailuresNameTheSystemsReason) {
    char temp[260];
    PlatformTempPath(temp, sizeof temp);
    const std::string notAModule = std::string(temp) + "kernel_test_not_a_module.dll";
    if (FILE* f = std::fopen(notAModule.c_str(), "wb")) {
        // Plain text under a module's name: the file exists and can be opened, so loading fails on
        // its content and not on a missing path.
        std::fputs("/* XPM */ is text, not a module\n", f);
        std::fclose(f);
    }
    struct Case {
        std::string path;
        uint32_t windowsCode;
    };
    for (const Case& c : {Case{"no-such-module-here.dll", 126}, Case{notAModule, 193}}) {
        KrnFilter filter;
        char error[512] = "";
        EXPECT_FALSE(KrnLoadFilter(c.path.c_str(), &filter, error, sizeof error)) << c.path;
        EXPECT_EQ(filter.module, nullptr);
        const std::string text = error;
        // A search backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(text.rfind("cannot load the module: ", 0), 0u) << text;
#if defined(_WIN32)
        char reason[512] = "";
        // The wording depends on the system's language, so it is fetched at run time instead of
        // being written here. IGNORE_INSERTS keeps placeholders such as %1 in the text, as no
        // arguments are supplied for them.
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       c.windowsCode, 0, reason, sizeof reason, nullptr);
        std::string expected = reason;
        // System messages end in a line break, which is trimmed here before comparing. The cast is
        // needed because isspace is undefined for negative char values.
        while (!expected.empty() && std::isspace(static_cast<unsigned char>(expected.back())))
            expected.pop_back();
        ASSERT_FALSE(expected.empty()) << "the system has no text for " << c.windowsCode;
        EXPECT_EQ(text, "cannot load the module: " + c.path + ": error " +
                            std::to_string(c.windowsCode) + ": " + expected);
#else
        EXPECT_NE(text.find(c.path), std::string::npos) << "dlerror names the file: " << text;
#endif
        KrnUnloadFilter(&filter);  // harmless on an empty record
    }
    std::remove(notAModule.c_str());
}

// The kernel reports the version it was built with; the module carries the
// same, in its version resource (Windows) or its ELF note (Linux).
TEST(KernelFilter, KernelAndModuleVersionsAreThePackages) {
    // Starting from 9s shows any field the call fails to write; build in particular must become 0.
    KrnVersionNumbers kernel = {9, 9, 9, 9};
    KrnVersion(&kernel);
    EXPECT_EQ(kernel.major, static_cast<uint32_t>(XPMFILTER_VERSION_MAJOR));
    EXPECT_EQ(kernel.minor, static_cast<uint32_t>(XPMFILTER_VERSION_MINOR));
    EXPECT_EQ(kernel.patch, static_cast<uint32_t>(XPMFILTER_VERSION_PATCH));
    EXPECT_EQ(kernel.build, 0u);
    // Checks that the version string and the three separate numbers, which are distinct macros,
    // agree.
    EXPECT_EQ(std::to_string(kernel.major) + "." + std::to_string(kernel.minor) + "." +
                  std::to_string(kernel.patch),
              XPMFILTER_VERSION_STRING);

    KrnFilter filter;
    char error[512] = "";
    ASSERT_TRUE(KrnLoadFilter(ModulePath().c_str(), &filter, error, sizeof error)) << error;
    KrnVersionNumbers module = {9, 9, 9, 9};
    EXPECT_TRUE(KrnFilterVersion(&filter, &module));
    EXPECT_EQ(module.major, kernel.major);
    EXPECT_EQ(module.minor, kernel.minor);
    EXPECT_EQ(module.patch, kernel.patch);
    EXPECT_EQ(module.build, 0u);
    KrnUnloadFilter(&filter);

    // A loaded library without the module's version, and no module at all.
#if defined(_WIN32)
    KrnFilter other = {GetModuleHandleA("VKRN14N.DLL"), nullptr, nullptr, nullptr};
#else
    KrnFilter other = {dlopen(nullptr, RTLD_NOW), nullptr, nullptr, nullptr};  // the program
#endif
    ASSERT_NE(other.module, nullptr);
    EXPECT_FALSE(KrnFilterVersion(&other, &module));
    // The record still held the numbers from the successful call above, so a failing call must
    // clear them and not leave a stale version behind.
    EXPECT_EQ(module.major, 0u);
#if !defined(_WIN32)
    // dlopen took a reference on the program, which is given back here. GetModuleHandleA takes
    // none, so Windows has nothing to release.
    dlclose(other.module);
#endif
    KrnFilter none = {};
    EXPECT_FALSE(KrnFilterVersion(&none, &module));
}

// What each new or reworded text must tell a user; the manual's table
// repeats them all (tests/tools/messages_test.cpp).
TEST(KernelMessages, TextsNameWhatWentWrong) {
    struct Case {
        KrnExport which;
        int32_t code;
        // Fragments that must each appear somewhere in the text, so the wording around them can
        // change freely.
        std::vector<const char*> phrases;
    };
    const Case cases[] = {
        {kKrnInfo, FLT_ERR_INVALID_PARAMETER, {"width or height", "1 to 32767"}},
        {kKrnInfo, FLT_ERR_BITS_PER_PIXEL, {"colour count", "16,777,216", "1 to 7"}},
        {kKrnLoad, FLT_ERR_INVALID_PARAMETER, {"values line is missing", "1 to 32767"}},
        {kKrnLoad, FLT_ERR_BITS_PER_PIXEL, {"colour count", "16,777,216", "1 to 7"}},
        {kKrnLoad, FLT_ERR_FILE_FORMAT, {"faulted", "host callback", "hook", "gave back"}},
        {kKrnSave, KRN_ERR_SAVE_WRITE, {"writing the file failed", "disk is full"}},
        {kKrnSave, KRN_ERR_SAVE_RENAME, {"renamed into place"}},
    };
    for (const Case& c : cases) {
        const char* text = KrnResultMessage(c.which, c.code);
        // Stops the test here on null, since building a std::string from a null pointer below
        // would be undefined.
        ASSERT_NE(text, nullptr);
        for (const char* phrase : c.phrases)
            EXPECT_NE(std::string(text).find(phrase), std::string::npos)
                << c.which << " " << c.code << ": " << text << " lacks \"" << phrase << "\"";
    }
    EXPECT_STREQ(KrnSaveResultMessage(KRN_ERR_SAVE_WRITE, nullptr),
                 KrnResultMessage(kKrnSave, KRN_ERR_SAVE_WRITE));
    // Shows that the write failure has a text of its own and does not share the one given for
    // -1000.
    EXPECT_STRNE(KrnResultMessage(kKrnSave, KRN_ERR_SAVE_WRITE), KrnResultMessage(kKrnSave, -1000));
}

}  // namespace
