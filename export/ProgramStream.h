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
#include <mutex>
#include <vector>

namespace programstream {

constexpr int64_t kNoTime = INT64_MIN;
constexpr size_t kNone = SIZE_MAX;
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
    // lead up to it; one audio frame (LPCM: one packet's samples after its header, as the
    // packet holds them); a sub-picture unit. The receiver may move from it.
    std::vector<uint8_t> data;
    int64_t pts = kNoTime;  // video: the picture's own, when its packet gives one
    int64_t dts = kNoTime;  // video only
    int64_t duration = 0;   // audio: the frame's length; 0 where it is not known
    bool key = false;       // video: an intra-coded picture
};

// Byte buffers given back once their units are written, for the next units to fill: a remux
// holds a few hundred units at a time, and fresh memory for each costs more than their bytes.
// Buffers are kept by their size's power of two, so that a picture's finds one of a picture's
// size and an audio frame's one of its own. The splitter may take on one thread while the
// muxer gives back on another.
class BufferPool {
public:
    static constexpr size_t kClasses = 8 * sizeof(size_t);

    // An empty buffer with room for at least capacity bytes.
    std::vector<uint8_t> Take(size_t capacity);
    // Keeps the buffer for a later Take; one without room is dropped. Never throws: the
    // muxer gives back from C code.
    void Give(std::vector<uint8_t>&& buffer) noexcept;

private:
    std::mutex m_mutex;
    std::array<std::vector<std::vector<uint8_t>>, kClasses> m_free;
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

    // Split this stream (a number as above); the others are skipped.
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
};

// Which streams the start of a program stream holds, and from when: enough of a title's start
// for a general demuxer to find the parameters of its streams, and no more, as such a demuxer
// parses every picture and frame it is given. Fed the stream from its start, it has seen
// enough once the video and every stream the title names have begun and run a while, or once
// the stream has run for the longest head. Streams the title does not name are seen when they
// begin as early.
class StreamSurvey {
public:
    static constexpr int64_t kLongestHead = 15 * kTicksPerSecond;
    // How long a stream is read from its start for its parameters.
    static constexpr int64_t kParameterTicks = kTicksPerSecond;

    // named: the stream numbers the title names; empty when that is not known, and only the
    // longest head will do.
    explicit StreamSurvey(std::vector<int> named);

    void Feed(const uint8_t* data, size_t size) { m_splitter.Feed(data, size); }
    bool Enough() const;
    // How long into the stream a demuxer must look: behind the last stream to begin, by
    // kParameterTicks.
    int64_t Ticks() const;

private:
    std::vector<int> m_named;
    std::vector<bool> m_met;
    bool m_video = false;
    int64_t m_first = kNoTime;  // the first time
    int64_t m_last = kNoTime;   // the latest time so far
    int64_t m_lastStart = 0;    // after m_first, where the last stream began
    Splitter m_splitter;
};

// The first start code prefix (00 00 01) at or after from whose fourth byte lies before end,
// or kNone. With skipSlices, prefixes of slices (codes 01 to AF) are passed over. It uses the
// fastest of the searches below that the processor has.
size_t FindStartCode(const uint8_t* data, size_t from, size_t end, bool skipSlices = false);

// The searches themselves, for the tests to check each that the processor has.
enum class Search { Scalar, Sse2, Avx2 };
bool SearchAvailable(Search search);
size_t FindStartCodeBy(Search search, const uint8_t* data, size_t from, size_t end,
                       bool skipSlices);

// The length in bytes and in samples of the audio frame at data, and its sampling rate, or
// false when no frame header of the coding starts there or size is too short to hold one.
struct AudioFrame {
    size_t bytes = 0;
    int samples = 0;
    int rate = 0;
};
bool ParseAudioFrame(Coding coding, const uint8_t* data, size_t size, AudioFrame& frame);

}  // namespace programstream
