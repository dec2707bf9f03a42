#include "export/PackClock.h"

#include <cstddef>

namespace programstream {

namespace {

constexpr int64_t kWrap = int64_t{1} << 33;
constexpr int64_t kSecond = 90000;

// How far a time may lead the SCR by more or less than the stream's time before did. Five
// seconds leave room for muxers that fill the buffers loosely; sub-pictures may be sent well
// ahead of the time they are shown, and as far ahead for one as for the next.
int64_t Slack(int stream) {
    return CodingOf(stream) == Coding::Subpicture ? 60 * kSecond : 5 * kSecond;
}

int64_t Distance(int64_t a, int64_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

PackClock::PackClock() : m_lead(kStreamNumbers, kNoTime), m_suspect(kStreamNumbers, kNoTime) {}

bool PackClock::InLine(int stream, int64_t time) {
    if (m_scr == kNoTime || stream < 0 || stream >= kStreamNumbers)
        return true;
    // The lead as the 33 bits hold it, in [-2^32, 2^32): a wrap of either clock changes nothing.
    int64_t lead = (time - m_scr) & (kWrap - 1);
    if (lead >= kWrap / 2)
        lead -= kWrap;
    const int64_t slack = Slack(stream);
    int64_t& before = m_lead[static_cast<size_t>(stream)];
    int64_t& suspect = m_suspect[static_cast<size_t>(stream)];
    if (before == kNoTime || Distance(lead, before) <= slack ||
        (suspect != kNoTime && Distance(lead, suspect) <= slack)) {
        before = lead;
        suspect = kNoTime;
        return true;
    }
    suspect = lead;
    ++m_outOfLine;
    return false;
}

}  // namespace programstream
