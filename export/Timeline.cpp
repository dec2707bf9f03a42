#include "export/Timeline.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>

namespace remux {

namespace {

constexpr AVRational kClock = {1, programstream::kTicksPerSecond};

}  // namespace

Timeline::Timeline(int64_t frameTicks, int64_t origin)
    : m_frameTicks(frameTicks),
      m_origin(origin),
      m_clock(frameTicks),
      m_ends(programstream::kStreamNumbers, AV_NOPTS_VALUE) {}

std::optional<Placement> Timeline::Place(const programstream::Unit& unit) {
    const bool isVideo = programstream::CodingOf(unit.stream) == programstream::Coding::Video;
    int64_t pts = unit.pts == programstream::kNoTime ? AV_NOPTS_VALUE : unit.pts;
    int64_t dts = unit.dts == programstream::kNoTime ? AV_NOPTS_VALUE : unit.dts;
    int64_t duration = unit.duration;
    if (isVideo) {
        duration = m_frameTicks;
        if (dts == AV_NOPTS_VALUE)
            dts = pts != AV_NOPTS_VALUE              ? pts
                  : m_lastVideoDts != AV_NOPTS_VALUE ? m_lastVideoDts + m_frameTicks
                                                     : AV_NOPTS_VALUE;
        pts = m_clock.Next(unit.data.data(), unit.data.size(), pts);
        // Not shown before it is decoded: a time counted across a hole the stream does not
        // reveal is wrong, and the muxer would refuse it. The picture is kept, shown when it
        // is decoded, as a picture that is not reordered would be.
        if (pts == AV_NOPTS_VALUE || (dts != AV_NOPTS_VALUE && pts < dts))
            pts = dts;
        if (dts != AV_NOPTS_VALUE)
            m_lastVideoDts = dts;
    } else {
        if (pts == AV_NOPTS_VALUE)
            pts = m_ends[unit.stream];
        dts = pts;
        if (pts != AV_NOPTS_VALUE && duration > 0)
            m_ends[unit.stream] = pts + duration;
    }
    if (pts == AV_NOPTS_VALUE)
        return std::nullopt;
    const int64_t at = av_rescale_q(dts, kClock, AV_TIME_BASE_Q);
    if (isVideo) {
        if (m_lastVideoEnd != AV_NOPTS_VALUE && at + m_offset < m_lastVideoEnd - AV_TIME_BASE)
            m_offset = m_lastVideoEnd - at;
        const int64_t length = av_rescale_q(duration, kClock, AV_TIME_BASE_Q);
        m_lastVideoEnd =
            std::max(m_lastVideoEnd == AV_NOPTS_VALUE ? 0 : m_lastVideoEnd, at + m_offset + length);
    }
    const int64_t shift = av_rescale_q(m_offset - m_origin, AV_TIME_BASE_Q, kClock);
    pts += shift;
    dts += shift;
    // The zero is the earliest presentation time, so only decoding times come before it (a
    // picture decoded ahead of the one shown first); Matroska keeps presentation times.
    if (pts < 0)
        return std::nullopt;
    return Placement{pts, dts, duration};
}

}  // namespace remux
