// In-memory files: their hooks, create and empty, fault injection, counters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/instrumentation.h"
#include "kernel/kernel.h"

namespace {

// Every test gets a file set of its own and reaches it through the hooks stored in `settings`,
// passing each hook its own user data word, so the installed hooks are tested along with the
// files.
struct MemFsFixture : ::testing::Test {
    void SetUp() override {
        fs = KrnMemFsCreate();
        KrnInitSettings(&settings);
        KrnMemFsInstall(fs, &settings);
    }
    // A test that leaves a handle open fails here; the count has to be read before the set is
    // destroyed.
    void TearDown() override {
        EXPECT_EQ(KrnMemFsOpenHandles(fs), 0);
        KrnMemFsDestroy(fs);
    }
    int32_t Open(const char* name, int32_t flags) {
        return settings.openHook(name, flags, 0x0100, settings.openUserData);
    }
    int32_t Read(int32_t h, void* b, uint32_t n) {
        return settings.readHook(h, b, n, settings.readUserData);
    }
    // The length comes from strlen, so the terminator is not written and text with an embedded
    // zero would be cut short.
    int32_t Write(int32_t h, const char* text) {
        return settings.writeHook(h, text, static_cast<uint32_t>(std::strlen(text)),
                                  settings.writeUserData);
    }
    int32_t Seek(int32_t h, int32_t o, int32_t origin) {
        return settings.seekHook(h, o, origin, settings.seekUserData);
    }
    int32_t Close(int32_t h) { return settings.closeHook(h, settings.closeUserData); }
    // Builds the string from pointer and size, so zero bytes inside a file survive; "<missing>"
    // keeps an absent file apart from an empty one.
    std::string Contents(const char* name) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!KrnMemFsGet(fs, name, &data, &size)) return "<missing>";
        return std::string(reinterpret_cast<const char*>(data), size);
    }
    KrnMemFs* fs = nullptr;
    ThreadSettings settings;
};

TEST_F(MemFsFixture, InstallSetsFiveHooksWithTheSetAsUserData) {
    // User data is a 32-bit word, so the set's address is narrowed the same way before comparing.
    uint32_t word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fs));
    EXPECT_EQ(settings.openUserData, word);
    EXPECT_EQ(settings.closeUserData, word);
    EXPECT_NE(settings.readHook, krnDefaultRead);
    EXPECT_EQ(settings.hostWord1, 7) << "other fields are left alone";
}

TEST_F(MemFsFixture, CreateEmptiesReadOnlyOpenNeedsTheFile) {
    EXPECT_EQ(Open("a", 0), -1) << "missing";
    KrnMemFsPut(fs, "a", "old contents", 12);
    int32_t reader = Open("a", 0);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(Write(reader, "x"), -1) << "read-only handle";

    // Opening with 0x0102 empties the existing file while `reader` is still open on it.
    int32_t writer = Open("a", 0x0102);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(Contents("a"), "");
    EXPECT_EQ(Write(writer, "new"), 3);
    // Seeking past the end is allowed: the file has 3 bytes, and the write at 5 fills offsets 3
    // and 4 with zeros, giving 6 bytes.
    EXPECT_EQ(Seek(writer, 5, 0), 5);
    EXPECT_EQ(Write(writer, "!"), 1);
    EXPECT_EQ(Contents("a"), std::string("new\0\0!", 6));
    EXPECT_EQ(Seek(writer, 0, 0), 0);
    char buffer[16];
    EXPECT_EQ(Read(writer, buffer, sizeof buffer), 6) << "a read-write handle reads";

    // The handle opened before keeps reading what it opened.
    EXPECT_EQ(Read(reader, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "old");
    // Origin 2 counts from the end, 12 - 2 = 10; origin 1 counts from there, and 10 - 20 falls
    // before the start, so it is refused.
    EXPECT_EQ(Seek(reader, -2, 2), 10);
    EXPECT_EQ(Seek(reader, -20, 1), -1);
    EXPECT_EQ(Close(reader), 0);
    EXPECT_EQ(Close(reader), -1);
    EXPECT_EQ(Close(writer), 0);
}

TEST_F(MemFsFixture, ReadOfByteKFailsAndEveryLaterOneToo) {
    KrnMemFsPut(fs, "f", "0123456789", 10);
    for (int64_t k : {0, 3, 9, 10}) {
        SCOPED_TRACE(k);
        // Setting the fault must also restart the byte count: the round for 3 consumes three
        // bytes, yet the round for 9 still expects nine.
        KrnMemFsFailReadAt(fs, k);
        int32_t h = Open("f", 0);
        std::string seen;
        char byte;
        while (Read(h, &byte, 1) == 1) seen += byte;
        EXPECT_EQ(seen, std::string("0123456789").substr(0, k));
        // Back at the start there is data to read again, so the 0 below comes from the fault and
        // not from the end of the file.
        Seek(h, 0, 0);
        char block[10];
        EXPECT_EQ(Read(h, block, 10), 0) << "the counter runs over all reads";
        Close(h);
    }
    // A read that spans byte k gives the bytes before it.
    KrnMemFsFailReadAt(fs, 4);
    int32_t h = Open("f", 0);
    char block[10];
    EXPECT_EQ(Read(h, block, 10), 4);
    Close(h);
    // -1 switches the fault off, and the same ten-byte read is whole again.
    KrnMemFsFailReadAt(fs, -1);
    h = Open("f", 0);
    EXPECT_EQ(Read(h, block, 10), 10);
    Close(h);
}

TEST_F(MemFsFixture, FailOpenCountersAndHostHandles) {
    KrnMemFsPut(fs, "f", "abc", 3);
    KrnMemFsFailOpen(fs, true);
    EXPECT_EQ(Open("f", 0), -1);
    KrnMemFsFailOpen(fs, false);
    int32_t h = Open("f", 0);
    char byte;
    Read(h, &byte, 1);
    Read(h, &byte, 1);
    int32_t w = Open("g", 0x0102);
    Write(w, "hello");
    Seek(w, 0, 0);
    EXPECT_EQ(KrnMemFsOpenHandles(fs), 2);
    KrnMemFsCounters c = KrnMemFsGetCounters(fs);
    // The refused open counts too: one failed, then "f" and "g". It left no handle, hence two open
    // handles above.
    EXPECT_EQ(c.opens, 3u);
    EXPECT_EQ(c.reads, 2u);
    EXPECT_EQ(c.bytesRead, 2u);
    EXPECT_EQ(c.writes, 1u);
    EXPECT_EQ(c.bytesWritten, 5u);
    EXPECT_EQ(c.seeks, 1u);
    Close(h);
    Close(w);
    c = KrnMemFsGetCounters(fs);
    EXPECT_EQ(c.closes, 2u);
    EXPECT_EQ(c.reads, 2u) << "closed handles still count";

    // A handle made on the host's side is read through the same hook as the others, but has its
    // own close function.
    int32_t host = KrnMemFsOpenHandle(fs, "f");
    ASSERT_GE(host, 0);
    EXPECT_EQ(KrnMemFsOpenHandle(fs, "nothing"), -1);
    char three[3];
    EXPECT_EQ(Read(host, three, 3), 3);
    KrnMemFsCloseHandle(fs, host);
    EXPECT_EQ(KrnMemFsGetCounters(fs).opens, 3u) << "a host handle is no open call";
}

}  // namespace
