// Presentation times of MPEG-2 pictures from their temporal references, as the Matroska export
// counts them where the program stream gives a time only to the first picture of a group.
#include <gtest/gtest.h>

#include <vector>

#include "export/PictureClock.h"

namespace {

using remux::PictureClock;
constexpr int64_t kNone = PictureClock::kNoTime;
constexpr int64_t kFrame = 3600;  // PAL, 90 kHz

constexpr int kNoExtension = -1;
constexpr int kRepeat = 1;    // repeat_first_field
constexpr int kTopFirst = 2;  // top_field_first

// One coded picture: a group header first when it opens a group, then the picture header with
// its temporal reference (10 bits), a picture coding extension of a frame picture with the
// flags where given, and some slice bytes.
// An NTSC sequence header (720x480, 29.97 frames a second) comes first where asked for.
std::vector<uint8_t> Picture(int number, bool opensGroup, int flags = kNoExtension,
                             bool sequence = false) {
    std::vector<uint8_t> data;
    if (sequence)
        data = {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF, 0xE0, 0x18};
    if (opensGroup)
        data.insert(data.end(), {0, 0, 1, 0xB8, 0x08, 0x00, 0x08, 0x00});
    const uint8_t header[] = {0,
                              0,
                              1,
                              0x00,
                              static_cast<uint8_t>(number >> 2),
                              static_cast<uint8_t>((number & 3) << 6 | 0x08),
                              0xFF,
                              0xF8};
    data.insert(data.end(), std::begin(header), std::end(header));
    if (flags != kNoExtension)
        data.insert(data.end(), {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3,
                                 static_cast<uint8_t>((flags & kTopFirst ? 0x80 : 0) |
                                                      (flags & kRepeat ? 0x02 : 0)),
                                 0x00});
    data.insert(data.end(), {0, 0, 1, 0x01, 0x12, 0x34});
    return data;
}

struct Coded {
    int number;      // temporal reference
    bool opens;      // a group header before it
    int64_t given;   // the time the stream gives, or kNone
    int64_t wanted;  // the time the clock should count
    int flags = kNoExtension;
};

// frame: the length of a frame the clock is made with; sequence: whether each group has an
// NTSC sequence header.
void Expect(const std::vector<Coded>& pictures, int64_t frame = kFrame, bool sequence = false) {
    PictureClock clock(frame);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Coded& p = pictures[i];
        const std::vector<uint8_t> data = Picture(p.number, p.opens, p.flags, sequence && p.opens);
        EXPECT_EQ(clock.Next(data.data(), data.size(), p.given), p.wanted) << "picture " << i;
        EXPECT_EQ(clock.LastFields(), p.flags != kNoExtension && (p.flags & kRepeat) ? 3 : 2)
            << "picture " << i;
    }
}

TEST(PictureClock, CountsReorderedPicturesFromTheGroupsFirstTime) {
    // Decoding order I2 B0 B1 P5 B3 B4 of an open group, then the next group; only each
    // group's first picture carries a time, as at a recorder's video object unit start.
    const int64_t t = 90000;
    Expect({
        {2, true, t + 2 * kFrame, t + 2 * kFrame},
        {0, false, kNone, t},
        {1, false, kNone, t + kFrame},
        {5, false, kNone, t + 5 * kFrame},
        {3, false, kNone, t + 3 * kFrame},
        {4, false, kNone, t + 4 * kFrame},
        // The next group follows the six pictures of this one without a time of its own.
        {2, true, kNone, t + 8 * kFrame},
        {0, false, kNone, t + 6 * kFrame},
        {1, false, kNone, t + 7 * kFrame},
        {3, false, kNone, t + 9 * kFrame},
    });
}

TEST(PictureClock, TimesTheStreamGivesWin) {
    // A time on a picture within a group moves the group's start (a jump in the clock).
    Expect({
        {0, true, 1000, 1000},
        {2, false, kNone, 1000 + 2 * kFrame},
        {1, false, kNone, 1000 + kFrame},
        {5, false, 50000 + 5 * kFrame, 50000 + 5 * kFrame},
        {3, false, kNone, 50000 + 3 * kFrame},
    });
}

TEST(PictureClock, KnowsNoTimeBeforeOneIsGivenOrAfterALostGroupHeader) {
    Expect({
        // Pictures before the first time: nothing to count from.
        {1, false, kNone, kNone},
        {0, false, kNone, kNone},
        {0, true, 7200, 7200},
        {1, false, kNone, 7200 + kFrame},
        // A number met twice without a group header between: the header was lost, and the
        // count is no longer known until a time is given again.
        {1, false, kNone, kNone},
        {2, false, kNone, kNone},
        {0, true, 72000, 72000},
        {1, false, kNone, 72000 + kFrame},
    });
}

// Film coded for NTSC with soft 3:2 pulldown: in display order the pictures repeat their first
// field every other picture, and the field they begin with flips after each that does.
constexpr int64_t kNtsc = 3003;
constexpr int64_t kFilm = 900000;
// The time a number of fields after the first picture.
constexpr int64_t Fields(int64_t n) {
    return kFilm + n * kNtsc / 2;
}
constexpr int k3 = kTopFirst | kRepeat, k2 = 0, k3b = kRepeat, k2t = kTopFirst;

TEST(PictureClock, CountsTheFieldsOfPicturesThatRepeatOne) {
    Expect(
        {
            // A closed group in decoding order I0 P3 B1 B2 P6 B4 B5 P9 B7 B8, fields 3 2 3 2
            // ... in display order, a time on its first picture only: each picture is shown
            // after the fields of those before it, B-pictures not met yet counted from the
            // field the next one begins with.
            {0, true, kFilm, Fields(0), k3},
            {3, false, kNone, Fields(8), k2t},
            {1, false, kNone, Fields(3), k2},
            {2, false, kNone, Fields(5), k3b},
            {6, false, kNone, Fields(15), k3b},
            {4, false, kNone, Fields(10), k3},
            {5, false, kNone, Fields(13), k2},
            {9, false, kNone, Fields(23), k2},
            {7, false, kNone, Fields(18), k2t},
            {8, false, kNone, Fields(20), k3},
            // An open group I2 B0 B1 without a time of its own: the group before ends with a
            // picture of two fields that began with the bottom field.
            {2, true, kNone, Fields(30), k3},
            {0, false, kNone, Fields(25), k3b},
            {1, false, kNone, Fields(28), k2t},
            {5, false, kNone, Fields(38), k2t},
            {3, false, kNone, Fields(33), k2},
            {4, false, kNone, Fields(35), k3b},
        },
        // libavformat may give such a stream's field rate for its frame rate: the sequence
        // header's is the one counted with.
        1501, true);
    // Interlaced video that repeats no field keeps a frame to a picture.
    Expect(
        {
            {2, true, 90000 + 2 * kNtsc, 90000 + 2 * kNtsc, kTopFirst},
            {0, false, kNone, 90000, kTopFirst},
            {1, false, kNone, 90000 + kNtsc, kTopFirst},
            {5, false, kNone, 90000 + 5 * kNtsc, kTopFirst},
        },
        kNtsc);
}

TEST(PictureClock, PassesTheTimeOfDataWithoutAPicture) {
    PictureClock clock(kFrame);
    const std::vector<uint8_t> sequenceEnd = {0, 0, 1, 0xB7, 0, 0};
    EXPECT_EQ(clock.Next(sequenceEnd.data(), sequenceEnd.size(), 1234), 1234);
    EXPECT_EQ(clock.Next(sequenceEnd.data(), sequenceEnd.size(), kNone), kNone);
    EXPECT_EQ(clock.Next(nullptr, 0, kNone), kNone);
}

}  // namespace
