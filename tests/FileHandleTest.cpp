/*
 * Tests two file handles: one turns byte requests into whole-sector reads from a host, the other
 * serves a private copy of bytes in memory. The disc tests fill a fake medium with a computed
 * pattern, place the handle with Seek, clear the call log and read. They then compare count,
 * bytes, position, status and the host calls made. The handles keep different rules: the disc one
 * seeks anywhere and returns 0 at its end, while the memory one refuses positions outside the file
 * and returns -1 there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "entries/ISO9660FileHandle.h"
#include "entries/VMGIMemoryFileHandle.h"
#include "tests/support/FakeMedium.h"

namespace {

using Slot = FakeMedium::Slot;

// Buffers are filled with this before a read, so a byte that still holds it was left alone.
constexpr uint8_t kUntouched = 0xEE;

// The byte that sector holds at index; differs from sector to sector and along a sector.
uint8_t Pattern(uint64_t sector, uint64_t index) {
    // The sum is cut to eight bits. Sector 10 begins 71, 84 and sector 11 begins 78, 91, so bytes
    // taken from a neighbouring sector or offset do not match.
    return static_cast<uint8_t>(sector * 7 + index * 13 + 1);
}

void WritePattern(FakeMedium& medium, uint64_t firstSector, uint64_t sectorCount,
                  uint32_t blockSize) {
    // The block size must be the one the handle will use, since ExpectExtentBytes derives sector
    // and index from it.
    for (uint64_t s = firstSector; s < firstSector + sectorCount; ++s) {
        std::vector<uint8_t> bytes(blockSize);
        for (uint64_t i = 0; i < blockSize; ++i)
            bytes[i] = Pattern(s, i);
        medium.Write(s, bytes);
    }
}

// Checks that buffer holds the extent's bytes from position on.
void ExpectExtentBytes(const uint8_t* buffer, uint64_t startSector, uint32_t blockSize,
                       uint64_t position, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        // Offsets count from the start of the extent. With position 2000 and 2048-byte sectors, i
        // = 48 gives q = 2048, which is byte 0 of the second sector.
        const uint64_t q = position + i;
        if (buffer[i] != Pattern(startSector + q / blockSize, q % blockSize)) {
            ADD_FAILURE() << "wrong byte at extent offset " << q;
            // Stops at the first wrong byte, because one misplaced read would otherwise report
            // thousands of failures.
            return;
        }
    }
}

// The log also holds other host calls, such as the track query made on construction, so only the
// sector reads are kept.
std::vector<FakeMedium::Call> ReadCalls(const FakeMedium& medium) {
    std::vector<FakeMedium::Call> calls;
    for (const auto& c : medium.Log())
        if (c.slot == Slot::ReadSectors)
            calls.push_back(c);
    return calls;
}

// --- Disc handle --------------------------------------------------------------------------

constexpr uint64_t kStart = 10;
// Zero cannot mark the absence of a short read, since 0 is a real case: the host then delivers no
// sector at all.
constexpr int64_t kNoShort = -1;

// One read and all it should cause. A size of 0 means the extent has no known end, so the request
// is not clipped.
struct ReadCase {
    const char* name;
    uint32_t blockSize;
    int64_t size;
    int64_t position;
    int64_t count;
    int64_t shortAt;      // extent sector at which the host stops delivering, or kNoShort
    uint64_t askedFirst;  // relative to kStart
    uint64_t askedCount;
    int64_t result;
    int64_t positionAfter;
};

// The sectors asked for run from the one with the first byte to the one with the last. 100 bytes
// at 2000 end at 2099, which takes sectors 0 and 1. Clipping comes first: 5000 bytes at 1000 of a
// 3000-byte extent become 2000, ending in sector 1. When the host delivers one sector of two for a
// read at 100, the caller gets 2048 - 100 = 1948 bytes, and that still counts as success.
TEST(ISO9660FileHandle, ReadsTheWholeSectorsTheRequestTouchesInOneHostCall) {
    const ReadCase cases[] = {
        {"100 bytes at 2000", 2048, 0, 2000, 100, kNoShort, 0, 2, 100, 2100},
        {"one whole sector", 2048, 0, 0, 2048, kNoShort, 0, 1, 2048, 2048},
        {"clipped to the extent", 2048, 1000, 0, 4096, kNoShort, 0, 1, 1000, 1000},
        {"clip ends inside a later sector", 2048, 3000, 1000, 5000, kNoShort, 0, 2, 2000, 3000},
        {"size 0 is not clipped", 2048, 0, 10, 3 * 2048 + 5, kNoShort, 0, 4, 6149, 6159},
        {"deep in the extent", 2048, 20000, 5000, 100, kNoShort, 2, 1, 100, 5100},
        {"short host read", 2048, 0, 100, 2048, 1, 0, 2, 1948, 2048},
        {"short host read of none", 2048, 0, 100, 2048, 0, 0, 2, 0, 100},
        {"2352-byte sectors", 2352, 0, 2300, 100, kNoShort, 0, 2, 100, 2400},
        {"2352-byte sectors, later sector", 2352, 0, 3 * 2352 + 1, 10, kNoShort, 3, 1, 10,
         3 * 2352 + 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMedium medium;
        medium.AddTrack({0, 100, c.blockSize});
        // Sectors before the extent carry the pattern too, so a read that forgot the start sector
        // finds real but wrong bytes.
        WritePattern(medium, 0, 40, c.blockSize);
        if (c.shortAt != kNoShort)
            medium.ShortAt(kStart + static_cast<uint64_t>(c.shortAt));
        CISO9660FileHandle handle(&medium, kStart, c.size);
        ASSERT_EQ(handle.Seek(c.position, kTarnFSSeekSet), c.position);
        // Drops what construction logged, leaving only what the read causes.
        medium.ClearLog();

        // The 16 extra bytes catch a write past the requested count.
        std::vector<uint8_t> buffer(static_cast<size_t>(c.count) + 16, kUntouched);
        EXPECT_EQ(handle.Read(buffer.data(), c.count), c.result);
        EXPECT_EQ(handle.GetLastError(), kTarnFSOk);
        // Moving by 0 from the current position is how these tests ask where a handle stands.
        EXPECT_EQ(handle.Seek(0, kTarnFSSeekCurrent), c.positionAfter);

        const auto calls = ReadCalls(medium);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, kStart + c.askedFirst);
        EXPECT_EQ(calls[0].count, c.askedCount);
        ExpectExtentBytes(buffer.data(), kStart, c.blockSize, static_cast<uint64_t>(c.position),
                          static_cast<uint64_t>(c.result));
        // The host delivers whole sectors, but the caller's buffer may receive only the bytes
        // counted in the result. The rest of the last sector must not spill into it.
        for (size_t i = static_cast<size_t>(c.result); i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], kUntouched) << "written beyond the result at " << i;
    }
}

// One read that delivers nothing. Status is what GetLastError then gives, and hostReads tells
// whether the request got as far as the host.
struct FailCase {
    const char* name;
    bool noBlockAccess;
    uint32_t blockSize;
    bool nullBuffer;
    int64_t size;
    int64_t position;
    int64_t count;
    uint32_t hostStatus;  // 0: the host succeeds
    int64_t result;
    uint32_t status;
    size_t hostReads;
};

TEST(ISO9660FileHandle, RefusedAndEmptyReadsCopyNothingAndKeepThePosition) {
    // A missing medium is reported before a bad argument, as the row with both shows. An unusable
    // block size, 0 or 0x80000000, counts as no medium. Refusals return -1, whereas the end of the
    // extent, a request for 0 bytes and a host failure return 0. Of those three only the host
    // failure sets a status other than Ok.
    const FailCase cases[] = {
        {"null buffer", false, 2048, true, 0, 0, 10, 0, -1, kTarnFSInvalidArgument, 0},
        {"no block access", true, 2048, false, 0, 0, 10, 0, -1, kTarnFSNoMedium, 0},
        {"null buffer and no block access", true, 2048, true, 0, 0, 10, 0, -1, kTarnFSNoMedium, 0},
        {"block size 0", false, 0, false, 0, 0, 10, 0, -1, kTarnFSNoMedium, 0},
        {"block size beyond any span", false, 0x80000000u, false, 0, 0, 10, 0, -1, kTarnFSNoMedium,
         0},
        {"negative count", false, 2048, false, 0, 0, -1, 0, -1, kTarnFSInvalidArgument, 0},
        {"negative position", false, 2048, false, 0, -1, 10, 0, -1, kTarnFSInvalidArgument, 0},
        {"far negative position", false, 2048, false, 0, std::numeric_limits<int64_t>::min(), 10, 0,
         -1, kTarnFSInvalidArgument, 0},
        {"at the end", false, 2048, false, 1000, 1000, 10, 0, 0, kTarnFSOk, 0},
        {"past the end", false, 2048, false, 1000, 5000, 10, 0, 0, kTarnFSOk, 0},
        {"zero bytes", false, 2048, false, 0, 300, 0, 0, 0, kTarnFSOk, 0},
        {"host status 5", false, 2048, false, 0, 300, 10, 5, 0, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMedium medium;
        medium.AddTrack({0, 100, c.blockSize});
        if (c.hostStatus != 0)
            medium.FailAt(kStart, c.hostStatus);
        CISO9660FileHandle handle(c.noBlockAccess ? nullptr : &medium, kStart, c.size);
        // Seek accepts the negative positions of the table as they are; it is the read that
        // refuses them.
        handle.Seek(c.position, kTarnFSSeekSet);
        medium.ClearLog();

        std::vector<uint8_t> buffer(64, kUntouched);
        EXPECT_EQ(handle.Read(c.nullBuffer ? nullptr : buffer.data(), c.count), c.result);
        EXPECT_EQ(handle.GetLastError(), c.status);
        EXPECT_EQ(handle.Seek(0, kTarnFSSeekCurrent), c.position);
        EXPECT_EQ(medium.CountCalls(Slot::ReadSectors), c.hostReads);
        for (uint8_t b : buffer)
            ASSERT_EQ(b, kUntouched);
    }
}

TEST(ISO9660FileHandle, ClippedExtentReadsToItsEndThenReportsZero) {
    FakeMedium medium(100);
    WritePattern(medium, 0, 20, 2048);
    CISO9660FileHandle handle(&medium, kStart, 1000);
    std::vector<uint8_t> buffer(4096);
    ASSERT_EQ(handle.Read(buffer.data(), 4096), 1000);
    ExpectExtentBytes(buffer.data(), kStart, 2048, 0, 1000);
    medium.ClearLog();
    // The position now equals the size, so the handle answers 0 with status Ok and does not
    // trouble the host. A caller can loop until it sees 0.
    EXPECT_EQ(handle.Read(buffer.data(), 4096), 0);
    EXPECT_EQ(handle.GetLastError(), kTarnFSOk);
    EXPECT_EQ(handle.Seek(0, kTarnFSSeekCurrent), 1000);
    EXPECT_EQ(medium.CountCalls(Slot::ReadSectors), 0u);
}

TEST(ISO9660FileHandle, StatusFollowsTheLastHostCall) {
    FakeMedium medium(100);
    // Only the second sector of the extent fails. Offset 2048 falls into it and offset 0 does not,
    // so the two reads below end differently on one handle.
    medium.FailAt(kStart + 1, 5);
    CISO9660FileHandle handle(&medium, kStart, 0);
    std::vector<uint8_t> buffer(100);
    handle.Seek(2048, kTarnFSSeekSet);
    EXPECT_EQ(handle.Read(buffer.data(), 100), 0);
    EXPECT_EQ(handle.GetLastError(), 5u);
    handle.Seek(0, kTarnFSSeekSet);
    // A host call that succeeds replaces the old status 5.
    EXPECT_EQ(handle.Read(buffer.data(), 100), 100);
    EXPECT_EQ(handle.GetLastError(), kTarnFSOk);
}

TEST(ISO9660FileHandle, WithoutTrackInfoSectorsAre2048Bytes) {
    FakeMedium medium(100);
    WritePattern(medium, 0, 20, 2048);
    // This must be set before the handle is constructed, because that is when the track is asked
    // for its block size.
    medium.SetNoTrackInfoForSector(true);
    CISO9660FileHandle handle(&medium, kStart, 0);
    handle.Seek(2 * 2048 + 3, kTarnFSSeekSet);
    uint8_t buffer[10];
    EXPECT_EQ(handle.Read(buffer, 10), 10);
    // Offset 4099 is byte 3 of the third sector when sectors hold 2048 bytes.
    EXPECT_EQ(medium.ReadSectorsStarts(), std::vector<uint64_t>{kStart + 2});
    ExpectExtentBytes(buffer, kStart, 2048, 2 * 2048 + 3, 10);
}

TEST(ISO9660FileHandle, AsksTheTrackOfItsStartSectorForTheBlockSize) {
    FakeMedium medium;
    medium.AddTrack({0, 10, 2048});
    medium.AddTrack({10, 10, 2352});
    CISO9660FileHandle handle(&medium, 12, 0);
    // Construction makes exactly one host call, the track query for sector 12, which lies in the
    // second track.
    EXPECT_EQ(medium.Log().size(), 1u);
    EXPECT_EQ(medium.Log()[0].slot, Slot::GetTrackInfoForSector);
    EXPECT_EQ(medium.Log()[0].first, 12u);
    // 2352-byte sectors: byte 2352 is the first of the start sector's successor.
    handle.Seek(2352, kTarnFSSeekSet);
    uint8_t byte;
    handle.Read(&byte, 1);
    EXPECT_EQ(medium.ReadSectorsStarts(), std::vector<uint64_t>{13});
}

TEST(ISO9660FileHandle, SeekTestsNoBoundAndLeavesTheStatus) {
    FakeMedium medium(100);
    medium.FailAt(kStart, 7);
    CISO9660FileHandle handle(&medium, kStart, 1000);
    uint8_t byte;
    // Provokes status 7. The failed read leaves the position at 0, where the seeks below start.
    handle.Read(&byte, 1);
    ASSERT_EQ(handle.GetLastError(), 7u);
    EXPECT_EQ(handle.Seek(5, kTarnFSSeekSet), 5);
    EXPECT_EQ(handle.Seek(3, kTarnFSSeekCurrent), 8);
    // The end is the size given at construction: 1000 - 2 = 998.
    EXPECT_EQ(handle.Seek(-2, kTarnFSSeekEnd), 998);
    // An origin that is none of the three known ones moves nothing and returns the current
    // position.
    EXPECT_EQ(handle.Seek(7, 9), 998);
    // 998 - 5000 = -4002 is accepted and kept, and the next line goes just as freely past the end.
    EXPECT_EQ(handle.Seek(-5000, kTarnFSSeekCurrent), -4002);
    EXPECT_EQ(handle.Seek(5000, kTarnFSSeekEnd), 6000);
    EXPECT_EQ(handle.GetLastError(), 7u);
}

// A request whose sectors would fill 4 GiB or more is served a bounded span at a time.
class ISO9660FileHandleLargeRequest : public ::testing::Test {
protected:
    // How many 2048-byte sectors fit into the largest span one host call may ask for.
    static constexpr uint64_t kSpanSectors = CISO9660FileHandle::kMaxSpanBytes / 2048;

    void SetUp() override {
        medium.AddTrack({0, static_cast<int64_t>(kSpanSectors) + 100, 2048});
        // Marks the sectors either side of the first call's last sector.
        WritePattern(medium, kStart, 2, 2048);
        // These are the last sector of the first span and the two after it, where a gap or overlap
        // between two host calls would show. Marking only a few sectors spares writing the whole
        // span.
        WritePattern(medium, kStart + kSpanSectors - 1, 3, 2048);
    }

    FakeMedium medium;
};

TEST_F(ISO9660FileHandleLargeRequest, OneReadDeliversAtMostTheBoundedSpan) {
    CISO9660FileHandle handle(&medium, kStart, 0);
    handle.Seek(100, kTarnFSSeekSet);
    medium.ClearLog();
    // The buffer holds what one call may deliver: nothing is written beyond it.
    const size_t room = CISO9660FileHandle::kMaxSpanBytes;
    // A plain array new leaves the bytes unset, where a vector would first clear the whole span.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[room]);
    // Asks for 8 GiB, more than the buffer holds, so the handle has to cap the request before it
    // copies anything.
    const int64_t got = handle.Read(buffer.get(), int64_t{1} << 33);
    // The span starts on a sector boundary, so the 100 bytes ahead of the position are read but
    // not delivered. The new position is then exactly the end of the span.
    EXPECT_EQ(got, static_cast<int64_t>(room) - 100);
    EXPECT_EQ(handle.GetLastError(), kTarnFSOk);
    EXPECT_EQ(handle.Seek(0, kTarnFSSeekCurrent), static_cast<int64_t>(room));
    const auto calls = ReadCalls(medium);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, kStart);
    EXPECT_EQ(calls[0].count, kSpanSectors);
    ExpectExtentBytes(buffer.get(), kStart, 2048, 100, 2 * 2048 - 100);
    const uint64_t tail = (kSpanSectors - 1) * 2048;
    // Reading began at offset 100, so an extent offset lies 100 bytes earlier in the buffer.
    ExpectExtentBytes(buffer.get() + tail - 100, kStart, 2048, tail, 2048);
}

TEST_F(ISO9660FileHandleLargeRequest, LoopingCallerGetsEveryByte) {
    // The extent ends 5000 bytes after the first span, so the loop needs two reads with data. The
    // third call returns 0 and makes no host read, hence the count of 2 below.
    const int64_t size = static_cast<int64_t>(CISO9660FileHandle::kMaxSpanBytes) + 5000;
    CISO9660FileHandle handle(&medium, kStart, size);
    handle.Seek(100, kTarnFSSeekSet);
    medium.ClearLog();
    const int64_t wanted = size - 100;
    std::vector<uint8_t> buffer(static_cast<size_t>(wanted));
    int64_t got = 0;
    for (;;) {
        const int64_t n = handle.Read(buffer.data() + got, wanted - got);
        // A failure has to stop the test here, since adding -1 to got would send the loop
        // backwards.
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        got += n;
    }
    EXPECT_EQ(got, wanted);
    EXPECT_EQ(medium.CountCalls(Slot::ReadSectors), 2u);
    const uint64_t boundary = (kSpanSectors - 1) * 2048;
    // Three sectors from one before the seam: the last of the first host call and the first two of
    // the second.
    ExpectExtentBytes(buffer.data() + boundary - 100, kStart, 2048, boundary, 3 * 2048);
}

// --- Memory handle ------------------------------------------------------------------------

const uint8_t kTen[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Four bytes and then six empty the file. The request for 100 succeeds with the six that are left,
// and only a read that starts at the end fails.
TEST(VMGIMemoryFileHandle, ReadsToTheEndThenReportsEndOfFile) {
    CVMGIMemoryFileHandle handle(kTen, 10);
    uint8_t buffer[100];
    EXPECT_EQ(handle.Read(buffer, 4), 4);
    EXPECT_EQ(std::memcmp(buffer, kTen, 4), 0);
    EXPECT_EQ(handle.Read(buffer, 0), 0);
    EXPECT_EQ(handle.Read(buffer, 100), 6);
    EXPECT_EQ(std::memcmp(buffer, kTen + 4, 6), 0);
    // Stopping short at the end is not an error, so the status is still Ok.
    EXPECT_EQ(handle.GetLastError(), kTarnFSOk);
    EXPECT_EQ(handle.Read(buffer, 100), -1);
    EXPECT_EQ(handle.GetLastError(), kTarnFSEndOfFile);
}

// One seek made from position 4 of a ten-byte file.
struct SeekCase {
    int64_t offset;
    int32_t origin;
    int64_t result;
    int64_t positionAfter;
    uint32_t status;
};

TEST(VMGIMemoryFileHandle, SeekStaysWithinTheFile) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Positions 0 to 10 are allowed, the end included. From 4, moving by 3 gives 7, while moving
    // by -5 would give -1 and is refused. The kMax rows would overflow if offset and base were
    // simply added, and must be refused rather than wrap into range.
    const SeekCase cases[] = {
        {0, kTarnFSSeekEnd, 10, 10, kTarnFSOk},
        {0, kTarnFSSeekSet, 0, 0, kTarnFSOk},
        {3, kTarnFSSeekCurrent, 7, 7, kTarnFSOk},
        {-10, kTarnFSSeekEnd, 0, 0, kTarnFSOk},
        {11, kTarnFSSeekSet, -1, 4, kTarnFSInvalidArgument},
        {-1, kTarnFSSeekSet, -1, 4, kTarnFSInvalidArgument},
        {-5, kTarnFSSeekCurrent, -1, 4, kTarnFSInvalidArgument},
        {1, kTarnFSSeekEnd, -1, 4, kTarnFSInvalidArgument},
        {kMax, kTarnFSSeekCurrent, -1, 4, kTarnFSInvalidArgument},
        {kMax, kTarnFSSeekEnd, -1, 4, kTarnFSInvalidArgument},
        {7, 5, 4, 4, kTarnFSOk},  // unknown origin: the position stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        // Each row gets a new handle, because a failure's status would otherwise carry over into
        // the next row.
        CVMGIMemoryFileHandle handle(kTen, 10);
        ASSERT_EQ(handle.Seek(4, kTarnFSSeekSet), 4);
        EXPECT_EQ(handle.Seek(c.offset, c.origin), c.result);
        EXPECT_EQ(handle.GetLastError(), c.status);
        EXPECT_EQ(handle.Seek(0, kTarnFSSeekCurrent), c.positionAfter);
    }
}

TEST(VMGIMemoryFileHandle, FailuresLeaveThePositionAndTheStatusStaysUntilTheNext) {
    CVMGIMemoryFileHandle handle(kTen, 10);
    uint8_t buffer[10];
    EXPECT_EQ(handle.Seek(11, kTarnFSSeekSet), -1);
    // A successful read leaves the earlier failure's status in place, unlike the disc handle,
    // where a good host call resets it.
    EXPECT_EQ(handle.Read(buffer, 2), 2);
    EXPECT_EQ(handle.GetLastError(), kTarnFSInvalidArgument);

    EXPECT_EQ(handle.Read(buffer, -1), -1);
    EXPECT_EQ(handle.GetLastError(), kTarnFSInvalidArgument);
    EXPECT_EQ(handle.Read(nullptr, 4), -1);
    EXPECT_EQ(handle.GetLastError(), kTarnFSInvalidArgument);
    // Only the read of two bytes has moved the position; the refused calls have not.
    EXPECT_EQ(handle.Seek(0, kTarnFSSeekCurrent), 2);

    // At the end, the end is reported before the argument is looked at.
    handle.Seek(0, kTarnFSSeekEnd);
    EXPECT_EQ(handle.Read(nullptr, -1), -1);
    EXPECT_EQ(handle.GetLastError(), kTarnFSEndOfFile);
}

TEST(VMGIMemoryFileHandle, EmptyFileIsAtItsEnd) {
    // A negative size is treated as 0, and a null source is accepted when there is nothing to
    // copy.
    for (int64_t size : {int64_t{0}, int64_t{-5}}) {
        SCOPED_TRACE(size);
        CVMGIMemoryFileHandle handle(nullptr, size);
        uint8_t byte = kUntouched;
        EXPECT_EQ(handle.Read(&byte, 1), -1);
        EXPECT_EQ(handle.GetLastError(), kTarnFSEndOfFile);
        EXPECT_EQ(handle.Seek(0, kTarnFSSeekEnd), 0);
        EXPECT_EQ(byte, kUntouched);
    }
}

TEST(VMGIMemoryFileHandle, KeepsItsOwnCopyOfTheBytes) {
    std::vector<uint8_t> source(kTen, kTen + 10);
    auto handle = std::make_unique<CVMGIMemoryFileHandle>(source.data(), 10);
    // 0xFF does not occur in kTen, so a handle that still looked at the source would give itself
    // away.
    std::fill(source.begin(), source.end(), 0xFF);
    source.clear();
    source.shrink_to_fit();
    uint8_t buffer[10];
    ASSERT_EQ(handle->Read(buffer, 10), 10);
    EXPECT_EQ(std::memcmp(buffer, kTen, 10), 0);
}

}  // namespace
