#pragma once
// A Video Manager whose title table the table library reads back, for a stand-in plug-in's
// VIDEO_TS.IFO: VMGI_MAT in sector 0 pointing at TT_SRPT in sector 1.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DVDVideoStructures/DVDVideo/HighLevel/TT_SRPT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VMGI_MAT.h"
#include "plugin/TarnBlockAccess.h"
#include "tests/support/DVDTableTestSupport.h"

inline std::vector<uint8_t> VideoManagerBytes(const std::vector<DVDVideo::TT_SRP>& titles) {
    std::vector<uint8_t> bytes(3 * kTarnSectorSize, 0);
    DVDVideo::VMGI_MATImage mat;
    std::memset(&mat, 0, sizeof mat);
    std::memcpy(mat.VMG_ID, "DVDVIDEO-VMG", 12);
    mat.TT_SRPT_SA.Set(1);
    std::memcpy(bytes.data(), &mat, sizeof mat);
    DVDVideo::TT_SRPT table;
    table.header.TT_Ns.Set(static_cast<uint16_t>(titles.size()));
    table.entries = titles;
    const Bytes tableBytes = DumpToBytes(table);
    std::copy(tableBytes.begin(), tableBytes.end(), bytes.begin() + kTarnSectorSize);
    return bytes;
}

// The title table's entry of a title: its title set, its number in the set, its chapters and
// the title set's first sector.
inline DVDVideo::TT_SRP Title(uint8_t vts, uint8_t ttn, uint16_t chapters, uint32_t start) {
    DVDVideo::TT_SRP t{};
    t.VTSN = vts;
    t.VTS_TTN = ttn;
    t.PTT_Ns.Set(chapters);
    t.VTS_SA.Set(start);
    return t;
}
