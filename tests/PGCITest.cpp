/*
 * Checks how PGC_CMDT and PGCI turn themselves into bytes and back. The helpers at the top build
 * tables whose header counts, held lists and addresses can disagree on purpose; the tests dump
 * them, compare bytes at worked-out offsets, then read the image into a second table and dump that
 * again. Cut-off images and dumpers with too little room show which step fails, what the lists
 * hold afterwards and where the counter reported by GetSize(0) stops. A PGCI holds a PGC_CMDT as a
 * nested section, so the later offsets build on the sizes checked in the first tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "DVDVideoStructures/DVDVideo/HighLevel/PGCI.h"
#include "tests/support/DVDTableTestSupport.h"

namespace {

using DVDVideo::C_PBI;
using DVDVideo::C_POSI;
using DVDVideo::NavigationCommand;
using DVDVideo::PGC_CMDT;
using DVDVideo::PGCI;

// Failed results must name this source, also when the failure arises in the nested command table.
constexpr const char* kSource = "dvdvideostructures\\dvdvideo\\highlevel\\PGCI";

NavigationCommand Command(uint8_t seed) {
    // The seed sits in bytes 5 and 7, so commands with different seeds differ when their 8 bytes
    // are compared.
    return NavigationCommand{{0x30, 0x02, 0, 0, 0, seed, 0, seed}};
}

// Sets the counts in the header apart from the number of commands held, so that a test can build a
// table whose header promises more than its lists deliver. endAddress is the offset of the last
// byte, one less than the size: a header of 8 bytes and one command end at 15.
PGC_CMDT CommandTable(uint16_t pre, std::size_t preHeld, uint16_t post, std::size_t postHeld,
                      uint16_t cell, std::size_t cellHeld, uint16_t endAddress) {
    PGC_CMDT table;
    table.header.PRE_CMD_Ns.Set(pre);
    table.header.POST_CMD_Ns.Set(post);
    table.header.C_CMD_Ns.Set(cell);
    table.header.PGC_CMDT_EA.Set(endAddress);
    for (std::size_t i = 0; i < preHeld; ++i)
        table.preCommands.push_back(Command(uint8_t(i + 1)));
    for (std::size_t i = 0; i < postHeld; ++i) {
        // The three lists start their seeds at 0x01, 0x41 and 0x81, so a command taken from the
        // wrong list does not match.
        table.postCommands.push_back(Command(uint8_t(i + 0x41)));
    }
    for (std::size_t i = 0; i < cellHeld; ++i) {
        table.cellCommands.push_back(Command(uint8_t(i + 0x81)));
    }
    return table;
}

// The first-play program chain as the Video Manager builds it.
PGCI FirstPlay() {
    PGCI pgc;
    pgc.generalInformation.FrameRate().Set(1);
    // 0xEC is 236, the first byte after the general information, so the command table follows
    // without a gap.
    pgc.generalInformation.PGC_CMDT_SA.Set(0xEC);
    pgc.commandTable = CommandTable(1, 1, 0, 0, 0, 0, 15);
    return pgc;
}

// Every section present: programs 3 (top bit set), 2 cells, a 32-byte command table.
PGCI Full() {
    PGCI pgc;
    uint8_t* gi = reinterpret_cast<uint8_t*>(&pgc.generalInformation);
    // Rising byte values give the fields not set below differing contents, so a byte lost or moved
    // in the general information shows in the comparisons.
    for (std::size_t i = 0; i < sizeof pgc.generalInformation; ++i)
        gi[i] = uint8_t(i);
    // The low byte holds the 2 cells and the byte above it the programs, 0x83: the top bit plus 3.
    pgc.generalInformation.PGC_CNT.Set(0x00008302);
    // The sections follow each other without gaps: 236 + 32 command table bytes = 268, + 3 map
    // bytes and one of padding = 272, + 2 cells of 24 bytes = 320, + 2 positions of 4 bytes = 328
    // in total.
    pgc.generalInformation.PGC_CMDT_SA.Set(236);
    pgc.generalInformation.PGC_PGMAP_SA.Set(268);
    pgc.generalInformation.C_PBIT_SA.Set(272);
    pgc.generalInformation.C_POSIT_SA.Set(320);
    pgc.commandTable = CommandTable(1, 1, 1, 1, 1, 1, 31);
    pgc.programMap = {1, 2, 3};
    for (uint8_t i = 0; i < 2; ++i) {
        C_PBI cell{};
        cell.C_FVOBU_SA.Set(0x100u * (i + 1));
        cell.C_LVOBU_EA.Set(0x200u * (i + 1));
        pgc.cellPlaybackTable.push_back(cell);
        pgc.cellPositionTable.push_back(C_POSI{{{0, 1}}, 0, uint8_t(i + 1)});
    }
    return pgc;
}

struct CommandTableCase {
    const char* name;
    PGC_CMDT table;
    uint32_t size;
    uint32_t commandBytes;  // bytes from 8 on that hold commands; zeros follow
};

class CommandTableWrite : public ::testing::TestWithParam<CommandTableCase> {};

TEST_P(CommandTableWrite, WritesCommandsThenPadsToTheEndAddress) {
    // A copy, because the parameter is const and writing a table changes its counter.
    CommandTableCase c = GetParam();
    EXPECT_EQ(c.table.GetSize(1), c.size);
    const Bytes image = DumpToBytes(c.table);
    ASSERT_EQ(image.size(), c.size);
    EXPECT_EQ(std::memcmp(image.data(), &c.table.header, 8), 0);
    std::size_t offset = 8;
    for (const auto* list : {&c.table.preCommands, &c.table.postCommands, &c.table.cellCommands}) {
        for (const NavigationCommand& command : *list) {
            if (offset >= 8 + c.commandBytes)
                break;
            EXPECT_EQ(std::memcmp(image.data() + offset, &command, 8), 0) << offset;
            offset += 8;
        }
    }
    // Where fewer commands are held than counted, zeros take their place: with 2 counted, 1 held
    // and end address 23, bytes 16 to 23 are zero.
    EXPECT_TRUE(AllZero(image, 8 + c.commandBytes, image.size()));

    // A buffer of exactly the computed size must be enough.
    Bytes buffer(c.size);
    CVMGDumper dumper(buffer.data(), c.size);
    ExpectSuccess(c.table.Write(dumper));

    // The image reads back whole, and a table written from what was read gives it again.
    PGC_CMDT copy = CommandTable(3, 3, 3, 3, 3, 3, 0);
    ExpectSuccess(ReadFromBytes(copy, image));
    // The counter after a read covers the padding as well as the commands, which is why it equals
    // the full size.
    EXPECT_EQ(copy.GetSize(0), c.size);
    EXPECT_EQ(DumpToBytes(copy), image);
}

// The size is the larger of header plus commands and end address + 1. End address 8 asks for 9
// bytes, but the header and three commands need 32, so 32 are written; 65535 gives 65536, a size
// that no longer fits in 16 bits.
INSTANTIATE_TEST_SUITE_P(
    PGC_CMDT, CommandTableWrite,
    ::testing::Values(
        CommandTableCase{"AllZeroHeader", CommandTable(0, 0, 0, 0, 0, 0, 0), 8, 0},
        CommandTableCase{"FirstPlay", CommandTable(1, 1, 0, 0, 0, 0, 15), 16, 8},
        CommandTableCase{"EndAddressBeyondCommands", CommandTable(1, 1, 0, 0, 0, 0, 31), 32, 8},
        CommandTableCase{"FewerHeldThanCounted", CommandTable(2, 1, 0, 0, 0, 0, 23), 24, 8},
        CommandTableCase{"EndAddressBelowCommandsCutsNothing", CommandTable(1, 1, 1, 1, 1, 1, 8),
                         32, 24},
        CommandTableCase{"LargestEndAddress", CommandTable(1, 1, 0, 0, 0, 0, 65535), 65536, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// The image is the 8-byte header, two pre commands up to 24, a post command up to 32 and a cell
// command up to 40. A list is emptied only when its own step begins: 28 bytes give both pre
// commands and empty the post list, while the cell list keeps its 5 entries. The counter stops
// behind the last whole item, here at 24.
TEST(PGC_CMDT, ShortReadsNameTheirStep) {
    PGC_CMDT built = CommandTable(2, 2, 1, 1, 1, 1, 39);
    const Bytes image = DumpToBytes(built);
    ASSERT_EQ(image.size(), 40u);
    struct Case {
        std::size_t bytes;
        uint32_t line;
        std::size_t pre, post, cell;  // list sizes after the read
        uint32_t counter;
    };
    // Lists start with 5 entries each so that untouched ones show.
    for (const Case& c : {Case{7, 38, 5, 5, 5, 0}, Case{12, 40, 0, 5, 5, 8},
                          Case{28, 41, 2, 0, 5, 24}, Case{35, 42, 2, 1, 0, 32}}) {
        PGC_CMDT table = CommandTable(0, 5, 0, 5, 0, 5, 0);
        ExpectResult(ReadFromBytes(table, Bytes(image.begin(), image.begin() + c.bytes)), 2,
                     kSource, c.line);
        EXPECT_EQ(table.preCommands.size(), c.pre) << c.bytes;
        EXPECT_EQ(table.postCommands.size(), c.post) << c.bytes;
        EXPECT_EQ(table.cellCommands.size(), c.cell) << c.bytes;
        EXPECT_EQ(table.GetSize(0), c.counter) << c.bytes;
    }
    PGC_CMDT table;
    ReadFromBytes(table, Bytes(image.begin(), image.begin() + 28));
    // What was read before the failure stays usable: the second pre command is complete.
    EXPECT_EQ(std::memcmp(&table.preCommands[1], &built.preCommands[1], 8), 0);
}

TEST(PGC_CMDT, ShortWritesNameTheirStep) {
    PGC_CMDT table = CommandTable(1, 1, 1, 1, 1, 1, 63);
    Bytes buffer(64);
    for (auto [room, line] : {std::pair<uint32_t, uint32_t>{7, 53}, {12, 55}, {20, 56}, {31, 57}}) {
        CVMGDumper dumper(buffer.data(), room);
        ExpectResult(table.Write(dumper), 1, kSource, line);
        // Header and commands are 8 bytes each, so the counter is the room rounded down to a
        // multiple of 8. With room 31 the header and two commands fit, 31 / 8 * 8 = 24, and the
        // cell command fails.
        EXPECT_EQ(table.GetSize(0), room / 8 * 8) << room;
    }
}

// A start address of 0 means that the section is absent. The counts of 3 programs and 2 cells and
// the filled lists stay in place, yet nothing is written after byte 235.
TEST(PGCI, NoSectionsIsJustTheGeneralInformation) {
    PGCI pgc = Full();
    pgc.generalInformation.PGC_CMDT_SA.Set(0);
    pgc.generalInformation.PGC_PGMAP_SA.Set(0);
    pgc.generalInformation.C_PBIT_SA.Set(0);
    pgc.generalInformation.C_POSIT_SA.Set(0);
    const Bytes image = DumpToBytes(pgc);
    ASSERT_EQ(image.size(), 236u);
    EXPECT_EQ(std::memcmp(image.data(), &pgc.generalInformation, 236), 0);

    // Starts with filled lists, to show that an absent section leaves its list alone instead of
    // emptying it.
    PGCI copy = Full();
    ExpectSuccess(ReadFromBytes(copy, image));
    EXPECT_EQ(copy.GetSize(0), 236u);
    EXPECT_EQ(copy.commandTable.preCommands.size(), 1u);  // untouched
    EXPECT_EQ(copy.programMap.size(), 3u);
    EXPECT_EQ(copy.cellPlaybackTable.size(), 2u);
    EXPECT_EQ(copy.cellPositionTable.size(), 2u);
}

TEST(PGCI, FirstPlayIs252Bytes) {
    PGCI pgc = FirstPlay();
    const Bytes image = DumpToBytes(pgc);
    ASSERT_EQ(image.size(), 252u);
    EXPECT_EQ(pgc.GetSize(0), 252u);
    EXPECT_EQ(pgc.commandTable.GetSize(0), 16u);
    // A frame rate of 1 is stored from bit 6 up: 1 << 6 = 0x40.
    EXPECT_EQ(image[7], 0x40);
    // Addresses are stored high byte first: 0x00, 0xEC is 236.
    EXPECT_EQ(image[228], 0x00);
    EXPECT_EQ(image[229], 0xEC);
    // Counts 1, 0, 0 and end address 15 as 16-bit values, then the one command with seed 1 in its
    // bytes 5 and 7.
    EXPECT_EQ(Bytes(image.begin() + 236, image.end()),
              (Bytes{0, 1, 0, 0, 0, 0, 0, 15, 0x30, 0x02, 0, 0, 0, 1, 0, 1}));

    PGCI copy;
    ExpectSuccess(ReadFromBytes(copy, image));
    EXPECT_EQ(DumpToBytes(copy), image);
}

TEST(PGCI, AllSectionsRoundTrip) {
    PGCI pgc = Full();
    const Bytes image = DumpToBytes(pgc);
    ASSERT_EQ(image.size(), 328u);
    EXPECT_EQ(image[2], 0x83);
    EXPECT_EQ(std::memcmp(image.data() + 236, &pgc.commandTable.header, 8), 0);
    // Three programs: the map, then one padding byte.
    EXPECT_EQ(Bytes(image.begin() + 268, image.begin() + 272), (Bytes{1, 2, 3, 0}));
    EXPECT_EQ(std::memcmp(image.data() + 272, pgc.cellPlaybackTable.data(), 48), 0);
    EXPECT_EQ(std::memcmp(image.data() + 320, pgc.cellPositionTable.data(), 8), 0);

    PGCI copy;
    ExpectSuccess(ReadFromBytes(copy, image));
    EXPECT_EQ(copy.GetSize(0), 328u);
    EXPECT_EQ(copy.commandTable.GetSize(0), 32u);
    EXPECT_EQ(copy.programMap, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(copy.cellPlaybackTable.size(), 2u);
    EXPECT_EQ(copy.cellPositionTable.size(), 2u);
    EXPECT_EQ(DumpToBytes(copy), image);
}

struct MapCase {
    const char* name;
    // Goes into the count as it is; the top bit is no part of the number, so 0x83 means 3 programs
    // and 0x80 none.
    uint8_t programsByte;
    std::vector<uint8_t> map;
    Bytes written;   // the bytes from the map's start address on
    bool readsBack;  // false when the map holds fewer entries than the count says
};

class ProgramMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(ProgramMap, OddProgramCountsGetOnePaddingByte) {
    const MapCase& c = GetParam();
    PGCI pgc;
    pgc.generalInformation.PGC_CNT.Set(uint32_t{c.programsByte} << 8);
    // The map starts straight after the general information, so the bytes from 236 to the end are
    // the map and its padding.
    pgc.generalInformation.PGC_PGMAP_SA.Set(236);
    pgc.programMap = c.map;
    EXPECT_EQ(pgc.GetSize(1), 236 + c.written.size());
    const Bytes image = DumpToBytes(pgc);
    EXPECT_EQ(Bytes(image.begin() + 236, image.end()), c.written);

    PGCI copy;
    if (c.readsBack) {
        ExpectSuccess(ReadFromBytes(copy, image));
        EXPECT_EQ(DumpToBytes(copy), image);
    } else {
        // The count asks for 3 entries, but the image holds only 2 bytes from the map's start, the
        // 7 and the padding, so the third entry comes up short.
        ExpectResult(ReadFromBytes(copy, image), 2, kSource, 106);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PGCI, ProgramMap,
    ::testing::Values(MapCase{"ThreeWithTopBitSet", 0x83, {1, 2, 3}, {1, 2, 3, 0}, true},
                      MapCase{"Two", 0x02, {1, 2}, {1, 2}, true},
                      // The padding byte is written even when fewer entries are held.
                      MapCase{"ThreeWithOneHeld", 0x03, {7}, {7, 0}, false},
                      MapCase{"TopBitOnly", 0x80, {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A start address that is already passed is ignored, and one further ahead is reached by padding.
// Address 269 lies before the end of the map at 272, so the playback table goes to 272 and ends at
// 320; address 330 then adds 10 zero bytes, and the positions end at 338.
TEST(PGCI, StartAddressesNeverMoveBackwards) {
    PGCI pgc = Full();
    // The cell playback table pointed into the program map, and a gap before the positions.
    pgc.generalInformation.C_PBIT_SA.Set(269);
    pgc.generalInformation.C_POSIT_SA.Set(330);
    const Bytes image = DumpToBytes(pgc);
    ASSERT_EQ(image.size(), 338u);
    EXPECT_EQ(std::memcmp(image.data() + 272, pgc.cellPlaybackTable.data(), 48), 0);
    EXPECT_TRUE(AllZero(image, 320, 330));
    EXPECT_EQ(std::memcmp(image.data() + 330, pgc.cellPositionTable.data(), 8), 0);

    PGCI copy;
    // Read has to apply the same rule as Write, or it would take the playback table from 269.
    ExpectSuccess(ReadFromBytes(copy, image));
    EXPECT_EQ(DumpToBytes(copy), image);
}

TEST(PGCI, ShortReadsNameTheirStep) {
    PGCI built = Full();
    const Bytes image = DumpToBytes(built);
    struct Case {
        std::size_t bytes;
        uint32_t line;  // command table failures keep the command table's own line
        uint32_t counter;
    };
    // The nested command table adds its length only when it is complete, so 260 bytes leave the
    // counter at 236 although its header and two commands were read. Map entries count one by one:
    // 270 bytes hold two of them.
    for (const Case& c : {Case{200, 94, 0}, Case{240, 38, 236}, Case{260, 42, 236},
                          Case{270, 106, 270}, Case{300, 118, 296}, Case{322, 125, 320}}) {
        PGCI pgc;
        ExpectResult(ReadFromBytes(pgc, Bytes(image.begin(), image.begin() + c.bytes)), 2, kSource,
                     c.line);
        EXPECT_EQ(pgc.GetSize(0), c.counter) << c.bytes;
    }
    // The sections before the failing one are read, the failing list holds what came before
    // the short entry, and the lists after it are as they were.
    PGCI pgc;
    // Five entries put in beforehand show that the failing read does not get to this list.
    pgc.cellPositionTable.resize(5);
    ReadFromBytes(pgc, Bytes(image.begin(), image.begin() + 300));
    EXPECT_EQ(pgc.programMap, built.programMap);
    // From 272 on there are 28 bytes: one cell of 24 and 4 bytes of the next.
    EXPECT_EQ(pgc.cellPlaybackTable.size(), 1u);
    EXPECT_EQ(pgc.cellPositionTable.size(), 5u);
}

TEST(PGCI, ShortWritesNameTheirStep) {
    PGCI pgc = Full();
    Bytes buffer(328);
    struct Case {
        uint32_t room;
        uint32_t line;
        uint32_t counter;
    };
    // Room 250 ends inside the first command at 244, so the nested length is not added; 269 takes
    // one map entry; 300 takes one cell, 272 + 24 = 296; 325 takes one position, 320 + 4 = 324.
    for (const Case& c : {Case{100, 134, 0}, Case{250, 55, 236}, Case{269, 146, 269},
                          Case{300, 158, 296}, Case{325, 165, 324}}) {
        CVMGDumper dumper(buffer.data(), c.room);
        ExpectResult(pgc.Write(dumper), 1, kSource, c.line);
        EXPECT_EQ(pgc.GetSize(0), c.counter) << c.room;
    }
}

}  // namespace
