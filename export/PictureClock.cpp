#include "export/PictureClock.h"

#include <algorithm>

namespace remux {

int64_t PictureClock::Next(const uint8_t* data, size_t size, int64_t pts) {
    int number = -1;
    bool groupStarts = false;
    for (size_t i = 0; i + 5 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (data[i + 3] == 0xB8) {
            groupStarts = true;
        } else if (data[i + 3] == 0x00) {
            number = (data[i + 4] << 2) | (data[i + 5] >> 6);
            break;
        }
    }
    if (number < 0)
        return pts;
    if (groupStarts) {
        if (m_groupStart != kNoTime)
            m_groupStart += m_pictures * m_frameTicks;
        m_pictures = 0;
        m_seen.reset();
    } else if (m_seen[number]) {
        // A number twice in one group: its header was lost with unreadable sectors, and
        // counting on would show these pictures at an earlier group's times.
        m_groupStart = kNoTime;
    }
    m_seen[number] = true;
    m_pictures = std::max(m_pictures, number + 1);
    if (pts != kNoTime)
        m_groupStart = pts - number * m_frameTicks;
    return m_groupStart == kNoTime ? kNoTime : m_groupStart + number * m_frameTicks;
}

}  // namespace remux
