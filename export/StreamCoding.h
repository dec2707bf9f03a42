#pragma once
// The elementary streams of a DVD's program stream by number, and the coding each number holds.

namespace programstream {

// Streams are numbered as libavformat's program stream reader numbers them: 0x100 plus the
// stream id for video (0x1E0-0x1EF) and MPEG audio (0x1C0-0x1DF), the substream id for those
// of private stream 1 (sub-pictures 0x20-0x3F, AC-3 0x80-0x87, DTS 0x88-0x8F, LPCM 0xA0-0xA7).
constexpr int kStreamNumbers = 0x200;
enum class Coding { None, Video, Ac3, Dts, Lpcm, MpegAudio, Subpicture };
Coding CodingOf(int stream);

}  // namespace programstream
