#pragma once
// How much of a title's start a general demuxer must be given to find its streams' parameters.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/ProgramStream.h"

namespace programstream {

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

}  // namespace programstream
