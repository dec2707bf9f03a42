/*
 * Checks how VTS_ATRT writes and reads a table made of an 8-byte header, a list of 4-byte pointers
 * and one 776-byte record per title set. Record and Table build the input, and RecordAt finds a
 * record in the dumped image. The layout tests follow each table through GetSize(1), DumpToBytes
 * and ReadFromBytes and expect the same bytes again. Other tests cut the source or target short,
 * or hold fewer pointers or records than the header counts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_ATRT.h"
#include "tests/support/DVDTableTestSupport.h"

namespace {

using DVDVideo::VTS_ATR;
using DVDVideo::VTS_ATRT;

constexpr const char* kSource = "../DVDVideoStructures\\DVDVideo/HighLevel/VTS_ATRT";

VTS_ATR Record(uint8_t seed) {
    VTS_ATR record{};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&record);
    // The step of 7 makes neighbouring bytes differ and the seed keeps the records apart, so a
    // shifted or swapped record fails the comparison. The end address set afterwards is the offset
    // of the last of the 776 bytes.
    for (std::size_t i = 0; i < sizeof record; ++i)
        bytes[i] = uint8_t(seed + i * 7);
    record.VTS_ATR_EA.Set(775);
    return record;
}

// Title sets as given: VTS_Ns, then one pointer and one record per entry of pointers.
VTS_ATRT Table(uint16_t titleSets, std::vector<uint32_t> pointers, std::size_t records,
               uint32_t endAddress) {
    // The count and the end address go into the header only and the lists are filled on their own,
    // so a table whose header disagrees with its lists can be built.
    VTS_ATRT table;
    table.header.VTS_Ns.Set(titleSets);
    table.header.VTS_ATRT_EA.Set(endAddress);
    for (uint32_t p : pointers) {
        BigEndian32 pointer;
        pointer.Set(p);
        table.searchPointers.push_back(pointer);
    }
    for (std::size_t i = 0; i < records; ++i)
        table.records.push_back(Record(uint8_t(i + 1)));
    return table;
}

bool RecordAt(const Bytes& image, std::size_t offset, const VTS_ATR& record) {
    // The bound comes first, so a record that would run past the image gives false before memcmp
    // can read there.
    return offset + sizeof record <= image.size() &&
           std::memcmp(image.data() + offset, &record, sizeof record) == 0;
}

struct LayoutCase {
    const char* name;
    uint16_t titleSets;
    std::vector<uint32_t> pointers;
    std::vector<uint32_t> recordOffsets;  // where the records land in the image
    uint32_t size;
};

class VTS_ATRTLayout : public ::testing::TestWithParam<LayoutCase> {};

// Records land at their pointers when those lie ahead, else directly behind what came before;
// and the image reads back into the same table.
TEST_P(VTS_ATRTLayout, WriteAndReadBack) {
    const LayoutCase& c = GetParam();
    // Each title set adds a 4-byte pointer and a 776-byte record to the 8-byte header, so without
    // padding the last byte is at 780 * n + 7, which is 1567 for two.
    VTS_ATRT table = Table(c.titleSets, c.pointers, c.pointers.size(), 780u * c.titleSets + 7);
    EXPECT_EQ(table.GetSize(1), c.size);
    const Bytes image = DumpToBytes(table);
    ASSERT_EQ(image.size(), c.size);
    EXPECT_EQ(std::memcmp(image.data(), &table.header, 8), 0);  // written as held
    for (std::size_t i = 0; i < c.recordOffsets.size(); ++i) {
        EXPECT_TRUE(RecordAt(image, c.recordOffsets[i], table.records[i])) << i;
        // A gap starts where the pointer list or the previous record ends. In PointerAheadPads the
        // list ends at 12 and the record lies at 16, so bytes 12 to 15 must be zero.
        const std::size_t gapStart =
            i == 0 ? 8 + 4 * c.pointers.size() : c.recordOffsets[i - 1] + sizeof(VTS_ATR);
        EXPECT_TRUE(AllZero(image, gapStart, c.recordOffsets[i])) << i;
    }

    // The copy starts with a pointer and three records of its own, so anything Read left over from
    // them would show in the counts and in the second dump.
    VTS_ATRT copy = Table(1, {99}, 3, 0);
    ExpectSuccess(ReadFromBytes(copy, image));
    EXPECT_EQ(copy.GetSize(0), c.size);
    EXPECT_EQ(copy.searchPointers.size(), c.pointers.size());
    EXPECT_EQ(copy.records.size(), c.pointers.size());
    EXPECT_EQ(DumpToBytes(copy), image);
}

// In PointerZeroFollowsDirectly, 0 lies before the end of the list, so the record goes to 12. In
// BackwardPointerNotHonoured, 100 lies inside the first record, so the second goes to 792, where
// the first one ends.
INSTANTIATE_TEST_SUITE_P(
    VTS_ATRT, VTS_ATRTLayout,
    ::testing::Values(LayoutCase{"NoTitleSets", 0, {}, {}, 8},
                      LayoutCase{"TwoAsBuilt", 2, {16, 792}, {16, 792}, 1568},
                      LayoutCase{"PointerAheadPads", 1, {16}, {16}, 792},
                      LayoutCase{"PointerZeroFollowsDirectly", 1, {0}, {12}, 788},
                      LayoutCase{"BackwardPointerNotHonoured", 2, {16, 100}, {16, 792}, 1568}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VTS_ATRT, ShortReads) {
    VTS_ATRT built = Table(2, {16, 792}, 2, 1567);
    const Bytes image = DumpToBytes(built);

    VTS_ATRT table = Table(1, {16}, 1, 0);
    // 1000 bytes hold the header, both pointers and the first record, which ends at 792. The
    // second record is cut off, so it is neither kept nor counted.
    ExpectResult(ReadFromBytes(table, Bytes(image.begin(), image.begin() + 1000)), 2, kSource, 48);
    EXPECT_EQ(table.searchPointers.size(), 2u);
    ASSERT_EQ(table.records.size(), 1u);
    EXPECT_TRUE(RecordAt(image, 16, table.records[0]));
    EXPECT_EQ(table.GetSize(0), 792u);

    VTS_ATRT pointersShort = Table(1, {16}, 1, 0);
    // 14 bytes end in the middle of the second pointer. The old records survive, so they are not
    // given up before the pointers have been read.
    ExpectResult(ReadFromBytes(pointersShort, Bytes(image.begin(), image.begin() + 14)), 2, kSource,
                 40);
    EXPECT_EQ(pointersShort.searchPointers.size(), 1u);  // the one read before the short one
    EXPECT_EQ(pointersShort.searchPointers[0].Get(), 16u);
    EXPECT_EQ(pointersShort.records.size(), 1u);  // as it was

    VTS_ATRT headerShort = Table(1, {16}, 1, 0);
    // One byte short of a header: both lists keep what they held.
    ExpectResult(ReadFromBytes(headerShort, Bytes(image.begin(), image.begin() + 7)), 2, kSource,
                 39);
    EXPECT_EQ(headerShort.searchPointers.size(), 1u);
    EXPECT_EQ(headerShort.records.size(), 1u);
}

TEST(VTS_ATRT, ShortWrites) {
    VTS_ATRT table = Table(2, {16, 792}, 2, 1567);
    Bytes buffer(1568);
    struct Case {
        uint32_t room;
        uint32_t line;
        uint32_t counter;
    };
    // The counter stops at the last complete item: nothing, the header with one pointer (8 + 4),
    // then the lists with one record (16 + 776). The same table is used throughout, so each Write
    // must start counting afresh.
    for (const Case& c : {Case{4, 58, 0}, Case{12, 59, 12}, Case{800, 67, 792}}) {
        CVMGDumper dumper(buffer.data(), c.room);
        ExpectResult(table.Write(dumper), 1, kSource, c.line);
        EXPECT_EQ(table.GetSize(0), c.counter) << c.room;
    }
}

struct ShortListsCase {
    const char* name;
    uint16_t titleSets;
    std::vector<uint32_t> pointers;
    std::size_t records;
    // The smallest of titleSets and the lengths of the two lists.
    uint16_t writtenTitleSets;
    uint32_t size;
};

class VTS_ATRTShortLists : public ::testing::TestWithParam<ShortListsCase> {};

// More title sets counted than held: only the title sets held are written, the written header
// says how many and where the table ends, and the held header stays as it was.
TEST_P(VTS_ATRTShortLists, WritesOnlyTheTitleSetsHeld) {
    const ShortListsCase& c = GetParam();
    VTS_ATRT table = Table(c.titleSets, c.pointers, c.records, 780u * c.titleSets + 7);
    EXPECT_EQ(table.GetSize(1), c.size);
    const Bytes image = DumpToBytes(table);
    ASSERT_EQ(image.size(), c.size);
    // The corrected count and end address go into the image alone; the table still holds the
    // values it was built with.
    EXPECT_EQ(table.header.VTS_Ns.Get(), c.titleSets);
    EXPECT_EQ(table.header.VTS_ATRT_EA.Get(), 780u * c.titleSets + 7);

    VTS_ATRT copy;
    ExpectSuccess(ReadFromBytes(copy, image));
    EXPECT_EQ(copy.header.VTS_Ns.Get(), c.writtenTitleSets);
    EXPECT_EQ(copy.header.VTS_ATRT_EA.Get(), c.size - 1);
    ASSERT_EQ(copy.records.size(), c.writtenTitleSets);
    for (std::size_t i = 0; i < copy.records.size(); ++i) {
        // Pointers are written as held, even where dropping a title set shortens the list before
        // the records.
        EXPECT_EQ(copy.searchPointers[i].Get(), c.pointers[i]);
        EXPECT_TRUE(RecordAt(image, c.pointers[i], table.records[i])) << i;
    }
    EXPECT_EQ(DumpToBytes(copy), image);
}

INSTANTIATE_TEST_SUITE_P(
    VTS_ATRT, VTS_ATRTShortLists,
    ::testing::Values(
        // The builder's pointers for three title sets, of which two records were read: the
        // pointers still leave room for three, so 4 zero bytes precede the first record.
        ShortListsCase{"FewerRecordsAndPointers", 3, {20, 796}, 2, 2, 1572},
        ShortListsCase{"FewerRecordsThanPointers", 3, {20, 796, 1572}, 2, 2, 1572},
        ShortListsCase{"FewerPointersThanRecords", 2, {16}, 2, 1, 792},
        ShortListsCase{"NothingHeld", 5, {}, 0, 0, 8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
