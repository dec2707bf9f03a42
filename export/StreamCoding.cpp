/*
 * Maps a stream number to its coding by fixed ranges that do not overlap, so the order of the
 * tests does not matter.
 */
#include "export/StreamCoding.h"

namespace programstream {

Coding CodingOf(int stream) {
    if (stream >= 0x1E0 && stream <= 0x1EF)
        return Coding::Video;
    if (stream >= 0x1C0 && stream <= 0x1DF)
        return Coding::MpegAudio;
    if (stream >= 0x20 && stream <= 0x3F)
        return Coding::Subpicture;
    if (stream >= 0x80 && stream <= 0x87)
        return Coding::Ac3;
    if (stream >= 0x88 && stream <= 0x8F)
        return Coding::Dts;
    if (stream >= 0xA0 && stream <= 0xA7)
        return Coding::Lpcm;
    // Numbers between or beyond the ranges, negative ones included.
    return Coding::None;
}

}  // namespace programstream
