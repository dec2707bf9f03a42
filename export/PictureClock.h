#pragma once
// Presentation times for the pictures of an MPEG-2 video stream, met in decoding order.

#include <array>
#include <cstddef>
#include <cstdint>

namespace remux {

// The program stream need give a time only to the first picture of each video object unit,
// and Matroska keeps one for every picture. Each picture header numbers the picture in display
// order within its group of pictures (temporal_reference), so a picture is shown after the
// pictures of its group that come before it: the group's start follows from any picture of it
// with a time, or from the previous group's start and length. This needs no reading ahead,
// unlike libavformat's genpts.
//
// A frame picture is shown for two fields, or three where its picture coding extension sets
// repeat_first_field (film at 24 frames a second coded for 60 fields, soft pulldown), so the
// clock counts fields. A picture shown after pictures not yet met (the B-pictures that follow
// it in decoding order) is counted as if they lasted what the fields' parity allows: each
// picture's top_field_first tells which field it starts with, and so whether the pictures
// between two met ones repeat an odd or even number of fields; where the stream repeats
// fields, half of them are taken to, as in 3:2 pulldown.
class PictureClock {
public:
    static constexpr int64_t kNoTime = INT64_MIN;  // AV_NOPTS_VALUE

    // frameTicks: the length of a frame, until a sequence header gives the coded frame rate
    // (libavformat may give the field rate of a stream that repeats fields).
    explicit PictureClock(int64_t frameTicks) : m_frameTicks(frameTicks) {}

    // The presentation time of the picture in data (one coded picture, with the sequence and
    // group headers before it), given its own time pts or kNoTime, in the stream's ticks;
    // kNoTime while nothing gives the group's start. Data without a picture header gets pts.
    int64_t Next(const uint8_t* data, size_t size, int64_t pts);

    // The fields the last picture is shown for: 2, or 3 for one that repeats its first field.
    int LastFields() const { return m_lastFields; }
    // How long the last picture is shown for, in ticks.
    int64_t LastDuration() const { return m_lastFields * m_frameTicks / (2 * m_frameScale); }
    // The length of a frame in ticks, as the sequence header gives it.
    int64_t FrameTicks() const { return m_frameTicks / m_frameScale; }

private:
    // The fields shown before picture number of the group, those of pictures not met yet
    // estimated.
    int64_t FieldsBefore(int number) const;

    // Ticks to a frame: m_frameTicks / m_frameScale.
    int64_t m_frameTicks;
    int64_t m_frameScale = 1;
    // The time of the group's first picture in display order is m_anchor, a time the stream
    // gave, and m_fieldsToGroup fields (at half a frame each) after it.
    int64_t m_anchor = kNoTime;
    int64_t m_fieldsToGroup = 0;
    int m_pictures = 0;  // the highest number in the group so far, plus one
    // For each number met in the group: the fields it is shown for, 0 for a number not met,
    // and whether it begins with the top field.
    std::array<uint8_t, 1024> m_fields{};
    std::array<bool, 1024> m_topFirst{};
    std::array<bool, 1024> m_parityKnown{};
    bool m_repeats = false;  // the stream repeats fields
    // Which field the group's first picture begins with, from the group before, when known.
    bool m_groupTopFirst = false;
    bool m_groupParityKnown = false;
    int m_lastFields = 2;
};

}  // namespace remux
