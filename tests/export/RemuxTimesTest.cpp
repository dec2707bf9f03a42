// The times a title's units are written at in the Matroska file, read back with libavformat:
// titles of several recordings whose clocks start again, 33-bit wraps and damaged times.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <string>
#include <vector>

#include "export/MatroskaRemux.h"
#include "tests/export/StreamBuilder.h"
#include "tests/host/TempImage.h"

namespace {

using namespace streambuilder;

constexpr int64_t kWrap = int64_t{1} << 33;
constexpr int kPictures = 72;  // 2.88 s of PAL video, as long as 90 AC-3 frames
constexpr int kFrames = 90;

// One recording: a picture to a pack with the AC-3 frames due by then ahead of it, as a
// recorder muxes them, every time from start on its own clock. wild(n) is added to the time of
// the n-th packet (0: none).
Bytes Recording(int64_t start, const std::function<int64_t(int packet)>& wild = {}) {
    Bytes stream;
    int frame = 0;
    int packet = 0;
    const auto time = [&](int64_t t) { return t + (wild ? wild(packet++) : 0); };
    for (int i = 0; i < kPictures; ++i) {
        const int64_t t = start + i * 3600;
        Bytes pack = PackHeader(t - 18000);
        for (; frame < kFrames && frame * kAc3Ticks <= (i + 1) * 3600; ++frame)
            Append(pack,
                   Pes(0xBD, Private(kAc3, Ac3Frame(0x33), 1, 0), time(start + frame * kAc3Ticks)));
        Append(pack, Pes(0xE0, Picture(0, 1, true, 0x11), time(t)));
        Append(stream, pack);
    }
    return stream;
}

struct Written {
    std::vector<int64_t> video, audio;  // the presentation times, ms
    std::vector<std::string> warnings;
};

// Remuxes stream and reads the packets' times back.
Written Remux(const Bytes& stream) {
    dvdtitles::Title title;
    title.number = 1;
    title.chapters.resize(1);
    title.audio.resize(1);
    title.audio[0].format = dvdtitles::AudioFormat::Ac3;
    title.audio[0].vobStream = 0;
    TempFolder folder;
    const std::string path = folder.Write("title.mkv", {1});
    size_t given = 0;
    Written written;
    remux::RemuxToMatroska(
        [&](uint8_t* buffer, size_t size) {
            const size_t n = std::min(size, stream.size() - given);
            std::copy_n(stream.begin() + static_cast<ptrdiff_t>(given), n, buffer);
            given += n;
            return n;
        },
        path, "Title 01.mkv", title, "",
        [&](const std::string& text) { written.warnings.push_back(text); });

    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "the file cannot be read back";
        return written;
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const AVMediaType type = context->streams[packet->stream_index]->codecpar->codec_type;
        (type == AVMEDIA_TYPE_VIDEO ? written.video : written.audio).push_back(packet->pts);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return written;
}

// Times that step by step ms from first, count of them.
std::vector<int64_t> Steps(int64_t first, int64_t step, int count) {
    std::vector<int64_t> times;
    for (int i = 0; i < count; ++i)
        times.push_back(first + i * step);
    return times;
}

TEST(RemuxTimes, JoinsClocksThatStartAgainOnWhicheverStreamSteppedBackFirst) {
    struct Case {
        const char* name;
        std::vector<int64_t> starts;  // of each recording, on its own clock
    };
    const Case cases[] = {
        {"three recordings, each clock from the same start", {90000, 90000, 90000}},
        {"a clock that steps back by a part of the recording", {90000, 90000 + 120000}},
        {"the 33-bit clock wraps within the recording", {kWrap - 100000}},
        {"a clock that wraps, then one that starts again", {kWrap - 100000, 0}},
    };
    for (const Case& c : cases) {
        Bytes stream;
        for (const int64_t start : c.starts)
            Append(stream, Recording(start));
        Append(stream, {0, 0, 1, 0xB9});
        const int n = static_cast<int>(c.starts.size());
        const Written written = Remux(stream);
        // Each recording's video and audio go on where the recording before ended, in sync.
        EXPECT_EQ(written.video, Steps(0, 40, n * kPictures)) << c.name;
        EXPECT_EQ(written.audio, Steps(0, 32, n * kFrames)) << c.name;
        EXPECT_EQ(written.warnings, std::vector<std::string>()) << c.name;
    }
}

TEST(RemuxTimes, TimesFilmWithSoftPulldownByItsFields) {
    // Groups of ten pictures in decoding order I0 P3 B1 B2 P6 B4 B5 P9 B7 B8, shown in 3:2
    // pulldown (in display order, every other picture repeats its first field, and the field a
    // picture begins with flips after each that does); only each group's first picture has a
    // time, as at a recorder's video object unit start.
    const int order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
    Bytes stream;
    for (int group = 0; group < 6; ++group) {
        for (const int number : order) {
            const int shown = group * 10 + number;  // in display order
            const bool repeat = shown % 2 == 0;
            const bool topFirst = shown % 4 == 0 || shown % 4 == 3;
            const int64_t t = 90000 + group * 25 * 3003 / 2;
            Append(stream,
                   Pack({number == 0
                             ? Pes(0xE0, FilmPicture(0, 1, true, topFirst, repeat), t, t - 3003)
                             : Pes(0xE0, FilmPicture(number, number % 3 == 0 ? 2 : 3, false,
                                                     topFirst, repeat))},
                        t - 30000));
        }
    }
    Append(stream, {0, 0, 1, 0xB9});
    std::vector<int64_t> shown = Remux(stream).video;
    std::sort(shown.begin(), shown.end());
    ASSERT_EQ(shown.size(), 60u);
    // Three fields and two by turns (50 and 33 ms to the millisecond), never one.
    for (size_t i = 1; i < shown.size(); ++i) {
        const int64_t step = shown[i] - shown[i - 1];
        if (i % 2 == 1)
            EXPECT_TRUE(step == 50 || step == 51) << "picture " << i << ": " << step << " ms";
        else
            EXPECT_TRUE(step == 33 || step == 34) << "picture " << i << ": " << step << " ms";
    }
}

TEST(RemuxTimes, PassesOverTimesFarOutOfLineAndSaysHowMany) {
    struct Case {
        const char* name;
        std::vector<int> packets;  // the packets whose times are damaged
        int64_t by;                // how far
        std::string warning;
    };
    const std::string packets =
        "Title 01.mkv: 2 packets had timestamps out of line with the "
        "stream's clock; they were dropped, and the units timed from "
        "those around them";
    const Case cases[] = {
        {"ten hours late: a picture's time and an audio frame's", {50, 101}, 3240000000, packets},
        {"before the clock's start", {50, 101}, -100 * 90000, packets},
        {"one audio frame's",
         {100},
         3240000000,
         "Title 01.mkv: 1 packet had a timestamp out of line with the stream's clock; it was "
         "dropped, and the units timed from those around them"},
    };
    for (const Case& c : cases) {
        const Bytes stream = Recording(900000, [&](int packet) {
            return std::find(c.packets.begin(), c.packets.end(), packet) != c.packets.end() ? c.by
                                                                                            : 0;
        });
        // libavformat's demuxer notes the jump on standard error; the user hears the warning.
        testing::internal::CaptureStderr();
        const Written written = Remux(stream);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(written.video, Steps(0, 40, kPictures)) << c.name;
        EXPECT_EQ(written.audio, Steps(0, 32, kFrames)) << c.name;
        EXPECT_EQ(written.warnings, std::vector<std::string>{c.warning}) << c.name;
    }
}

}  // namespace
