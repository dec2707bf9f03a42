/*
 * Recognises a navigation pack by its fixed start codes, copies out its PCI and DSI tables, and
 * condenses them into the small record a scan keeps. ReadNavPack checks through IsNavPack before
 * it copies, and KeepNavPack works from that copy, so the sector buffer can be reused afterwards.
 */
#include "host/scan/NavPack.h"

#include <cstring>

namespace {

bool StartCode(const uint8_t* at, uint8_t id) {
    return at[0] == 0x00 && at[1] == 0x00 && at[2] == 0x01 && at[3] == id;
}

// Hours take the top byte and frames the lowest, so bytes 01 02 03 44 become 0x01020344.
uint32_t Word(const NavTime& t) {
    return uint32_t{t.hour} << 24 | uint32_t{t.minute} << 16 | uint32_t{t.second} << 8 |
           t.frameWithRate;
}

}  // namespace

// Both packets carry the same start code 0xBF; the substream byte just before the data tells PCI
// from DSI.
bool IsNavPack(const uint8_t* sector) {
    // An MPEG-2 pack header has '01' in the top bits of the byte after its start code; MPEG-1's
    // has '0010', and DVD-Video holds no MPEG-1 system stream.
    return StartCode(sector, 0xBA) && (sector[4] & 0xC0) == 0x40 &&
           StartCode(sector + kNavSystemHeaderOffset, 0xBB) &&
           StartCode(sector + kNavPciPacketOffset, 0xBF) &&
           sector[kNavPciDataOffset - 1] == kNavPciSubstream &&
           StartCode(sector + kNavDsiPacketOffset, 0xBF) &&
           sector[kNavDsiDataOffset - 1] == kNavDsiSubstream;
}

std::optional<NavPackInfo> ReadNavPack(const uint8_t* sector) {
    if (!IsNavPack(sector))
        return std::nullopt;
    NavPackInfo info;
    std::memcpy(&info.pci, sector + kNavPciDataOffset, sizeof info.pci);
    std::memcpy(&info.dsi, sector + kNavDsiDataOffset, sizeof info.dsi);
    return info;
}

NavPackRecord KeepNavPack(const NavPackInfo& info, uint32_t mediumSector) {
    NavPackRecord record;
    // Where the pack was found, as opposed to lbn, the position the pack itself states;
    // FindTitleSets expects lbn 0 where title video objects begin.
    record.sector = mediumSector;
    record.lbn = info.dsi.nv_pck_lbn.Get();
    record.endOffset = info.dsi.vobu_ea.Get();
    record.startPts = info.pci.vobu_s_ptm.Get();
    record.endPts = info.pci.vobu_e_ptm.Get();
    record.cellElapsed = Word(info.dsi.c_eltm);
    record.vobId = info.dsi.vobu_vob_idn.Get();
    record.cellId = info.dsi.vobu_c_idn;
    record.scr = info.dsi.nv_pck_scr.Get();
    return record;
}
