// The tracks' metadata from the title set and the streams: display aspect, names, the
// sub-pictures' colours and display times, the segment's title.
#include "export/TrackMetadata.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/export/StreamBuilder.h"

namespace {

using dvdtitles::AspectRatio;
using dvdtitles::AudioFormat;
using remux::Ratio;
using streambuilder::SubpictureUnit;

TEST(TrackMetadata, SampleAspectShowsTheFrameAtTheTitleSetsAspect) {
    struct Case {
        AspectRatio aspect;
        int width, height;
        Ratio expected;  // displays as width * num / den x height
    };
    const Case cases[] = {
        {AspectRatio::SixteenByNine, 720, 576, {64, 45}},  // 1024x576
        {AspectRatio::FourByThree, 720, 576, {16, 15}},    // 768x576
        {AspectRatio::SixteenByNine, 720, 480, {32, 27}},  // 853.3x480
        {AspectRatio::FourByThree, 720, 480, {8, 9}},      // 640x480
        {AspectRatio::SixteenByNine, 704, 576, {16, 11}},  // 1024x576
        {AspectRatio::FourByThree, 352, 288, {12, 11}},    // 384x288
        {AspectRatio::FourByThree, 352, 576, {24, 11}},    // 768x576
        {AspectRatio::Unknown, 720, 576, {0, 0}},
        {AspectRatio::SixteenByNine, 0, 576, {0, 0}},
        {AspectRatio::FourByThree, 720, -1, {0, 0}},
    };
    for (const Case& c : cases) {
        const Ratio r = remux::SampleAspect(c.aspect, c.width, c.height);
        EXPECT_EQ(std::make_pair(r.num, r.den), std::make_pair(c.expected.num, c.expected.den))
            << "aspect " << static_cast<int>(c.aspect) << ", " << c.width << "x" << c.height;
    }
}

TEST(TrackMetadata, LanguagesAsMatroskaAndPeopleNameThem) {
    EXPECT_EQ(remux::MatroskaLanguage("en"), "eng");
    EXPECT_EQ(remux::MatroskaLanguage("de"), "ger");  // bibliographic, not "deu"
    EXPECT_EQ(remux::MatroskaLanguage("zh"), "chi");
    EXPECT_EQ(remux::MatroskaLanguage("xx"), "xx");
    EXPECT_EQ(remux::MatroskaLanguage(""), "");
    EXPECT_EQ(remux::LanguageName("de"), "German");
    EXPECT_EQ(remux::LanguageName("ar"), "Arabic");
    EXPECT_EQ(remux::LanguageName("zh"), "Chinese");
    EXPECT_EQ(remux::LanguageName("xx"), "");
}

TEST(TrackMetadata, TrackNamesFromCodingChannelsAndLanguage) {
    struct Case {
        AudioFormat format;
        unsigned channels;
        std::optional<bool> lfe;
        const char* language;
        const char* expected;
    };
    const Case cases[] = {
        {AudioFormat::Ac3, 6, true, "en", "English AC-3 5.1"},
        {AudioFormat::Ac3, 2, false, "en", "English AC-3 2.0"},
        {AudioFormat::Mpeg1, 2, false, "de", "German MPEG-1 Layer II 2.0"},
        {AudioFormat::Mpeg2, 6, std::nullopt, "fr", "French MPEG-2 Layer II 5.1"},
        // What the demuxer saw wins over the six-channel guess.
        {AudioFormat::Lpcm, 6, false, "it", "Italian LPCM 6.0"},
        {AudioFormat::Ac3, 4, true, "es", "Spanish AC-3 3.1"},
        {AudioFormat::Dts, 6, std::nullopt, "", "DTS 5.1"},
        {AudioFormat::Lpcm, 1, std::nullopt, "xx", "LPCM 1.0"},
        {AudioFormat::Unknown, 2, std::nullopt, "en", "English Audio 2.0"},
        {AudioFormat::Ac3, 0, std::nullopt, "en", "English AC-3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(remux::AudioTrackName(c.format, c.channels, c.lfe, c.language), c.expected);
    EXPECT_EQ(remux::SubpictureTrackName("en"), "English sub-pictures");
    EXPECT_EQ(remux::SubpictureTrackName(""), "Sub-pictures");
    EXPECT_EQ(remux::SubpictureTrackName("xx"), "Sub-pictures");
}

TEST(TrackMetadata, PaletteColoursAsVobSubToolsConvertThem) {
    struct Case {
        uint32_t ycrcb;
        uint32_t rgb;
    };
    const Case cases[] = {
        {0x108080, 0x000000},    // black
        {0xEB8080, 0xFFFFFF},    // white
        {0x808080, 0x828282},    // grey: luma stretched from 16-235
        {0x51F05A, 0xFE0000},    // BT.601 red, one short of full in fixed point
        {0x809070, 0x9C7C62},    // every component within range, each rounded down
        {0xFFFFFF, 0xFF7DFF},    // clamped above in red and blue
        {0x000000, 0x008800},    // clamped below in red and blue
        {0xFF108080, 0x000000},  // the byte above the colour does not count
    };
    for (const Case& c : cases)
        EXPECT_EQ(remux::RgbOfYCrCb(c.ycrcb), c.rgb) << std::hex << c.ycrcb;

    std::array<uint32_t, 16> palette{};
    palette.fill(0x108080);
    palette[1] = 0xEB8080;
    palette[15] = 0x808080;
    EXPECT_EQ(remux::VobSubPrivate(720, 576, palette),
              "size: 720x576\n"
              "palette: 000000, ffffff, 000000, 000000, 000000, 000000, 000000, 000000, 000000, "
              "000000, 000000, 000000, 000000, 000000, 000000, 828282\n");
}

TEST(TrackMetadata, DisplayTimeFromTheStopCommandsDelay) {
    // Start of display with colours, contrast, area and the fields; the stop 2 s later.
    const std::vector<uint8_t> start = {0x01, 0x03, 0x32, 0x10, 0x04, 0xFF, 0xF0, 0x05, 0x00, 0x02,
                                        0xCF, 0x1E, 0x02, 0x3F, 0x06, 0x00, 0x04, 0x00, 0x06, 0xFF};
    struct Case {
        const char* name;
        std::vector<uint8_t> unit;
        int64_t ticks;
    };
    std::vector<Case> cases = {
        {"start, then stop after 176 steps", SubpictureUnit({start, {0x02, 0xFF}}, {0, 176}),
         176 * 1024},
        {"a forced start and a stop in one sequence", SubpictureUnit({{0x00, 0x02, 0xFF}}, {50}),
         50 * 1024},
        {"a colour change skipped by its length",
         SubpictureUnit({{0x01, 0x07, 0x00, 0x06, 0x11, 0x22, 0x33, 0x44, 0xFF}, {0x02, 0xFF}},
                        {0, 9}),
         9 * 1024},
        {"no stop: shown until the next unit", SubpictureUnit({start}, {0}), 0},
        {"the stop at once", SubpictureUnit({start, {0x02, 0xFF}}, {0, 0}), 0},
        {"an unknown command", SubpictureUnit({{0x01, 0x09, 0xFF}, {0x02, 0xFF}}, {0, 5}), 0},
        {"too short for its header", {0x00, 0x03, 0x00}, 0},
        {"empty", {}, 0},
    };
    // The sequences run past the unit's size, and commands past its end.
    std::vector<uint8_t> cut = SubpictureUnit({start, {0x02, 0xFF}}, {0, 176});
    cut.resize(cut.size() - 2);
    cases.push_back({"cut before the stop", cut, 0});
    std::vector<uint8_t> pointsOut = SubpictureUnit({start, {0x02, 0xFF}}, {0, 176});
    pointsOut[2] = 0xFF;
    cases.push_back({"the first sequence outside", pointsOut, 0});
    // A sequence that points back to an earlier one would loop for ever.
    std::vector<uint8_t> loop = SubpictureUnit({start, {0x01, 0xFF}, {0x02, 0xFF}}, {0, 3, 7});
    loop[8 + 4 + start.size() + 2] = 0;
    loop[8 + 4 + start.size() + 3] = 8;
    cases.push_back({"a sequence that points back", loop, 0});
    std::vector<uint8_t> longChange = SubpictureUnit({{0x07, 0x00}}, {0});
    cases.push_back({"a colour change cut in its length", longChange, 0});
    for (const Case& c : cases)
        EXPECT_EQ(remux::SubpictureDisplayTicks(c.unit.data(), c.unit.size()), c.ticks) << c.name;
}

TEST(TrackMetadata, SegmentTitleNamesTheTitleAndTheDisc) {
    EXPECT_EQ(remux::SegmentTitle(1, "HOLIDAY_2024"), "HOLIDAY_2024 - Title 01");
    EXPECT_EQ(remux::SegmentTitle(12, ""), "Title 12");
    EXPECT_EQ(remux::SegmentTitle(123, "D"), "D - Title 123");
}

}  // namespace
