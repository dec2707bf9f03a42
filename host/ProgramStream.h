#pragma once
// A DVD's MPEG program stream split into the units a container keeps: whole coded pictures of
// the video, blocks of whole audio frames, whole sub-picture units. It reads the packs over the
// buffers it is given, copying only the elementary streams' bytes into the units, so that a
// remux need not pass every pack through a general demuxer. The disc is untrusted: lengths
// that run past the data, bytes that are no pack, and packs lost to unreadable sectors are
// skipped over, and parsing resumes at the next pack header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace programstream {

constexpr int64_t kNoTime = INT64_MIN;
constexpr int kTicksPerSecond = 90000;  // the program stream's clock

// Streams are numbered as libavformat's program stream reader numbers them: 0x100 plus the
// stream id for video (0x1E0-0x1EF) and MPEG audio (0x1C0-0x1DF), the substream id for those
// of private stream 1 (sub-pictures 0x20-0x3F, AC-3 0x80-0x87, DTS 0x88-0x8F, LPCM 0xA0-0xA7).
constexpr int kStreamNumbers = 0x200;
enum class Coding { None, Video, Ac3, Dts, Lpcm, MpegAudio, Subpicture };
Coding CodingOf(int stream);

// One unit of one stream. Times are the stream's own (90 kHz), kNoTime where it gives none.
struct Unit {
    int stream = 0;
    // The unit's bytes: a coded picture with the sequence, group and user data headers that
    // lead up to it; one or more whole audio frames (LPCM: one packet's samples after its
    // header, as the packet holds them); a sub-picture unit. The receiver may move from it.
    std::vector<uint8_t> data;
    int64_t pts = kNoTime;  // video: the picture's own, when its packet gives one
    int64_t dts = kNoTime;  // video only
    int64_t duration = 0;   // audio: the frames' length; 0 where it is not known
    bool key = false;       // video: an intra-coded picture
};

class Splitter {
public:
    using Sink = std::function<void(Unit&)>;

    // sink hears every unit of the streams that Want names, in the order they complete.
    explicit Splitter(Sink sink);
    ~Splitter();
    Splitter(const Splitter&) = delete;
    Splitter& operator=(const Splitter&) = delete;

    // Split this stream (a number as above); the others are skipped.
    void Want(int stream);

    // The next bytes of the program stream, in any pieces.
    void Feed(const uint8_t* data, size_t size);
    // The stream's end: what is pending is parsed, and units still open are given out when
    // they are whole (a picture is, up to where the stream ends).
    void Finish();

    // How many times parsing lost the packs and looked for the next pack header.
    uint64_t Resyncs() const { return m_resyncs; }

    struct Track;

private:
    size_t Parse(const uint8_t* data, size_t size, bool final);
    void Packet(const uint8_t* data, size_t size);
    void Lost();

    Sink m_sink;
    std::array<std::unique_ptr<Track>, kStreamNumbers> m_tracks;
    std::vector<uint8_t> m_carry;  // the start of a unit the last piece cut short
    bool m_searching = false;      // looking for a pack header
    uint64_t m_resyncs = 0;
};

// The length in bytes and in samples of the audio frame at data, and its sampling rate, or
// false when no frame header of the coding starts there or size is too short to hold one.
struct AudioFrame {
    size_t bytes = 0;
    int samples = 0;
    int rate = 0;
};
bool ParseAudioFrame(Coding coding, const uint8_t* data, size_t size, AudioFrame& frame);

}  // namespace programstream
