/*
 * Reads VTS_PGCIT tables from bytes built in memory and checks what was parsed, which step reports
 * a failure, and that a write is refused. Chain builds one program chain and Table sets a header
 * and pointers in front of such chains; the tests patch or shorten these bytes before passing them
 * to ReadFromBytes. The reading tests compare chains, pointer categories and cell categories with
 * the numbers put in, while the failure tests expect a result code together with a source
 * position. The layout rests on those two builders, so a change to their sizes also moves the
 * fixed offsets patched elsewhere, such as 12 and 238.
 */
#include <gtest/gtest.h>

#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_PGCIT.h"
#include "tests/support/DVDTableTestSupport.h"
#include "tests/support/TitleSetImage.h"

namespace {

using DVDVideo::VTS_PGCIT;
using titlesetimage::Put16;
using titlesetimage::Put32;

constexpr const char* kSource = "../DVDVideoStructures\\DVDVideo/HighLevel/VTS_PGCIT";
constexpr const char* kPGCISource = "dvdvideostructures\\dvdvideo\\highlevel\\PGCI";

// A program chain with a program map, cell playback and cell position tables and no commands;
// cell k starts at sector 0x100 * (k + 1) and has cell id k + 1.
Bytes Chain(uint8_t programs, uint8_t cells, uint32_t time) {
    // The program map takes one byte per program and is padded to an even length. Three programs
    // and three cells put the playback table at 240, the position table at 240 + 72 = 312 and the
    // end of the chain at 324.
    const std::size_t playback = 236 + programs + programs % 2;
    const std::size_t position = playback + 24 * cells;
    Bytes b(position + 4 * cells, 0);
    b[2] = programs;
    b[3] = cells;
    Put32(b, 4, time);
    // These offsets count from the start of the chain, not of the table, so Table can place a
    // chain anywhere without changing it.
    Put16(b, 0xE6, 236);
    Put16(b, 0xE8, uint32_t(playback));
    Put16(b, 0xEA, uint32_t(position));
    // Program p + 1 enters at cell p + 1, so a chain needs at least as many cells as programs for
    // its map to name existing cells.
    for (uint8_t p = 0; p < programs; ++p)
        b[236 + p] = uint8_t(p + 1);
    for (uint8_t k = 0; k < cells; ++k) {
        Put32(b, playback + 24 * k + 8, 0x100u * (k + 1));
        b[position + 4 * k + 3] = uint8_t(k + 1);
    }
    return b;
}

// Two pointers may hold the same index; their offsets then agree and the chain is laid out once.
struct Pointer {
    uint8_t category[4];
    std::size_t chain;  // index into the chains laid out, which follow the pointers in order
};

// The table: header, the pointers, then the chains one after another; the end address is the
// last chain's last byte less cut.
Bytes Table(const std::vector<Pointer>& pointers, const std::vector<Bytes>& chains,
            std::size_t cut = 0) {
    Bytes b(8 + 8 * pointers.size(), 0);
    std::vector<std::size_t> offsets;
    for (const Bytes& c : chains) {
        // Taken before the insert, the size is the offset at which this chain starts. With two
        // pointers the first chain starts at 24, and after a chain of 324 bytes the second starts
        // at 348.
        offsets.push_back(b.size());
        b.insert(b.end(), c.begin(), c.end());
    }
    Put16(b, 0, uint32_t(pointers.size()));
    // The end address is the offset of the last byte, hence the 1: an empty table of 8 bytes ends
    // at 7. A cut lowers only this number and leaves the bytes in place, so a reader that ignored
    // it would still find them.
    Put32(b, 4, uint32_t(b.size() - 1 - cut));
    for (std::size_t i = 0; i < pointers.size(); ++i) {
        std::copy(pointers[i].category, pointers[i].category + 4, b.begin() + 8 + 8 * i);
        Put32(b, 8 + 8 * i + 4, uint32_t(offsets.at(pointers[i].chain)));
    }
    return b;
}

// Chains within one case need different cell counts, because the count is what shows which chain a
// pointer led to.
struct ReadCase {
    const char* name;
    std::vector<Pointer> pointers;
    std::vector<Bytes> chains;
    std::vector<unsigned> expectedCells;  // per pointer: the chain read there, by its cells
    std::size_t distinct;                 // chains read
};

// GoogleTest finds this by the argument's type and prints the name instead of the raw bytes of the
// case.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class VTS_PGCITRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(VTS_PGCITRead, ReadsEachChainAtItsPointer) {
    const ReadCase& c = GetParam();
    const Bytes bytes = Table(c.pointers, c.chains);
    VTS_PGCIT table;
    ExpectSuccess(ReadFromBytes(table, bytes));
    EXPECT_EQ(table.GetSize(0), bytes.size());
    EXPECT_EQ(table.programChains.size(), c.distinct);
    ASSERT_EQ(table.chainOfPointer.size(), c.expectedCells.size());
    for (std::size_t i = 0; i < c.expectedCells.size(); ++i) {
        // Checked before the lookup below, so a wrong index stops the test instead of reaching
        // past programChains.
        ASSERT_LT(table.chainOfPointer[i], table.programChains.size());
        // The argument is the pointer's index, not the chain's: in the reversed case 0 must give
        // the second chain laid out, the one with 4 cells.
        const DVDVideo::PGCI& chain = table.ProgramChain(i);
        const unsigned cells = c.expectedCells[i];
        EXPECT_EQ(chain.generalInformation.CellCount().Get(), cells) << "chain " << i + 1;
        ASSERT_EQ(chain.cellPlaybackTable.size(), cells);
        ASSERT_EQ(chain.cellPositionTable.size(), cells);
        for (unsigned k = 0; k < cells; ++k) {
            EXPECT_EQ(chain.cellPlaybackTable[k].C_FVOBU_SA.Get(), 0x100u * (k + 1));
            EXPECT_EQ(chain.cellPositionTable[k].C_IDN, k + 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VTS_PGCITRead,
    ::testing::Values(ReadCase{"in_order",
                               {{{0x81, 0, 0, 0}, 0}, {{0x82, 0, 0, 0}, 1}},
                               {Chain(3, 3, 0x00000640), Chain(2, 2, 0x00000340)},
                               {3, 2},
                               2},
                      // The second pointer names the first chain laid out, the first the second.
                      ReadCase{"reversed",
                               {{{0x81, 0, 0, 0}, 1}, {{0x82, 0, 0, 0}, 0}},
                               {Chain(1, 1, 0), Chain(2, 4, 0)},
                               {4, 1},
                               2},
                      ReadCase{"shared",  // both pointers name one chain, read once
                               {{{0x81, 0, 0, 0}, 0}, {{0x01, 0, 0, 0}, 0}},
                               {Chain(2, 5, 0)},
                               {5, 5},
                               1},
                      ReadCase{"no_chains", {}, {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Bit 7 of byte 0 is the entry type and its low seven bits the title number; byte 1 holds block
// mode in bits 7-6 and block type in bits 5-4; bytes 2-3 are the parental mask. So 0x7F, 0x50
// gives entry 0, title 127, mode 1, type 1.
struct CategoryCase {
    uint8_t category[4];
    unsigned entry, title, blockMode, blockType, parentalMask;
};

class VTS_PGCITCategory : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(VTS_PGCITCategory, FieldsFromTheirBits) {
    const CategoryCase& c = GetParam();
    VTS_PGCIT table;
    ExpectSuccess(ReadFromBytes(
        table, Table({{{c.category[0], c.category[1], c.category[2], c.category[3]}, 0}},
                     {Chain(1, 1, 0)})));
    ASSERT_EQ(table.searchPointers.size(), 1u);
    const DVDVideo::VTS_PGCI_SRP& p = table.searchPointers[0];
    EXPECT_EQ(p.EntryType().Get(), c.entry);
    EXPECT_EQ(p.TitleNumber().Get(), c.title);
    EXPECT_EQ(p.BlockMode().Get(), c.blockMode);
    EXPECT_EQ(p.BlockType().Get(), c.blockType);
    EXPECT_EQ(p.ParentalMask().Get(), c.parentalMask);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VTS_PGCITCategory,
    ::testing::Values(CategoryCase{{0x81, 0x00, 0x00, 0x00}, 1, 1, 0, 0, 0},
                      CategoryCase{{0x7F, 0x50, 0x12, 0x34}, 0, 127, 1, 1, 0x1234},
                      CategoryCase{{0x00, 0xE0, 0xFF, 0xFF}, 0, 0, 3, 2, 0xFFFF},
                      // bits 3-0 of byte 1 belong to no field
                      CategoryCase{{0x00, 0x0F, 0x00, 0x00}, 0, 0, 0, 0, 0}));

// file and line name the statement expected to report the failure, so an edit that moves those
// statements in the implementation needs new values here.
struct FailureCase {
    const char* name;
    Bytes bytes;
    const char* file;
    uint32_t line;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class VTS_PGCITFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(VTS_PGCITFailure, ReportsTheStep) {
    VTS_PGCIT table;
    ExpectResult(ReadFromBytes(table, GetParam().bytes), 2, GetParam().file, GetParam().line);
}

// Offset 12 is the chain offset of the first pointer: 8 bytes of header, then 4 of category. The
// table comes in by value, so kOneChain stays as it was for the other cases.
Bytes WithPointer(Bytes bytes, uint32_t offset) {
    Put32(bytes, 12, offset);
    return bytes;
}

// Shortens the source but leaves the end address alone, the opposite of the cut in Table.
Bytes Truncated(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// The chain takes 294 bytes at offset 16, so the table has 310 bytes and its end address is 309.
const Bytes kOneChain = Table({{{0x81, 0, 0, 0}, 0}}, {Chain(2, 2, 0)});

// A pointer of 310 is the first offset past the end address. A cut of 9 + 24 removes the 8 bytes
// of cell positions, the second playback entry and one byte more, which leaves the first playback
// entry a byte short.
INSTANTIATE_TEST_SUITE_P(
    Cases, VTS_PGCITFailure,
    ::testing::Values(
        FailureCase{"short_header", Truncated(kOneChain, 6), kSource, 36},
        FailureCase{"short_pointers", Truncated(kOneChain, 12), kSource, 37},
        FailureCase{"end_address_beyond_the_source", Truncated(kOneChain, kOneChain.size() - 1),
                    kSource, 40},
        FailureCase{"pointer_at_the_end_address",
                    WithPointer(kOneChain, uint32_t(kOneChain.size())), kSource, 50},
        FailureCase{"pointer_into_the_header", WithPointer(kOneChain, 4), kSource, 50},
        // The end address cuts the last cell position: the chain reads no byte beyond it, even
        // though the source holds them.
        FailureCase{"chain_cut_by_the_end_address",
                    Table({{{0x81, 0, 0, 0}, 0}}, {Chain(2, 2, 0)}, 1), kPGCISource, 125},
        FailureCase{"chain_cut_inside_its_cell_playback_table",
                    Table({{{0x81, 0, 0, 0}, 0}}, {Chain(2, 2, 0)}, 9 + 24), kPGCISource, 118}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VTS_PGCIT, WriteWritesNothing) {
    VTS_PGCIT table;
    CDVDTableBase::CDummyDump sink;
    ExpectResult(table.Write(sink), 1, kSource, 70);
    // A table that was never read has size 0, whereas one read without chains has the 8 bytes of
    // its header.
    EXPECT_EQ(table.GetSize(0), 0u);
}

}  // namespace

namespace {

struct CellCategoryCase {
    uint32_t category;
    unsigned blockMode, blockType, seamless, interleaved, discontinuity, seamlessAngle,
        playbackMode, restricted, cellType, stillTime, command;
};

class CellCategory : public ::testing::TestWithParam<CellCategoryCase> {};

// The category of a cell read through a program chain of the table.
TEST_P(CellCategory, FieldsFromTheirBits) {
    const CellCategoryCase& c = GetParam();
    Bytes chain = Chain(1, 1, 0);
    // Must come before Table, which copies the chain. 238 is 236 plus one program byte and one of
    // padding.
    Put32(chain, 238, c.category);  // the first cell's C_CAT, behind the padded program map
    VTS_PGCIT table;
    ExpectSuccess(ReadFromBytes(table, Table({{{0x81, 0, 0, 0}, 0}}, {chain})));
    const DVDVideo::C_PBI& cell = table.programChains.at(0).cellPlaybackTable.at(0);
    EXPECT_EQ(cell.BlockMode().Get(), c.blockMode);
    EXPECT_EQ(cell.BlockType().Get(), c.blockType);
    EXPECT_EQ(cell.SeamlessPlay().Get(), c.seamless);
    EXPECT_EQ(cell.Interleaved().Get(), c.interleaved);
    EXPECT_EQ(cell.STCDiscontinuity().Get(), c.discontinuity);
    EXPECT_EQ(cell.SeamlessAngle().Get(), c.seamlessAngle);
    EXPECT_EQ(cell.PlaybackMode().Get(), c.playbackMode);
    EXPECT_EQ(cell.Restricted().Get(), c.restricted);
    EXPECT_EQ(cell.CellType().Get(), c.cellType);
    EXPECT_EQ(cell.StillTime().Get(), c.stillTime);
    EXPECT_EQ(cell.CellCommand().Get(), c.command);
}

// From the top bit down: block mode 2 bits, block type 2, then one each for seamless, interleaved,
// discontinuity and seamless angle; after the unused bit 23 one each for playback mode and
// restricted, 5 for cell type, 8 for still time and 8 for command. 0xC5 is 11 00 0 1 0 1, so mode
// 3, type 0, interleaved and seamless angle; 0x75 is 0 1 1 10101, so cell type 0x15.
INSTANTIATE_TEST_SUITE_P(
    Cases, CellCategory,
    ::testing::Values(CellCategoryCase{0x00000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      // first cell of an angle block, seamless, STC discontinuity
                      CellCategoryCase{0x5A000000, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0},
                      // last cell, interleaved, seamless angle; still, restricted, karaoke type
                      CellCategoryCase{0xC5751E03, 3, 0, 0, 1, 0, 1, 1, 1, 0x15, 0x1E, 3},
                      // bit 23 belongs to no field
                      CellCategoryCase{0x00800000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      CellCategoryCase{0x00FFFF01, 0, 0, 0, 0, 0, 0, 1, 1, 0x1F, 0xFF, 1}));

}  // namespace
