#include "export/Timeline.h"

#include <algorithm>

namespace remux {

namespace {

// Microseconds as ticks, to the nearest, halves away from zero.
int64_t TicksOfMicroseconds(int64_t microseconds) {
    const int64_t magnitude = microseconds < 0 ? -microseconds : microseconds;
    const int64_t ticks = (magnitude * 9 + 50) / 100;
    return microseconds < 0 ? -ticks : ticks;
}
constexpr int64_t kWrap = int64_t{1} << 33;  // the program stream's clock starts again at 0
constexpr int64_t kStepBack = programstream::kTicksPerSecond;

int64_t Distance(int64_t a, int64_t b) {
    return a > b ? a - b : b - a;
}

// Whether the stream leads the timeline: its units come in time order, and a step back of
// theirs is a new clock (sub-pictures are sparse and may come early).
bool Leads(programstream::Coding coding) {
    return coding != programstream::Coding::Subpicture && coding != programstream::Coding::None;
}

}  // namespace

// A start before a wrap may come as a negative time; the units give their 33 bits.
Timeline::Timeline(int64_t frameTicks, int64_t origin)
    : m_origin(TicksOfMicroseconds(origin) & (kWrap - 1)),
      m_clock(frameTicks),
      m_latestRaw(m_origin),
      m_streams(programstream::kStreamNumbers) {}

// The time on the stream's clock with its wraps undone: of the times the 33 bits may stand
// for, the nearest to the stream's latest (to the title's, for its first).
int64_t Timeline::Unwrap(Stream& stream, int64_t time) {
    if (time == programstream::kNoTime)
        return kNoTime;
    const int64_t near = stream.last != kNoTime ? stream.last : m_latestRaw;
    if (near == kNoTime)
        return time;
    const int64_t gap = near - time + kWrap / 2;
    const int64_t wraps = gap >= 0 ? gap / kWrap : -((-gap + kWrap - 1) / kWrap);
    return time + wraps * kWrap;
}

// The clock the stream's unit at its own time at belongs to (an index into m_offsets), a new
// one where the unit steps back.
size_t Timeline::ClockOf(Stream& stream, int64_t at, bool leads) {
    const size_t latest = m_offsets.size() - 1;
    bool movedOn = false;
    if (!stream.seen) {
        // A stream's first unit may still be of the clock before the latest.
        stream.seen = true;
        stream.clock = latest > 0 ? latest - 1 : 0;
    }
    if (stream.clock < latest && m_front != kNoTime &&
        Distance(at + m_offsets[latest], m_front) <
            Distance(at + m_offsets[stream.clock], m_front)) {
        stream.clock = latest;
        movedOn = true;
    }
    if (stream.clock != latest || !leads || stream.placedEnd == kNoTime)
        return stream.clock;
    if (at + m_offsets[latest] < stream.placedEnd - kStepBack) {
        m_offsets.push_back(stream.placedEnd - at);
        stream.clock = latest + 1;
    } else if (movedOn && stream.placedDts != kNoTime &&
               at + m_offsets[latest] <= stream.placedDts) {
        // The first picture on a clock another stream started: it is decoded after the last.
        m_offsets[latest] = stream.placedEnd - at;
    }
    return stream.clock;
}

std::optional<Placement> Timeline::Place(const programstream::Unit& unit) {
    const programstream::Coding coding = programstream::CodingOf(unit.stream);
    const bool isVideo = coding == programstream::Coding::Video;
    Stream& stream = m_streams[unit.stream];
    int64_t pts = Unwrap(stream, unit.pts);
    int64_t dts = isVideo ? Unwrap(stream, unit.dts) : kNoTime;
    int64_t duration = unit.duration;
    if (isVideo) {
        // The clock first: it learns the frame's length from the sequence header.
        const int64_t given = pts;
        pts = m_clock.Next(unit.data.data(), unit.data.size(), given);
        duration = m_clock.LastDuration();
        if (dts == kNoTime)
            dts = given != kNoTime            ? given
                  : m_lastVideoDts != kNoTime ? m_lastVideoDts + m_clock.FrameTicks()
                                              : kNoTime;
        // Not shown before it is decoded: a time counted across a hole the stream does not
        // reveal is wrong, and the muxer would refuse it. The picture is kept, shown when it
        // is decoded, as a picture that is not reordered would be.
        if (pts == kNoTime || (dts != kNoTime && pts < dts))
            pts = dts;
        if (dts != kNoTime)
            m_lastVideoDts = dts;
    } else {
        if (pts == kNoTime)
            pts = stream.end;
        dts = pts;
        if (pts != kNoTime && duration > 0)
            stream.end = pts + duration;
    }
    if (pts == kNoTime)
        return std::nullopt;
    stream.last = m_latestRaw = dts;
    const bool leads = Leads(coding);
    const int64_t offset = m_offsets[ClockOf(stream, dts, leads)];
    const int64_t placedDts = dts + offset;
    if (stream.placedDts != kNoTime && placedDts < stream.placedDts) {
        ++m_outOfLine;
        return std::nullopt;
    }
    stream.placedDts = placedDts;
    stream.placedEnd = std::max(stream.placedEnd, placedDts + duration);
    if (leads)
        m_front = std::max(m_front, placedDts);
    pts += offset - m_origin;
    dts += offset - m_origin;
    // The zero is the earliest presentation time, so only decoding times come before it (a
    // picture decoded ahead of the one shown first); Matroska keeps presentation times.
    if (pts < 0)
        return std::nullopt;
    return Placement{pts, dts, duration};
}

}  // namespace remux
