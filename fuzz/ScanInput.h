#pragma once
// The scan fuzzer's input: a small header that sizes the medium and places its failing and
// unreadable sectors, then the beginnings of sectors, each as its sector number, a length and
// that many bytes (the rest of the sector zero). Information files, navigation packs and
// their damage are all the fuzzer's own bytes; the seed maker encodes with the same layout.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzscan {

// Header bytes:
//   0-1  sectors of the medium's one track, mod 4096, plus 1 (big-endian)
//   2    sectors per read of the scan, mod 64, plus 1
//   3-4  first sector whose reads fail whole; 5: how many (0: none)
//   6-7  first sector marked unreadable; 8: how many (0: none)
// Then, up to the end: sector (2 bytes), length (2 bytes, at most 2048), the bytes.
constexpr size_t kHeaderSize = 9;
constexpr uint32_t kMaxSectors = 4096;
constexpr size_t kSectorBytes = 2048;

struct SectorStart {
    uint16_t sector = 0;
    std::vector<uint8_t> bytes;
};

struct Input {
    uint32_t sectors = 1;
    uint32_t chunk = 1;
    uint16_t failFirst = 0;
    uint8_t failCount = 0;
    uint16_t unreadableFirst = 0;
    uint8_t unreadableCount = 0;
    std::vector<SectorStart> starts;
};

inline uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// False when data is shorter than the header; a last sector start cut short keeps what is there.
inline bool Decode(const uint8_t* data, size_t size, Input& in) {
    if (size < kHeaderSize)
        return false;
    in.sectors = Be16(data) % kMaxSectors + 1;
    in.chunk = data[2] % 64u + 1;
    in.failFirst = Be16(data + 3);
    in.failCount = data[5];
    in.unreadableFirst = Be16(data + 6);
    in.unreadableCount = data[8];
    size_t at = kHeaderSize;
    while (at + 4 <= size) {
        SectorStart s;
        s.sector = Be16(data + at);
        size_t length = Be16(data + at + 2);
        at += 4;
        if (length > kSectorBytes)
            length = kSectorBytes;
        if (length > size - at)
            length = size - at;
        s.bytes.assign(data + at, data + at + length);
        at += length;
        in.starts.push_back(std::move(s));
    }
    return true;
}

inline std::vector<uint8_t> Encode(const Input& in) {
    std::vector<uint8_t> out(kHeaderSize);
    const uint32_t sectors = in.sectors - 1;
    out[0] = static_cast<uint8_t>(sectors >> 8);
    out[1] = static_cast<uint8_t>(sectors);
    out[2] = static_cast<uint8_t>(in.chunk - 1);
    out[3] = static_cast<uint8_t>(in.failFirst >> 8);
    out[4] = static_cast<uint8_t>(in.failFirst);
    out[5] = in.failCount;
    out[6] = static_cast<uint8_t>(in.unreadableFirst >> 8);
    out[7] = static_cast<uint8_t>(in.unreadableFirst);
    out[8] = in.unreadableCount;
    for (const SectorStart& s : in.starts) {
        out.push_back(static_cast<uint8_t>(s.sector >> 8));
        out.push_back(static_cast<uint8_t>(s.sector));
        out.push_back(static_cast<uint8_t>(s.bytes.size() >> 8));
        out.push_back(static_cast<uint8_t>(s.bytes.size()));
        out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    }
    return out;
}

}  // namespace fuzzscan
