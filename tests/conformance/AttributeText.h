/*
 * Turns video, audio and subpicture attributes into one line of labelled text each, so that two
 * records can be compared as strings and a mismatch shows which field differs. Each kind has a
 * function that takes plain numbers and fixes the wording, and an overload that unpacks the
 * libdvdread record and passes its fields on. Both sides of a comparison must go through the same
 * wording to be equal.
 */
#pragma once
// Stream attributes as text, field by field, for comparing libdvdread's records with ours:
// libdvdread unpacks them into bit fields whose layout in memory is its own, so both sides are
// compared through their fields.

#include <dvdread/ifo_types.h>

#include <sstream>
#include <string>

namespace conformance {

// The parameters are all unsigned, so two swapped arguments still compile; callers must keep this
// order.
inline std::string VideoText(unsigned mpeg, unsigned format, unsigned aspect, unsigned df,
                             unsigned cc1, unsigned cc2, unsigned bitRate, unsigned size,
                             unsigned letterboxed, unsigned film) {
    std::ostringstream out;
    out << "mpeg " << mpeg << " format " << format << " aspect " << aspect << " df " << df << " cc "
        << cc1 << cc2 << " bit rate " << bitRate << " size " << size << " letterboxed "
        << letterboxed << " film " << film;
    return out.str();
}

inline std::string VideoText(const video_attr_t& v) {
    return VideoText(v.mpeg_version, v.video_format, v.display_aspect_ratio, v.permitted_df,
                     v.line21_cc_1, v.line21_cc_2, v.bit_rate, v.picture_size, v.letterboxed,
                     v.film_mode);
}

// Taking unsigned values also makes byte-sized fields print as numbers, where a stream would write
// a uint8_t as a character.
inline std::string AudioText(unsigned format, unsigned mce, unsigned langType, unsigned mode,
                             unsigned quant, unsigned freq, unsigned channels, unsigned lang,
                             unsigned langExt, unsigned codeExt) {
    std::ostringstream out;
    // The language code is written in hexadecimal, 25966 as 656e. The stream stays in that base
    // until told otherwise, so std::dec must follow before the extensions.
    out << "format " << format << " mc ext " << mce << " lang type " << langType << " mode " << mode
        << " quantization " << quant << " frequency " << freq << " channels " << channels
        << " lang " << std::hex << lang << std::dec << " lang ext " << langExt << " code ext "
        << codeExt;
    return out.str();
}

inline std::string AudioText(const audio_attr_t& a) {
    return AudioText(a.audio_format, a.multichannel_extension, a.lang_type, a.application_mode,
                     a.quantization, a.sample_frequency, a.channels, a.lang_code, a.lang_extension,
                     a.code_extension);
}

inline std::string SubpictureText(unsigned mode, unsigned type, unsigned lang, unsigned langExt,
                                  unsigned codeExt) {
    std::ostringstream out;
    out << "code mode " << mode << " type " << type << " lang " << std::hex << lang << std::dec
        << " lang ext " << langExt << " code ext " << codeExt;
    return out.str();
}

inline std::string SubpictureText(const subp_attr_t& s) {
    return SubpictureText(s.code_mode, s.type, s.lang_code, s.lang_extension, s.code_extension);
}

}  // namespace conformance
