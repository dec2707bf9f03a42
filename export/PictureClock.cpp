#include "export/PictureClock.h"

#include <algorithm>

namespace remux {

namespace {

// What a picture's headers say of how it is shown.
struct Shown {
    int number = -1;  // temporal_reference; -1: no picture header
    bool groupStarts = false;
    int rate = 0;            // a sequence header's frame_rate_code, 0: none
    bool extension = false;  // a picture coding extension follows the header
    bool topFirst = false;
    int fields = 2;
};

Shown Read(const uint8_t* data, size_t size) {
    Shown shown;
    for (size_t i = 0; i + 5 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uint8_t code = data[i + 3];
        if (code == 0xB3 && i + 8 <= size) {
            shown.rate = data[i + 7] & 0x0F;
        } else if (code == 0xB8) {
            shown.groupStarts = true;
        } else if (code == 0x00 && shown.number < 0) {
            shown.number = (data[i + 4] << 2) | (data[i + 5] >> 6);
        } else if (code == 0xB5 && shown.number >= 0 && (data[i + 4] >> 4) == 8) {
            // The picture coding extension: picture_structure in the third byte after the
            // code, top_field_first and repeat_first_field in the fourth.
            if (i + 8 > size)
                break;
            const bool framePicture = (data[i + 6] & 3) == 3;
            shown.extension = framePicture;
            shown.topFirst = (data[i + 7] & 0x80) != 0;
            shown.fields = framePicture && (data[i + 7] & 0x02) != 0 ? 3 : 2;
            break;
        } else if (shown.number >= 0 && code >= 0x01 && code <= 0xAF) {
            break;  // the slices: there is no extension
        }
    }
    return shown;
}

// The ticks to a frame of frame_rate_code (as ticks over a scale), false for a reserved code.
bool FrameLength(int code, int64_t& ticks, int64_t& scale) {
    static const int kRates[][2] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                    {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    if (code < 1 || code > 8)
        return false;
    ticks = int64_t{90000} * kRates[code - 1][1];
    scale = kRates[code - 1][0];
    return true;
}

}  // namespace

int64_t PictureClock::FieldsBefore(int number) const {
    int64_t fields = 0;
    // The parity of the field the next picture begins with, where known.
    bool parityKnown = m_groupParityKnown;
    bool topFirst = m_groupTopFirst;
    int unknown = 0;  // pictures not met since the last that was
    for (int j = 0; j <= number; ++j) {
        const bool met = j < number ? m_fields[j] != 0 : true;
        if (!met) {
            ++unknown;
            continue;
        }
        if (unknown > 0) {
            // The run's repeated fields: an odd count where the parity flips across it.
            int repeats = m_repeats ? unknown / 2 : 0;
            if (parityKnown && j < static_cast<int>(m_parityKnown.size()) && m_parityKnown[j] &&
                ((repeats % 2 == 1) != (topFirst != m_topFirst[j])))
                repeats = repeats + 1 <= unknown ? repeats + 1 : repeats - 1;
            fields += 2 * unknown + repeats;
            unknown = 0;
        }
        if (j == number)
            break;
        fields += m_fields[j];
        parityKnown = m_parityKnown[j];
        topFirst = m_topFirst[j] != (m_fields[j] == 3);
    }
    return fields;
}

int64_t PictureClock::Next(const uint8_t* data, size_t size, int64_t pts) {
    const Shown shown = Read(data, size);
    if (shown.number < 0)
        return pts;
    const int number = shown.number;
    int64_t ticks = 0, scale = 0;
    if (FrameLength(shown.rate, ticks, scale) && ticks * m_frameScale != m_frameTicks * scale) {
        // Another frame length: the group's start stays where the old one puts it.
        if (m_anchor != kNoTime)
            m_anchor += m_fieldsToGroup * m_frameTicks / (2 * m_frameScale);
        m_fieldsToGroup = 0;
        m_frameTicks = ticks;
        m_frameScale = scale;
    }
    if (shown.groupStarts) {
        if (m_pictures > 0) {
            m_fieldsToGroup += FieldsBefore(m_pictures);
            const int last = m_pictures - 1;
            m_groupParityKnown = m_fields[last] != 0 && m_parityKnown[last];
            m_groupTopFirst = m_topFirst[last] != (m_fields[last] == 3);
        }
        m_pictures = 0;
        m_fields.fill(0);
        m_parityKnown.fill(false);
    } else if (m_fields[number] != 0) {
        // A number twice in one group: its header was lost with unreadable sectors, and
        // counting on would show these pictures at an earlier group's times.
        m_anchor = kNoTime;
    }
    m_fields[number] = static_cast<uint8_t>(shown.fields);
    m_topFirst[number] = shown.topFirst;
    m_parityKnown[number] = shown.extension;
    m_repeats = m_repeats || shown.fields == 3;
    m_lastFields = shown.fields;
    m_pictures = std::max(m_pictures, number + 1);
    const int64_t before = FieldsBefore(number);
    if (pts != kNoTime) {
        m_anchor = pts;
        m_fieldsToGroup = -before;
    }
    if (m_anchor == kNoTime)
        return kNoTime;
    return m_anchor + (m_fieldsToGroup + before) * m_frameTicks / (2 * m_frameScale);
}

}  // namespace remux
