#pragma once
// Single sectors of a recorder's disc: the anchor record and the first sector of a temporary
// VMGI, as the search reads them.

#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin/TarnBlockAccess.h"

namespace recorder {

inline void PutBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// An anchor naming the sectors of the temporary VMGI and of its second copy.
inline std::vector<uint8_t> AnchorSector(uint32_t firstRecordSector, uint32_t secondRecordSector) {
    std::vector<uint8_t> s(kTarnSectorSize, 0);
    std::memcpy(s.data(), "TMPVMGI-ANCP", 12);
    PutBigEndian32(&s[16], firstRecordSector);
    PutBigEndian32(&s[20], secondRecordSector);
    return s;
}

// The first sector of a temporary VMGI whose length is lastByteOffset + 1 bytes.
inline std::vector<uint8_t> RecordHeaderSector(uint32_t lastByteOffset, uint8_t separator = 0x20) {
    std::vector<uint8_t> s(kTarnSectorSize, 0);
    std::memcpy(s.data(), "DVDV-TMPVMGI", 12);
    PutBigEndian32(&s[12], lastByteOffset);
    s[33] = separator;
    return s;
}

}  // namespace recorder
