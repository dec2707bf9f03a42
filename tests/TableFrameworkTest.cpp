/*
 * Checks the steps that tables share in CDVDTableBase and the streams they run on. A table's Read
 * and Write pass one record after another to an IDVDAccess, and a byte counter grows with the
 * items that went through whole; GetSize reports it, or first runs Write to work it out.
 * ProbeTable makes the shared steps callable, and RecordingAccess is a stream that notes its
 * calls. The tests go from whole tables to the streams, then to single steps with short data and
 * odd counts, and end with the order of the virtual functions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DVDVideoStructures/include/DVDMemoryAccess.h"
#include "DVDVideoStructures/include/DVDTableBase.h"
#include "tests/support/DVDTableTestSupport.h"
#include "tests/support/VtableIndex.h"
#include "vmg/VMGDumper.h"
#include "vmg/VMGStructureSizeCounter.h"

namespace {

// Failures in the shared steps carry the base class's source name, whichever table ran them.
constexpr const char* kBase = CDVDTableBase::kSourceName;

struct Record8 {
    uint8_t bytes[8];
};
struct Record12 {
    uint8_t bytes[12];
};

// A table that writes an 8-byte record, a 12-byte record and two zero bytes through a null
// buffer, and that opens the shared steps to the tests.
class ProbeTable final : public CDVDTableBase {
public:
    CDVDResult Read(IDVDAccess& access) override {
        // The counter starts over with each pass, so GetSize(0) afterwards gives the length of
        // this pass.
        m_byteCount = 0;
        CDVDResult result = ReadRecord(access, first);
        if (result.Failed())
            return result;
        result = ReadRecord(access, second);
        if (result.Failed())
            return result;
        // Moves over the two zero bytes that Write puts behind the records, from 20 to 22. A short
        // skip goes unnoticed: the result returned is the one of the last record.
        SkipTo(access, m_byteCount + 2);
        return result;
    }
    CDVDResult Write(IDVDAccess& access) override {
        m_byteCount = 0;
        // Lets the tests see whether GetSize ran Write.
        ++writes;
        CDVDResult result = WriteRecord(access, first);
        if (result.Failed())
            return result;
        result = WriteRecord(access, second);
        if (result.Failed())
            return result;
        PadTo(access, m_byteCount + 2);
        return result;
    }

    using CDVDTableBase::PadTo;
    using CDVDTableBase::ReadArray;
    using CDVDTableBase::ReadNested;
    using CDVDTableBase::ReadRecord;
    using CDVDTableBase::SkipTo;
    using CDVDTableBase::WriteArray;
    using CDVDTableBase::WriteNested;
    using CDVDTableBase::WriteRecord;
    // Gives a step a starting counter, so that a test can tell bytes added from a counter that was
    // reset.
    void SetCounter(uint32_t value) { m_byteCount = value; }

    // The values jump from 8 to 11 between the two records, which makes the border visible in a
    // dump, and none is 0, so the padding stands out too.
    Record8 first{{1, 2, 3, 4, 5, 6, 7, 8}};
    Record12 second{{11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}};
    int writes = 0;
};

// Records every call it gets and answers with a fixed limit per call.
class RecordingAccess final : public IDVDAccess {
public:
    uint32_t Read(void* buffer, uint32_t count) override {
        calls.push_back({false, buffer == nullptr, count});
        // Only the answer is made up: the buffer of a read is left as it is. A limit below count
        // plays a stream that runs short.
        return count < limit ? count : limit;
    }
    uint32_t Write(const void* buffer, uint32_t count) override {
        calls.push_back({true, buffer == nullptr, count});
        return count < limit ? count : limit;
    }
    struct Call {
        bool write;
        bool nullBuffer;
        uint32_t count;
    };
    std::vector<Call> calls;
    // The largest uint32_t, so by default a request is granted in full.
    uint32_t limit = ~0u;
};

TEST(TableBase, GetSizeWithoutRecomputeReportsTheCounter) {
    ProbeTable table;
    EXPECT_EQ(table.GetSize(0), 0u);
    EXPECT_EQ(table.writes, 0);
    // Two records and the padding: 8 + 12 + 2 = 22.
    EXPECT_EQ(table.GetSize(1), 22u);  // runs the table's own Write
    EXPECT_EQ(table.writes, 1);
    EXPECT_EQ(table.GetSize(0), 22u);
    EXPECT_EQ(table.writes, 1);
}

TEST(TableBase, SizeOfTableAndDumpTable) {
    ProbeTable table;
    EXPECT_EQ(SizeOfTable(table), 22u);
    EXPECT_EQ(table.GetSize(0), 22u);

    Bytes buffer(30, 0xEE);
    // DumpTable is given no buffer size, so the caller must have at least the table's size ready.
    // Here 30 bytes are offered for 22, and the last 8 must still hold 0xEE.
    DumpTable(buffer.data(), table);
    const Bytes expected{1,  2,  3,  4,  5,  6,  7,  8,  11, 12, 13,
                         14, 15, 16, 17, 18, 19, 20, 21, 22, 0,  0};
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 22), expected);
    // Nothing beyond the table's size is touched.
    EXPECT_EQ(Bytes(buffer.begin() + 22, buffer.end()), Bytes(8, 0xEE));
    EXPECT_EQ(table.GetSize(0), 22u);
}

TEST(TableBase, RoundTripThroughMemory) {
    ProbeTable table;
    const Bytes image = DumpToBytes(table);
    ProbeTable copy;
    // The default records equal the image; without clearing them, a Read that delivers nothing
    // would pass.
    copy.first = {};
    copy.second = {};
    ExpectSuccess(ReadFromBytes(copy, image));
    EXPECT_EQ(copy.GetSize(0), 22u);
    EXPECT_EQ(DumpToBytes(copy), image);
}

TEST(Streams, DumperStopsAtItsRoom) {
    Bytes buffer(16, 0xEE);
    CVMGDumper dumper(buffer.data(), 10);
    const uint8_t source[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // A write larger than the room is cut, not refused: 10 of the 16 bytes go in, and the return
    // value says so.
    EXPECT_EQ(dumper.Write(source, 16), 10u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(dumper.Write(source, 1), 0u);
    EXPECT_EQ(dumper.Write(nullptr, 3), 0u);
    EXPECT_EQ(Bytes(buffer.begin() + 10, buffer.end()), Bytes(6, 0xEE));
}

TEST(Streams, DumperNullBufferWritesZeros) {
    Bytes buffer(6, 0xEE);
    CVMGDumper dumper(buffer.data(), 5);
    // For a dumper a null source means zeros, which is how padding gets written.
    EXPECT_EQ(dumper.Write(nullptr, 5), 5u);
    EXPECT_EQ(buffer, (Bytes{0, 0, 0, 0, 0, 0xEE}));
    EXPECT_EQ(dumper.GetRoom(), 0u);
}

TEST(Streams, DummyDumpAcceptsAndDeliversEverythingAndMovesNothing) {
    CDVDTableBase::CDummyDump dummy;
    EXPECT_EQ(dummy.Read(nullptr, 100), 100u);
    uint8_t bytes[4] = {9, 9, 9, 9};
    // The full count is reported although the buffer keeps its 9s, so a table read from this
    // stream keeps its old contents.
    EXPECT_EQ(dummy.Read(bytes, 4), 4u);
    EXPECT_EQ(dummy.Write(bytes, 4), 4u);
    EXPECT_EQ(Bytes(bytes, bytes + 4), Bytes(4, 9));
}

TEST(Streams, WriteOnlyStreamsDeliverNothing) {
    CVMGStructureSizeCounter counter;
    Bytes buffer(8);
    CVMGDumper dumper(buffer.data(), 8);
    EXPECT_EQ(counter.Write(nullptr, 7), 7u);
    EXPECT_EQ(counter.GetCount(), 7u);

    ProbeTable table;
    // Both streams come up short on the first record, so the table fails there with its counter
    // still at 0.
    ExpectResult(table.Read(counter), 2, kBase, 115);
    ExpectResult(table.Read(dumper), 2, kBase, 115);
    EXPECT_EQ(table.GetSize(0), 0u);
}

TEST(Streams, ShortDumperFailsTheWrite) {
    ProbeTable table;
    Bytes buffer(12);
    CVMGDumper dumper(buffer.data(), 12);
    // The first record takes 8 of the 12 bytes; the second needs 12 and finds 4.
    ExpectResult(table.Write(dumper), 1, kBase, 124);
    EXPECT_EQ(table.GetSize(0), 8u);  // the failing record does not count
}

TEST(MemoryAccess, NeverReadsPastTheBlock) {
    const Bytes block{1, 2, 3, 4, 5};
    CDVDMemoryAccess source(block.data(), block.size());
    uint8_t out[8] = {};
    EXPECT_EQ(source.Read(out, 2), 2u);
    EXPECT_EQ(source.Read(nullptr, 1), 1u);  // skip
    // Two bytes were read and one skipped, so only 4 and 5 are left of the 8 asked for, and the 3
    // is absent from out.
    EXPECT_EQ(source.Read(out + 2, 8), 2u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 4, 5}));
    EXPECT_EQ(source.Position(), 5u);
    EXPECT_EQ(source.Read(out, 1), 0u);
    // A huge count must not wrap the end check: 5 + 0xFFFFFFFF is 4 in 32 bits, which would look
    // as if it lay inside the block.
    EXPECT_EQ(source.Read(nullptr, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(source.Write(block.data(), 1), 0u);

    // A null block counts as empty whatever size is given with it.
    CDVDMemoryAccess empty(nullptr, 100);
    EXPECT_EQ(empty.Read(out, 1), 0u);
    EXPECT_EQ(empty.Remaining(), 0u);
}

TEST(SharedSteps, ShortRecordsKeepTheCounter) {
    const Bytes block{1, 2, 3, 4, 5};
    ProbeTable table;
    table.SetCounter(40);
    CDVDMemoryAccess source(block.data(), block.size());
    Record8 record{};
    ExpectResult(table.ReadRecord(source, record), 2, kBase, 115);
    // Five of 8 bytes are no whole record, so nothing is added to the 40.
    EXPECT_EQ(table.GetSize(0), 40u);
    // The record holds what was delivered.
    EXPECT_EQ(record.bytes[4], 5);
    EXPECT_EQ(record.bytes[5], 0);
}

TEST(SharedSteps, ReadArrayKeepsWhatItReadBeforeTheShortElement) {
    Bytes block(20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i);
    ProbeTable table;
    std::vector<Record8> list(5);
    CDVDMemoryAccess source(block.data(), block.size());
    // 20 bytes hold two records of 8 and 4 bytes of a third. The five old entries are gone, and
    // the short one is not kept.
    ExpectResult(table.ReadArray(source, 3, list), 2, kBase, 138);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].bytes[0], 8);
    EXPECT_EQ(table.GetSize(0), 16u);
}

TEST(SharedSteps, NonPositiveCountsMoveNothing) {
    ProbeTable table;
    RecordingAccess access;
    std::vector<Record8> list(3);
    ExpectSuccess(table.WriteArray(access, 0, list));
    // The count is signed: a negative one acts like 0 and is not turned into a huge number of
    // elements.
    ExpectSuccess(table.WriteArray(access, -1, list));
    ExpectSuccess(table.ReadArray(access, -5, list));
    EXPECT_TRUE(list.empty());  // emptied all the same
    EXPECT_TRUE(access.calls.empty());
    EXPECT_EQ(table.GetSize(0), 0u);
}

TEST(SharedSteps, WriteArrayStopsAtTheListOrTheShortElement) {
    ProbeTable table;
    RecordingAccess access;
    const std::vector<Record8> list(2);
    // Asking for more than the list holds is no failure: 2 of 5 elements are written, 16 bytes.
    ExpectSuccess(table.WriteArray(access, 5, list));
    EXPECT_EQ(access.calls.size(), 2u);
    EXPECT_EQ(table.GetSize(0), 16u);

    access.calls.clear();
    access.limit = 7;
    table.SetCounter(0);
    // With 7 of 8 bytes taken, the first element fails and the second is not tried.
    ExpectResult(table.WriteArray(access, 2, list), 1, kBase, 153);
    EXPECT_EQ(access.calls.size(), 1u);
    EXPECT_EQ(table.GetSize(0), 0u);
}

struct MoveCase {
    const char* name;
    uint32_t counter;
    uint32_t offset;
    uint32_t moved;  // 0: the stream is not called
};

class SkipAndPad : public ::testing::TestWithParam<MoveCase> {};

TEST_P(SkipAndPad, MoveForwardOnly) {
    const MoveCase& c = GetParam();
    // SkipTo and PadTo must agree on the distance, or a table could not read back its own image.
    for (bool write : {false, true}) {
        ProbeTable table;
        RecordingAccess access;
        access.limit = 0;  // the answer is not examined
        table.SetCounter(c.counter);
        if (write) {
            table.PadTo(access, c.offset);
        } else {
            table.SkipTo(access, c.offset);
        }
        // The counter moves by the full distance even though the stream took nothing.
        EXPECT_EQ(table.GetSize(0), c.counter + c.moved);
        if (c.moved == 0) {
            EXPECT_TRUE(access.calls.empty());
        } else {
            ASSERT_EQ(access.calls.size(), 1u);
            EXPECT_EQ(access.calls[0].write, write);
            EXPECT_TRUE(access.calls[0].nullBuffer);
            EXPECT_EQ(access.calls[0].count, c.moved);
        }
    }
}

// The distance is offset - counter taken as a signed 32-bit number: 16 - 20 is negative and moves
// nothing, and so is 0x80000000 - 0, while 0x80000000 - 1 = 0x7FFFFFFF is the largest distance
// that still moves.
INSTANTIATE_TEST_SUITE_P(SharedSteps, SkipAndPad,
                         ::testing::Values(MoveCase{"Forward", 12, 16, 4},
                                           MoveCase{"Equal", 16, 16, 0},
                                           MoveCase{"Backwards", 20, 16, 0},
                                           // More than 2^31 - 1 ahead counts as behind.
                                           MoveCase{"FarAheadIsNegative", 0, 0x80000000u, 0},
                                           MoveCase{"LargestForward", 1, 0x80000000u, 0x7FFFFFFFu}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SharedSteps, NestedTablesAddTheirOwnLength) {
    ProbeTable outer;
    ProbeTable inner;
    Bytes buffer(40);
    CVMGDumper dumper(buffer.data(), 40);
    // Starting at 3 tells adding from replacing: 3 + 22 = 25.
    outer.SetCounter(3);
    ExpectSuccess(outer.WriteNested(dumper, inner));
    EXPECT_EQ(inner.GetSize(0), 22u);  // counted from the nested table's own first byte
    EXPECT_EQ(outer.GetSize(0), 25u);

    // 8 bytes more than the nested table needs; the surplus must not be counted.
    CDVDMemoryAccess source(buffer.data(), 30);
    outer.SetCounter(3);
    ExpectSuccess(outer.ReadNested(source, inner));
    EXPECT_EQ(outer.GetSize(0), 25u);

    // A failure comes back as the nested table gave it, and the counter stays.
    CDVDMemoryAccess shortSource(buffer.data(), 10);
    outer.SetCounter(3);
    // 10 bytes hold the first record and 2 bytes of the second; the 8 that were read do not reach
    // the outer counter.
    ExpectResult(outer.ReadNested(shortSource, inner), 2, kBase, 115);
    EXPECT_EQ(outer.GetSize(0), 3u);
    CVMGDumper shortDumper(buffer.data(), 4);
    ExpectResult(outer.WriteNested(shortDumper, inner), 1, kBase, 124);
    EXPECT_EQ(outer.GetSize(0), 3u);
}

// Tables and streams call each other through the virtual table; the slots are fixed.
TEST(Slots, TableAndStreamInterfaces) {
    // An override keeps the slot of the function it overrides, and new virtual functions come
    // after the inherited ones, hence Unused2 at 2. Adding or reordering virtual functions ahead
    // of these would shift the slots for callers that go by position.
    EXPECT_EQ(VtableIndex(&IDVDAccess::Read), 0);
    EXPECT_EQ(VtableIndex(&IDVDAccess::Write), 1);
    EXPECT_EQ(VtableIndex(&IDVDTable::GetSize), 0);
    EXPECT_EQ(VtableIndex(&IDVDTable::Read), 1);
    EXPECT_EQ(VtableIndex(&IDVDTable::Write), 2);
    EXPECT_EQ(VtableIndex(&CDVDTableBase::GetSize), 0);
    EXPECT_EQ(VtableIndex(&CVMGStructureSizeCounter::Unused2), 2);
    EXPECT_EQ(VtableIndex(&CVMGDumper::Unused2), 2);
    EXPECT_EQ(VtableIndex(&CVMGDumper::Write), 1);
    EXPECT_EQ(VtableIndex(&CDVDTableBase::CDummyDump::Write), 1);
}

}  // namespace
