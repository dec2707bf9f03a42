#pragma once
// Presentation times for the pictures of an MPEG-2 video stream, met in decoding order.

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace remux {

// The program stream need give a time only to the first picture of each video object unit,
// and Matroska keeps one for every picture. Each picture header numbers the picture in display
// order within its group of pictures (temporal_reference), so a picture is shown that many
// frames after the group's first: the group's start follows from any picture of it with a
// time, or from the previous group's start and length. This needs no reading ahead, unlike
// libavformat's genpts. Pictures shown for more than a frame (repeated fields) are not
// counted as such: their times are right only where the stream gives them.
class PictureClock {
public:
    static constexpr int64_t kNoTime = INT64_MIN;  // AV_NOPTS_VALUE

    explicit PictureClock(int64_t frameTicks) : m_frameTicks(frameTicks) {}

    // The presentation time of the picture in data (one coded picture, with the sequence and
    // group headers before it), given its own time pts or kNoTime, in the stream's ticks;
    // kNoTime while nothing gives the group's start. Data without a picture header gets pts.
    int64_t Next(const uint8_t* data, size_t size, int64_t pts);

private:
    int64_t m_frameTicks;
    int64_t m_groupStart = kNoTime;  // time of the group's first picture in display order
    int m_pictures = 0;              // the highest number in the group so far, plus one
    std::bitset<1024> m_seen;        // the numbers met in the group
};

}  // namespace remux
