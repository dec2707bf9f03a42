/*
 * Checks how ReadTitleSet turns the bytes of a title set's information file, together with the
 * disc's title table, into titles with chapters, cells, streams and a palette. Most tests describe
 * a file as a TitleSetLayout, let titlesetimage::Make lay it out as bytes and compare the result
 * with values worked out by hand. The error tests spoil one well-formed file in a single place or
 * ask it for a title it lacks. The last tests cut, garble or make up files and accept either an
 * error or titles whose chapters and cells agree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <tuple>

#include "DVDVideoStructures/Titles/TitleSet.h"
#include "tests/support/TitleSetImage.h"

namespace {

using dvdtitles::AspectRatio;
using dvdtitles::AudioFormat;
using dvdtitles::FrameRate;
using dvdtitles::PlaybackTime;
using dvdtitles::ReadTitleSet;
using dvdtitles::TitleSetResult;
using dvdtitles::VideoCoding;
using dvdtitles::VideoStandard;
using titlesetimage::Bytes;
using titlesetimage::ChainLayout;
using titlesetimage::Put16;
using titlesetimage::Put32;
using titlesetimage::TitleSetLayout;

// --- Playback times ------------------------------------------------------------------------------

struct TimeCase {
    // Two decimal digits per byte: hours, minutes, seconds, frames. The top two bits of the frame
    // byte are the rate code. 0x01234567 ends in 0x67, binary 01 10 0111: rate code 1, which is 25
    // fps, and 27 frames. That makes 5025 s plus 27 * 40 ms, or 5026080 ms.
    uint32_t bcd;
    unsigned hours, minutes, seconds, frames;
    FrameRate rate;
    uint64_t ms;
};

class PlaybackTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(PlaybackTimes, DecodeFromBCDWithTheFrameRate) {
    const TimeCase& c = GetParam();
    const PlaybackTime t = PlaybackTime::FromBCD(c.bcd);
    EXPECT_EQ(std::make_tuple(t.hours, t.minutes, t.seconds, t.frames),
              std::make_tuple(c.hours, c.minutes, c.seconds, c.frames));
    EXPECT_EQ(t.rate, c.rate);
    EXPECT_EQ(t.Milliseconds(), c.ms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackTimes,
    ::testing::Values(
        // 25 fps: frames tens in bits 5-4, units in bits 3-0.
        TimeCase{0x01234567, 1, 23, 45, 27, FrameRate::Fps25, 5026080},
        TimeCase{0x00000640, 0, 0, 6, 0, FrameRate::Fps25, 6000},
        // 29.97 fps: a frame lasts 1001/30 ms; 19 frames are 633.96 ms, rounded down.
        TimeCase{0x005900D9, 0, 59, 0, 19, FrameRate::Fps29_97, 3540633},
        TimeCase{0x000000C1, 0, 0, 0, 1, FrameRate::Fps29_97, 33},
        // Rate codes 0 and 2 name no rate: the frames are decoded but do not count.
        TimeCase{0x00001025, 0, 0, 10, 25, FrameRate::Unknown, 10000},
        TimeCase{0x000000A4, 0, 0, 0, 24, FrameRate::Unknown, 0},
        TimeCase{0x99595958, 99, 59, 59, 18, FrameRate::Fps25, 359999720}));

// --- Titles from a title set's information file ----------------------------------------------

std::vector<DVDVideo::TT_SRP> DiscTitles(std::vector<std::pair<uint8_t, uint8_t>> sets) {
    // The position in the list is the disc's title number, counted from 1. The first value of a
    // pair selects the title set, the second the title within it; the remaining fields of an entry
    // stay zero.
    std::vector<DVDVideo::TT_SRP> titles;
    for (const auto& [vtsn, ttn] : sets) {
        DVDVideo::TT_SRP entry{};
        entry.VTSN = vtsn;
        entry.VTS_TTN = ttn;
        titles.push_back(entry);
    }
    return titles;
}

// 0x01 in the seconds byte, then 0x40: rate code 1 and no frames.
constexpr uint32_t kSecond = 0x00000140;  // 1 s at 25 fps

// Chains, programs and cells count from 1. startMs runs from the start of the title, not of the
// program chain.
struct ExpectedChapter {
    unsigned programChain, program, firstCell;
    uint64_t startMs;
    bool operator==(const ExpectedChapter& o) const {
        return std::tie(programChain, program, firstCell, startMs) ==
               std::tie(o.programChain, o.program, o.firstCell, o.startMs);
    }
};

// GoogleTest prints the chapters through this operator when two lists differ.
std::ostream& operator<<(std::ostream& out, const ExpectedChapter& c) {
    return out << "{pgc " << c.programChain << " pg " << c.program << " cell " << c.firstCell
               << " at " << c.startMs << "}";
}

// first and last are both part of the cell: one that ends at sector 0x6D is followed by one that
// starts at 0x6E.
struct ExpectedCell {
    unsigned programChain, cell;
    uint32_t first, last;
    uint64_t startMs;
    bool operator==(const ExpectedCell& o) const {
        return std::tie(programChain, cell, first, last, startMs) ==
               std::tie(o.programChain, o.cell, o.first, o.last, o.startMs);
    }
};

std::ostream& operator<<(std::ostream& out, const ExpectedCell& c) {
    return out << "{pgc " << c.programChain << " cell " << c.cell << " sectors " << c.first << "-"
               << c.last << " at " << c.startMs << "}";
}

// number counts across the disc, titleInSet within the title set. In titles_among_other_sets disc
// title 4 is title 1 of set 2.
struct ExpectedTitle {
    unsigned number, titleInSet;
    uint64_t durationMs;
    std::vector<ExpectedChapter> chapters;
    std::vector<ExpectedCell> cells;
};

struct TitleCase {
    const char* name;
    TitleSetLayout layout;
    // The set that the file is read as; entries of discTitles for another set are ignored.
    unsigned titleSet;
    std::vector<std::pair<uint8_t, uint8_t>> discTitles;  // VTSN, VTS_TTN per disc title
    std::vector<ExpectedTitle> titles;
};

void PrintTo(const TitleCase& c, std::ostream* out) {
    *out << c.name;
}

class Titles : public ::testing::TestWithParam<TitleCase> {};

TEST_P(Titles, DurationsChaptersAndCells) {
    const TitleCase& c = GetParam();
    const TitleSetResult r =
        ReadTitleSet(titlesetimage::Make(c.layout), c.titleSet, DiscTitles(c.discTitles));
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.titleSet.number, c.titleSet);
    EXPECT_EQ(r.titleSet.titleVobsSector, c.layout.titleVobsSector);
    // Must stop the test on a mismatch, because the loop below indexes both lists.
    ASSERT_EQ(r.titleSet.titles.size(), c.titles.size());
    for (std::size_t i = 0; i < c.titles.size(); ++i) {
        const dvdtitles::Title& t = r.titleSet.titles[i];
        const ExpectedTitle& e = c.titles[i];
        SCOPED_TRACE("title " + std::to_string(e.number));
        EXPECT_EQ(t.number, e.number);
        EXPECT_EQ(t.titleInSet, e.titleInSet);
        EXPECT_EQ(t.durationMs, e.durationMs);
        // Copying into the Expected types lets whole lists be compared, so a missing or extra
        // element fails just as a wrong one does.
        std::vector<ExpectedChapter> chapters;
        for (const dvdtitles::Chapter& ch : t.chapters)
            chapters.push_back({ch.programChain, ch.program, ch.firstCell, ch.startMs});
        EXPECT_EQ(chapters, e.chapters);
        std::vector<ExpectedCell> cells;
        for (const dvdtitles::Cell& cell : t.cells)
            cells.push_back(
                {cell.programChain, cell.cell, cell.firstSector, cell.lastSector, cell.startMs});
        EXPECT_EQ(cells, e.cells);
    }
}

// Two titles of one chain each, as the sample discs have them: 3 cells of 1.8, 2.4 and 1.8 s,
// then 2 cells of 1.2 and 1.8 s.
TitleSetLayout TwoTitles() {
    // Times are in the packed form: 0x160 is 1 s and 20 frames, 1.8 s at 25 fps, and 0x250 is 2 s
    // and 10 frames, 2.4 s. The first chain's cells add up to 1.8 + 2.4 + 1.8 = 6 s, which is the
    // chain's own time 0x640. Its chapters start at 0, 1800 and 4200 ms.
    TitleSetLayout s;
    // Each pair is one part of a title: the program chain, then the program in that chain.
    s.titles = {{{1, 1}, {1, 2}, {1, 3}}, {{2, 1}, {2, 2}}};
    // A chain is given as its playback time, the first cell of each program, the cells with their
    // times and sectors, and the number of its title.
    s.chains = {
        ChainLayout{0x00000640,
                    {1, 2, 3},
                    {{0x00000160, 0, 0x6D}, {0x00000250, 0x6E, 0xE5}, {0x00000160, 0xE6, 0x14F}},
                    1},
        ChainLayout{
            0x00000340, {1, 2}, {{0x00000145, 0x150, 0x1A0}, {0x00000160, 0x1A1, 0x200}}, 2}};
    return s;
}

// One title over two chains: the second chain's programs start after the first chain's time.
TitleSetLayout TitleOverTwoChains() {
    TitleSetLayout s;
    s.titles = {{{1, 1}, {2, 1}, {2, 2}}};
    // Each chain lasts 2 s, 0x240, so the first program of chain 2 starts at 2000 ms and the
    // second, one cell of 1 s later, at 3000 ms. The title's duration is the sum, 4000 ms.
    s.chains = {ChainLayout{0x00000240, {1}, {{0x00000240, 0, 99}}, 1},
                ChainLayout{0x00000240, {1, 2}, {{kSecond, 100, 149}, {kSecond, 150, 199}}, 1}};
    return s;
}

// A program of two cells: the second chapter begins at cell 3.
TitleSetLayout LongProgram() {
    TitleSetLayout s;
    s.titles = {{{1, 1}, {1, 2}}};
    // The cells last 1.4, 2 and 2 s. Cell 2 still belongs to program 1, so program 2 starts at
    // 1400 + 2000 = 3400 ms.
    s.chains = {ChainLayout{
        0x00000550, {1, 3}, {{0x00000150, 0, 9}, {0x00000240, 10, 19}, {0x00000240, 20, 29}}, 1}};
    return s;
}

// 29.97 fps: the chain lasts 1 s 19 frames (1633.3 ms), its cells 15 frames (500.5 ms, counted
// as 500) and 1 s 4 frames (1133.5 ms, counted as 1133).
TitleSetLayout Ntsc() {
    TitleSetLayout s;
    s.video = 0x4000;
    s.titles = {{{1, 1}, {1, 2}}};
    // Each time is rounded down by itself, so the second cell starts at 500 ms. 0xD5 is binary 11
    // 01 0101: rate code 3, which is 29.97 fps, and 15 frames.
    s.chains = {ChainLayout{0x000001D9, {1, 2}, {{0x000000D5, 0, 9}, {0x000001C4, 10, 19}}, 1}};
    return s;
}

// titles_among_other_sets reads set 2 with the disc entries {1, 1}, {2, 2}, {3, 1}, {2, 1}.
// Entries 2 and 4 belong to it: disc title 2 is the set's second title, on chain 2, and disc title
// 4 its first, on chain 1. The result keeps the order of the disc's table. no_title_of_the_set
// succeeds with an empty list, so a set without a title on the disc is not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, Titles,
    ::testing::Values(
        TitleCase{"two_titles",
                  TwoTitles(),
                  1,
                  {{1, 1}, {1, 2}},
                  {{1,
                    1,
                    6000,
                    {{1, 1, 1, 0}, {1, 2, 2, 1800}, {1, 3, 3, 4200}},
                    {{1, 1, 0, 0x6D, 0}, {1, 2, 0x6E, 0xE5, 1800}, {1, 3, 0xE6, 0x14F, 4200}}},
                   {2,
                    2,
                    3000,
                    {{2, 1, 1, 0}, {2, 2, 2, 1200}},
                    {{2, 1, 0x150, 0x1A0, 0}, {2, 2, 0x1A1, 0x200, 1200}}}}},
        // The disc numbers the titles; those of other title sets are left out, and the set's
        // titles may come in any order.
        TitleCase{"titles_among_other_sets",
                  TwoTitles(),
                  2,
                  {{1, 1}, {2, 2}, {3, 1}, {2, 1}},
                  {{2,
                    2,
                    3000,
                    {{2, 1, 1, 0}, {2, 2, 2, 1200}},
                    {{2, 1, 0x150, 0x1A0, 0}, {2, 2, 0x1A1, 0x200, 1200}}},
                   {4,
                    1,
                    6000,
                    {{1, 1, 1, 0}, {1, 2, 2, 1800}, {1, 3, 3, 4200}},
                    {{1, 1, 0, 0x6D, 0}, {1, 2, 0x6E, 0xE5, 1800}, {1, 3, 0xE6, 0x14F, 4200}}}}},
        TitleCase{"no_title_of_the_set", TwoTitles(), 1, {{2, 1}}, {}},
        TitleCase{"title_over_two_chains",
                  TitleOverTwoChains(),
                  1,
                  {{1, 1}},
                  {{1,
                    1,
                    4000,
                    {{1, 1, 1, 0}, {2, 1, 1, 2000}, {2, 2, 2, 3000}},
                    {{1, 1, 0, 99, 0}, {2, 1, 100, 149, 2000}, {2, 2, 150, 199, 3000}}}}},
        TitleCase{"program_of_two_cells",
                  LongProgram(),
                  1,
                  {{1, 1}},
                  {{1,
                    1,
                    5400,
                    {{1, 1, 1, 0}, {1, 2, 3, 3400}},
                    {{1, 1, 0, 9, 0}, {1, 2, 10, 19, 1400}, {1, 3, 20, 29, 3400}}}}},
        TitleCase{"ntsc",
                  Ntsc(),
                  1,
                  {{1, 1}},
                  {{1,
                    1,
                    1633,
                    {{1, 1, 1, 0}, {1, 2, 2, 500}},
                    {{1, 1, 0, 9, 0}, {1, 2, 10, 19, 500}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// playbackTime keeps what durationMs loses in rounding: 19 frames at 29.97 fps, where the duration
// is only 1633 ms.
TEST(TitleSet, TheTitlesPlaybackTimeIsItsFirstChains) {
    const TitleSetResult r = ReadTitleSet(titlesetimage::Make(Ntsc()), 1, DiscTitles({{1, 1}}));
    ASSERT_TRUE(r.Ok()) << r.error;
    const PlaybackTime& t = r.titleSet.titles.at(0).playbackTime;
    EXPECT_EQ(std::make_tuple(t.hours, t.minutes, t.seconds, t.frames, t.rate),
              std::make_tuple(0u, 0u, 1u, 19u, FrameRate::Fps29_97));
    EXPECT_EQ(r.titleSet.titles[0].cells.at(0).playbackTime.frames, 15u);
}

// --- Streams ---------------------------------------------------------------------------------

struct VideoCase {
    // From the top, two bits each for coding, standard and aspect; bits 3 and 2 give the picture
    // size. 0x5F04 begins with 01 01 11, so MPEG-2, PAL and 16:9, and its size bits 01 give 704 by
    // 576.
    uint16_t word;
    VideoCoding coding;
    VideoStandard standard;
    AspectRatio aspect;
    unsigned width, height;
};

class Video : public ::testing::TestWithParam<VideoCase> {};

TEST_P(Video, FormatFromTheAttributes) {
    const VideoCase& c = GetParam();
    TitleSetLayout layout = TwoTitles();
    layout.video = c.word;
    const TitleSetResult r = ReadTitleSet(titlesetimage::Make(layout), 1, DiscTitles({{1, 1}}));
    ASSERT_TRUE(r.Ok()) << r.error;
    const dvdtitles::VideoFormat& v = r.titleSet.titles.at(0).video;
    EXPECT_EQ(v.coding, c.coding);
    EXPECT_EQ(v.standard, c.standard);
    EXPECT_EQ(v.aspect, c.aspect);
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
}

// Size bits 10 give a width of 352 at full height and 11 the same width at half height for PAL, so
// 0x0008 is 352 by 480 and 0x100C is 352 by 288. 0xA400 has coding 2, standard 2 and aspect 1,
// which name nothing here, and without a standard the size stays 0 by 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Video,
    ::testing::Values(VideoCase{0x5300, VideoCoding::Mpeg2, VideoStandard::Pal,
                                AspectRatio::FourByThree, 720, 576},
                      VideoCase{0x4C00, VideoCoding::Mpeg2, VideoStandard::Ntsc,
                                AspectRatio::SixteenByNine, 720, 480},
                      VideoCase{0x5F04, VideoCoding::Mpeg2, VideoStandard::Pal,
                                AspectRatio::SixteenByNine, 704, 576},
                      VideoCase{0x0008, VideoCoding::Mpeg1, VideoStandard::Ntsc,
                                AspectRatio::FourByThree, 352, 480},
                      VideoCase{0x100C, VideoCoding::Mpeg1, VideoStandard::Pal,
                                AspectRatio::FourByThree, 352, 288},
                      VideoCase{0xA400, VideoCoding::Unknown, VideoStandard::Unknown,
                                AspectRatio::Unknown, 0, 0}));

struct AudioCase {
    // Byte 0 holds the coding in its top three bits and the language type in bits 3 and 2. Byte 1
    // holds the quantisation in bits 7 and 6, the sample rate in bits 5 and 4 and the channels
    // less one in its low bits. Bytes 2 and 3 are the language code. 0x84, 0x10 is thus coding 4,
    // LPCM, with a language, 16 bits, 96000 Hz and one channel.
    std::array<uint8_t, 8> bytes;
    AudioFormat format;
    unsigned channels, sampleRate, bitsPerSample;
    // The two raw bytes, kept even when language is empty. 'D', 'E' stays 0x4445 here, while
    // language is turned into lower case, "de".
    uint16_t languageCode;
    const char* language;
};

class Audio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(Audio, StreamFromTheAttributes) {
    const AudioCase& c = GetParam();
    TitleSetLayout layout = TwoTitles();
    // The stream under test comes second, so the reader must also step correctly over the eight
    // bytes of the first.
    layout.audio = {{0x04, 0x01, 'e', 'n', 0, 0, 0, 0}, c.bytes};
    const TitleSetResult r = ReadTitleSet(titlesetimage::Make(layout), 1, DiscTitles({{1, 1}}));
    ASSERT_TRUE(r.Ok()) << r.error;
    const std::vector<dvdtitles::AudioStream>& audio = r.titleSet.titles.at(0).audio;
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[1].format, c.format);
    EXPECT_EQ(audio[1].channels, c.channels);
    EXPECT_EQ(audio[1].sampleRate, c.sampleRate);
    EXPECT_EQ(audio[1].bitsPerSample, c.bitsPerSample);
    EXPECT_EQ(audio[1].languageCode, c.languageCode);
    EXPECT_EQ(audio[1].language, c.language);
}

// Codes that name nothing give 0 or Unknown instead of an error. 0xC1 has quantisation code 3, so
// 0 bits, and 0x21 has sample rate code 2, so 0 Hz. The coding in 0x20 is unknown, yet its
// channels and sample rate are still decoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, Audio,
    ::testing::Values(
        AudioCase{{0x04, 0x05, 'e', 'n', 0, 0, 0, 0}, AudioFormat::Ac3, 6, 48000, 0, 0x656E, "en"},
        AudioCase{
            {0x44, 0x01, 'D', 'E', 0, 0, 0, 0}, AudioFormat::Mpeg1, 2, 48000, 0, 0x4445, "de"},
        AudioCase{{0x60, 0x01, 0, 0, 0, 0, 0, 0}, AudioFormat::Mpeg2, 2, 48000, 0, 0, ""},
        AudioCase{
            {0x84, 0x10, 'f', 'r', 0, 0, 0, 0}, AudioFormat::Lpcm, 1, 96000, 16, 0x6672, "fr"},
        // The quantisation counts for LPCM only: 20 and 24 bits, and the code left unused.
        AudioCase{{0x80, 0x45, 0, 0, 0, 0, 0, 0}, AudioFormat::Lpcm, 6, 48000, 20, 0, ""},
        AudioCase{{0x80, 0x81, 0, 0, 0, 0, 0, 0}, AudioFormat::Lpcm, 2, 48000, 24, 0, ""},
        AudioCase{{0x80, 0xC1, 0, 0, 0, 0, 0, 0}, AudioFormat::Lpcm, 2, 48000, 0, 0, ""},
        AudioCase{{0x00, 0x81, 0, 0, 0, 0, 0, 0}, AudioFormat::Ac3, 2, 48000, 0, 0, ""},
        AudioCase{{0xC4, 0x05, 'i', 't', 0, 0, 0, 0}, AudioFormat::Dts, 6, 48000, 0, 0x6974, "it"},
        AudioCase{{0xA0, 0x21, 0, 0, 0, 0, 0, 0}, AudioFormat::Sdds, 2, 0, 0, 0, ""},
        AudioCase{{0x20, 0x01, 0, 0, 0, 0, 0, 0}, AudioFormat::Unknown, 2, 48000, 0, 0, ""},
        // A code is a language only when the language type says so, and only
        // when it is two letters.
        AudioCase{{0x00, 0x01, 'e', 'n', 0, 0, 0, 0}, AudioFormat::Ac3, 2, 48000, 0, 0x656E, ""},
        AudioCase{{0x04, 0x01, '1', '2', 0, 0, 0, 0}, AudioFormat::Ac3, 2, 48000, 0, 0x3132, ""}));

TEST(TitleSet, StreamCountsAndSubpictureLanguages) {
    TitleSetLayout layout = TwoTitles();
    // Emptied first so that the eight streams added below are the whole list.
    layout.audio.clear();
    for (uint8_t i = 0; i < 8; ++i)
        layout.audio.push_back({0x04, 0x01, 'a', uint8_t('a' + i), 0, 0, 0, 0});
    // The second letter starts again after 'z': stream 31 gets 31 % 26 = 5, an 'f', hence "nf".
    // The 8 audio and 32 sub-picture streams are the most that the reader takes; BadFile shows 9
    // and 33 refused.
    for (uint8_t i = 0; i < 32; ++i)
        layout.subpictures.push_back({0x01, 0, 'n', uint8_t('a' + i % 26), 0, 0});
    // Language type 0: the code 0x656E is kept, but no language is derived from it.
    layout.subpictures[3] = {0x00, 0, 'e', 'n', 0, 0};
    const TitleSetResult r =
        ReadTitleSet(titlesetimage::Make(layout), 1, DiscTitles({{1, 1}, {1, 2}}));
    ASSERT_TRUE(r.Ok()) << r.error;
    // The attributes belong to the title set, so both titles must carry the same streams.
    for (const dvdtitles::Title& t : r.titleSet.titles) {
        ASSERT_EQ(t.audio.size(), 8u);
        EXPECT_EQ(t.audio[7].language, "ah");
        ASSERT_EQ(t.subpictures.size(), 32u);
        EXPECT_EQ(t.subpictures[0].language, "na");
        EXPECT_EQ(t.subpictures[3].language, "");
        EXPECT_EQ(t.subpictures[3].languageCode, 0x656E);
        EXPECT_EQ(t.subpictures[31].language, "nf");
    }
}

// Each title's palette is its first program chain's; the byte above the colour is reserved
// and recorders leave it set.
TEST(TitleSet, ThePaletteIsTheFirstChainsColourTable) {
    TitleSetLayout layout = TitleOverTwoChains();
    // Title 1 runs over both chains but takes its palette from chain 1. The new title 2 has its
    // one part in chain 2 and so gets the palette that title 1 passes over.
    layout.titles.push_back({{2, 2}});
    layout.chains[1].title = 2;
    for (uint32_t k = 0; k < 16; ++k) {
        // Entry 15 is 0x108080 + 15 = 0x10808F in the first table. In the second its top colour
        // byte is 0xEB - 15 = 0xDC, and the 0xFF above that byte must be gone from the result.
        layout.chains[0].palette[k] = 0x00108080 + k;
        layout.chains[1].palette[k] = 0xFF000000 | (0xEB8080 - (k << 16));
    }
    const TitleSetResult r =
        ReadTitleSet(titlesetimage::Make(layout), 1, DiscTitles({{1, 1}, {1, 2}}));
    ASSERT_TRUE(r.Ok()) << r.error;
    ASSERT_EQ(r.titleSet.titles.size(), 2u);
    const std::array<uint32_t, 16>& first = r.titleSet.titles[0].palette;
    const std::array<uint32_t, 16>& second = r.titleSet.titles[1].palette;
    EXPECT_EQ(first[0], 0x108080u);
    EXPECT_EQ(first[15], 0x10808Fu);
    EXPECT_EQ(second[0], 0xEB8080u);
    EXPECT_EQ(second[15], 0xDC8080u);
}

// --- Bad information files -------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    // Changes the well-formed file in place. Where the body is empty the file stays good and the
    // error comes from discTitles.
    std::function<void(Bytes&)> spoil;
    std::vector<std::pair<uint8_t, uint8_t>> discTitles;
    const char* error;  // a part of the sentence
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class BadFile : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BadFile, GivesAnErrorThatSaysWhat) {
    Bytes ifo = titlesetimage::Make(TwoTitles());
    GetParam().spoil(ifo);
    const TitleSetResult r = ReadTitleSet(ifo, 1, DiscTitles(GetParam().discTitles));
    EXPECT_FALSE(r.Ok());
    EXPECT_NE(r.error.find(GetParam().error), std::string::npos) << r.error;
    // rfind with position 0 can match only at the very start, so this checks for a prefix.
    EXPECT_EQ(r.error.rfind("title set 1: ", 0), 0u) << r.error;
    // One bad title empties the whole result: in title_beyond_the_set title 1 is good and is still
    // not returned.
    EXPECT_TRUE(r.titleSet.titles.empty());
}

// Offsets in the file that Make writes for TwoTitles().
constexpr std::size_t kFirstPart = titlesetimage::kPartsOffset + 16;
// Each table begins with 8 bytes that end in its end address. Then come 4 bytes per title or 8 per
// chain: 8 + 2 * 4 = 16 bytes before the first part, 8 + 2 * 8 = 24 before the first chain. A part
// takes 4 bytes, chain then program, so kFirstPart + 4 is the chain of chapter 2 and kFirstPart +
// 10 the program of chapter 3. The program map, 236 bytes into the chain, has one byte per
// program, its first cell.
constexpr std::size_t kFirstChain = titlesetimage::kChainsOffset + 24;

// Bytes 200 and 204 hold the start sectors of the part table and the chain table, 1 and 2 in this
// file of 3 sectors. An end address is the offset of the last byte: title 2's parts start at 16 +
// 3 * 4 = 28, so the address 28 + 4000 - 1 gives it 4000 / 4 = 1000 parts while the table still
// ends inside the file. title_without_parts moves title 2's pointer to 16, where title 1's parts
// start, which leaves title 1 none.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadFile,
    ::testing::Values(
        ErrorCase{"shorter_than_the_management_table",
                  [](Bytes& b) { b.resize(1000); },
                  {{1, 1}},
                  "holds 1000 bytes, fewer than the 1024"},
        ErrorCase{"empty", [](Bytes& b) { b.clear(); }, {{1, 1}}, "holds 0 bytes"},
        ErrorCase{"not_a_title_set",
                  [](Bytes& b) { b[11] = 'G'; },
                  {{1, 1}},
                  "does not begin with DVDVIDEO-VTS"},
        ErrorCase{"nine_audio_streams",
                  [](Bytes& b) { Put16(b, 514, 9); },
                  {{1, 1}},
                  "claims 9 audio streams"},
        ErrorCase{"33_subpicture_streams",
                  [](Bytes& b) { Put16(b, 596, 33); },
                  {{1, 1}},
                  "claims 33 sub-picture streams"},
        ErrorCase{"part_table_beyond_the_file",
                  [](Bytes& b) { Put32(b, 200, 3); },
                  {{1, 1}},
                  "part-of-title table would start at sector 3, outside the file's 3 sectors"},
        ErrorCase{"chain_table_at_sector_0",
                  [](Bytes& b) { Put32(b, 204, 0); },
                  {{1, 1}},
                  "program chain table would start at sector 0"},
        ErrorCase{"chain_table_cut_short",
                  [](Bytes& b) { b.resize(kFirstChain + 100); },
                  {{1, 1}},
                  "program chain table at sector 2 is cut short"},
        ErrorCase{"part_table_end_address_too_far",
                  [](Bytes& b) { Put32(b, titlesetimage::kPartsOffset + 4, 0x7FFFFFFF); },
                  {{1, 1}},
                  "part-of-title table at sector 1 is cut short"},
        ErrorCase{"title_beyond_the_set",
                  [](Bytes&) {},
                  {{1, 1}, {1, 3}},
                  "title 2: it is title 3 of the set, which has 2"},
        ErrorCase{"title_0", [](Bytes&) {}, {{1, 0}}, "title 1: it is title 0 of the set"},
        ErrorCase{"part_names_a_missing_chain",
                  [](Bytes& b) { Put16(b, kFirstPart + 4, 5); },
                  {{1, 1}},
                  "title 1: its chapter 2 names program chain 5 of 2"},
        ErrorCase{"part_names_a_missing_program",
                  [](Bytes& b) { Put16(b, kFirstPart + 10, 4); },
                  {{1, 1}},
                  "its chapter 3 names program 4 of program chain 1, which has 3"},
        ErrorCase{"program_starts_at_cell_0",
                  [](Bytes& b) { b[kFirstChain + 236 + 1] = 0; },
                  {{1, 1}},
                  "its chapter 2 starts at cell 0 of program chain 1, which has 3"},
        ErrorCase{"program_starts_beyond_the_cells",
                  [](Bytes& b) { b[kFirstChain + 236] = 4; },
                  {{1, 1}},
                  "its chapter 1 starts at cell 4"},
        ErrorCase{"chain_without_cell_table",
                  [](Bytes& b) { Put16(b, kFirstChain + 0xE8, 0); },
                  {{1, 1}},
                  "lies in program chain 1, which holds 0 cells of its 3"},
        // Title 2's parts run up to an end address 4000 bytes behind its pointer.
        ErrorCase{"a_thousand_parts",
                  [](Bytes& b) { Put32(b, titlesetimage::kPartsOffset + 4, 28 + 4000 - 1); },
                  {{1, 1}, {1, 2}},
                  "title 2: it has 1000 parts, more than the 999"},
        ErrorCase{"title_without_parts",
                  [](Bytes& b) { Put32(b, titlesetimage::kPartsOffset + 12, 16); },
                  {{1, 1}},
                  "title 1: it has no parts"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Truncated and garbled files: an error or titles that hold together, never a crash --------

// What a successful result promises: every chapter and cell lies inside the title's cells, and
// times only grow.
void ExpectHoldsTogether(const TitleSetResult& r) {
    for (const dvdtitles::Title& t : r.titleSet.titles) {
        // With at least one chapter, a title without cells is caught too, because that chapter
        // finds no cell below.
        EXPECT_FALSE(t.chapters.empty());
        // Equal times are allowed, since a cell may last 0 ms.
        for (std::size_t k = 1; k < t.cells.size(); ++k)
            EXPECT_GE(t.cells[k].startMs, t.cells[k - 1].startMs);
        // Each chapter begins with a cell of the title, at that cell's time.
        for (const dvdtitles::Chapter& c : t.chapters) {
            bool found = false;
            // The scan goes on after a match, so a further cell with the same chain and number
            // must start at the same time as well.
            for (const dvdtitles::Cell& cell : t.cells)
                if (cell.programChain == c.programChain && cell.cell == c.firstCell) {
                    found = true;
                    EXPECT_EQ(cell.startMs, c.startMs);
                }
            EXPECT_TRUE(found) << "chapter at cell " << c.firstCell << " of chain "
                               << c.programChain;
        }
    }
}

TEST(TitleSet, EveryTruncationFailsUntilTheLastTableIsWhole) {
    const Bytes whole = titlesetimage::Make(TwoTitles());
    // Bytes 4 to 7 of the chain table hold its end address, high byte first, counted from the
    // start of the table. It is the offset of the last byte, hence the 1 added to get the length.
    const std::size_t chainTable = (uint32_t(whole[titlesetimage::kChainsOffset + 4]) << 24 |
                                    uint32_t(whole[titlesetimage::kChainsOffset + 5]) << 16 |
                                    uint32_t(whole[titlesetimage::kChainsOffset + 6]) << 8 |
                                    whole[titlesetimage::kChainsOffset + 7]) +
                                   1;
    // The chain table comes last, so a file that reaches its end is read in full, even if bytes
    // behind it are cut off.
    const std::size_t needed = titlesetimage::kChainsOffset + chainTable;
    // The full size is included, so the uncut file is tried as well.
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        const Bytes cut(whole.begin(), whole.begin() + size);
        const TitleSetResult r = ReadTitleSet(cut, 1, DiscTitles({{1, 1}, {1, 2}}));
        EXPECT_EQ(r.Ok(), size >= needed) << size << " bytes: " << r.error;
        if (r.Ok())
            EXPECT_EQ(r.titleSet.titles.size(), 2u);
        else
            EXPECT_FALSE(r.error.empty());
    }
}

TEST(TitleSet, GarbledBytesGiveAnErrorOrTitlesThatHoldTogether) {
    const Bytes whole = titlesetimage::Make(TwoTitles());
    const std::vector<DVDVideo::TT_SRP> disc = DiscTitles({{1, 1}, {1, 2}});
    // mt19937 yields the same numbers for the same seed, so a failing run can be repeated.
    std::mt19937 random(17);
    std::size_t failed = 0;
    std::size_t read = 0;
    for (int run = 0; run < 5000; ++run) {
        Bytes b = whole;
        const int changes = 1 + int(random() % 8);
        for (int k = 0; k < changes; ++k) {
            // Mostly the bytes that the tables are read from: the pointers and counts.
            const std::size_t region = random() % 4;
            // Each region gets about a quarter of the changes: the pointers at 192 to 207, the
            // first 40 bytes of the part table, the first 600 of the chain table, and the file as
            // a whole.
            const std::size_t at = region == 0   ? 192 + random() % 16
                                   : region == 1 ? titlesetimage::kPartsOffset + random() % 40
                                   : region == 2 ? titlesetimage::kChainsOffset + random() % 600
                                                 : random() % b.size();
            b[at] = uint8_t(random());
        }
        // Cuts about one file in four to a shorter length, possibly 0. This has to follow the
        // changes, whose offsets may lie beyond the end of a cut file.
        if (random() % 4 == 0)
            b.resize(random() % b.size());
        const TitleSetResult r = ReadTitleSet(b, 1, disc);
        if (r.Ok()) {
            ++read;
            ExpectHoldsTogether(r);
        } else {
            ++failed;
        }
    }
    // The garbling reached both outcomes, so both were judged.
    EXPECT_GT(failed, 0u);
    EXPECT_GT(read, 0u);
}

TEST(TitleSet, RandomFilesWithTheRightIdentifier) {
    std::mt19937 random(4711);
    for (int run = 0; run < 2000; ++run) {
        // 1024 is the least length that the reader accepts. The greatest here is 9215, a little
        // over four sectors, so a table at sector 4 is inside some files and outside others.
        Bytes b(1024 + random() % 8192);
        // About two thirds of the bytes become zero, which leaves many counts and addresses small.
        for (uint8_t& byte : b)
            byte = uint8_t(random() % 3 == 0 ? random() : 0);
        // Written after the random fill, which would overwrite it. With the identifier in place
        // and the stream counts below held to 8 and 32, a file gets past those checks and on to
        // its tables.
        std::memcpy(b.data(), "DVDVIDEO-VTS", 12);
        Put32(b, 200, 1 + random() % 4);
        Put32(b, 204, 1 + random() % 4);
        Put16(b, 514, random() % 9);
        Put16(b, 596, random() % 33);
        const TitleSetResult r = ReadTitleSet(b, 1, DiscTitles({{1, 1}, {1, 2}}));
        // Either outcome passes, and no number of successes is demanded; a result that claims
        // success must still be consistent.
        if (r.Ok())
            ExpectHoldsTogether(r);
    }
}

}  // namespace
