#pragma once
// The navigation pack that begins every VOBU, as it stands at the start of its sector: the pack
// header, the system header, the PCI packet (private stream 2, substream 0x00) and the DSI
// packet (substream 0x01) at their fixed offsets, and the general information of each that a
// scan keeps.

#include <cstdint>
#include <optional>

#include "DVDVideoStructures/include/BigEndian.h"

#pragma pack(push, 1)

// A presentation or elapsed time as the navigation data holds it: hours, minutes, seconds in
// binary-coded decimal, then the frame byte with the frame rate in its top two bits.
struct NavTime {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t frameWithRate;
};
static_assert(sizeof(NavTime) == 4, "a navigation time is 4 bytes");

// PCI general information: the first 60 bytes of the PCI packet's data.
struct PCI_GI {
    BigEndian32 nv_pck_lbn;  // the pack's sector from the start of its VOB set
    BigEndian16 vobu_cat;
    uint8_t reserved6[2];
    BigEndian32 vobu_uop_ctl;
    BigEndian32 vobu_s_ptm;     // the VOBU's first presentation time, 90 kHz
    BigEndian32 vobu_e_ptm;     // the presentation time where the VOBU ends, 90 kHz
    BigEndian32 vobu_se_e_ptm;  // where a sequence end code ends presentation, 0 when none
    NavTime e_eltm;             // the cell's elapsed time at this VOBU
    uint8_t vobu_isrc[32];
};
static_assert(sizeof(PCI_GI) == 60, "PCI_GI is 60 bytes on disc");

// DSI general information: the first 32 bytes of the DSI packet's data.
struct DSI_GI {
    BigEndian32 nv_pck_scr;
    BigEndian32 nv_pck_lbn;  // the pack's sector from the start of its VOB set
    BigEndian32 vobu_ea;     // the VOBU's last sector, from this pack
    BigEndian32 vobu_1stref_ea;
    BigEndian32 vobu_2ndref_ea;
    BigEndian32 vobu_3rdref_ea;
    BigEndian16 vobu_vob_idn;
    uint8_t reserved26;
    uint8_t vobu_c_idn;
    NavTime c_eltm;  // the cell's elapsed time at this VOBU
};
static_assert(sizeof(DSI_GI) == 32, "DSI_GI is 32 bytes on disc");

#pragma pack(pop)

// Where the parts of a navigation pack lie in its sector.
constexpr unsigned kNavSystemHeaderOffset = 0x0E;
constexpr unsigned kNavPciPacketOffset = 0x26;
constexpr unsigned kNavPciDataOffset = 0x2D;  // behind the packet header and substream byte
constexpr unsigned kNavDsiPacketOffset = 0x400;
constexpr unsigned kNavDsiDataOffset = 0x407;
constexpr uint8_t kNavPciSubstream = 0x00;
constexpr uint8_t kNavDsiSubstream = 0x01;

// What a scan keeps of one navigation pack: 32 bytes, so that the VOBUs of a whole disc (a few
// hundred thousand) stay small.
struct NavPackRecord {
    uint32_t sector = 0;       // on the medium
    uint32_t lbn = 0;          // DSI nv_pck_lbn: sector - lbn is where its VOB set starts
    uint32_t endOffset = 0;    // DSI vobu_ea
    uint32_t startPts = 0;     // PCI vobu_s_ptm
    uint32_t endPts = 0;       // PCI vobu_e_ptm
    uint32_t cellElapsed = 0;  // DSI c_eltm, as the 4 bytes stand (BCD)
    uint16_t vobId = 0;        // DSI vobu_vob_idn
    uint8_t cellId = 0;        // DSI vobu_c_idn
    uint8_t reserved = 0;
    uint32_t scr = 0;  // DSI nv_pck_scr
};
static_assert(sizeof(NavPackRecord) == 32, "a kept navigation pack is 32 bytes");

// Whether the 2048 bytes at sector begin with a navigation pack: an MPEG-2 pack header, a system
// header, a PCI packet and a DSI packet where the pack puts them.
bool IsNavPack(const uint8_t* sector);

// The general information of the navigation pack in the 2048 bytes at sector, or none when they
// do not hold one (IsNavPack).
struct NavPackInfo {
    PCI_GI pci;
    DSI_GI dsi;
};
std::optional<NavPackInfo> ReadNavPack(const uint8_t* sector);

// The record a scan keeps of the navigation pack at mediumSector.
NavPackRecord KeepNavPack(const NavPackInfo& info, uint32_t mediumSector);
