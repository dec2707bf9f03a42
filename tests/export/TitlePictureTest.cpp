// A title's picture from its program stream: MPEG-2 video encoded here with libavcodec, the
// time to take it at, black frames passed over within a bound, the display aspect, and streams
// that hold no picture.
#include "export/TitlePicture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/PictureError.h"
#include "tests/export/EncodedVideo.h"

namespace {

using encodedvideo::Video;
using pictures::Picture;
using streambuilder::Bytes;

// The grey that a frame of this luma becomes in RGB, with its texture.
double GreyOf(int luma) {
    // The 3.5 is added for the texture, then the 16 to 235 range is stretched to 0 to 255: luma
    // 60, 120 and 200 give about 55, 125 and 218.
    return (luma + 3.5 - 16) * 255.0 / 219;
}

// Averages all three colour channels together, which works as one number because the test frames
// are grey.
double MeanOf(const Picture& picture) {
    double sum = 0;
    for (const uint8_t v : picture.rgb)
        sum += v;
    // -1 stands for a picture without pixels; no grey that the tests expect lies near it.
    return picture.rgb.empty() ? -1 : sum / static_cast<double>(picture.rgb.size());
}

// The duration is what the title claims and need not match the stream's length. A caller that
// gives no aspect declares 4:3, which is why such titles yield 240 by 180.
dvdtitles::Title PalTitle(uint64_t durationMs,
                          dvdtitles::AspectRatio aspect = dvdtitles::AspectRatio::FourByThree) {
    dvdtitles::Title title;
    title.number = 1;
    title.durationMs = durationMs;
    title.video.coding = dvdtitles::VideoCoding::Mpeg2;
    title.video.standard = dvdtitles::VideoStandard::Pal;
    title.video.aspect = aspect;
    return title;
}

// The stream given in reads of at most 16 KiB, as a reader may give less than asked for;
// counts what was given.
struct Reader {
    // Held by reference, so the stream must outlive the reader; the tests keep it in a named local
    // for that reason.
    const Bytes& stream;
    size_t given = 0;
    pictures::StreamReader Function() {
        // The function captures this reader's address: it must stay in place while the function is
        // in use, and the count can be read from it afterwards.
        return [this](uint8_t* buffer, size_t size) {
            // Never more than what is left, so the subtraction cannot wrap; once all is given, n
            // is 0 and stays 0, which tells the caller that the stream has ended.
            const size_t n = std::min({size, stream.size() - given, size_t{16} << 10});
            // An empty stream may have a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (n > 0)
                std::memcpy(buffer, stream.data() + given, n);
            given += n;
            return n;
        };
    }
};

// Three stretches of two seconds each, of luma 60, 120 and 200.
Video ThreeStretches() {
    Video video;
    video.frames = 150;
    // At 25 frames a second the luma changes at frames 50 and 100, so the mean of a picture tells
    // which stretch it came from.
    video.luma = [](int n) { return n < 50 ? 60 : n < 100 ? 120 : 200; };
    return video;
}

TEST(TitlePicture, IsTakenAtTheFirstGroupFromTheTimePastBlackFrames) {
    struct Case {
        const char* name;
        Video video;
        // Goes into the title only. The default case claims 20 s for a 6 s stream: a tenth is 2 s,
        // and the next group starts at 2.4 s with frame 60, of luma 120.
        uint64_t durationMs;
        int64_t atMs;
        int luma;  // of the frame expected
    } cases[] = {
        {"from the start", ThreeStretches(), 6000, 0, 60},
        // Groups of 12 pictures start every 480 ms: the first at or after 2.5 s is at 2.88 s.
        {"at a time", ThreeStretches(), 6000, 2500, 120},
        {"at a time in the last stretch", ThreeStretches(), 6000, 4000, 200},
        {"past the title's end: its last group", ThreeStretches(), 6000, 60000, 200},
        // A tenth of a 20 s title, 2 s in: past the first stretch.
        {"by default", ThreeStretches(), 20000, pictures::kDefaultAt, 120},
        {"black frames passed over",
         [] {
             Video v;
             v.frames = 100;
             // The first bright frame, 60, also starts a group, as 60 is five times 12.
             v.luma = [](int n) { return n < 60 ? 16 : 150; };
             return v;
         }(),
         4000, 0, 150},
        {"a frame just above black is taken",
         [] {
             Video v;
             v.luma = [](int) { return 16 + 30; };
             return v;
         }(),
         2000, 0, 46},
        {"the clock restarting halfway: pictures are counted",
         [] {
             Video v = ThreeStretches();
             // Frame 75 falls back by 270000 ticks, 3 s, to where frame 0 would have been. Neither
             // half then reaches 4 s by its own times, so only counting leads to the last stretch:
             // frame 100 is at 4 s, and the next group starts at frame 108.
             v.time = [](int n, int64_t pts) { return n < 75 ? pts + 9000 : pts - 75 * 3600; };
             return v;
         }(),
         6000, 4000, 200},
        {"the clock jumping an hour ahead halfway: pictures are counted",
         [] {
             Video v = ThreeStretches();
             // The jump at frame 75 falls inside the wanted group, frames 72 to 83, and must not
             // upset the choice of it.
             v.time = [](int n, int64_t pts) { return n < 75 ? pts : pts + int64_t{3600} * 90000; };
             return v;
         }(),
         6000, 2500, 120},
        {"no times at all: pictures are counted",
         [] {
             Video v = ThreeStretches();
             v.time = [](int, int64_t) { return programstream::kNoTime; };
             return v;
         }(),
         6000, 4000, 200},
    };
    for (const Case& c : cases) {
        const Bytes stream = encodedvideo::ProgramStream(c.video);
        Reader reader{stream};
        const Picture picture =
            pictures::PictureOfTitle(reader.Function(), PalTitle(c.durationMs), c.atMs);
        EXPECT_EQ(picture.width, 240u) << c.name;
        EXPECT_EQ(picture.height, 180u) << c.name;
        // The tolerance of 6 leaves room for coding loss and is still far smaller than the gap
        // between the greys of any two stretches.
        EXPECT_NEAR(MeanOf(picture), GreyOf(c.luma), 6) << c.name;
    }
}

TEST(TitlePicture, ReadsNoFurtherThanItNeeds) {
    Video video = ThreeStretches();
    const Bytes stream = encodedvideo::ProgramStream(video);
    Reader reader{stream};
    pictures::PictureOfTitle(reader.Function(), PalTitle(6000), 0);
    // The first group already has a frame that is not black, so reading on into the second half
    // would mean the search did not stop when it had its picture.
    EXPECT_LT(reader.given, stream.size() / 2);
}

TEST(TitlePicture, AllBlackWithinTheBoundGivesTheBrightestFrame) {
    // Black for 12 s, past the search's 10 s, then bright: the search gives up on finding a
    // frame that is not black before the bright ones, and takes what it saw.
    Video video;
    video.frames = 13 * 25;
    // Frame 100, at 4 s, is slightly brighter than the black around it; the bright frames start at
    // frame 300.
    video.luma = [](int n) { return n < 12 * 25 ? (n == 100 ? 20 : 16) : 200; };
    const Bytes stream = encodedvideo::ProgramStream(video);
    Reader reader{stream};
    const Picture picture = pictures::PictureOfTitle(reader.Function(), PalTitle(13000), 0);
    // The limit is a grey of about 32: above luma 16 and 20, which give about 4 and 9, and far
    // below the 214 or more of the bright end.
    EXPECT_LT(MeanOf(picture), GreyOf(40));
    EXPECT_LT(reader.given, stream.size());
}

TEST(TitlePicture, HasTheDisplayAspectOfTheTitleSetElseOfTheStream) {
    using dvdtitles::AspectRatio;
    // 720 * 64 / 45 is 1024 and 720 * 16 / 15 is 768, against a height of 576. Where an aspect is
    // declared, the stream is given the other one, so the size shows which of the two was used.
    const AVRational wide = {64, 45}, narrow = {16, 15};  // 720 by 576 at 16:9 and 4:3
    struct Case {
        const char* name;
        AspectRatio declared;
        AVRational stream;
        unsigned width;
        unsigned height;
    } cases[] = {
        {"4:3 declared", AspectRatio::FourByThree, wide, 240, 180},
        {"16:9 declared", AspectRatio::SixteenByNine, narrow, 320, 180},
        {"none declared, the stream's 16:9", AspectRatio::Unknown, wide, 320, 180},
        {"none declared, the stream's 4:3", AspectRatio::Unknown, narrow, 240, 180},
    };
    for (const Case& c : cases) {
        Video video;
        video.width = 720;
        video.height = 576;
        video.sampleAspect = c.stream;
        video.frames = 13;
        const Bytes stream = encodedvideo::ProgramStream(video);
        Reader reader{stream};
        const Picture picture =
            pictures::PictureOfTitle(reader.Function(), PalTitle(500, c.declared), 0);
        EXPECT_EQ(picture.width, c.width) << c.name;
        EXPECT_EQ(picture.height, c.height) << c.name;
        // Three bytes a pixel with no padding between rows: 240 by 180 makes 129600.
        EXPECT_EQ(picture.rgb.size(), size_t{c.width} * c.height * 3) << c.name;
    }
}

TEST(TitlePicture, ThumbnailSizesAndTheDefaultTime) {
    // Sizes fit within 320 by 180. Up to 16:9 the height is full and the width follows, 180 * 4 /
    // 3 = 240; a wider 2.35 takes the full width, and 320 / 2.35 gives 136.
    const struct {
        double aspect;
        unsigned width;
        unsigned height;
    } sizes[] = {
        {4.0 / 3, 240, 180}, {16.0 / 9, 320, 180}, {2.35, 320, 136},
        {1.0, 180, 180},     {0, 240, 180},  // unknown: 4:3
    };
    for (const auto& s : sizes) {
        const pictures::Size size = pictures::ThumbnailSize(s.aspect);
        EXPECT_EQ(size.width, s.width) << s.aspect;
        EXPECT_EQ(size.height, s.height) << s.aspect;
    }
    // A tenth of the duration, at most 5 s: 49990 gives 4999, 50000 just reaches the limit, and
    // two hours stay at 5000.
    const struct {
        uint64_t durationMs;
        uint64_t atMs;
    } times[] = {{0, 0}, {6000, 600}, {49990, 4999}, {50000, 5000}, {7200000, 5000}};
    for (const auto& t : times)
        EXPECT_EQ(pictures::DefaultAtMs(t.durationMs), t.atMs) << t.durationMs;
}

TEST(TitlePicture, AStreamWithoutAPictureSaysWhy) {
    using namespace streambuilder;
    Bytes audioOnly;
    for (int i = 0; i < 20; ++i)
        Append(audioOnly, Pack({Pes(0xBD, Private(kAc3, Ac3Frame(0x33), 1, 0), 9000 + i * 2880)}));
    // Without a sequence header the decoder knows no picture size: it gives nothing.
    Bytes undecodable;
    // These packets carry the video stream id 0xE0, so the stream passes as holding video and
    // fails only when decoded.
    for (int i = 0; i < 20; ++i)
        Append(undecodable,
               Pack({Pes(0xE0, streambuilder::Picture(0, 1, false, 0x11), 9000 + i * 3600)}));
    const struct {
        const char* name;
        Bytes stream;
        std::string message;
    } cases[] = {
        {"nothing", {}, "the title's program stream holds no MPEG data"},
        {"no program stream", Bytes(100000, 0x55), "the title's program stream holds no MPEG data"},
        {"audio only", audioOnly, "the title's program stream holds no video"},
        {"pictures that do not decode", undecodable,
         "no picture of the title's video can be decoded"},
    };
    for (const auto& c : cases) {
        Reader reader{c.stream};
        // Caught by hand because the message is compared too; it tells apart no MPEG data, no
        // video and nothing decodable.
        try {
            pictures::PictureOfTitle(reader.Function(), PalTitle(1000), 0);
            ADD_FAILURE() << c.name << ": a picture";
        } catch (const pictures::PictureError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

TEST(TitlePicture, WhatTheReaderThrowsPassesThrough) {
    const Bytes stream = encodedvideo::ProgramStream(ThreeStretches());
    size_t reads = 0;
    Reader reader{stream};
    const pictures::StreamReader give = reader.Function();
    const pictures::StreamReader read = [&](uint8_t* buffer, size_t size) -> size_t {
        // The first read succeeds with at most 16 KiB, so the error comes in the middle of the
        // work; asking for 5 s makes the search need that second read.
        if (++reads == 2)
            throw std::runtime_error("sector 2100 is unreadable");
        return give(buffer, size);
    };
    EXPECT_THROW(pictures::PictureOfTitle(read, PalTitle(6000), 5000), std::runtime_error);
}

}  // namespace
