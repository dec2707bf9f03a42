#include "export/Lpcm.h"

#include <algorithm>

namespace lpcm {

bool ParseHeader(const uint8_t* header, Format& format) {
    // header[0]: emphasis, mute, frame number; header[1]: quantisation, rate, channels;
    // header[2]: dynamic range control.
    const int bits = 16 + 4 * ((header[1] >> 6) & 3);
    const int rate = (header[1] >> 4) & 3;
    if (bits > 24 || rate > 1)
        return false;
    format.bits = bits;
    format.rate = rate == 0 ? 48000 : 96000;
    format.channels = (header[1] & 7) + 1;
    return true;
}

namespace {

// Samples of 20 and 24 bits come in groups: the upper 16 bits of each sample of the group, then
// their lower bits. libavcodec's decoder reads groups of two samples from mono streams and of
// four (in the order of the channels, across sample frames) from the others.
size_t GroupSamples(const Format& format) {
    return format.channels == 1 ? 2 : 4;
}

}  // namespace

size_t BlockBytes(const Format& format) {
    const size_t channels = static_cast<size_t>(format.channels);
    if (format.bits == 16)
        return 2 * channels;
    // Whole groups of whole sample frames, in the blocks libavcodec's decoder takes, so that a
    // unit holds the samples it makes of the same packet.
    const size_t frames = channels == 2 ? 2 : channels == 4 || channels == 8 ? 1 : 4;
    return frames * channels * static_cast<size_t>(format.bits) / 8;
}

size_t SampleBytes(const Format& format) {
    return format.bits == 16 ? 2 : 3;
}

void ToLittleEndian(const Format& format, const uint8_t* samples, size_t blocks, uint8_t* out) {
    if (format.bits == 16) {
        const size_t n = blocks * static_cast<size_t>(format.channels);
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = samples[2 * i + 1];
            out[2 * i + 1] = samples[2 * i];
        }
        return;
    }
    const size_t n = GroupSamples(format);
    const size_t groupBytes = n * static_cast<size_t>(format.bits) / 8;
    const size_t groups = blocks * BlockBytes(format) / groupBytes;
    for (size_t g = 0; g < groups; ++g, samples += groupBytes) {
        const uint8_t* low = samples + 2 * n;
        for (size_t i = 0; i < n; ++i, out += 3) {
            out[2] = samples[2 * i];
            out[1] = samples[2 * i + 1];
            if (format.bits == 24)
                out[0] = low[i];
            else
                out[0] = static_cast<uint8_t>(i % 2 == 0 ? low[i / 2] & 0xF0 : low[i / 2] << 4);
        }
    }
}

bool Repack::Convert(programstream::Unit& unit) {
    Format format;
    if (unit.data.size() < 3 || !ParseHeader(unit.data.data(), format) || format != m_format) {
        ++m_refused;
        m_carry.clear();  // what follows does not continue it
        return false;
    }
    const size_t block = BlockBytes(format);
    const size_t carried = m_carry.size();
    m_joined.assign(m_carry.begin(), m_carry.end());
    m_joined.insert(m_joined.end(), unit.data.begin() + 3, unit.data.end());
    const size_t blocks = m_joined.size() / block;
    m_carry.assign(m_joined.begin() + static_cast<ptrdiff_t>(blocks * block), m_joined.end());
    if (blocks == 0)
        return false;
    const int64_t samples =
        static_cast<int64_t>(blocks * block * 8 / static_cast<size_t>(format.bits)) /
        format.channels;
    unit.data.resize(static_cast<size_t>(samples * format.channels) * SampleBytes(format));
    ToLittleEndian(format, m_joined.data(), blocks, unit.data.data());
    const int64_t perSecond = static_cast<int64_t>(format.bits) * format.channels * format.rate;
    if (unit.pts != programstream::kNoTime)
        unit.pts -= static_cast<int64_t>(carried) * 8 * programstream::kTicksPerSecond / perSecond;
    unit.duration = samples * programstream::kTicksPerSecond / format.rate;
    return true;
}

}  // namespace lpcm
