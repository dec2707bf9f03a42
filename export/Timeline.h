#pragma once
// The times the units of a title's streams are written at: one timeline from the title's start,
// whatever the program stream's clocks do.

#include <cstdint>
#include <optional>
#include <vector>

#include "export/PictureClock.h"
#include "export/ProgramStream.h"

namespace remux {

// Where a unit goes, in the program stream's ticks (90 kHz) from the title's start.
struct Placement {
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
};

// Fills in the times the program stream leaves out and lays the units of one title on one
// timeline:
// - A picture lasts the fields it is shown for (PictureClock). One without a decoding time is
//   decoded at its presentation time, or a frame after the picture before; its presentation
//   time is counted (PictureClock) where the stream gives none, and is never before its
//   decoding time.
// - An audio frame or sub-picture unit without a time starts where the last of its stream
//   ended, when that is known.
// - The 33-bit clock's wrap is undone for each stream on its own: its times run on past 2^33.
// - Program chains made of several video objects start their clocks again, and so do
//   recorders at each recording. A unit of the video or an audio stream more than a second
//   before the end of the last of its stream starts a new clock, whichever stream it is of:
//   the new clock is joined on behind that last unit, and one offset moves every stream onto
//   the timeline from its first unit on the new clock, so that they stay in sync. A stream
//   that has not yet stepped back keeps the clock before until its times fit the new one
//   better. Should the video's first picture on the new clock still fall before the last
//   picture on the old one, the new clock is moved on behind that picture.
// - A unit whose decoding time falls before that of the last of its stream on the timeline is
//   left out (the muxer takes none), and counted.
// - The title's start is zero; a unit shown before it is left out, while a picture decoded
//   before it keeps its decoding time.
class Timeline {
public:
    static constexpr int64_t kNoTime = INT64_MIN;

    // frameTicks: the length of a frame of the video, in ticks, until its sequence header
    // gives one (PictureClock); origin: the title's start, the
    // earliest time of any of its streams, in microseconds (as libavformat's start_time).
    Timeline(int64_t frameTicks, int64_t origin);

    // The unit's place, or none when no time is known for it, it is shown before the title's
    // start or it falls behind its stream. Units come in the order the splitter gives them out.
    std::optional<Placement> Place(const programstream::Unit& unit);

    // How many units were left out because they fell behind the last of their stream.
    uint64_t OutOfLine() const { return m_outOfLine; }

private:
    struct Stream {
        int64_t wraps = 0;            // the times of the stream so far wrapped this often
        int64_t last = kNoTime;       // its latest time, the wraps undone
        int64_t end = kNoTime;        // where its last unit ended, on its own clock
        int64_t placedDts = kNoTime;  // the decoding time it was last written at
        int64_t placedEnd = kNoTime;  // where its last unit ends on the timeline
        size_t clock = 0;             // the clock (m_offsets) it is on
        bool seen = false;
    };
    int64_t Unwrap(Stream& stream, int64_t time);
    size_t ClockOf(Stream& stream, int64_t at, bool leads);

    const int64_t m_origin;  // ticks
    PictureClock m_clock;
    // For each clock met, what moves its times onto the timeline, ticks, the origin not
    // included; a new clock is appended.
    std::vector<int64_t> m_offsets = {0};
    int64_t m_front = kNoTime;         // the latest time of the video and audio on the timeline
    int64_t m_lastVideoDts = kNoTime;  // on the video's own clock, the wraps undone
    int64_t m_latestRaw = kNoTime;     // the latest time of any stream, the wraps undone
    uint64_t m_outOfLine = 0;
    std::vector<Stream> m_streams;
};

}  // namespace remux
