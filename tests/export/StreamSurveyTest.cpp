// How much of a title's start the survey gives a general demuxer to find its streams.
#include "export/StreamSurvey.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/export/StreamBuilder.h"

namespace {

using namespace streambuilder;

// How much of a title's start a demuxer is given: a pack every half second from 0 to 20 s, with
// video from the start and two audio streams from given times, fed pack by pack.
TEST(StreamSurvey, EndsTheHeadOnceTheNamedStreamsHaveBegun) {
    constexpr int64_t kSecond = programstream::kTicksPerSecond;
    constexpr int64_t kNever = -1;
    struct Case {
        const char* name;
        std::vector<int> named;
        bool video;
        int64_t ac3From, mpegFrom;  // seconds, or kNever
        int64_t enoughAt;           // the time of the pack that makes it enough, seconds
        int64_t ticks;              // how far the demuxer looks, seconds
    };
    const Case cases[] = {
        {"every named stream at once", {kAc3, kMpegAudio}, true, 0, 0, 1, 1},
        {"a named stream 8 s in", {kAc3, kMpegAudio}, true, 0, 8, 9, 9},
        {"an unnamed stream that begins as early is seen", {kAc3}, true, 0, 1, 2, 2},
        {"an unnamed stream that begins later is not waited for", {kAc3}, true, 0, 8, 1, 1},
        {"a named stream that never begins", {kAc3, kSubpicture}, true, 0, kNever, 15, 1},
        {"names not known", {}, true, 3, kNever, 15, 4},
        {"no video", {kAc3}, false, 0, kNever, 15, 1},
    };
    for (const Case& c : cases) {
        programstream::StreamSurvey survey(c.named);
        int64_t enoughAt = kNever;
        for (int64_t half = 0; half <= 40 && enoughAt == kNever; ++half) {
            const int64_t t = half * kSecond / 2;
            Bytes pack = PackHeader();
            if (c.video)
                Append(pack, Pes(0xE0, Picture(0, 1, true, 0x11), 90000 + t));
            if (c.ac3From != kNever && t >= c.ac3From * kSecond)
                Append(pack, Pes(0xBD, Private(kAc3, Ac3Frame(0x33), 1, 0), 90000 + t));
            if (c.mpegFrom != kNever && t >= c.mpegFrom * kSecond)
                Append(pack, Pes(0xC0, Mp2Frame(0x44), 90000 + t));
            // The next pack's header, which shows where the last packet ends: the splitter
            // takes a packet once it sees what follows. (Two pack headers in a row are
            // nothing out of the way.)
            Append(pack, PackHeader());
            survey.Feed(pack.data(), pack.size());
            if (survey.Enough())
                enoughAt = t;
        }
        EXPECT_EQ(enoughAt, c.enoughAt * kSecond) << c.name;
        EXPECT_EQ(survey.Ticks(), c.ticks * kSecond) << c.name;
    }
}

}  // namespace
