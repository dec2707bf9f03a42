#pragma once
// The Video Manager Information Management Table: the first 1024 bytes of VIDEO_TS.IFO. The
// table also carries the first-play program chain, read and written directly behind those
// bytes, so its image is the 1024 bytes followed by the program chain.

#include <cstdint>

#include "DVDVideoStructures/DVDVideo/HighLevel/PGCI.h"
#include "DVDVideoStructures/include/BigEndian.h"
#include "DVDVideoStructures/include/DVDTableBase.h"

namespace DVDVideo {

// The 1024 bytes as they stand in the file. Sector fields count 2048-byte sectors from the
// first sector of the Video Manager.
struct VMGI_MATImage {
    char VMG_ID[12];                 // 0: identifier, no terminator
    BigEndian32 VMG_LSN;             // 12: last sector of the Video Manager
    uint8_t reserved16[12];          // 16
    BigEndian32 VMGI_LSN;            // 28: last sector of the information file
    BigEndian16 VERN_word;           // 32: bits 7-0 VERN
    BigEndian32 VMG_CAT;             // 34: category
    BigEndian64 VLMS_ID;             // 38: volumes, volume number, side
    uint8_t reserved46[16];          // 46
    BigEndian16 VTS_Ns_word;         // 62: bits 6-0 VTS_Ns
    char PVR_ID[32];                 // 64: provider, NUL-ended when shorter
    BigEndian64 VMG_POS;             // 96
    uint8_t reserved104[24];         // 104
    BigEndian32 VMGI_MAT_EA;         // 128: offset of the table's last byte
    BigEndian32 FP_PGCI_SA;          // 132: offset of the first-play program chain
    uint8_t reserved136[56];         // 136
    BigEndian32 VMGM_VOBS_SA;        // 192
    BigEndian32 TT_SRPT_SA;          // 196
    BigEndian32 VMGM_PGCI_UT_SA;     // 200
    BigEndian32 PTL_MAIT_SA;         // 204
    BigEndian32 VTS_ATRT_SA;         // 208
    BigEndian32 TXTDT_MG_SA;         // 212
    BigEndian32 VMGM_C_ADT_SA;       // 216
    BigEndian32 VMGM_VOBU_ADMAP_SA;  // 220
    uint8_t reserved224[32];         // 224
    uint8_t menuAttributes[768];     // 256: menu video, audio and sub-picture attributes

    // Setting a bit field changes only its own bits, unless the value is wider than the field.
    auto VERN() { return BigEndianBitField<BigEndian16, 0, 8>(VERN_word); }
    auto VERN() const { return BigEndianBitField<const BigEndian16, 0, 8>(VERN_word); }
    auto VolumeCount() { return BigEndianBitField<BigEndian64, 48, 16>(VLMS_ID); }
    auto VolumeCount() const { return BigEndianBitField<const BigEndian64, 48, 16>(VLMS_ID); }
    auto VolumeNumber() { return BigEndianBitField<BigEndian64, 32, 16>(VLMS_ID); }
    auto VolumeNumber() const { return BigEndianBitField<const BigEndian64, 32, 16>(VLMS_ID); }
    auto Side() { return BigEndianBitField<BigEndian64, 24, 2>(VLMS_ID); }
    auto Side() const { return BigEndianBitField<const BigEndian64, 24, 2>(VLMS_ID); }
    auto VTS_Ns() { return BigEndianBitField<BigEndian16, 0, 7>(VTS_Ns_word); }
    auto VTS_Ns() const { return BigEndianBitField<const BigEndian16, 0, 7>(VTS_Ns_word); }
};
static_assert(sizeof(VMGI_MATImage) == 1024, "VMGI_MAT is 1024 bytes on disc");

// Read checks nothing in the bytes; FP_PGCI_SA plays no part, the program chain always follows
// the 1024 bytes directly. Write adds nothing after the program chain.
class VMGI_MAT final : public CDVDTableBase {
public:
    static constexpr const char* kSourceName = "../DVDVideoStructures\\DVDVideo/HighLevel/VMGI_MAT";

    CDVDResult Read(IDVDAccess& access) override;
    CDVDResult Write(IDVDAccess& access) override;

    // Not initialised here: set in full by Read or by whoever fills the table.
    VMGI_MATImage image;
    PGCI FP_PGC;
};

}  // namespace DVDVideo
