#pragma once
// Small program streams built by hand for the tests of the splitter and its units: packs, PES
// packets with their times, private stream 1 audio, coded pictures and audio frames.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "export/ProgramStream.h"

namespace streambuilder {

using programstream::kNoTime;
using Bytes = std::vector<uint8_t>;

constexpr int kVideo = 0x1E0;
constexpr int kMpegAudio = 0x1C0;
constexpr int kAc3 = 0x80;
constexpr int kSubpicture = 0x20;
constexpr int kLpcm = 0xA0;

inline void Append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// An MPEG-2 pack header whose system clock reference is scr (33 bits; one before 0 has
// wrapped).
inline Bytes PackHeader(int64_t scr = 0) {
    const uint64_t t = static_cast<uint64_t>(scr) & ((uint64_t{1} << 33) - 1);
    return {0,
            0,
            1,
            0xBA,
            static_cast<uint8_t>(0x44 | ((t >> 27) & 0x38) | ((t >> 28) & 3)),
            static_cast<uint8_t>(t >> 20),
            static_cast<uint8_t>(((t >> 12) & 0xF8) | 4 | ((t >> 13) & 3)),
            static_cast<uint8_t>(t >> 5),
            static_cast<uint8_t>(((t << 3) & 0xF8) | 4),
            1,
            0,
            0x03,
            0xFF,
            0xF8};
}

// A time as the stream's 33 bits hold it: one before 0 is one that has wrapped.
inline void PutTime(Bytes& to, int prefix, int64_t time) {
    const uint64_t t = static_cast<uint64_t>(time) & ((uint64_t{1} << 33) - 1);
    to.push_back(static_cast<uint8_t>(prefix << 4 | ((t >> 29) & 0x0E) | 1));
    to.push_back(static_cast<uint8_t>(t >> 22));
    to.push_back(static_cast<uint8_t>(((t >> 14) & 0xFE) | 1));
    to.push_back(static_cast<uint8_t>(t >> 7));
    to.push_back(static_cast<uint8_t>((t << 1) | 1));
}

// A PES packet (MPEG-2 header) of stream id with the payload and its times.
inline Bytes Pes(uint8_t id, const Bytes& payload, int64_t pts = kNoTime, int64_t dts = kNoTime) {
    Bytes header;
    if (pts != kNoTime && dts != kNoTime) {
        PutTime(header, 3, pts);
        PutTime(header, 1, dts);
    } else if (pts != kNoTime) {
        PutTime(header, 2, pts);
    }
    const size_t length = 3 + header.size() + payload.size();
    Bytes pes = {0,
                 0,
                 1,
                 id,
                 static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length),
                 0x81,
                 static_cast<uint8_t>(pts == kNoTime   ? 0
                                      : dts == kNoTime ? 0x80
                                                       : 0xC0),
                 static_cast<uint8_t>(header.size())};
    Append(pes, header);
    Append(pes, payload);
    return pes;
}

// A pack: its header and the packets.
inline Bytes Pack(std::initializer_list<Bytes> packets, int64_t scr = 0) {
    Bytes pack = PackHeader(scr);
    for (const Bytes& p : packets)
        Append(pack, p);
    return pack;
}

// Private stream 1 audio: substream, frames starting in the packet, pointer to the first.
inline Bytes Private(uint8_t substream, const Bytes& data, int frames, int first) {
    Bytes payload = {substream, static_cast<uint8_t>(frames),
                     static_cast<uint8_t>((first + 1) >> 8), static_cast<uint8_t>(first + 1)};
    if (frames == 0)
        payload[2] = payload[3] = 0;
    Append(payload, data);
    return payload;
}

// The three bytes before the samples of an LPCM packet: no emphasis, frame 1, the quantisation
// (16, 20 or 24 bits), the rate (48 or 96 kHz), the channels, no dynamic range control.
inline Bytes LpcmHeader(int bits, int rate, int channels) {
    return {
        0x01,
        static_cast<uint8_t>((bits - 16) / 4 << 6 | (rate == 96000 ? 1 : 0) << 4 | (channels - 1)),
        0x80};
}

// A coded picture: optionally a sequence and group header, the picture header (temporal
// reference, type: 1 I, 2 P, 3 B) and two slices of filler bytes marked with tag.
inline Bytes Picture(int number, int type, bool opensGroup, uint8_t tag) {
    Bytes p;
    if (opensGroup) {
        Append(p, {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x23, 0xFF, 0xFF, 0xE0, 0x18});
        Append(p, {0, 0, 1, 0xB8, 0x08, 0x00, 0x08, 0x00});
    }
    Append(p, {0, 0, 1, 0x00, static_cast<uint8_t>(number >> 2),
               static_cast<uint8_t>((number & 3) << 6 | type << 3), 0xFF, 0xF8});
    for (uint8_t slice = 1; slice <= 2; ++slice) {
        Append(p, {0, 0, 1, slice});
        p.insert(p.end(), 40, tag);
    }
    return p;
}

// A coded picture of film in NTSC video (29.97 frames a second, soft pulldown): optionally
// a sequence and group header, the picture header, a picture coding extension of a frame
// picture that begins with the top or bottom field and may repeat its first, two slices.
inline Bytes FilmPicture(int number, int type, bool opensGroup, bool topFirst, bool repeat) {
    Bytes p;
    if (opensGroup) {
        Append(p, {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF, 0xE0, 0x18});
        Append(p, {0, 0, 1, 0xB8, 0x08, 0x00, 0x08, 0x00});
    }
    Append(p, {0, 0, 1, 0x00, static_cast<uint8_t>(number >> 2),
               static_cast<uint8_t>((number & 3) << 6 | type << 3), 0xFF, 0xF8});
    Append(p, {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3,
               static_cast<uint8_t>((topFirst ? 0x80 : 0) | (repeat ? 0x02 : 0)), 0x80});
    for (uint8_t slice = 1; slice <= 2; ++slice) {
        Append(p, {0, 0, 1, slice});
        p.insert(p.end(), 40, 0x11);
    }
    return p;
}

// An AC-3 frame of 32 kbit/s at 48 kHz: 128 bytes, 1536 samples (2880 ticks).
inline Bytes Ac3Frame(uint8_t tag) {
    Bytes f(128, tag);
    f[0] = 0x0B;
    f[1] = 0x77;
    f[4] = 0x00;    // 48 kHz, frmsizecod 0
    f[5] = 8 << 3;  // bsid 8
    return f;
}
constexpr int64_t kAc3Ticks = 2880;

// An MPEG-1 layer II frame of 32 kbit/s at 48 kHz: 96 bytes, 1152 samples (2160 ticks).
inline Bytes Mp2Frame(uint8_t tag) {
    Bytes f(96, tag);
    f[0] = 0xFF;
    f[1] = 0xFD;
    f[2] = 0x14;  // 32 kbit/s, 48 kHz, no padding
    f[3] = 0x04;
    return f;
}

// A sub-picture unit: its size, the offset of the first display control sequence, four bytes
// of pixel data, then the sequences of commands, each after its delay and the offset of the
// next (the last its own).
inline Bytes SubpictureUnit(const std::vector<Bytes>& sequences,
                            const std::vector<uint16_t>& delays) {
    Bytes unit = {0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
    const size_t first = unit.size();
    std::vector<size_t> starts;
    size_t at = first;
    for (const Bytes& commands : sequences) {
        starts.push_back(at);
        at += 4 + commands.size();
    }
    for (size_t i = 0; i < sequences.size(); ++i) {
        const size_t next = i + 1 < sequences.size() ? starts[i + 1] : starts[i];
        Append(unit, {static_cast<uint8_t>(delays[i] >> 8), static_cast<uint8_t>(delays[i]),
                      static_cast<uint8_t>(next >> 8), static_cast<uint8_t>(next)});
        Append(unit, sequences[i]);
    }
    unit[0] = static_cast<uint8_t>(unit.size() >> 8);
    unit[1] = static_cast<uint8_t>(unit.size());
    unit[2] = static_cast<uint8_t>(first >> 8);
    unit[3] = static_cast<uint8_t>(first);
    return unit;
}

inline Bytes Slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<ptrdiff_t>(from),
                 b.begin() + static_cast<ptrdiff_t>(std::min(to, b.size())));
}

}  // namespace streambuilder
