// The program stream split into pictures, audio blocks and sub-picture units, over small
// hand-built streams: packets cut anywhere, times present or not, frames across packets,
// lost and damaged bytes.
#include "export/ProgramStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/export/StreamBuilder.h"

namespace {

using namespace streambuilder;
using programstream::Splitter;
using programstream::Unit;

constexpr int kDts = 0x88;

// A DTS core frame at 48 kHz of 256 bytes and 16 blocks of 32 samples: 512 samples (960 ticks).
Bytes DtsFrame(uint8_t tag) {
    Bytes f(256, tag);
    const uint8_t header[] = {0x7F, 0xFE, 0x80, 0x01, 0xFC, 0x3C, 0x0F, 0xF0, 0x34};
    std::copy(std::begin(header), std::end(header), f.begin());
    return f;
}

struct Split {
    std::vector<Unit> units;
    uint64_t resyncs = 0;
    programstream::Losses losses;
};

// Splits stream fed in pieces of step bytes (0: at once), told of bytes left out before each
// of gaps (offsets into stream, in order).
Split SplitAll(const Bytes& stream, size_t step = 0, const std::vector<size_t>& gaps = {}) {
    Split result;
    Splitter splitter([&](Unit& u) { result.units.push_back(std::move(u)); });
    for (const int s : {kVideo, kMpegAudio, kAc3, kDts, kSubpicture})
        splitter.Want(s);
    if (step == 0)
        step = stream.size() + 1;
    auto gap = gaps.begin();
    for (size_t at = 0; at < stream.size();) {
        while (gap != gaps.end() && *gap <= at) {
            splitter.Gap();
            ++gap;
        }
        size_t n = std::min(step, stream.size() - at);
        if (gap != gaps.end())
            n = std::min(n, *gap - at);
        splitter.Feed(stream.data() + at, n);
        at += n;
    }
    splitter.Finish();
    result.resyncs = splitter.Resyncs();
    result.losses = splitter.Damage();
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

// The pack in a sector of its own, as a DVD has it: a padding packet fills it up.
Bytes Sector(Bytes pack) {
    const size_t padding = 2048 - pack.size() - 6;
    Append(pack,
           {0, 0, 1, 0xBE, static_cast<uint8_t>(padding >> 8), static_cast<uint8_t>(padding)});
    pack.resize(2048, 0xFF);
    return pack;
}

// A small recording laid out as a recorder lays it out, one packet to a sector: three groups
// of six pictures (I2 B0 B1 P5 B3 B4 in decoding order) in packets of 40 bytes, 30 AC-3
// frames in private stream 1 packets of 200 bytes and 30 MPEG audio frames in packets of 150,
// one pack of each stream in turn. Each audio packet has the time of the first frame that
// starts in it. packs holds the packs; the other fields where each stream's packets lie.
struct Recording {
    std::vector<Bytes> packs;
    std::vector<size_t> videoPacks, ac3Packs, mp2Packs;  // indices into packs, in order
    std::vector<size_t> pictureStarts;                   // in the video's bytes
    Bytes Joined() const {
        Bytes all;
        for (const Bytes& p : packs)
            Append(all, p);
        return all;
    }
    size_t Offset(size_t pack) const {
        size_t at = 0;
        for (size_t i = 0; i < pack; ++i)
            at += packs[i].size();
        return at;
    }
};
constexpr int64_t kAc3Start = 1000, kMp2Start = 1200;
constexpr size_t kVideoPacket = 40, kAc3Packet = 200, kMp2Packet = 150;

Recording MakeRecording(bool closedGroups) {
    Recording r;
    Bytes video;
    const int numbers[] = {2, 0, 1, 5, 3, 4}, types[] = {1, 3, 3, 2, 3, 3};
    for (int group = 0; group < 3; ++group)
        for (int i = 0; i < 6; ++i) {
            r.pictureStarts.push_back(video.size());
            Bytes picture = Picture(numbers[i], types[i], i == 0, static_cast<uint8_t>(0x40 + i));
            if (i == 0 && closedGroups)
                picture[12 + 7] |= 0x40;  // closed_gop of the group header
            Append(video, picture);
        }
    Bytes ac3, mp2;
    for (uint8_t tag = 1; tag <= 30; ++tag) {
        Append(ac3, Ac3Frame(tag));
        Append(mp2, Mp2Frame(tag));
    }
    // The time of the first frame of frameBytes that starts in [at, at + n).
    const auto firstTime = [](size_t at, size_t n, size_t frameBytes, int64_t start,
                              int64_t ticks) {
        const size_t first = (at + frameBytes - 1) / frameBytes;
        return first * frameBytes < at + n ? start + static_cast<int64_t>(first) * ticks : kNoTime;
    };
    size_t v = 0, a = 0, m = 0;
    while (v < video.size() || a < ac3.size() || m < mp2.size()) {
        if (v < video.size()) {
            r.videoPacks.push_back(r.packs.size());
            r.packs.push_back(Sector(
                Pack({Pes(0xE0, Slice(video, v, v + kVideoPacket), v == 0 ? 3600 : kNoTime)})));
            v += kVideoPacket;
        }
        if (a < ac3.size()) {
            const size_t n = std::min(kAc3Packet, ac3.size() - a);
            r.ac3Packs.push_back(r.packs.size());
            // frames that start in it and the pointer to the first, as a recorder writes them
            const size_t first = (a + 127) / 128 * 128 - a;
            const int count = static_cast<int>((a + n + 127) / 128 - (a + 127) / 128);
            r.packs.push_back(Sector(
                Pack({Pes(0xBD, Private(0x80, Slice(ac3, a, a + n), count, static_cast<int>(first)),
                          firstTime(a, n, 128, kAc3Start, kAc3Ticks))})));
            a += n;
        }
        if (m < mp2.size()) {
            const size_t n = std::min(kMp2Packet, mp2.size() - m);
            r.mp2Packs.push_back(r.packs.size());
            r.packs.push_back(Sector(
                Pack({Pes(0xC0, Slice(mp2, m, m + n), firstTime(m, n, 96, kMp2Start, 2160))})));
            m += n;
        }
    }
    return r;
}

// The tags of the units of stream (their filler byte), and for audio whether each frame has
// the time its place in the stream gives it.
std::vector<int> Tags(const std::vector<Unit>& units) {
    std::vector<int> tags;
    for (const Unit& u : units)
        tags.push_back(u.data.back());
    return tags;
}
void ExpectAudioTimes(const std::vector<Unit>& units, int64_t start, int64_t ticks) {
    for (const Unit& u : units)
        EXPECT_EQ(u.pts, start + (u.data.back() - 1) * ticks) << "frame " << int{u.data.back()};
}
std::vector<int> Range(int from, int to, std::initializer_list<int> without = {}) {
    std::vector<int> tags;
    for (int t = from; t <= to; ++t)
        if (std::find(without.begin(), without.end(), t) == without.end())
            tags.push_back(t);
    return tags;
}

// Damage of packs mid-stream: the streams whose packets they did not hold lose nothing; the
// one they cut loses the units they cut, and the video, when a picture others refer to may be
// lost, starts again at the next group's I-picture.
TEST(ProgramStreamSplitter, DamageCostsOnlyTheUnitsItCuts) {
    enum class Kind { Zeros, Garbage, LeftOut, LeftOutUnsaid };
    // The pictures' bytes, in the video's: group g starts at 596 g; its I-picture is 116 bytes,
    // the others 96. Picture 7 (the first B of the second group) lies at 712-808, 8 at
    // 808-904, 9 (its P) at 904-1000: video packet 18 (bytes 720-760) lies inside 7, 20
    // (800-840) holds the header of 8, and 23 (920-960) lies inside 9.
    struct Case {
        const char* name;
        bool closedGroups;
        std::vector<size_t> video;  // the video packets damaged
        bool ac3Pack;               // and AC-3 packet 5 (bytes 1000-1200 of the frames)
        Kind kind;
        std::vector<int> pictures;  // kept, by their place in decoding order, 0-17
        std::vector<int> ac3;       // the tags of the frames kept
        uint64_t resyncs, gaps, picturesLost, framesLost;
    };
    // Inside picture 9 (a P-picture): 9 is dropped, and 10 and 11 that refer to it; the third
    // group's I (12) is kept, and of its open group the two B-pictures behind it (13, 14),
    // which refer to the second group's last, are dropped.
    const std::vector<int> pCut = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 15, 16, 17};
    // The end of picture 7 and the header of 8, both B-pictures: 7 is dropped, and the next
    // picture met (9) does not follow it, so the video waits for the next group as above.
    const std::vector<int> bAndHeaderCut = {0, 1, 2, 3, 4, 5, 6, 12, 15, 16, 17};
    // AC-3 packet 5: frame 8 is cut short, 9 lost and the head of 10. The video cannot tell
    // it lost nothing: the packet was in picture 2 (bytes 0-240 seen: 0 and 1 given out), a
    // B-picture, which is dropped; the next one met (3) follows it, and the video goes on.
    const std::vector<int> ac3Cut = Range(1, 30, {8, 9, 10});
    const Case cases[] = {
        {"a P-picture's pack zeroed",
         false,
         {23},
         false,
         Kind::Zeros,
         pCut,
         Range(1, 30),
         1,
         0,
         5,
         0},
        {"a P-picture's pack of garbage",
         false,
         {23},
         false,
         Kind::Garbage,
         pCut,
         Range(1, 30),
         1,
         0,
         5,
         0},
        {"a P-picture's pack left out, and said so",
         false,
         {23},
         false,
         Kind::LeftOut,
         pCut,
         Range(1, 30),
         0,
         1,
         5,
         0},
        {"closed groups: the restart's B-pictures are whole",
         true,
         {23},
         false,
         Kind::Zeros,
         Range(0, 17, {9, 10, 11}),
         Range(1, 30),
         1,
         0,
         3,
         0},
        {"a B-picture's pack zeroed: that picture alone",
         false,
         {18},
         false,
         Kind::Zeros,
         Range(0, 17, {7}),
         Range(1, 30),
         1,
         0,
         1,
         0},
        {"a B-picture's end and the next one's header zeroed",
         false,
         {19, 20},
         false,
         Kind::Zeros,
         bAndHeaderCut,
         Range(1, 30),
         2,
         0,
         6,
         0},
        {"an AC-3 pack zeroed",
         false,
         {},
         true,
         Kind::Zeros,
         Range(0, 17, {2}),
         ac3Cut,
         1,
         0,
         1,
         1},
        {"an AC-3 pack left out unsaid: its sync words tell",
         false,
         {},
         true,
         Kind::LeftOutUnsaid,
         Range(0, 17),
         ac3Cut,
         0,
         0,
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r = MakeRecording(c.closedGroups);
        std::vector<size_t> damaged;
        for (const size_t v : c.video)
            damaged.push_back(r.videoPacks[v]);
        if (c.ac3Pack)
            damaged.push_back(r.ac3Packs[5]);
        std::vector<size_t> gaps;
        // From the last, so that the indices before stay as they are.
        for (auto d = damaged.rbegin(); d != damaged.rend(); ++d) {
            Bytes& pack = r.packs[*d];
            switch (c.kind) {
                case Kind::Zeros:
                    pack = Bytes(pack.size(), 0);
                    break;
                case Kind::Garbage:
                    for (size_t i = 0; i < pack.size(); ++i)
                        pack[i] = static_cast<uint8_t>(i * 37 + 11);
                    break;
                case Kind::LeftOut:
                case Kind::LeftOutUnsaid:
                    if (c.kind == Kind::LeftOut)
                        gaps.insert(gaps.begin(), r.Offset(*d));
                    r.packs.erase(r.packs.begin() + static_cast<ptrdiff_t>(*d));
                    break;
            }
        }
        const Bytes stream = r.Joined();
        for (const size_t step : {size_t{0}, size_t{7}, size_t{2048}}) {
            SCOPED_TRACE("pieces of " + std::to_string(step));
            const Split s = SplitAll(stream, step, gaps);
            const std::vector<Unit> video = Of(s, kVideo), ac3 = Of(s, kAc3),
                                    mp2 = Of(s, kMpegAudio);
            std::vector<int> expectedTags;
            for (const int n : c.pictures)
                expectedTags.push_back(0x40 + n % 6);
            EXPECT_EQ(Tags(video), expectedTags);
            EXPECT_EQ(Tags(ac3), c.ac3);
            ExpectAudioTimes(ac3, kAc3Start, kAc3Ticks);
            EXPECT_EQ(Tags(mp2), Range(1, 30));
            ExpectAudioTimes(mp2, kMp2Start, 2160);
            EXPECT_EQ(s.losses.resyncs, c.resyncs);
            EXPECT_EQ(s.losses.gaps, c.gaps);
            EXPECT_EQ(s.losses.pictures, c.picturesLost);
            EXPECT_EQ(s.losses.audioFrames, c.framesLost);
        }
    }
}

// Private stream 1's frame count and first-access pointer as recorders leave them: the frames'
// own sync words give the whole track, each frame with the time of its packet's first.
TEST(ProgramStreamSplitter, FramesPrivateStreamAudioByItsSyncWords) {
    struct Coding {
        const char* name;
        int substream;
        Bytes (*frame)(uint8_t tag);
        size_t bytes;  // of a frame
        int64_t ticks;
    };
    const Coding codings[] = {{"AC-3", kAc3, Ac3Frame, 128, kAc3Ticks},
                              {"DTS", kDts, DtsFrame, 256, 960}};
    struct Case {
        const char* name;
        int count;        // the frames said to start in each packet; -1: the true number
        int pointerSkew;  // added to the true pointer
    };
    const Case cases[] = {
        {"as written", -1, 0},         {"frame count 0", 0, 0}, {"pointer one past", -1, 1},
        {"pointer one short", -1, -1}, {"both", 0, 1},
    };
    for (const Coding& coding : codings)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(coding.name) + ", " + c.name);
            const size_t size = coding.bytes;
            Bytes frames;
            for (uint8_t tag = 1; tag <= 30; ++tag)
                Append(frames, coding.frame(tag));
            Bytes stream;
            for (size_t a = 0; a < frames.size(); a += kAc3Packet) {
                const size_t n = std::min(kAc3Packet, frames.size() - a);
                const size_t next = (a + size - 1) / size;  // the first frame starting in it
                const size_t first = next * size - a;
                const int count = static_cast<int>((a + n + size - 1) / size - next);
                Bytes payload = {static_cast<uint8_t>(coding.substream),
                                 static_cast<uint8_t>(c.count < 0 ? count : c.count), 0, 0};
                const int pointer = static_cast<int>(first) + 1 + c.pointerSkew;
                payload[2] = static_cast<uint8_t>(pointer >> 8);
                payload[3] = static_cast<uint8_t>(pointer);
                Append(payload, Slice(frames, a, a + n));
                // A packet no frame starts in has no time.
                const int64_t time =
                    first < n ? kAc3Start + static_cast<int64_t>(next) * coding.ticks : kNoTime;
                Append(stream, Pack({Pes(0xBD, payload, time)}));
            }
            const Split s = SplitAll(stream);
            const std::vector<Unit> audio = Of(s, coding.substream);
            EXPECT_EQ(Tags(audio), Range(1, 30));
            ExpectAudioTimes(audio, kAc3Start, coding.ticks);
            for (const Unit& u : audio) {
                EXPECT_EQ(u.data, coding.frame(u.data.back()));
                EXPECT_EQ(u.duration, coding.ticks);
            }
            EXPECT_EQ(s.losses.audioFrames, 0u);
        }
}

// A video payload zeroed far past any picture's length (a reader that gave up on its sectors
// and filled them with zeros, the packs' headers kept): the open picture is dropped as damage
// once it is longer than kLongestPicture, no unit is longer, and the video starts again at the
// next group, while the audio beside it stays whole.
TEST(ProgramStreamSplitter, DropsAUnitLongerThanAnyPicture) {
    Bytes stream = Pack({Pes(0xE0, Picture(0, 1, true, 0x11), 3600)});
    Bytes frames;
    for (uint8_t tag = 1; tag <= 20; ++tag)
        Append(frames, Ac3Frame(tag));
    const size_t zeroPackets = programstream::kLongestPicture / 2000 + 20;
    size_t a = 0;
    for (size_t i = 0; i < zeroPackets; ++i) {
        Append(stream, Pack({Pes(0xE0, Bytes(2000, 0))}));
        if (i % 40 == 0 && a < frames.size()) {
            Append(stream, Pack({Pes(0xBD, Private(0x80, Slice(frames, a, a + 128), 1, 0),
                                     kAc3Start + static_cast<int64_t>(a / 128) * kAc3Ticks)}));
            a += 128;
        }
    }
    Bytes next = Picture(2, 1, true, 0x22);
    Append(next, Picture(0, 3, false, 0x33));
    Append(next, Picture(5, 2, false, 0x44));
    Append(next, Picture(7, 1, true, 0x55));
    Append(stream, Pack({Pes(0xE0, next, 90000)}));
    const Split s = SplitAll(stream, 4096);
    const std::vector<Unit> video = Of(s, kVideo);
    // The restart's I-picture opens its group: the B-picture before its P refers to the
    // group before, and is dropped.
    ASSERT_EQ(Tags(video), (std::vector<int>{0x22, 0x44, 0x55}));
    EXPECT_EQ(video[0].pts, 90000);
    for (const Unit& u : s.units)
        EXPECT_LE(u.data.size(), programstream::kLongestPicture);
    EXPECT_EQ(s.losses.oversized, 1u);
    EXPECT_EQ(s.losses.pictures, 2u);  // the one that grew too long, the B-picture
    EXPECT_EQ(s.losses.resyncs, 0u);
    EXPECT_EQ(Tags(Of(s, kAc3)), Range(1, static_cast<int>(a / 128)));
}

// A frame is whole when the next frame's header follows it: where its packet ends with fewer
// bytes of that header than tell it, their sync word's start does, and the frame is given out
// at once, not after the other streams' units that come before the next packet.
TEST(ProgramStreamSplitter, JudgesAFramesEndByTheNextSyncWord) {
    struct Case {
        const char* name;
        Bytes after;    // the bytes after the first frame in its packet
        bool givenOut;  // the frame is given out
        uint64_t lost;
    };
    const Case cases[] = {
        {"nothing after it", {}, true, 0},
        {"the next sync word's start", {0xFF, 0xFD}, true, 0},
        {"a whole next header", {0xFF, 0xFD, 0x14, 0x04}, true, 0},
        {"bytes that are no sync word: the frame runs on over lost bytes", {0x12, 0x34}, false, 1},
        {"a header of no frame", {0xFF, 0xFD, 0xFC, 0x04}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes payload = Mp2Frame(1);
        Append(payload, c.after);
        Bytes stream = Pack({Pes(0xC0, payload, 500)});
        Append(stream, Pack({Pes(0xBE, Bytes(20, 0xFF))}));
        std::vector<Unit> units;
        Splitter splitter([&](Unit& u) { units.push_back(std::move(u)); });
        splitter.Want(kMpegAudio);
        splitter.Feed(stream.data(), stream.size());
        EXPECT_EQ(units.size(), c.givenOut ? 1u : 0u);
        splitter.Finish();
        EXPECT_EQ(units.size(), c.givenOut ? 1u : 0u);
        EXPECT_EQ(splitter.Damage().audioFrames, c.lost);
    }
}

// The last frame when the stream ends: given out whole, not when cut short.
TEST(ProgramStreamSplitter, GivesOutTheLastFrameWhenItIsWhole) {
    struct Case {
        const char* name;
        size_t cut;  // bytes of the last frame left out of its end
        std::vector<int> tags;
    };
    const Case cases[] = {{"whole", 0, {1, 2, 3}}, {"cut short by the end", 5, {1, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frames;
        for (uint8_t tag = 1; tag <= 3; ++tag)
            Append(frames, Mp2Frame(tag));
        frames.resize(frames.size() - c.cut);
        Bytes stream = Pack({Pes(0xC0, Slice(frames, 0, 250), 500)});
        Append(stream, Pack({Pes(0xC0, Slice(frames, 250, frames.size()))}));
        EXPECT_EQ(Tags(Of(SplitAll(stream), kMpegAudio)), c.tags);
    }
}

TEST(ProgramStreamSplitter, SaysWhatDamageCost) {
    struct Case {
        programstream::Losses losses;
        const char* text;
    };
    programstream::Losses none, one, many, gaps;
    one.resyncs = 1;
    one.pictures = 1;
    one.audioFrames = 1;
    many.resyncs = 3;
    many.pictures = 14;
    many.audioFrames = 2;
    many.subpictures = 1;
    many.oversized = 1;
    gaps.gaps = 2;
    gaps.pictures = 5;
    const Case cases[] = {
        {none, ""},
        {one, "1 resync in damaged data, 1 video picture and 1 audio frame lost"},
        {many,
         "3 resyncs in damaged data, 14 video pictures, 2 audio frames and 1 sub-picture unit "
         "lost (1 picture longer than 917504 bytes, which no picture of a DVD's video is)"},
        {gaps, "2 gaps where sectors were left out, 5 video pictures and 0 audio frames lost"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(programstream::DescribeLosses(c.losses), c.text);
}

}  // namespace
