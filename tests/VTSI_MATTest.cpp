/*
 * Checks that VTSI_MAT maps a 1024-byte image onto its fields, and that the video, audio and
 * subpicture attribute records split their bytes into the right bit fields. The field tests build
 * an image with one marked field, read it through ReadFromBytes and fetch the value with the
 * getter of the case. The attribute tests need no table: they copy raw bytes straight into a
 * record and compare its accessors with the expected numbers. Two further tests cover the number
 * of bytes consumed and the results of a failed read and write.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "DVDVideoStructures/DVDVideo/HighLevel/VTSI_MAT.h"
#include "tests/support/DVDTableTestSupport.h"

namespace {

using DVDVideo::AST_ATR;
using DVDVideo::SPST_ATR;
using DVDVideo::V_ATR;
using DVDVideo::VTSI_MAT;
using DVDVideo::VTSI_MATImage;

constexpr const char* kSource = "../DVDVideoStructures\\DVDVideo/HighLevel/VTSI_MAT";

// One field of the image: its place, its length in bytes and a getter. The getter widens its
// result to 64 bits, so fields of one, two and four bytes go through the same comparison.
struct FieldCase {
    const char* name;
    std::size_t offset;
    std::size_t size;
    std::function<uint64_t(const VTSI_MATImage&)> get;
};

// GoogleTest finds this overload through the namespace of FieldCase and prints the name for a
// failing case instead of the raw bytes of the struct.
void PrintTo(const FieldCase& c, std::ostream* out) {
    *out << c.name;
}

class VTSI_MATField : public ::testing::TestWithParam<FieldCase> {};

// Every field that the titles are read with sits at its offset: bytes 0x81, 0x82, ... at the
// field's offset, zero around it, read back as that number.
TEST_P(VTSI_MATField, ReadsFromItsOffset) {
    const FieldCase& c = GetParam();
    Bytes bytes(1024, 0);
    uint64_t expected = 0;
    // The bytes all differ and have their top bit set, so a wrong offset, a swapped byte order or
    // a sign extension changes the number. They are stacked most significant first: size 4 gives
    // 0x81828384, size 2 gives 0x8182 and size 1 gives 0x81.
    for (std::size_t i = 0; i < c.size; ++i) {
        bytes[c.offset + i] = uint8_t(0x81 + i);
        expected = expected << 8 | uint8_t(0x81 + i);
    }
    VTSI_MAT table;
    ExpectSuccess(ReadFromBytes(table, bytes));
    EXPECT_EQ(table.GetSize(0), 1024u);
    EXPECT_EQ(c.get(table.image), expected);
}

// Takes the first two bytes of an audio record as one number; shared by the cases for the first
// menu record and the last title record.
uint64_t AudioWord(const AST_ATR& a) {
    return a.word.Get();
}

// The indexed cases pin the record sizes as well as the start of each array. Audio records take 8
// bytes, so entry 7 of the array at 516 starts at 572. Subpicture records take 6, so entry 31 of
// the array at 598 starts at 784 and its language code at 786. The names of the cases become part
// of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, VTSI_MATField,
    ::testing::Values(
        FieldCase{"VTS_LSN", 12, 4, [](const VTSI_MATImage& m) { return m.VTS_LSN.Get(); }},
        FieldCase{"VTSI_LSN", 28, 4, [](const VTSI_MATImage& m) { return m.VTSI_LSN.Get(); }},
        FieldCase{"VERN", 33, 1, [](const VTSI_MATImage& m) { return m.VERN().Get(); }},
        FieldCase{"VTS_CAT", 34, 4, [](const VTSI_MATImage& m) { return m.VTS_CAT.Get(); }},
        FieldCase{"VTSI_MAT_EA", 128, 4,
                  [](const VTSI_MATImage& m) { return m.VTSI_MAT_EA.Get(); }},
        FieldCase{"VTSM_VOBS_SA", 192, 4,
                  [](const VTSI_MATImage& m) { return m.VTSM_VOBS_SA.Get(); }},
        FieldCase{"VTSTT_VOBS_SA", 196, 4,
                  [](const VTSI_MATImage& m) { return m.VTSTT_VOBS_SA.Get(); }},
        FieldCase{"VTS_PTT_SRPT_SA", 200, 4,
                  [](const VTSI_MATImage& m) { return m.VTS_PTT_SRPT_SA.Get(); }},
        FieldCase{"VTS_PGCIT_SA", 204, 4,
                  [](const VTSI_MATImage& m) { return m.VTS_PGCIT_SA.Get(); }},
        FieldCase{"VTSM_PGCI_UT_SA", 208, 4,
                  [](const VTSI_MATImage& m) { return m.VTSM_PGCI_UT_SA.Get(); }},
        FieldCase{"VTS_TMAPT_SA", 212, 4,
                  [](const VTSI_MATImage& m) { return m.VTS_TMAPT_SA.Get(); }},
        FieldCase{"VTSM_C_ADT_SA", 216, 4,
                  [](const VTSI_MATImage& m) { return m.VTSM_C_ADT_SA.Get(); }},
        FieldCase{"VTSM_VOBU_ADMAP_SA", 220, 4,
                  [](const VTSI_MATImage& m) { return m.VTSM_VOBU_ADMAP_SA.Get(); }},
        FieldCase{"VTS_C_ADT_SA", 224, 4,
                  [](const VTSI_MATImage& m) { return m.VTS_C_ADT_SA.Get(); }},
        FieldCase{"VTS_VOBU_ADMAP_SA", 228, 4,
                  [](const VTSI_MATImage& m) { return m.VTS_VOBU_ADMAP_SA.Get(); }},
        FieldCase{"VTSM_V_ATR", 256, 2,
                  [](const VTSI_MATImage& m) { return m.VTSM_V_ATR.word.Get(); }},
        FieldCase{"VTSM_AST_Ns", 258, 2,
                  [](const VTSI_MATImage& m) { return m.VTSM_AST_Ns.Get(); }},
        FieldCase{"VTSM_AST_ATR_0", 260, 2,
                  [](const VTSI_MATImage& m) { return AudioWord(m.VTSM_AST_ATR[0]); }},
        FieldCase{"VTSM_SPST_Ns", 340, 2,
                  [](const VTSI_MATImage& m) { return m.VTSM_SPST_Ns.Get(); }},
        FieldCase{"VTSM_SPST_ATR_LANG", 344, 2,
                  [](const VTSI_MATImage& m) { return m.VTSM_SPST_ATR.LANG_CODE.Get(); }},
        FieldCase{"VTS_V_ATR", 512, 2,
                  [](const VTSI_MATImage& m) { return m.VTS_V_ATR.word.Get(); }},
        FieldCase{"VTS_AST_Ns", 514, 2, [](const VTSI_MATImage& m) { return m.VTS_AST_Ns.Get(); }},
        FieldCase{"VTS_AST_ATR_0_LANG", 518, 2,
                  [](const VTSI_MATImage& m) { return m.VTS_AST_ATR[0].LANG_CODE.Get(); }},
        FieldCase{"VTS_AST_ATR_7", 572, 2,
                  [](const VTSI_MATImage& m) { return AudioWord(m.VTS_AST_ATR[7]); }},
        FieldCase{"VTS_SPST_Ns", 596, 2,
                  [](const VTSI_MATImage& m) { return m.VTS_SPST_Ns.Get(); }},
        FieldCase{"VTS_SPST_ATR_0", 598, 2,
                  [](const VTSI_MATImage& m) { return m.VTS_SPST_ATR[0].word.Get(); }},
        FieldCase{"VTS_SPST_ATR_31_LANG", 786, 2,
                  [](const VTSI_MATImage& m) { return m.VTS_SPST_ATR[31].LANG_CODE.Get(); }},
        FieldCase{"VTS_MU_AST_ATR_7", 960, 1,
                  [](const VTSI_MATImage& m) { return m.VTS_MU_AST_ATR[7].bytes[0]; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VTSI_MAT, ReadsTheIdentifierAndConsumesExactly1024Bytes) {
    Bytes bytes(2048, 0xAA);
    std::memcpy(bytes.data(), "DVDVIDEO-VTS", 12);
    VTSI_MAT table;
    // The source is twice as long as the image, so its position afterwards shows that Read stops
    // at 1024 instead of taking all there is.
    CDVDMemoryAccess source(bytes.data(), bytes.size());
    ExpectSuccess(table.Read(source));
    EXPECT_EQ(source.Position(), 1024u);
    // The identifier has no terminating zero, as 0xAA follows it directly, so the length must be
    // given.
    EXPECT_EQ(std::string(table.image.VTS_ID, 12), "DVDVIDEO-VTS");
}

TEST(VTSI_MAT, ShortSourceFailsAndWriteWritesNothing) {
    const Bytes bytes(1023, 0);
    VTSI_MAT table;
    // A source one byte short of the image is already a failure, and the counter stays 0.
    ExpectResult(ReadFromBytes(table, bytes), 2, kSource, 30);
    EXPECT_EQ(table.GetSize(0), 0u);

    Bytes out(1024, 0xEE);
    CDVDMemoryAccess readOnly(out.data(), out.size());
    // The target has room for all 1024 bytes, so it is the kind of access and not its size that
    // makes Write fail.
    ExpectResult(table.Write(readOnly), 1, kSource, 40);
    EXPECT_EQ(table.GetSize(0), 0u);
}

// --- The stream attribute records, bit by bit ------------------------------------------------

struct VideoCase {
    uint8_t bytes[2];
    // The cases below are filled by position, so a change of order here must be repeated in each
    // of them.
    unsigned coding, system, aspect, display, cc1, cc2, bitRate, size, letterboxed, film;
};

class VideoAttributes : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoAttributes, FieldsFromTheirBits) {
    const VideoCase& c = GetParam();
    V_ATR v;
    // The length comes from the record type, so the record must not be larger than the two bytes
    // of the case.
    std::memcpy(&v, c.bytes, sizeof v);
    EXPECT_EQ(v.CodingMode().Get(), c.coding);
    EXPECT_EQ(v.TVSystem().Get(), c.system);
    EXPECT_EQ(v.AspectRatio().Get(), c.aspect);
    EXPECT_EQ(v.DisplayMode().Get(), c.display);
    EXPECT_EQ(v.Line21Field1().Get(), c.cc1);
    EXPECT_EQ(v.Line21Field2().Get(), c.cc2);
    EXPECT_EQ(v.BitRate().Get(), c.bitRate);
    EXPECT_EQ(v.PictureSize().Get(), c.size);
    EXPECT_EQ(v.Letterboxed().Get(), c.letterboxed);
    EXPECT_EQ(v.FilmMode().Get(), c.film);
}

// Byte 0 holds four two-bit fields from the top down: 0x53 is 01 01 00 11, which gives coding 1,
// system 1, aspect 0 and display 3. Byte 1 is mostly single bits: 0xD2 is 1101 0010, which sets
// both caption fields, the bit rate and letterboxed, while the picture size in bits 3 and 2 stays
// 0.
INSTANTIATE_TEST_SUITE_P(Cases, VideoAttributes,
                         ::testing::Values(
                             // MPEG-2 PAL 4:3, neither pan-scan nor letterbox, as dvdauthor writes
                             VideoCase{{0x53, 0x00}, 1, 1, 0, 3, 0, 0, 0, 0, 0, 0},
                             // MPEG-2 NTSC 16:9, 352x240, film
                             VideoCase{{0x4C, 0x0D}, 1, 0, 3, 0, 0, 0, 0, 3, 0, 1},
                             // MPEG-1, both caption fields, bit rate, letterboxed
                             VideoCase{{0x00, 0xD2}, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0},
                             // bit 5 of byte 1 belongs to no field
                             VideoCase{{0x00, 0x20}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

struct AudioCase {
    uint8_t bytes[8];
    unsigned coding, multichannel, languageType, application, quantization, frequency, channels;
    uint16_t language;
};

class AudioAttributes : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioAttributes, FieldsFromTheirBits) {
    const AudioCase& c = GetParam();
    AST_ATR a;
    std::memcpy(&a, c.bytes, sizeof a);
    EXPECT_EQ(a.CodingMode().Get(), c.coding);
    EXPECT_EQ(a.MultichannelExtension().Get(), c.multichannel);
    EXPECT_EQ(a.LanguageType().Get(), c.languageType);
    EXPECT_EQ(a.ApplicationMode().Get(), c.application);
    EXPECT_EQ(a.Quantization().Get(), c.quantization);
    EXPECT_EQ(a.SampleFrequency().Get(), c.frequency);
    EXPECT_EQ(a.Channels().Get(), c.channels);
    EXPECT_EQ(a.LANG_CODE.Get(), c.language);
    // These three are plain bytes, so they are compared with the input itself instead of a
    // separate expected value.
    EXPECT_EQ(a.LANG_EXTENSION, c.bytes[4]);
    EXPECT_EQ(a.CODE_EXTENSION, c.bytes[5]);
    EXPECT_EQ(a.APPLICATION_INF, c.bytes[7]);
}

// In byte 0 the coding mode takes the top three bits and the multichannel flag the next: 0xD0 is
// 110 1 0000, coding 6 with the flag set. In byte 1, 0x35 is 00 11 0101: quantization 0, frequency
// 3 and a channel value of 5, which is the channel count less one. The language is its two letters
// as one big-endian number, so 'e', 'n' is 0x656E.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioAttributes,
    ::testing::Values(
        // AC-3 stereo, English
        AudioCase{{0x04, 0x01, 'e', 'n', 0, 0, 0, 0}, 0, 0, 1, 0, 0, 0, 1, 0x656E},
        // MPEG-1, karaoke, reserved frequency code, 6 channels, German
        AudioCase{{0x45, 0x35, 'd', 'e', 0, 1, 0, 0}, 2, 0, 1, 1, 0, 3, 5, 0x6465},
        // DTS, multichannel extension, no language, quantization 3, 8 channels
        AudioCase{{0xD0, 0xC7, 0, 0, 9, 0, 0, 0x08}, 6, 1, 0, 0, 3, 0, 7, 0},
        // LPCM 96 kHz mono
        AudioCase{{0x80, 0x10, 0, 0, 0, 0, 0, 0}, 4, 0, 0, 0, 0, 1, 0, 0}));

struct SubpictureCase {
    uint8_t bytes[6];
    unsigned coding, languageType;
    uint16_t language;
};

class SubpictureAttributes : public ::testing::TestWithParam<SubpictureCase> {};

TEST_P(SubpictureAttributes, FieldsFromTheirBits) {
    const SubpictureCase& c = GetParam();
    SPST_ATR s;
    std::memcpy(&s, c.bytes, sizeof s);
    EXPECT_EQ(s.CodingMode().Get(), c.coding);
    EXPECT_EQ(s.LanguageType().Get(), c.languageType);
    EXPECT_EQ(s.LANG_CODE.Get(), c.language);
}

// The coding mode starts at bit 5 of byte 0 and the language type fills the lowest two bits. 0x1E
// gives coding 0 and type 2, so bits 4 to 2 belong to neither, and the 0xFF in byte 1 must not
// show in any of the three values.
INSTANTIATE_TEST_SUITE_P(Cases, SubpictureAttributes,
                         ::testing::Values(SubpictureCase{{0x01, 0, 'f', 'r', 0, 0}, 0, 1, 0x6672},
                                           SubpictureCase{{0x20, 0xFF, 0, 0, 0, 0}, 1, 0, 0},
                                           SubpictureCase{
                                               {0x1E, 0, 'x', 'y', 0, 0}, 0, 2, 0x7879}));

}  // namespace
