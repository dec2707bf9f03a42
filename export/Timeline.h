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
// - A picture lasts a frame. One without a decoding time is decoded at its presentation time,
//   or a frame after the picture before; its presentation time is counted (PictureClock) where
//   the stream gives none, and is never before its decoding time.
// - An audio frame or sub-picture unit without a time starts where the last of its stream
//   ended, when that is known.
// - Program chains made of several video objects may start their clocks again: a decoding time
//   of the video more than a second before the end of the picture before is a new clock, joined
//   on behind that picture (a 33-bit clock that wraps is one such step). The other streams move
//   with the video from its first picture after the step.
// - The title's start is zero; a unit shown before it is left out, while a picture decoded
//   before it keeps its decoding time.
class Timeline {
public:
    static constexpr int64_t kNoTime = INT64_MIN;  // AV_NOPTS_VALUE

    // frameTicks: the length of a frame of the video, in ticks; origin: the title's start, the
    // earliest time of any of its streams, in AV_TIME_BASE units (libavformat's start_time).
    Timeline(int64_t frameTicks, int64_t origin);

    // The unit's place, or none when no time is known for it or it is shown before the title's
    // start. Units come in the order the splitter gives them out.
    std::optional<Placement> Place(const programstream::Unit& unit);

private:
    const int64_t m_frameTicks;
    const int64_t m_origin;
    PictureClock m_clock;
    int64_t m_offset = 0;              // the joins so far, AV_TIME_BASE units
    int64_t m_lastVideoEnd = kNoTime;  // AV_TIME_BASE units, the joins in, the origin not
    int64_t m_lastVideoDts = kNoTime;  // ticks, the offset not included
    std::vector<int64_t> m_ends;       // per stream, where its last unit ended, ticks
};

}  // namespace remux
