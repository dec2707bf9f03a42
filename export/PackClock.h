#pragma once
// The times of a program stream's packets held against the system clock of the packs they come
// in, to tell a time that is damaged from one the stream's clock moved to.

#include <cstdint>
#include <vector>

#include "export/StreamCoding.h"

namespace programstream {

// A packet is read into its stream's buffer at the time its pack's system clock reference
// (SCR) gives, and decoded a little later, never more than a second in a stream that keeps to
// the standard: however a title's clocks start again or jump over lost sectors, the SCR moves
// with the times, and a stream's time stays close to the SCR by about as much as it did in the
// packet before. A time far from that is damaged, whatever value it holds; the packet is then
// taken as one without a time, which the units' times are counted across. Should the next
// packet of the stream agree with the damaged time, the stream's lead on the clock did move,
// and its times are taken again from there.
class PackClock {
public:
    static constexpr int64_t kNoTime = INT64_MIN;

    PackClock();

    // The SCR of the pack whose packets follow, its 33 bits.
    void Pack(int64_t scr) { m_scr = scr; }
    // Whether time (33 bits) of a packet of stream in the latest pack is in line with the
    // stream's packets before it; a time that is not is counted. A stream's first time, and a
    // time before any pack's clock, is in line.
    bool InLine(int stream, int64_t time);
    // How many times were not.
    uint64_t OutOfLine() const { return m_outOfLine; }

private:
    int64_t m_scr = kNoTime;
    std::vector<int64_t> m_lead;     // per stream: how far its last time was ahead of the SCR
    std::vector<int64_t> m_suspect;  // per stream: the lead of the time last found out of line
    uint64_t m_outOfLine = 0;
};

}  // namespace programstream
