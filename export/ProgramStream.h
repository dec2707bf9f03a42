#pragma once
// A DVD's MPEG program stream split into the units a container keeps: whole coded pictures of
// the video, audio frames one by one, whole sub-picture units. It reads the packs over the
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

#include "export/BufferPool.h"
#include "export/PackClock.h"
#include "export/StreamCoding.h"

namespace programstream {

constexpr int64_t kNoTime = INT64_MIN;
constexpr int kTicksPerSecond = 90000;  // the program stream's clock

// One unit of one stream. Times are the stream's own (90 kHz), kNoTime where it gives none.
struct Unit {
    int stream = 0;
    // The unit's bytes: a coded picture with the sequence, group and user data headers that
    // lead up to it; one audio frame (LPCM: one packet's samples after its header, as the
    // packet holds them); a sub-picture unit. The receiver may move from it.
    std::vector<uint8_t> data;
    int64_t pts = kNoTime;  // video: the picture's own, when its packet gives one
    int64_t dts = kNoTime;  // video only
    int64_t duration = 0;   // audio: the frame's length; 0 where it is not known
    bool key = false;       // video: an intra-coded picture
};

class Splitter {
public:
    using Sink = std::function<void(Unit&)>;

    // sink hears every unit of the streams that Want names, in the order they complete. The
    // units' buffers come from pool when one is given (it must outlive the splitter).
    explicit Splitter(Sink sink, BufferPool* pool = nullptr);
    ~Splitter();
    Splitter(const Splitter&) = delete;
    Splitter& operator=(const Splitter&) = delete;

    // Split this stream (its number as in StreamCoding.h); the others are skipped.
    void Want(int stream);

    // observer hears of every packet of an elementary stream, wanted or not, with its stream
    // number and its time (kNoTime where it gives none): what streams a title has, and from
    // when, without splitting any.
    using Observer = std::function<void(int stream, int64_t pts)>;
    void Observe(Observer observer) { m_observer = std::move(observer); }

    // The next bytes of the program stream, in any pieces.
    void Feed(const uint8_t* data, size_t size);
    // The stream's end: what is pending is parsed, and units still open are given out when
    // they are whole (a picture is, up to where the stream ends).
    void Finish();

    // How many times parsing lost the packs and looked for the next pack header.
    uint64_t Resyncs() const { return m_resyncs; }
    // How many packets had a time far out of line with their pack's clock (PackClock), which
    // was taken for damaged and passed over.
    uint64_t TimesOutOfLine() const { return m_packClock.OutOfLine(); }

    struct Track;

private:
    size_t Parse(const uint8_t* data, size_t size, bool final);
    void Packet(const uint8_t* data, size_t size);
    void Lost();

    Sink m_sink;
    BufferPool* m_pool;
    Observer m_observer;
    std::array<std::unique_ptr<Track>, kStreamNumbers> m_tracks;
    std::vector<uint8_t> m_carry;  // the start of a unit the last piece cut short
    bool m_searching = false;      // looking for a pack header
    uint64_t m_resyncs = 0;
    PackClock m_packClock;
};

}  // namespace programstream
