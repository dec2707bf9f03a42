#include <gtest/gtest.h>

#include <utility>

#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_PTT_SRPT.h"
#include "tests/support/DVDTableTestSupport.h"

namespace {

using DVDVideo::VTS_PTT_SRPT;

constexpr const char* kSource = "../DVDVideoStructures\\DVDVideo/HighLevel/VTS_PTT_SRPT";

using Parts = std::vector<std::pair<unsigned, unsigned>>;  // program chain, program

struct ReadCase {
    const char* name;
    Bytes bytes;
    std::vector<Parts> titles;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class VTS_PTT_SRPTRead : public ::testing::TestWithParam<ReadCase> {};

// The table's bytes up to its end address, taken apart into the parts of each title.
TEST_P(VTS_PTT_SRPTRead, GivesEachTitleItsParts) {
    const ReadCase& c = GetParam();
    VTS_PTT_SRPT table;
    ExpectSuccess(ReadFromBytes(table, c.bytes));
    EXPECT_EQ(table.GetSize(0), c.bytes.size());
    ASSERT_EQ(table.titles.size(), c.titles.size());
    EXPECT_EQ(table.searchPointers.size(), c.titles.size());
    for (std::size_t t = 0; t < c.titles.size(); ++t) {
        Parts parts;
        for (const DVDVideo::PTT_SRP& p : table.titles[t].parts)
            parts.emplace_back(p.PGCN.Get(), p.PGN.Get());
        EXPECT_EQ(parts, c.titles[t]) << "title " << t + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VTS_PTT_SRPTRead,
    ::testing::Values(
        // As dvdauthor writes it for two titles of one program chain each.
        ReadCase{"two_titles",
                 {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x23,  // 2 titles, last byte 35
                  0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x1C,  // titles at 16 and 28
                  0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01,
                  0x00, 0x03, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02},
                 {{{1, 1}, {1, 2}, {1, 3}}, {{2, 1}, {2, 2}}}},
        ReadCase{"no_titles", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}, {}},
        // Both titles start at 16: the first has no parts, the second the one part there.
        ReadCase{"title_without_parts",
                 {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00,
                  0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x01},
                 {{}, {{1, 1}}}},
        // The pointers fall: the first title ends before it starts, so it has no parts; the
        // second runs to the end address over both records.
        ReadCase{"falling_pointers",
                 {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00, 0x00, 0x14,
                  0x00, 0x00, 0x00, 0x10, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x07},
                 {{}, {{2, 1}, {1, 7}}}},
        // Six bytes of parts: one part, the two bytes left over belong to none.
        ReadCase{"ragged_end",
                 {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x0C, 0x01,
                  0x02, 0x03, 0x04, 0xFF, 0xFF},
                 {{{0x0102, 0x0304}}}},
        // The second title starts where the table ends.
        ReadCase{"title_starting_at_the_end_has_no_parts",
                 {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00,
                  0x00, 0x10, 0x00, 0x00, 0x00, 0x14, 0x00, 0x05, 0x00, 0x06},
                 {{{5, 6}}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VTS_PTT_SRPT, ReadsNothingBeyondTheEndAddress) {
    const Bytes bytes = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00,
                         0x00, 0x0C, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04};
    VTS_PTT_SRPT table;
    CDVDMemoryAccess source(bytes.data(), bytes.size());
    ExpectSuccess(table.Read(source));
    EXPECT_EQ(source.Position(), 16u);
    ASSERT_EQ(table.titles.size(), 1u);
    ASSERT_EQ(table.titles[0].parts.size(), 1u);
    EXPECT_EQ(table.titles[0].parts[0].PGN.Get(), 2u);
}

struct FailureCase {
    const char* name;
    Bytes bytes;
    uint32_t line;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class VTS_PTT_SRPTFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(VTS_PTT_SRPTFailure, ReportsTheStep) {
    VTS_PTT_SRPT table;
    ExpectResult(ReadFromBytes(table, GetParam().bytes), 2, kSource, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VTS_PTT_SRPTFailure,
    ::testing::Values(FailureCase{"short_header", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 36},
                      FailureCase{
                          "short_pointers",
                          {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00, 0x00, 0x10},
                          37},
                      FailureCase{"end_address_beyond_the_source",
                                  {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00,
                                   0x0C, 0x00, 0x01, 0x00, 0x01},
                                  40},
                      // A wild end address costs no more than the source holds.
                      FailureCase{"end_address_4_gib",
                                  {0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00,
                                   0x0C, 0x00, 0x01, 0x00, 0x01},
                                  40},
                      FailureCase{"pointer_beyond_the_end_address",
                                  {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00,
                                   0x20, 0x00, 0x01, 0x00, 0x01},
                                  52},
                      FailureCase{"pointer_into_the_header",
                                  {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00,
                                   0x04, 0x00, 0x01, 0x00, 0x01},
                                  52},
                      // The end address lies inside the pointers: the title has nowhere to start.
                      FailureCase{"end_inside_the_pointers",
                                  {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,
                                   0x10, 0x00, 0x00, 0x00, 0x10},
                                  52}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VTS_PTT_SRPT, WriteWritesNothing) {
    VTS_PTT_SRPT table;
    table.header.VTS_TTU_Ns.Set(1);
    CDVDTableBase::CDummyDump sink;
    ExpectResult(table.Write(sink), 1, kSource, 70);
    EXPECT_EQ(table.GetSize(0), 0u);
}

}  // namespace
