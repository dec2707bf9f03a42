#pragma once
// A DVD's MPEG program stream split into the units a container keeps: whole coded pictures of
// the video, audio frames one by one, whole sub-picture units. It reads the packs over the
// buffers it is given, copying only the elementary streams' bytes into the units, so that a
// remux need not pass every pack through a general demuxer. The disc is untrusted: lengths
// that run past the data, bytes that are no pack, and packs lost to unreadable sectors are
// skipped over, and parsing resumes at the next pack header. Damage costs only the units it
// cuts: audio frames are framed by their own sync words, so a stream none of whose bytes were
// lost goes on across it; the video, whose pictures refer to each other and which nothing
// shows to be whole, starts again at the next group of pictures.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

// The longest unit given out: a coded picture of MPEG-2 main profile at main level (a DVD's)
// fits the video buffer of 1,835,008 bits (229,376 bytes) by definition, and its headers and
// user data are a few hundred bytes more; four times that is no picture, but damage (a payload
// zeroed by a reader that gave up on its sectors), and is dropped.
constexpr size_t kLongestPicture = 4 * 229376;

// What damage cost a split: the units dropped as cut or broken by it.
struct Losses {
    uint64_t resyncs = 0;      // times parsing lost the packs and looked for the next pack
    uint64_t gaps = 0;         // places where the reader said bytes were left out
    uint64_t pictures = 0;     // coded pictures cut, or left out until the video starts again
    uint64_t audioFrames = 0;  // audio frames cut, or given no time
    uint64_t subpictures = 0;  // sub-picture units cut
    uint64_t oversized = 0;    // units longer than kLongestPicture (counted in pictures too)
};

// The user's sentence of what damage cost ("2 resyncs in damaged data, 14 video pictures and
// 3 audio frames lost"), empty when it cost nothing.
std::string DescribeLosses(const Losses& losses);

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

    // Bytes were left out of the stream here, between the bytes fed before and those fed after
    // (sectors the reader gave up on): every unit they may cut is cut as at a resync.
    void Gap();

    // How many times parsing lost the packs and looked for the next pack header.
    uint64_t Resyncs() const { return m_losses.resyncs; }
    // What damage cost so far.
    const Losses& Damage() const { return m_losses; }
    // How many packets had a time far out of line with their pack's clock (PackClock), which
    // was taken for damaged and passed over.
    uint64_t TimesOutOfLine() const { return m_packClock.OutOfLine(); }

    struct Track;

private:
    size_t Parse(const uint8_t* data, size_t size, bool final);
    size_t ParseUnits(const uint8_t* data, size_t size, bool final);
    void Packet(const uint8_t* data, size_t size);
    void Lost();
    void Cut();

    Sink m_sink;
    BufferPool* m_pool;
    Observer m_observer;
    std::array<std::unique_ptr<Track>, kStreamNumbers> m_tracks;
    std::vector<Track*> m_wanted;  // the tracks of m_tracks, in the order they were wanted
    std::vector<uint8_t> m_carry;  // the start of a unit the last piece cut short
    bool m_searching = false;      // looking for a pack header
    uint64_t m_position = 0;       // of the bytes Parse reads next, in the stream
    Losses m_losses;
    PackClock m_packClock;
};

}  // namespace programstream
