/*
 * Checks the title table TT_SRPT as bytes: an 8-byte header followed by 12-byte entries. Table
 * builds one whose title count, held entries and end address are chosen separately; the tests dump
 * it, compare the bytes and read them back. The count decides how many entries are read, while the
 * end address is only carried along. The short cases show that the counter behind GetSize(0) stops
 * after the last whole item.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "DVDVideoStructures/DVDVideo/HighLevel/TT_SRPT.h"
#include "tests/support/DVDTableTestSupport.h"

namespace {

using DVDVideo::TT_SRP;
using DVDVideo::TT_SRPT;

constexpr const char* kSource = "../DVDVideoStructures\\DVDVideo/HighLevel/TT_SRPT";

TT_SRP Entry(uint8_t title) {
    TT_SRP entry{};
    entry.TT_PB_TY = 0x3C;
    entry.AGL_Ns = 1;
    entry.PTT_Ns.Set(title * 2);
    entry.VTSN = 1;
    entry.VTS_TTN = title;
    // The title number in several fields makes the entries differ from one another, so one written
    // in the wrong place does not match.
    entry.VTS_SA.Set(0x01000000u + title);
    return entry;
}

TT_SRPT Table(uint16_t titles, std::size_t held, uint32_t endAddress) {
    TT_SRPT table;
    table.header.TT_Ns.Set(titles);
    table.header.TT_SRPT_EA.Set(endAddress);
    for (std::size_t i = 0; i < held; ++i)
        table.entries.push_back(Entry(uint8_t(i + 1)));
    return table;
}

struct WriteCase {
    const char* name;
    uint16_t titles;
    std::size_t held;
    uint32_t size;
};

class TT_SRPTWrite : public ::testing::TestWithParam<WriteCase> {};

// Write takes TT_Ns entries but never more than are held, and reports success either way.
TEST_P(TT_SRPTWrite, WritesHeaderAndTheEntriesHeld) {
    const WriteCase& c = GetParam();
    // The end address follows the count, not the entries held: 5 titles give 12 * 5 + 7 = 67,
    // although with 3 held the last byte written is 43.
    TT_SRPT table = Table(c.titles, c.held, 12u * c.titles + 7);
    EXPECT_EQ(table.GetSize(1), c.size);
    const Bytes image = DumpToBytes(table);
    ASSERT_EQ(image.size(), c.size);
    EXPECT_EQ(std::memcmp(image.data(), &table.header, 8), 0);
    // Goes by the image's size: 44 bytes give i = 0 to 2 and 8 bytes give no pass, so no entry
    // beyond those held is touched.
    for (std::size_t i = 0; 8 + 12 * i < image.size(); ++i) {
        EXPECT_EQ(std::memcmp(image.data() + 8 + 12 * i, &table.entries[i], 12), 0) << i;
    }
    Bytes buffer(c.size);
    CVMGDumper dumper(buffer.data(), c.size);
    ExpectSuccess(table.Write(dumper));
    EXPECT_EQ(table.GetSize(0), c.size);
}

INSTANTIATE_TEST_SUITE_P(TT_SRPT, TT_SRPTWrite,
                         ::testing::Values(WriteCase{"NoTitles", 0, 0, 8},
                                           WriteCase{"AsBuilt", 3, 3, 44},
                                           WriteCase{"MoreHeldThanCounted", 3, 5, 44},
                                           WriteCase{"FewerHeldThanCounted", 5, 3, 44}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TT_SRPT, RoundTripKeepsEveryByte) {
    // An end address that disagrees with TT_Ns is accepted and written back as held.
    TT_SRPT table = Table(3, 3, 999);
    // A non-zero reserved byte shows that these bytes are carried through too.
    table.header.reserved[1] = 0x5A;
    const Bytes image = DumpToBytes(table);
    ASSERT_EQ(image.size(), 44u);
    EXPECT_EQ(image[0], 0x00);
    EXPECT_EQ(image[1], 0x03);
    EXPECT_EQ(image[7], 0xE7);  // 999 = 0x3E7

    TT_SRPT copy;
    ExpectSuccess(ReadFromBytes(copy, image));
    EXPECT_EQ(copy.GetSize(0), 44u);
    EXPECT_EQ(copy.header.TT_SRPT_EA.Get(), 999u);
    ASSERT_EQ(copy.entries.size(), 3u);
    EXPECT_EQ(copy.entries[2].VTS_TTN, 3);
    EXPECT_EQ(DumpToBytes(copy), image);
}

TEST(TT_SRPT, ReadOfNoTitlesEmptiesTheList) {
    // Two bytes follow the header; with a count of 0 they must be left unread, hence position 8
    // below.
    const Bytes image{0, 0, 0, 0, 0, 0, 0, 7, 0xAA, 0xBB};
    TT_SRPT table = Table(1, 2, 0);
    CDVDMemoryAccess source(image.data(), image.size());
    ExpectSuccess(table.Read(source));
    EXPECT_EQ(source.Position(), 8u);
    EXPECT_TRUE(table.entries.empty());
    EXPECT_EQ(table.GetSize(0), 8u);
}

TEST(TT_SRPT, ShortReads) {
    TT_SRPT source = Table(3, 3, 43);
    const Bytes image = DumpToBytes(source);

    TT_SRPT table;
    // 30 bytes hold the header, one entry up to 20 and 10 of the 12 bytes of the next, which does
    // not stay in the list.
    ExpectResult(ReadFromBytes(table, Bytes(image.begin(), image.begin() + 30)), 2, kSource, 38);
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_EQ(std::memcmp(&table.entries[0], image.data() + 8, 12), 0);
    EXPECT_EQ(table.GetSize(0), 20u);

    TT_SRPT held = Table(2, 2, 31);
    // The header comes first, and the list is emptied only once the header has been read whole.
    ExpectResult(ReadFromBytes(held, Bytes(image.begin(), image.begin() + 5)), 2, kSource, 37);
    EXPECT_EQ(held.entries.size(), 2u);  // left as it was
    EXPECT_EQ(held.GetSize(0), 0u);
}

TEST(TT_SRPT, ShortWrites) {
    TT_SRPT table = Table(3, 3, 43);
    Bytes buffer(44);
    CVMGDumper headerOnly(buffer.data(), 8);
    ExpectResult(table.Write(headerOnly), 1, kSource, 48);
    EXPECT_EQ(table.GetSize(0), 8u);

    // The same table again: its counter stood at 8 after the last failure and has to restart at 0
    // with this Write.
    CVMGDumper tooSmall(buffer.data(), 7);
    ExpectResult(table.Write(tooSmall), 1, kSource, 47);
    EXPECT_EQ(table.GetSize(0), 0u);
    EXPECT_EQ(table.entries.size(), 3u);
}

}  // namespace
