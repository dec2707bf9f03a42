#pragma once
// The attribute records of a title set's video, audio and sub-picture streams, as they stand in
// its information file (and, for the title part, mirrored in the Video Manager's attribute
// table). Bits narrower than a byte are reached through the accessors; the bit positions are
// those libdvdread reads, so that what we show matches what DVD software shows.

#include <cstdint>

#include "DVDVideoStructures/include/BigEndian.h"

namespace DVDVideo {

struct V_ATR {
    BigEndian16 word;

    // 0 MPEG-1, 1 MPEG-2.
    auto CodingMode() const { return BigEndianBitField<const BigEndian16, 14, 2>(word); }
    // 0 525/60 (NTSC), 1 625/50 (PAL).
    auto TVSystem() const { return BigEndianBitField<const BigEndian16, 12, 2>(word); }
    // 0 4:3, 3 16:9.
    auto AspectRatio() const { return BigEndianBitField<const BigEndian16, 10, 2>(word); }
    // Bit 1 pan-scan, bit 0 letterbox not permitted.
    auto DisplayMode() const { return BigEndianBitField<const BigEndian16, 8, 2>(word); }
    auto Line21Field1() const { return BigEndianBitField<const BigEndian16, 7, 1>(word); }
    auto Line21Field2() const { return BigEndianBitField<const BigEndian16, 6, 1>(word); }
    auto BitRate() const { return BigEndianBitField<const BigEndian16, 4, 1>(word); }
    // 0 full width, 1 704, 2 352, 3 352 at half height.
    auto PictureSize() const { return BigEndianBitField<const BigEndian16, 2, 2>(word); }
    auto Letterboxed() const { return BigEndianBitField<const BigEndian16, 1, 1>(word); }
    auto FilmMode() const { return BigEndianBitField<const BigEndian16, 0, 1>(word); }
};
static_assert(sizeof(V_ATR) == 2, "V_ATR is 2 bytes on disc");

struct AST_ATR {
    BigEndian16 word;         // 0: coding and sampling, see the accessors
    BigEndian16 LANG_CODE;    // 2: ISO 639 code, two letters, when LanguageType() is 1
    uint8_t LANG_EXTENSION;   // 4
    uint8_t CODE_EXTENSION;   // 5
    uint8_t reserved;         // 6
    uint8_t APPLICATION_INF;  // 7: karaoke or surround information

    // 0 AC-3, 2 MPEG-1, 3 MPEG-2 extended, 4 LPCM, 5 SDDS, 6 DTS.
    auto CodingMode() const { return BigEndianBitField<const BigEndian16, 13, 3>(word); }
    auto MultichannelExtension() const { return BigEndianBitField<const BigEndian16, 12, 1>(word); }
    // 1: LANG_CODE holds a language.
    auto LanguageType() const { return BigEndianBitField<const BigEndian16, 10, 2>(word); }
    auto ApplicationMode() const { return BigEndianBitField<const BigEndian16, 8, 2>(word); }
    auto Quantization() const { return BigEndianBitField<const BigEndian16, 6, 2>(word); }
    // 0 48 kHz, 1 96 kHz.
    auto SampleFrequency() const { return BigEndianBitField<const BigEndian16, 4, 2>(word); }
    // The number of channels less one.
    auto Channels() const { return BigEndianBitField<const BigEndian16, 0, 3>(word); }
};
static_assert(sizeof(AST_ATR) == 8, "AST_ATR is 8 bytes on disc");

struct SPST_ATR {
    BigEndian16 word;        // 0: coding mode and language type; byte 1 reserved
    BigEndian16 LANG_CODE;   // 2: ISO 639 code, two letters, when LanguageType() is 1
    uint8_t LANG_EXTENSION;  // 4
    uint8_t CODE_EXTENSION;  // 5

    // 0 run-length.
    auto CodingMode() const { return BigEndianBitField<const BigEndian16, 13, 3>(word); }
    auto LanguageType() const { return BigEndianBitField<const BigEndian16, 8, 2>(word); }
};
static_assert(sizeof(SPST_ATR) == 6, "SPST_ATR is 6 bytes on disc");

// The multichannel extension of one audio stream; moved unchanged.
struct MU_AST_ATR {
    uint8_t bytes[24];
};
static_assert(sizeof(MU_AST_ATR) == 24, "MU_AST_ATR is 24 bytes on disc");

}  // namespace DVDVideo
