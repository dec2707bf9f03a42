#pragma once
// A DVD's linear PCM audio as Matroska keeps it losslessly (A_PCM/INT/LIT): its big-endian
// samples, of 20 and 24 bits in groups, turned into little-endian ones of 16 or 24 bits.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/ProgramStream.h"

namespace lpcm {

// What the three bytes before a packet's samples say of them.
struct Format {
    int bits = 0;      // 16, 20 or 24
    int rate = 0;      // 48000 or 96000
    int channels = 0;  // 1 to 8
    bool operator==(const Format& other) const {
        return bits == other.bits && rate == other.rate && channels == other.channels;
    }
    bool operator!=(const Format& other) const { return !(*this == other); }
};

// The format in header (the packet's three bytes after the substream's four), or false when
// the stream holds samples DVD-Video does not define (28 bits, or a rate of neither).
bool ParseHeader(const uint8_t* header, Format& format);

// The bytes of one block of samples, the piece that is converted whole: a sample of every
// channel for 16 bits; for 20 and 24, whole sample frames in whole groups, a group holding the
// upper 16 bits of its samples first, then their lower bits (a byte each for 24, a nibble for
// 20), two samples to a group in mono streams and four in the others. The blocks are those
// libavcodec's decoder takes, so that the samples of a unit are those it makes of the packet.
size_t BlockBytes(const Format& format);
// The little-endian bytes of a sample: 2 for 16 bits, 3 for 20 and 24 (a 20-bit sample in the
// upper 20 bits, as libavcodec decodes it).
size_t SampleBytes(const Format& format);

// Converts blocks whole blocks of samples to little-endian ones at out, which has room for
// their samples (BlockBytes(format) * 8 / format.bits of them).
void ToLittleEndian(const Format& format, const uint8_t* samples, size_t blocks, uint8_t* out);

// The units of one LPCM stream turned into those of the little-endian samples, a packet's
// part block kept for the next packet's.
class Repack {
public:
    // format: the stream's, as its track is declared.
    explicit Repack(const Format& format) : m_format(format) {}

    // Makes the unit (the packet's three bytes and its samples, as the splitter gives them)
    // one of the little-endian samples: its whole blocks, the part block before them
    // included, timed from the first of them. False for a unit to leave out: of another
    // format than the stream's (counted), or with no whole block yet.
    bool Convert(programstream::Unit& unit);
    // Units of another format.
    uint64_t Refused() const { return m_refused; }

private:
    const Format m_format;
    std::vector<uint8_t> m_carry;  // the part of a block the last packet ended in
    std::vector<uint8_t> m_joined;
    uint64_t m_refused = 0;
};

}  // namespace lpcm
