// The program stream split into pictures, audio blocks and sub-picture units, over small
// hand-built streams: packets cut anywhere, times present or not, frames across packets,
// lost and damaged bytes.
#include "export/ProgramStream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/export/StreamBuilder.h"

namespace {

using namespace streambuilder;
using programstream::Splitter;
using programstream::Unit;

struct Split {
    std::vector<Unit> units;
    uint64_t resyncs = 0;
};

// Splits stream fed in pieces of step bytes (0: at once).
Split SplitAll(const Bytes& stream, size_t step = 0) {
    Split result;
    Splitter splitter([&](Unit& u) { result.units.push_back(std::move(u)); });
    for (const int s : {kVideo, kMpegAudio, kAc3, kSubpicture})
        splitter.Want(s);
    if (step == 0)
        step = stream.size() + 1;
    for (size_t at = 0; at < stream.size(); at += step)
        splitter.Feed(stream.data() + at, std::min(step, stream.size() - at));
    splitter.Finish();
    result.resyncs = splitter.Resyncs();
    return result;
}

std::vector<Unit> Of(const Split& s, int stream) {
    std::vector<Unit> units;
    for (const Unit& u : s.units)
        if (u.stream == stream)
            units.push_back(u);
    return units;
}

// Two pictures: the first (I, with its headers) spread over two video packets behind a
// padding packet and an audio packet, the second (B) in the second packet without a time.
Bytes TwoPictures(Bytes& first, Bytes& second) {
    first = Picture(2, 1, true, 0x11);
    second = Picture(0, 3, false, 0x22);
    const Bytes part1 = Slice(first, 0, 50), part2 = Slice(first, 50, first.size());
    Bytes tail = part2;
    Append(tail, second);
    Bytes stream = Pack({Pes(0xE0, part1, 9000, 5400)});
    Append(stream, Pack({Pes(0xBE, Bytes(30, 0xFF)), Pes(0xE0, tail)}));
    return stream;
}

TEST(ProgramStreamSplitter, CutsPicturesWhereverThePiecesEnd) {
    Bytes first, second;
    const Bytes stream = TwoPictures(first, second);
    for (const size_t step : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{64}}) {
        SCOPED_TRACE("pieces of " + std::to_string(step));
        const Split s = SplitAll(stream, step);
        const std::vector<Unit> video = Of(s, kVideo);
        ASSERT_EQ(video.size(), 2u);
        EXPECT_EQ(video[0].data, first);  // the headers in front, the picture split over packets
        EXPECT_EQ(video[0].pts, 9000);
        EXPECT_EQ(video[0].dts, 5400);
        EXPECT_TRUE(video[0].key);
        EXPECT_EQ(video[1].data, second);
        EXPECT_EQ(video[1].pts, kNoTime);  // its packet gave no time of its own
        EXPECT_FALSE(video[1].key);
        EXPECT_EQ(s.resyncs, 0u);
    }
}

TEST(ProgramStreamSplitter, GivesAPacketsTimeToThePictureThatStartsInIt) {
    // The packet with the time starts in the middle of the first picture: the time is the
    // second picture's, whose header starts in it.
    const Bytes a = Picture(0, 1, true, 0x11), b = Picture(1, 2, false, 0x22);
    Bytes tail = Slice(a, 60, a.size());
    Append(tail, b);
    Bytes stream = Pack({Pes(0xE0, Slice(a, 0, 60), 3600)});
    Append(stream, Pack({Pes(0xE0, tail, 7200)}));
    const std::vector<Unit> video = Of(SplitAll(stream), kVideo);
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0].pts, 3600);
    EXPECT_EQ(video[1].pts, 7200);
    EXPECT_EQ(video[1].dts, 7200);  // no decoding time: it is the presentation time
}

// Three AC-3 frames and a half in the first packet's worth, the rest of the third and a fourth
// in the second's.
struct Ac3Case {
    const char* name;
    int64_t secondTime;  // of the second packet
    int secondFirst;     // its pointer to the first frame starting in it (-1: the right one)
    std::vector<uint8_t> frames;  // the tags of the frames given out, one to a unit
    std::vector<int64_t> times;
};

TEST(ProgramStreamSplitter, CutsAc3AtFramesAcrossPackets) {
    const Ac3Case cases[] = {
        {"a time of its own", 90000, -1, {1, 2, 3, 4}, {1000, 3880, 6760, 90000}},
        {"the time that follows on",
         1000 + 3 * kAc3Ticks,
         -1,
         {1, 2, 3, 4},
         {1000, 3880, 6760, 9640}},
        {"bytes lost between: the frame cut short is dropped",
         90000,
         10,
         {1, 2, 4},
         {1000, 3880, 90000}},
    };
    for (const Ac3Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frames;
        for (uint8_t tag = 1; tag <= 4; ++tag)
            Append(frames, Ac3Frame(tag));
        const size_t cut = 128 * 2 + 70;  // inside the third frame
        const Bytes one = Slice(frames, 0, cut);
        Bytes two = Slice(frames, cut, frames.size());
        int first = static_cast<int>(128 * 3 - cut);
        if (c.secondFirst >= 0) {
            // Bytes of the third frame lost: the packet starts with its last 10 bytes.
            two = Slice(frames, 128 * 3 - static_cast<size_t>(c.secondFirst), frames.size());
            first = c.secondFirst;
        }
        Bytes stream = Pack({Pes(0xBD, Private(0x80, one, 3, 0), 1000)});
        Append(stream, Pack({Pes(0xBD, Private(0x80, two, 1, first), c.secondTime)}));
        for (const size_t step : {size_t{0}, size_t{5}}) {
            const std::vector<Unit> audio = Of(SplitAll(stream, step), kAc3);
            ASSERT_EQ(audio.size(), c.frames.size());
            for (size_t i = 0; i < audio.size(); ++i) {
                EXPECT_EQ(audio[i].data, Ac3Frame(c.frames[i])) << "unit " << i;
                EXPECT_EQ(audio[i].pts, c.times[i]) << "unit " << i;
                EXPECT_EQ(audio[i].duration, kAc3Ticks) << "unit " << i;
            }
        }
    }
}

// At 44.1 kHz a frame lasts 3134.69 ticks: the times are counted in samples from the packet's,
// so that their rounding does not add up, and each frame lasts until the next begins.
TEST(ProgramStreamSplitter, CountsAudioTimesInSamples) {
    Bytes frames;
    for (uint8_t tag = 0; tag < 12; ++tag) {
        Bytes f(138, tag);  // AC-3 at 44.1 kHz, 32 kbit/s: 69 words
        f[0] = 0x0B;
        f[1] = 0x77;
        f[4] = 0x40;
        f[5] = 8 << 3;
        Append(frames, f);
    }
    const std::vector<Unit> audio =
        Of(SplitAll(Pack({Pes(0xBD, Private(0x80, frames, 12, 0), 5000)})), kAc3);
    ASSERT_EQ(audio.size(), 12u);
    for (size_t i = 0; i < audio.size(); ++i) {
        const int64_t at = 5000 + static_cast<int64_t>(i) * 1536 * 90000 / 44100;
        const int64_t next = 5000 + static_cast<int64_t>(i + 1) * 1536 * 90000 / 44100;
        EXPECT_EQ(audio[i].pts, at) << "frame " << i;
        EXPECT_EQ(audio[i].duration, next - at) << "frame " << i;
    }
}

TEST(ProgramStreamSplitter, TimesMpegAudioFromTheFirstHeaderInAPacket) {
    Bytes frames;
    for (uint8_t tag = 1; tag <= 3; ++tag)
        Append(frames, Mp2Frame(tag));
    // The second packet starts inside the second frame: its time is the third's.
    Bytes stream = Pack({Pes(0xC0, Slice(frames, 0, 150), 500)});
    Append(stream, Pack({Pes(0xC0, Slice(frames, 150, frames.size()), 50000)}));
    const std::vector<Unit> audio = Of(SplitAll(stream), kMpegAudio);
    ASSERT_EQ(audio.size(), 3u);
    const int64_t times[] = {500, 500 + 2160, 50000};
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].data, Mp2Frame(static_cast<uint8_t>(i + 1))) << "frame " << i;
        EXPECT_EQ(audio[i].pts, times[i]) << "frame " << i;
        EXPECT_EQ(audio[i].duration, 2160) << "frame " << i;
    }
}

TEST(ProgramStreamSplitter, JoinsASubpictureUnitOverPackets) {
    Bytes unit = {0, 40};
    unit.resize(40, 0x5A);
    Bytes stream = Pack({Pes(
        0xBD,
        [&] {
            Bytes p = {0x20};
            Append(p, Slice(unit, 0, 25));
            return p;
        }(),
        4500)});
    Append(stream, Pack({Pes(0xBD, [&] {
               Bytes p = {0x20};
               Append(p, Slice(unit, 25, 40));
               return p;
           }())}));
    const std::vector<Unit> subs = Of(SplitAll(stream), kSubpicture);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].data, unit);
    EXPECT_EQ(subs[0].pts, 4500);
}

TEST(ProgramStreamSplitter, ResumesAtTheNextPackAfterDamage) {
    Bytes first, second;
    TwoPictures(first, second);
    const Bytes good = Pack({Pes(0xE0, Picture(0, 1, true, 0x33), 3600)});
    Bytes tail = Pack({Pes(0xE0, Picture(1, 1, true, 0x44), 7200)});
    Append(tail, Pack({Pes(0xE0, Picture(2, 1, true, 0x55), 10800)}));

    struct Damage {
        const char* name;
        Bytes between;  // after a good pack, before the tail
    };
    // A pack cut short where sectors were lost: its packet says 2000 bytes, 300 are there.
    Bytes cutShort = Pack({Pes(0xE0, Bytes(2000, 0x66), 1)});
    cutShort.resize(PackHeader().size() + 300);
    // Bytes that are no pack, with a false start code and a pack header of no known form.
    const Bytes garbage = {0x12, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x01, 0xBA, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F};
    const Damage cases[] = {
        {"a pack cut short", cutShort},
        {"garbage between packs", garbage},
        {"a hole filled with zeros", Bytes(4096, 0)},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        Bytes stream = good;
        Append(stream, d.between);
        Append(stream, tail);
        for (const size_t step : {size_t{0}, size_t{13}}) {
            const Split s = SplitAll(stream, step);
            const std::vector<Unit> video = Of(s, kVideo);
            EXPECT_GE(s.resyncs, 1u);
            // The picture before the damage is lost with it (nothing says where it ended); the
            // two behind it are whole, with their times.
            ASSERT_EQ(video.size(), 2u);
            EXPECT_EQ(video[0].data, Picture(1, 1, true, 0x44));
            EXPECT_EQ(video[0].pts, 7200);
            EXPECT_EQ(video[1].data, Picture(2, 1, true, 0x55));
            EXPECT_EQ(video[1].pts, 10800);
        }
    }
}

TEST(ProgramStreamSplitter, ClampsALengthPastTheStreamsEnd) {
    // The last packet claims more bytes than the stream holds: the picture is given up to the
    // end, as far as it goes.
    const Bytes picture = Picture(0, 1, true, 0x11);
    Bytes stream = Pack({Pes(0xE0, picture, 3600)});
    stream[PackHeader().size() + 4] = 0xFF;
    stream[PackHeader().size() + 5] = 0xFF;
    const std::vector<Unit> video = Of(SplitAll(stream), kVideo);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].data, picture);
}

TEST(ProgramStreamSplitter, SurvivesRandomDamage) {
    // A valid stream with bytes overwritten at random: whatever comes out stays within what
    // went in (a sanitizer build checks the reads).
    Bytes stream;
    for (int i = 0; i < 8; ++i) {
        Bytes frames;
        for (int k = 0; k < 5; ++k)
            Append(frames, Ac3Frame(static_cast<uint8_t>(k)));
        Append(stream, Pack({Pes(0xE0, Picture(i, 1 + i % 3, i % 4 == 0, 0x70), 3600 * i),
                             Pes(0xBD, Private(0x80, frames, 5, 0), 2880 * i),
                             Pes(0xC0, Mp2Frame(1), 100 * i)}));
    }
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = stream;
        for (int n = 0; n < 6; ++n)
            damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        damaged.resize(damaged.size() - random() % 200);
        const Split s = SplitAll(damaged, 1 + random() % 700);
        size_t total = 0;
        for (const Unit& u : s.units)
            total += u.data.size();
        EXPECT_LE(total, damaged.size());
    }
}

}  // namespace
