// The times the remux writes a title's units at: times the stream leaves out filled in, clocks
// that start again joined on on any stream, wraps undone, units that fall behind left out,
// and the title's start as zero.
#include "export/Timeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/export/StreamBuilder.h"

namespace {

using remux::Placement;
using remux::Timeline;
using streambuilder::Bytes;

constexpr int64_t kNone = programstream::kNoTime;
constexpr int64_t kFrame = 3600;  // PAL, 90 kHz
constexpr int kVideo = streambuilder::kVideo;
constexpr int kAc3 = streambuilder::kAc3;
constexpr int kSubpicture = streambuilder::kSubpicture;
constexpr int64_t kWrap = int64_t{1} << 33;  // the program stream's clock starts again at 0

struct Step {
    int stream;
    int64_t pts, dts, duration;
    // Video: the temporal reference of the coded picture the unit holds, and whether a group
    // header comes before it; -1: no picture header, and the clock passes the unit's time on.
    int picture;
    bool opensGroup;
    // The placement wanted, or pts kNone for a unit left out.
    int64_t wantedPts, wantedDts, wantedDuration;
};
constexpr Step Video(int64_t pts, int64_t dts, int64_t wantedPts, int64_t wantedDts) {
    return {kVideo, pts, dts, 0, -1, false, wantedPts, wantedDts, kFrame};
}
constexpr Step Picture(int number, bool opensGroup, int64_t pts, int64_t dts, int64_t wantedPts,
                       int64_t wantedDts) {
    return {kVideo, pts, dts, 0, number, opensGroup, wantedPts, wantedDts, kFrame};
}
constexpr Step Other(int stream, int64_t pts, int64_t duration, int64_t wantedPts) {
    return {stream, pts, kNone, duration, -1, false, wantedPts, wantedPts, duration};
}
constexpr Step LeftOut(int stream, int64_t pts, int64_t dts = kNone) {
    return {stream, pts, dts, 0, -1, false, kNone, kNone, 0};
}

struct Case {
    const char* name;
    int64_t origin;  // microseconds
    std::vector<Step> steps;
    uint64_t outOfLine = 0;  // units left out for falling behind their stream
};

TEST(Timeline, PlacesUnitsAsTheRemuxWritesThem) {
    const Case cases[] = {
        {"the first picture without a time is left out; a picture decoded before zero keeps "
         "its decoding time; one without times is decoded a frame after the one before, one "
         "with a presentation time alone at that time",
         1000000,
         {
             LeftOut(kVideo, kNone),
             Video(90000, 86400, 0, -3600),
             Video(kNone, kNone, 0, 0),
             Video(93600, kNone, 3600, 3600),
         }},
        {"a picture's presentation time is counted in its group, never before it is decoded",
         0,
         {
             Picture(2, true, 97200, 86400, 97200, 86400),
             Picture(0, false, kNone, kNone, 90000, 90000),
             Picture(1, false, kNone, kNone, 93600, 93600),
             Picture(5, false, kNone, kNone, 108000, 97200),
             Picture(3, false, kNone, kNone, 100800, 100800),
             // A decoding time after a hole: the count says 104400, which comes too early.
             Picture(4, false, kNone, 120000, 120000, 120000),
             // A number met twice in a group: the count is lost, and it is shown when decoded.
             Picture(4, false, kNone, kNone, 123600, 123600),
         }},
        {"an audio frame or sub-picture unit without a time follows on from the end of the last "
         "of its stream, where that is known",
         0,
         {
             LeftOut(kAc3, kNone),
             Other(kAc3, 9000, 2880, 9000),
             Other(kAc3, kNone, 2880, 11880),
             // A frame of no known length moves nothing on.
             Other(kAc3, kNone, 0, 14760),
             Other(kAc3, kNone, 2880, 14760),
             // Each stream on its own.
             LeftOut(kAc3 + 1, kNone),
             Other(kSubpicture, 20000, 0, 20000),
             LeftOut(kSubpicture, kNone),
         }},
        {"a unit shown before the title's start is left out",
         1000000,
         {
             LeftOut(kSubpicture, 80000),
             Other(kSubpicture, 95000, 0, 5000),
             LeftOut(kAc3, 89999),
             Other(kAc3, 90000, 2880, 0),
         }},
        {"a step back of the video by more than a second is joined on behind the last picture, "
         "and the other streams move with it",
         0,
         {
             Video(900000, 900000, 900000, 900000),
             Other(kAc3, 903600, 2880, 903600),
             Video(9000, 9000, 903600, 903600),
             Other(kAc3, 12600, 2880, 907200),
             Video(12600, 12600, 907200, 907200),
         }},
        {"a step back by less than a second is no new clock: what falls behind the last "
         "decoding time of its stream is left out, as the muxer takes none of it",
         0,
         {
             Video(90000, 90000, 90000, 90000),
             LeftOut(kVideo, 54000, 54000),
             LeftOut(kVideo, 57600, 57600),
             Video(93600, 93600, 93600, 93600),
             Other(kAc3, 90000, 2880, 90000),
             LeftOut(kAc3, 80000),
             Other(kAc3, 92880, 2880, 92880),
         },
         3},
        {"audio that steps back first starts the new clock behind its own last frame, and the "
         "video moves on with it",
         0,
         {
             Video(896400, 896400, 896400, 896400),
             Other(kAc3, 897120, 2880, 897120),
             Other(kAc3 + 1, 895000, 2880, 895000),
             Other(kAc3, 45000, 2880, 900000),
             // A second audio stream still on the old clock stays there until it steps back.
             Other(kAc3 + 1, 897880, 2880, 897880),
             Video(45000, 45000, 900000, 900000),
             Other(kAc3, 47880, 2880, 902880),
             Other(kAc3 + 1, 45500, 2880, 900500),
             // A stream met first on the new clock.
             Other(kAc3 + 2, 46000, 2880, 901000),
             // A sub-picture takes the clock its time fits best.
             Other(kSubpicture, 50000, 0, 905000),
             Video(48600, 48600, 903600, 903600),
         }},
        {"should the video's first picture on a clock the audio started come before its last "
         "picture, the clock moves on behind that picture",
         0,
         {
             Video(896400, 896400, 896400, 896400),
             Other(kAc3, 897120, 2880, 897120),
             Other(kAc3, 45000, 2880, 900000),
             Video(40000, 40000, 900000, 900000),
             Other(kAc3, 47880, 2880, 907880),
             // Three recordings: the third clock is joined on behind the second.
             Video(130000, 130000, 990000, 990000),
             Video(9000, 9000, 993600, 993600),
             Other(kAc3, 9000, 2880, 993600),
         }},
        {"the 33-bit clock's wrap is undone on each stream, whichever wraps first",
         95442717689,  // kWrap - 90000 ticks, rounded to microseconds
         {
             Video(kWrap - 90000, kWrap - 90000, 0, 0),
             Other(kAc3, kWrap - 5400, 2880, 84600),
             Video(kWrap - 3600, kWrap - 3600, 86400, 86400),
             Other(kAc3, 1800, 2880, 91800),
             Video(0, 0, 90000, 90000),
             Other(kAc3, 4680, 2880, 94680),
             // A stream that begins after the wrap.
             Other(kSubpicture, 9000, 0, 99000),
             Video(3600, 3600, 93600, 93600),
         }},
        {"a clock that starts again after a wrap is joined on like any other",
         95443677689,  // kWrap - 3600 ticks
         {
             Video(kWrap - 3600, kWrap - 3600, 0, 0),
             Video(0, 0, 3600, 3600),
             Video(180000, 180000, 183600, 183600),
             Video(900, 900, 187200, 187200),
         }},
    };
    for (const Case& c : cases) {
        Timeline timeline(kFrame, c.origin);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            programstream::Unit unit;
            unit.stream = s.stream;
            unit.pts = s.pts;
            unit.dts = s.dts;
            unit.duration = s.duration;
            if (s.picture >= 0)
                unit.data = streambuilder::Picture(s.picture, 2, s.opensGroup, 0x11);
            const std::optional<Placement> place = timeline.Place(unit);
            if (s.wantedPts == kNone) {
                EXPECT_FALSE(place.has_value()) << c.name << ", unit " << i;
                continue;
            }
            ASSERT_TRUE(place.has_value()) << c.name << ", unit " << i;
            EXPECT_EQ(place->pts, s.wantedPts) << c.name << ", unit " << i;
            EXPECT_EQ(place->dts, s.wantedDts) << c.name << ", unit " << i;
            EXPECT_EQ(place->duration, s.wantedDuration) << c.name << ", unit " << i;
        }
        EXPECT_EQ(timeline.OutOfLine(), c.outOfLine) << c.name;
    }
}

}  // namespace
