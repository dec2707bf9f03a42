#pragma once
// A program chain: its general information, then the sections that it locates by start
// addresses: the command table, the program map, the cell playback and cell position tables.
// A section is present when its start address is not 0; sections are always laid out in that
// order.

#include <cstdint>
#include <vector>

#include "DVDVideoStructures/include/BigEndian.h"
#include "DVDVideoStructures/include/DVDTableBase.h"

namespace DVDVideo {

// Source name shared by the program chain and its command table.
constexpr const char* kPGCISourceName = "dvdvideostructures\\dvdvideo\\highlevel\\PGCI";

struct PGC_CMDTI {
    BigEndian16 PRE_CMD_Ns;   // number of pre-commands
    BigEndian16 POST_CMD_Ns;  // number of post-commands
    BigEndian16 C_CMD_Ns;     // number of cell commands
    BigEndian16 PGC_CMDT_EA;  // offset of the table's last byte
};
static_assert(sizeof(PGC_CMDTI) == 8, "PGC_CMDTI is 8 bytes on disc");

// One navigation command; the tables never look inside it.
struct NavigationCommand {
    uint8_t bytes[8];
};
static_assert(sizeof(NavigationCommand) == 8, "a navigation command is 8 bytes on disc");

// The command table. The counts and the end address are whatever the filler set; write takes
// no more commands than each list holds and pads with zero bytes up to and including the end
// address, which counts from the table's own first byte.
class PGC_CMDT final : public CDVDTableBase {
public:
    CDVDResult Read(IDVDAccess& access) override;
    CDVDResult Write(IDVDAccess& access) override;

    PGC_CMDTI header{};
    std::vector<NavigationCommand> preCommands;   // append only
    std::vector<NavigationCommand> postCommands;  // append only
    std::vector<NavigationCommand> cellCommands;  // append only
};

struct PGC_GI {
    BigEndian32 PGC_CNT;           // 0: byte 2 number of programs (low 7 bits), byte 3 cells
    BigEndian32 PGC_PB_TM;         // 4: playback time, frame-rate code in bits 7-6
    BigEndian32 PGC_UOP_CTL;       // 8: prohibited user operations
    BigEndian16 PGC_AST_CTL[8];    // 12: audio stream control
    BigEndian32 PGC_SPST_CTL[32];  // 28: sub-picture stream control
    BigEndian16 NEXT_PGCN;         // 156
    BigEndian16 PREV_PGCN;         // 158
    BigEndian16 GOUP_PGCN;         // 160
    uint8_t PG_PB_MODE;            // 162: playback mode
    uint8_t PGC_STILL_TM;          // 163: still time
    BigEndian32 PGC_SP_PLT[16];    // 164: sub-picture palette
    BigEndian16 PGC_CMDT_SA;       // 228: start address of the command table
    BigEndian16 PGC_PGMAP_SA;      // 230: start address of the program map
    BigEndian16 C_PBIT_SA;         // 232: start address of the cell playback table
    BigEndian16 C_POSIT_SA;        // 234: start address of the cell position table

    // Recorders may leave the top bit of byte 2 set; it does not count.
    auto ProgramCount() { return BigEndianBitField<BigEndian32, 8, 7>(PGC_CNT); }
    auto ProgramCount() const { return BigEndianBitField<const BigEndian32, 8, 7>(PGC_CNT); }
    auto CellCount() { return BigEndianBitField<BigEndian32, 0, 8>(PGC_CNT); }
    auto CellCount() const { return BigEndianBitField<const BigEndian32, 0, 8>(PGC_CNT); }
    auto FrameRate() { return BigEndianBitField<BigEndian32, 6, 2>(PGC_PB_TM); }
    auto FrameRate() const { return BigEndianBitField<const BigEndian32, 6, 2>(PGC_PB_TM); }
};
static_assert(sizeof(PGC_GI) == 236, "PGC_GI is 236 bytes on disc");

// Cell playback information; moved unchanged. Sectors count from the first sector of the title
// set's (or menu's) video objects.
struct C_PBI {
    BigEndian32 C_CAT;       // cell category, see the accessors
    BigEndian32 C_PBTM;      // cell playback time, frame-rate code in bits 7-6
    BigEndian32 C_FVOBU_SA;  // first VOBU start sector
    BigEndian32 C_FILVU_EA;  // first interleaved unit end sector
    BigEndian32 C_LVOBU_SA;  // last VOBU start sector
    BigEndian32 C_LVOBU_EA;  // last VOBU end sector

    // 0 not in a block, 1 first, 2 inside, 3 last cell of an angle block.
    auto BlockMode() const { return BigEndianBitField<const BigEndian32, 30, 2>(C_CAT); }
    // 1: the block is an angle block.
    auto BlockType() const { return BigEndianBitField<const BigEndian32, 28, 2>(C_CAT); }
    auto SeamlessPlay() const { return BigEndianBitField<const BigEndian32, 27, 1>(C_CAT); }
    auto Interleaved() const { return BigEndianBitField<const BigEndian32, 26, 1>(C_CAT); }
    auto STCDiscontinuity() const { return BigEndianBitField<const BigEndian32, 25, 1>(C_CAT); }
    auto SeamlessAngle() const { return BigEndianBitField<const BigEndian32, 24, 1>(C_CAT); }
    // 1: a still after each VOBU.
    auto PlaybackMode() const { return BigEndianBitField<const BigEndian32, 22, 1>(C_CAT); }
    auto Restricted() const { return BigEndianBitField<const BigEndian32, 21, 1>(C_CAT); }
    auto CellType() const { return BigEndianBitField<const BigEndian32, 16, 5>(C_CAT); }
    auto StillTime() const { return BigEndianBitField<const BigEndian32, 8, 8>(C_CAT); }
    // The cell command run at the cell's end, from 1; 0 none.
    auto CellCommand() const { return BigEndianBitField<const BigEndian32, 0, 8>(C_CAT); }
};
static_assert(sizeof(C_PBI) == 24, "C_PBI is 24 bytes on disc");

// Cell position information; moved unchanged.
struct C_POSI {
    BigEndian16 C_VOB_IDN;  // VOB id
    uint8_t reserved;
    uint8_t C_IDN;  // cell id
};
static_assert(sizeof(C_POSI) == 4, "C_POSI is 4 bytes on disc");

// Counts and start addresses are whatever the filler set; none is derived from the lists or
// checked against another. Write takes no more entries than each list holds. An odd number of
// programs is followed by one padding byte, also when the map holds fewer entries.
class PGCI final : public CDVDTableBase {
public:
    CDVDResult Read(IDVDAccess& access) override;
    CDVDResult Write(IDVDAccess& access) override;

    PGC_GI generalInformation{};
    PGC_CMDT commandTable;
    std::vector<uint8_t> programMap;        // one entry per program; append only
    std::vector<C_PBI> cellPlaybackTable;   // one entry per cell; append only
    std::vector<C_POSI> cellPositionTable;  // one entry per cell; append only
};

}  // namespace DVDVideo
