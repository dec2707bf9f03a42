#pragma once
// The whole-medium fuzzer's input: a fixed header that chooses the medium (tracks, block size,
// medium type, faults) and where the recorder's sectors lie, followed by the bytes of the
// temporary VMGI. The header lets the fuzzer reach every search path and the assembly without
// having to discover sector numbers; the record bytes stay entirely its own. The seed maker
// encodes with the same layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzmedium {

// Header bytes:
//   0      bits 0-1 medium type (0: 0x08000001, 1: 0, 2: no medium extension, 3: bytes 2-5)
//          bits 2-3 anchor (0: none, 1: at 704, 2: at 736, 3: at 704 naming the record second)
//          bit 4 the record again at the anchor's second sector
//          bit 5 stamp the signature and the separator onto the record bytes
//          bit 6 unset sectors hold the fake medium's pattern instead of zeros
//          bit 7 the host answers no track information for a sector
//   1      bits 0-1 track count − 1; bits 2-3 placement (0: sector of bytes 6-7, 1: fall-back
//          sector number (bytes 6-7) mod 32, 2: 16 sectors before the end of track (bytes 6-7)
//          mod track count, 3: as 0); bits 4-7 read chunk size code
//   2-5    medium type for bits 0-1 = 3 (big-endian)
//   6-7    record sector or index (big-endian)
//   8-9    the anchor's second sector (big-endian)
//   10-11  sector whose reads fail with the status in byte 12 (0: no such failure)
//   13-14  sector at which reads stop short (when byte 15 is odd)
//   16     bits 0-1 block size of every track (2048, 2048, 2352, 0); bits 2-5 track i answers
//          no track information by index
//   17-32  four tracks: first sector and sector count, big-endian 16 bits each
// Everything behind the header is the record's bytes.
constexpr size_t kHeaderSize = 33;
constexpr size_t kMaxTracks = 4;

enum class MediumType : uint8_t { AnchorSearch, Zero, NoExtension, Given };
enum class Anchor : uint8_t { None, At704, At736, At704SecondIsRecord };
enum class Placement : uint8_t { Sector, FallBack, TrackEnd, Sector2 };

struct Track {
    uint16_t firstSector = 0;
    uint16_t sectorCount = 0;
};

struct Input {
    MediumType mediumType = MediumType::AnchorSearch;
    Anchor anchor = Anchor::None;
    bool secondCopy = false;
    bool stampSignature = false;
    bool patternFill = false;
    bool noTrackInfoForSector = false;
    uint8_t trackCount = 1;  // 1 to 4
    Placement placement = Placement::Sector;
    uint8_t chunkCode = 0;
    uint32_t givenMediumType = 0;
    uint16_t recordSector = 0;
    uint16_t anchorSecondSector = 0;
    uint16_t failSector = 0;
    uint8_t failStatus = 0;
    uint16_t shortSector = 0;
    bool shortRead = false;
    uint8_t blockSizeCode = 0;
    uint8_t nullTrackInfoMask = 0;
    std::array<Track, kMaxTracks> tracks{};
    std::vector<uint8_t> record;
};

inline uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// False when there are fewer bytes than the header.
inline bool Decode(const uint8_t* data, size_t size, Input& in) {
    if (size < kHeaderSize)
        return false;
    in.mediumType = static_cast<MediumType>(data[0] & 3);
    in.anchor = static_cast<Anchor>((data[0] >> 2) & 3);
    in.secondCopy = (data[0] & 0x10) != 0;
    in.stampSignature = (data[0] & 0x20) != 0;
    in.patternFill = (data[0] & 0x40) != 0;
    in.noTrackInfoForSector = (data[0] & 0x80) != 0;
    in.trackCount = static_cast<uint8_t>((data[1] & 3) + 1);
    in.placement = static_cast<Placement>((data[1] >> 2) & 3);
    in.chunkCode = static_cast<uint8_t>(data[1] >> 4);
    in.givenMediumType =
        (uint32_t{data[2]} << 24) | (uint32_t{data[3]} << 16) | (uint32_t{data[4]} << 8) | data[5];
    in.recordSector = Get16(data + 6);
    in.anchorSecondSector = Get16(data + 8);
    in.failSector = Get16(data + 10);
    in.failStatus = data[12];
    in.shortSector = Get16(data + 13);
    in.shortRead = (data[15] & 1) != 0;
    in.blockSizeCode = data[16] & 3;
    in.nullTrackInfoMask = static_cast<uint8_t>((data[16] >> 2) & 0xF);
    for (size_t i = 0; i < kMaxTracks; ++i) {
        in.tracks[i].firstSector = Get16(data + 17 + 4 * i);
        in.tracks[i].sectorCount = Get16(data + 19 + 4 * i);
    }
    in.record.assign(data + kHeaderSize, data + size);
    return true;
}

inline std::vector<uint8_t> Encode(const Input& in) {
    std::vector<uint8_t> out(kHeaderSize, 0);
    out[0] = static_cast<uint8_t>(
        static_cast<uint8_t>(in.mediumType) | (static_cast<uint8_t>(in.anchor) << 2) |
        (in.secondCopy ? 0x10 : 0) | (in.stampSignature ? 0x20 : 0) | (in.patternFill ? 0x40 : 0) |
        (in.noTrackInfoForSector ? 0x80 : 0));
    out[1] = static_cast<uint8_t>(((in.trackCount - 1) & 3) |
                                  (static_cast<uint8_t>(in.placement) << 2) | (in.chunkCode << 4));
    out[2] = static_cast<uint8_t>(in.givenMediumType >> 24);
    out[3] = static_cast<uint8_t>(in.givenMediumType >> 16);
    out[4] = static_cast<uint8_t>(in.givenMediumType >> 8);
    out[5] = static_cast<uint8_t>(in.givenMediumType);
    Put16(&out[6], in.recordSector);
    Put16(&out[8], in.anchorSecondSector);
    Put16(&out[10], in.failSector);
    out[12] = in.failStatus;
    Put16(&out[13], in.shortSector);
    out[15] = in.shortRead ? 1 : 0;
    out[16] = static_cast<uint8_t>((in.blockSizeCode & 3) | ((in.nullTrackInfoMask & 0xF) << 2));
    for (size_t i = 0; i < kMaxTracks; ++i) {
        Put16(&out[17 + 4 * i], in.tracks[i].firstSector);
        Put16(&out[19 + 4 * i], in.tracks[i].sectorCount);
    }
    out.insert(out.end(), in.record.begin(), in.record.end());
    return out;
}

}  // namespace fuzzmedium
