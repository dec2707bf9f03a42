/*
 * Feeds on the times the splitter reports, drops the units themselves, and records the first and
 * latest time and how late the last new stream began. The observer set in the constructor updates
 * that state during feeding; Enough and Ticks only read it.
 */
#include "export/StreamSurvey.h"

#include <algorithm>
#include <utility>

namespace programstream {

StreamSurvey::StreamSurvey(std::vector<int> named)
    : m_named(std::move(named)), m_met(kStreamNumbers), m_splitter([](Unit&) {}) {
    // The observer captures this, so the object must stay at its address while it is fed.
    m_splitter.Observe([this](int stream, int64_t pts) {
        if (pts == kNoTime)
            return;
        if (m_first == kNoTime)
            m_first = pts;
        m_last = std::max(m_last, pts);
        if (!m_met[stream]) {
            m_met[stream] = true;
            m_lastStart = std::max(m_lastStart, pts - m_first);
            m_video = m_video || CodingOf(stream) == Coding::Video;
        }
    });
}

bool StreamSurvey::Enough() const {
    if (m_first == kNoTime)
        return false;
    if (m_last - m_first >= kLongestHead)
        return true;
    if (!m_video || m_named.empty())
        return false;
    for (const int stream : m_named)
        if (stream < 0 || stream >= kStreamNumbers || !m_met[stream])
            return false;
    // If the last stream began 2 s in, the times must reach 3 s.
    return m_last - m_first >= m_lastStart + kParameterTicks;
}

int64_t StreamSurvey::Ticks() const {
    return std::min(m_lastStart, kLongestHead) + kParameterTicks;
}

}  // namespace programstream
