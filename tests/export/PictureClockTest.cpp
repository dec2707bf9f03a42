// Presentation times of MPEG-2 pictures from their temporal references, as the Matroska export
// counts them where the program stream gives a time only to the first picture of a group.
#include <gtest/gtest.h>

#include <vector>

#include "export/PictureClock.h"

namespace {

using remux::PictureClock;
constexpr int64_t kNone = PictureClock::kNoTime;
constexpr int64_t kFrame = 3600;  // PAL, 90 kHz

// One coded picture: a group header first when it opens a group, then the picture header with
// its temporal reference (10 bits) and some slice bytes.
std::vector<uint8_t> Picture(int number, bool opensGroup) {
    std::vector<uint8_t> data;
    if (opensGroup)
        data = {0, 0, 1, 0xB8, 0x08, 0x00, 0x08, 0x00};
    const uint8_t header[] = {0,
                              0,
                              1,
                              0x00,
                              static_cast<uint8_t>(number >> 2),
                              static_cast<uint8_t>((number & 3) << 6 | 0x08),
                              0xFF,
                              0xF8};
    data.insert(data.end(), std::begin(header), std::end(header));
    data.insert(data.end(), {0, 0, 1, 0x01, 0x12, 0x34});
    return data;
}

struct Coded {
    int number;      // temporal reference
    bool opens;      // a group header before it
    int64_t given;   // the time the stream gives, or kNone
    int64_t wanted;  // the time the clock should count
};

void Expect(const std::vector<Coded>& pictures) {
    PictureClock clock(kFrame);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Coded& p = pictures[i];
        const std::vector<uint8_t> data = Picture(p.number, p.opens);
        EXPECT_EQ(clock.Next(data.data(), data.size(), p.given), p.wanted) << "picture " << i;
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

TEST(PictureClock, PassesTheTimeOfDataWithoutAPicture) {
    PictureClock clock(kFrame);
    const std::vector<uint8_t> sequenceEnd = {0, 0, 1, 0xB7, 0, 0};
    EXPECT_EQ(clock.Next(sequenceEnd.data(), sequenceEnd.size(), 1234), 1234);
    EXPECT_EQ(clock.Next(sequenceEnd.data(), sequenceEnd.size(), kNone), kNone);
    EXPECT_EQ(clock.Next(nullptr, 0, kNone), kNone);
}

}  // namespace
