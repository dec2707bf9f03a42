#pragma once
// The Video Title Set Information Management Table: the first 1024 bytes of VTS_xx_0.IFO. It
// says where the title set's other tables and its video objects lie, and which video, audio and
// sub-picture streams its menu and its titles carry.

#include <cstdint>

#include "DVDVideoStructures/DVDVideo/HighLevel/StreamAttributes.h"
#include "DVDVideoStructures/include/BigEndian.h"
#include "DVDVideoStructures/include/DVDTableBase.h"

namespace DVDVideo {

// The 1024 bytes as they stand in the file. Sector fields (_SA, _LSN) count 2048-byte sectors
// from the first sector of the title set, that is from the first sector of this file.
struct VTSI_MATImage {
    char VTS_ID[12];                 // 0: "DVDVIDEO-VTS", no terminator
    BigEndian32 VTS_LSN;             // 12: last sector of the title set
    uint8_t reserved16[12];          // 16
    BigEndian32 VTSI_LSN;            // 28: last sector of the information file
    BigEndian16 VERN_word;           // 32: bits 7-0 VERN
    BigEndian32 VTS_CAT;             // 34: category
    uint8_t reserved38[90];          // 38
    BigEndian32 VTSI_MAT_EA;         // 128: offset of the table's last byte
    uint8_t reserved132[60];         // 132
    BigEndian32 VTSM_VOBS_SA;        // 192: menu video objects, 0 when there is no menu
    BigEndian32 VTSTT_VOBS_SA;       // 196: title video objects
    BigEndian32 VTS_PTT_SRPT_SA;     // 200: part-of-title search pointer table
    BigEndian32 VTS_PGCIT_SA;        // 204: program chain information table
    BigEndian32 VTSM_PGCI_UT_SA;     // 208: menu program chain unit table
    BigEndian32 VTS_TMAPT_SA;        // 212: time map table
    BigEndian32 VTSM_C_ADT_SA;       // 216: menu cell address table
    BigEndian32 VTSM_VOBU_ADMAP_SA;  // 220: menu VOBU address map
    BigEndian32 VTS_C_ADT_SA;        // 224: title cell address table
    BigEndian32 VTS_VOBU_ADMAP_SA;   // 228: title VOBU address map
    uint8_t reserved232[24];         // 232
    V_ATR VTSM_V_ATR;                // 256: menu video
    BigEndian16 VTSM_AST_Ns;         // 258: number of menu audio streams, 0 or 1
    AST_ATR VTSM_AST_ATR[8];         // 260: menu audio streams
    uint8_t reserved324[16];         // 324
    BigEndian16 VTSM_SPST_Ns;        // 340: number of menu sub-picture streams, 0 or 1
    SPST_ATR VTSM_SPST_ATR;          // 342: the menu's one sub-picture stream
    uint8_t reserved348[164];        // 348
    V_ATR VTS_V_ATR;                 // 512: title video
    BigEndian16 VTS_AST_Ns;          // 514: number of title audio streams, up to 8
    AST_ATR VTS_AST_ATR[8];          // 516: title audio streams
    uint8_t reserved580[16];         // 580
    BigEndian16 VTS_SPST_Ns;         // 596: number of title sub-picture streams, up to 32
    SPST_ATR VTS_SPST_ATR[32];       // 598: title sub-picture streams
    uint8_t reserved790[2];          // 790
    MU_AST_ATR VTS_MU_AST_ATR[8];    // 792: multichannel extension of the title audio streams
    uint8_t reserved984[40];         // 984

    auto VERN() const { return BigEndianBitField<const BigEndian16, 0, 8>(VERN_word); }
};
static_assert(sizeof(VTSI_MATImage) == 1024, "VTSI_MAT is 1024 bytes on disc");

// Read-only: Read checks nothing in the bytes; Write writes nothing and reports a short write.
class VTSI_MAT final : public CDVDTableBase {
public:
    static constexpr const char* kSourceName = "../DVDVideoStructures\\DVDVideo/HighLevel/VTSI_MAT";

    CDVDResult Read(IDVDAccess& access) override;
    CDVDResult Write(IDVDAccess& access) override;

    VTSI_MATImage image{};
};

}  // namespace DVDVideo
