// The streams' parameters from their own headers: the video's sequence header and extensions,
// the first frames of AC-3, MPEG audio and DTS, LPCM's packet header; and what a title's start
// shows of its streams.
#include "export/StreamParameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/export/StreamBuilder.h"

namespace {

using programstream::Coding;
using streambuilder::Append;
using streambuilder::Bytes;

// A sequence header: size, aspect and rate codes, and the flags of the quantiser matrices it
// loads (their 64 bytes each follow, marked 0x11).
Bytes SequenceHeader(int width, int height, int aspect, int rate, bool intra = false,
                     bool nonIntra = false) {
    // Sizes are packed as 12 bits each, sharing the sixth byte: 720 by 576 (0x2D0 by 0x240) gives
    // 0x2D, 0x02, 0x40. Aspect and rate share the next byte, so codes 3 and 3 give 0x33. Without
    // matrices the header is 12 bytes long.
    Bytes h = {0,
               0,
               1,
               0xB3,
               static_cast<uint8_t>(width >> 4),
               static_cast<uint8_t>((width & 0xF) << 4 | height >> 8),
               static_cast<uint8_t>(height),
               static_cast<uint8_t>(aspect << 4 | rate),
               0xFF,
               0xFF,
               0xE0,
               static_cast<uint8_t>(0x18 | (intra ? 0x02 : 0) | (nonIntra && !intra ? 0x01 : 0))};
    // The intra flag is bit 1 of the twelfth byte, so the matrix starts at bit 0 of that byte and
    // its values straddle the bytes appended here. That shift leaves the very last bit of the 64
    // bytes free for the flag of the second matrix.
    if (intra) {
        Bytes matrix(64, 0x11);
        matrix.back() = nonIntra ? 0x01 : 0x00;  // the last bit: the second matrix follows
        Append(h, matrix);
    }
    // This matrix starts on a byte boundary either way: its flag is the lowest bit of the byte
    // before it, which is the twelfth header byte when there is no intra matrix and the end of the
    // intra matrix otherwise.
    if (nonIntra)
        h.insert(h.end(), 64, 0x22);
    return h;
}

// The sequence extension of main profile at main level, 4:2:0, with the size's upper bits and
// the frame rate's extension.
Bytes SequenceExtension(int widthHigh = 0, int heightHigh = 0, int rateN = 0, int rateD = 0) {
    // Ten bytes, which with the plain header make the 22 that most MPEG-2 cases expect. The two
    // upper width bits are split over two bytes: the higher one ends the sixth byte, the lower one
    // begins the seventh, followed by the two upper height bits.
    return {0,
            0,
            1,
            0xB5,
            0x14,
            static_cast<uint8_t>(0x82 | widthHigh >> 1),
            static_cast<uint8_t>((widthHigh & 1) << 7 | heightHigh << 5),
            0x01,
            0x00,
            static_cast<uint8_t>(0x80 | rateN << 5 | rateD)};
}

// A group header closes the sequence's part of the unit: its bytes are not counted in the
// configuration the cases expect.
const Bytes kGroup = {0, 0, 1, 0xB8, 0x08, 0x00, 0x08, 0x00};
// Shares the start code 0xB5 with the other extensions; the upper half of the next byte tells them
// apart, 1 for the sequence extension, 2 here and 8 for a picture's coding extension. Its 12 bytes
// raise the expected configuration from 22 to 34.
const Bytes kDisplayExtension = {0, 0, 1, 0xB5, 0x23, 0x05, 0x05, 0x05, 0x0B, 0x42, 0x12, 0x00};

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        Append(all, p);
    return all;
}

// Builds units from the pieces above and checks both the decoded numbers and the exact bytes kept.
// Rejected units cover a missing header, truncation, and values out of range.
TEST(StreamParameters, VideoFromTheSequenceHeaderAndItsExtensions) {
    struct Case {
        const char* name;
        Bytes unit;
        bool parsed;
        bool mpeg2;
        int width, height, aspect, rateNum, rateDen;
        size_t sequence;  // bytes kept as the decoder's configuration
    };
    const Bytes pal = SequenceHeader(720, 576, 3, 3);
    // 76 bytes. One case drops the last of them, so that the twelve fixed bytes are whole and the
    // matrix they announce is not.
    const Bytes withMatrix = SequenceHeader(720, 576, 3, 3, true);
    // Expected lengths add up from the pieces: 12 for the header, 10 for the sequence extension,
    // 12 for the display extension and 64 for a matrix. The extended size adds multiples of 4096,
    // since the upper bits sit above the 12 in the header: 16 + 1 * 4096 and 32 + 2 * 4096. The
    // rate's extension multiplies by n + 1, so 30000/1001 with n = 1 becomes 60000/1001. Rate
    // codes 0 and 9 lie just outside the valid 1 to 8.
    const Case cases[] = {
        {"MPEG-2 PAL 16:9", Joined({pal, SequenceExtension(), kGroup}), true, true, 720, 576, 3, 25,
         1, 22},
        {"MPEG-2 NTSC 4:3", Joined({SequenceHeader(720, 480, 2, 4), SequenceExtension(), kGroup}),
         true, true, 720, 480, 2, 30000, 1001, 22},
        // Whatever leads up to the header is not the header's.
        {"after user data", Joined({{0, 0, 1, 0xB2, 'x'}, pal, SequenceExtension(), kGroup}), true,
         true, 720, 576, 3, 25, 1, 22},
        {"the display extension kept",
         Joined({pal, SequenceExtension(), kDisplayExtension, kGroup}), true, true, 720, 576, 3, 25,
         1, 34},
        {"the matrices passed over",
         Joined({SequenceHeader(720, 576, 3, 3, true, true), SequenceExtension(), kGroup}), true,
         true, 720, 576, 3, 25, 1, 22 + 128},
        {"the non-intra matrix alone",
         Joined({SequenceHeader(720, 576, 3, 3, false, true), SequenceExtension(), kGroup}), true,
         true, 720, 576, 3, 25, 1, 22 + 64},
        {"the size's upper bits and the rate's extension",
         Joined({SequenceHeader(16, 32, 1, 4), SequenceExtension(1, 2, 1, 0), kGroup}), true, true,
         16 + 4096, 32 + 2 * 4096, 1, 60000, 1001, 22},
        {"MPEG-1", Joined({SequenceHeader(352, 288, 8, 3), kGroup}), true, false, 352, 288, 8, 25,
         1, 12},
        {"the last of the stream", Joined({pal, SequenceExtension()}), true, true, 720, 576, 3, 25,
         1, 22},
        {"no sequence header", Joined({kGroup, {0, 0, 1, 0x00, 0, 0x0F, 0xFF, 0xF8}}), false, false,
         0, 0, 0, 0, 0, 0},
        {"cut short", Bytes(pal.begin(), pal.begin() + 11), false, false, 0, 0, 0, 0, 0, 0},
        {"the matrix cut short", Bytes(withMatrix.begin(), withMatrix.end() - 1), false, false, 0,
         0, 0, 0, 0, 0},
        {"frame rate code 0", SequenceHeader(720, 576, 3, 0), false, false, 0, 0, 0, 0, 0, 0},
        {"frame rate code 9", SequenceHeader(720, 576, 3, 9), false, false, 0, 0, 0, 0, 0, 0},
        {"no width", SequenceHeader(0, 576, 3, 3), false, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Fresh for every case, so that a field the parser leaves unset cannot pass on the value
        // of the case before.
        programstream::VideoParameters v;
        ASSERT_EQ(programstream::ParseVideoParameters(c.unit.data(), c.unit.size(), v), c.parsed)
            << c.name;
        // Nothing is asserted about the parameters after a failed parse; the zeros in those rows
        // are fillers.
        if (!c.parsed)
            continue;
        EXPECT_EQ(v.mpeg2, c.mpeg2) << c.name;
        EXPECT_EQ(v.width, c.width) << c.name;
        EXPECT_EQ(v.height, c.height) << c.name;
        EXPECT_EQ(v.aspectCode, c.aspect) << c.name;
        EXPECT_EQ(v.rateNum, c.rateNum) << c.name;
        EXPECT_EQ(v.rateDen, c.rateDen) << c.name;
        // The user data unit ahead of the header is five bytes: a four-byte start code and the
        // 'x'. The kept configuration has to begin after it.
        const size_t at = c.name == std::string("after user data") ? 5 : 0;
        EXPECT_EQ(v.sequence, Bytes(c.unit.begin() + at, c.unit.begin() + at + c.sequence))
            << c.name;
    }
}

// The scan comes from the first picture's coding extension, so it needs bytes beyond the
// sequence's own headers. A unit without a picture still parses and reports Unknown.
TEST(StreamParameters, HowTheFirstPictureIsScanned) {
    using Scan = programstream::VideoParameters::Scan;
    // A picture header, then its coding extension with top_field_first and progressive_frame.
    const auto picture = [](bool topFirst, bool progressive) {
        // The extension's 0xF3 ends in the two bits 11, a frame picture. The top bit of the
        // following byte is top_field_first, and the top bit of the last byte is
        // progressive_frame.
        return Joined({{0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8},
                       {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, static_cast<uint8_t>(topFirst ? 0x80 : 0),
                        static_cast<uint8_t>(progressive ? 0x80 : 0)}});
    };
    const Bytes mpeg2 = Joined({SequenceHeader(720, 576, 3, 3), SequenceExtension(), kGroup});
    struct Case {
        const char* name;
        Bytes unit;
        Scan scan;
    };
    // The progressive case also sets top_field_first, which shows that the progressive flag takes
    // precedence over field order. MPEG-1 has no coding extension and no interlaced frames, so it
    // is Progressive even without a picture.
    const Case cases[] = {
        {"top field first", Joined({mpeg2, picture(true, false)}), Scan::TopFirst},
        {"bottom field first", Joined({mpeg2, picture(false, false)}), Scan::BottomFirst},
        {"a progressive frame", Joined({mpeg2, picture(true, true)}), Scan::Progressive},
        // The sequence's display extension is not the picture's.
        {"no picture", Joined({mpeg2, kDisplayExtension}), Scan::Unknown},
        {"MPEG-1", Joined({SequenceHeader(352, 288, 8, 3), kGroup}), Scan::Progressive},
    };
    for (const Case& c : cases) {
        programstream::VideoParameters v;
        ASSERT_TRUE(programstream::ParseVideoParameters(c.unit.data(), c.unit.size(), v)) << c.name;
        EXPECT_EQ(v.scan, c.scan) << c.name;
    }
}

// The parameters are filled in by hand, so this covers the calculation apart from the parser. The
// same code means different things in the two standards: MPEG-2 codes from 2 up give the display's
// aspect, MPEG-1 codes the sample's own.
TEST(StreamParameters, SampleAspectOfTheSequenceHeader) {
    struct Case {
        bool mpeg2;
        int width, height, code;
        int num, den;
    };
    // For MPEG-2 the display aspect is multiplied by height over width and reduced: 16/9 * 576/720
    // = 64/45, and 2.21 * 576/720 = 221/125. MPEG-1 code 8 stands for 0.9157, a sample's height
    // over its width, hence the inverse 10000/9157. Unassigned codes and a width of 0 give 0/0 for
    // "not known".
    const Case cases[] = {
        {true, 720, 576, 3, 64, 45}, {true, 720, 576, 2, 16, 15},
        {true, 352, 288, 2, 12, 11}, {true, 720, 480, 3, 32, 27},
        {true, 720, 576, 1, 1, 1},   {true, 720, 576, 4, 221, 125},
        {true, 720, 576, 0, 0, 0},   {true, 720, 576, 5, 0, 0},
        {false, 352, 288, 1, 1, 1},  {false, 352, 288, 8, 10000, 9157},
        {false, 352, 288, 15, 0, 0}, {true, 0, 576, 3, 0, 0},
    };
    for (const Case& c : cases) {
        programstream::VideoParameters v;
        v.mpeg2 = c.mpeg2;
        v.width = c.width;
        v.height = c.height;
        v.aspectCode = c.code;
        const programstream::SampleRatio r = programstream::SequenceSampleAspect(v);
        EXPECT_EQ(r.num, c.num) << c.width << "x" << c.height << " code " << c.code;
        EXPECT_EQ(r.den, c.den) << c.width << "x" << c.height << " code " << c.code;
    }
}

// An AC-3 frame of 48 kHz whose byte 6 (acmod and what follows) is given.
Bytes Ac3(uint8_t byte6) {
    // The top three bits of byte 6 are acmod. The position of lfeon after them depends on acmod,
    // because the mix level and surround fields between are present for some modes only.
    Bytes f = streambuilder::Ac3Frame(0);
    f[6] = byte6;
    return f;
}

// Enhanced AC-3 (bsid 16) of 48 kHz, six blocks, acmod and lfeon in byte 4.
Bytes Eac3(int acmod, bool lfe) {
    Bytes f(256, 0);
    f[0] = 0x0B;
    f[1] = 0x77;
    f[3] = 0x7F;  // 128 words
    // 0x30 is rate code 0 (48 kHz) with block code 3 (six blocks). Unlike in plain AC-3, lfeon has
    // a fixed place here, the lowest bit, so 5.1 gives 0x3F.
    f[4] = static_cast<uint8_t>(0x30 | acmod << 1 | (lfe ? 1 : 0));
    f[5] = 16 << 3;
    return f;
}

// A DTS core frame header of 48 kHz, 16 blocks, 1006 bytes, with amode and lff.
Bytes Dts(int amode, int lff) {
    // The fields after the sync word, most significant bit first, with their widths.
    const std::pair<int, int> fields[] = {{1, 1},  {31, 5}, {0, 1}, {15, 7}, {1005, 14}, {amode, 6},
                                          {13, 4}, {15, 5}, {0, 1}, {0, 1},  {0, 1},     {0, 1},
                                          {0, 1},  {0, 3},  {0, 1}, {0, 1},  {lff, 2}};
    Bytes f = {0x7F, 0xFE, 0x80, 0x01};
    // The length agrees with the coded size field, 1005, which holds the size less one. The bytes
    // must be zero beforehand, since the loop below only sets bits.
    f.resize(1006, 0);
    // Counts bits from the start of the frame, so 32 is the first after the sync word. The first
    // fields, 1 in one bit and 31 in five, turn byte 4 into 0xFC. The last field, lff, lands on
    // bits 85 and 86, in byte 10.
    int bit = 32;
    for (const auto& [value, width] : fields)
        for (int i = width - 1; i >= 0; --i, ++bit)
            if ((value >> i) & 1)
                f[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    return f;
}

// One table for four codings. The channel count includes the LFE channel, so 5.1 is 6 and mono
// with LFE is 2.
TEST(StreamParameters, AudioFromTheFirstFrame) {
    struct Case {
        const char* name;
        Coding coding;
        Bytes unit;
        bool parsed;
        int rate, channels;
        bool lfe;
        int layer = 0;
        bool enhanced = false;
        int bits = 0;
    };
    const Bytes mp2 = streambuilder::Mp2Frame(0);
    Bytes mono = mp2;
    // The top two bits of byte 3 are the channel mode, and 11 is a single channel.
    mono[3] = 0xC4;
    Bytes layer3 = mp2;
    // The layer is coded downwards in bits 2 and 1 of this byte: 10 is layer II (0xFD), 01 layer
    // III (0xFB) and 11 layer I (0xFF).
    layer3[1] = 0xFB;
    Bytes layer1 = mp2;
    layer1[1] = 0xFF;
    const Bytes ac3 = Ac3(0x40), dts = Dts(9, 2);
    // The truncated units stop just before a byte that is needed: AC-3 keeps 6 bytes and loses
    // byte 6 with acmod, DTS keeps 10 and loses byte 10 with lff, LPCM keeps 2 of 3. The
    // free-format header has bit rate index 0. LPCM's 0xC1 has quantisation code 3, past the codes
    // 0 to 2 for 16, 20 and 24 bits.
    const Case cases[] = {
        // acmod 2 (2/0): the surround mode's 2 bits, then lfeon.
        {"AC-3 2.0", Coding::Ac3, Ac3(0x40), true, 48000, 2, false},
        {"AC-3 2.1", Coding::Ac3, Ac3(0x44), true, 48000, 3, true},
        // acmod 7 (3/2): the centre and surround mix levels, then lfeon.
        {"AC-3 5.1", Coding::Ac3, Ac3(0xE1), true, 48000, 6, true},
        {"AC-3 5.0", Coding::Ac3, Ac3(0xE0), true, 48000, 5, false},
        // acmod 1 (1/0): no mix level, lfeon right after.
        {"AC-3 1.0", Coding::Ac3, Ac3(0x20), true, 48000, 1, false},
        {"AC-3 1.1", Coding::Ac3, Ac3(0x30), true, 48000, 2, true},
        // acmod 4 (2/1): the surround mix level only.
        {"AC-3 2/1 with LFE", Coding::Ac3, Ac3(0x84), true, 48000, 4, true},
        {"Enhanced AC-3 5.1", Coding::Ac3, Eac3(7, true), true, 48000, 6, true, 0, true},
        {"MPEG-1 Layer II stereo", Coding::MpegAudio, mp2, true, 48000, 2, false, 2},
        {"MPEG-1 Layer II mono", Coding::MpegAudio, mono, true, 48000, 1, false, 2},
        {"MPEG-1 Layer III", Coding::MpegAudio, layer3, true, 48000, 2, false, 3},
        {"MPEG-1 Layer I", Coding::MpegAudio, layer1, true, 48000, 2, false, 1},
        {"DTS 5.1", Coding::Dts, Dts(9, 2), true, 48000, 6, true},
        {"DTS 5.0", Coding::Dts, Dts(9, 0), true, 48000, 5, false},
        {"DTS stereo", Coding::Dts, Dts(2, 0), true, 48000, 2, false},
        {"LPCM 24-bit stereo", Coding::Lpcm, streambuilder::LpcmHeader(24, 48000, 2), true, 48000,
         2, false, 0, false, 24},
        {"LPCM 16-bit 96 kHz 6 channels", Coding::Lpcm, streambuilder::LpcmHeader(16, 96000, 6),
         true, 96000, 6, false, 0, false, 16},
        {"LPCM of 28 bits", Coding::Lpcm, {0x01, 0xC1, 0x80}, false, 0, 0, false},
        {"LPCM cut short", Coding::Lpcm, {0x01, 0x81}, false, 0, 0, false},
        {"AC-3 without its sync word", Coding::Ac3, Bytes(128, 0), false, 0, 0, false},
        {"AC-3 cut short", Coding::Ac3, Bytes(ac3.begin(), ac3.begin() + 6), false, 0, 0, false},
        {"DTS cut short", Coding::Dts, Bytes(dts.begin(), dts.begin() + 10), false, 0, 0, false},
        {"MPEG audio of free format",
         Coding::MpegAudio,
         {0xFF, 0xFD, 0x04, 0x04},
         false,
         0,
         0,
         false},
        {"a sub-picture is no audio", Coding::Subpicture, mp2, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        programstream::AudioParameters a;
        ASSERT_EQ(programstream::ParseAudioParameters(c.coding, c.unit.data(), c.unit.size(), a),
                  c.parsed)
            << c.name;
        if (!c.parsed)
            continue;
        EXPECT_EQ(a.rate, c.rate) << c.name;
        EXPECT_EQ(a.channels, c.channels) << c.name;
        // An absent flag differs from a false one: the coded formats must state whether there is
        // an LFE channel, so the value is asserted to exist before it is read.
        if (c.coding != Coding::Lpcm) {
            ASSERT_TRUE(a.lfe.has_value()) << c.name;
            EXPECT_EQ(*a.lfe, c.lfe) << c.name;
        } else {
            EXPECT_FALSE(a.lfe.has_value()) << c.name;  // LPCM does not say
        }
        EXPECT_EQ(a.layer, c.layer) << c.name;
        EXPECT_EQ(a.enhanced, c.enhanced) << c.name;
        EXPECT_EQ(a.bits, c.bits) << c.name;
    }
}

// What a title's start shows: its streams in the order they begin, their parameters, and the
// earliest time of any, a time far off the stream's own first (a later clock) not counted.
TEST(StreamParameters, TheTitlesStartShowsItsStreamsAndItsEarliestTime) {
    using namespace streambuilder;
    Bytes stream;
    for (int i = 0; i < 30; ++i) {
        // 3600 ticks of the 90 kHz clock are one picture at 25 a second. Each picture is decoded
        // at t and shown at t + 3600, so the first is shown at 903600.
        const int64_t t = 900000 + i * 3600;
        Bytes pack = PackHeader();
        // The tag 0x40 fills the frame, byte 6 included, which makes it acmod 2 without LFE: the
        // two channels expected below.
        if (i == 2)
            Append(pack, Pes(0xBD, Private(kAc3, Ac3Frame(0x40), 1, 0), 899000));
        Append(pack, Pes(0xE0, Picture(0, 1, true, 0x11), t + 3600, t));
        // Starting the MPEG audio in pack 5 fixes its place in the order after AC-3 from pack 2
        // and before the sub-picture from pack 10. The stray time comes in pack 20, when the
        // stream's clock is long established.
        if (i >= 5)
            Append(pack, Pes(0xC0, Mp2Frame(0x22), i == 20 ? 100 : t));
        if (i == 10) {
            // A sub-picture payload has just the substream number before the unit, without the
            // frame count and pointer that Private puts before audio.
            Bytes payload = {0x21};
            Append(payload, SubpictureUnit({{0x01, 0xFF}, {0x02, 0xFF}}, {0, 176}));
            Append(pack, Pes(0xBD, payload, t));
        }
        Append(stream, pack);
    }
    Append(stream, {0, 0, 1, 0xB9});
    programstream::HeadSurvey survey;
    survey.Feed(stream.data(), stream.size());
    // Tells the survey that no more bytes follow, before its results are read.
    survey.Finish();
    // Streams are numbered as in the builder: 0x100 plus the id for packets of their own id, the
    // substream byte alone for those inside private stream 1.
    EXPECT_EQ(survey.Streams(), std::vector<int>({kVideo, kAc3, kMpegAudio, 0x21}));
    const programstream::VideoParameters* video = survey.Video(kVideo);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 352);
    EXPECT_EQ(video->height, 288);
    // The builder's picture carries a sequence header without a sequence extension, which marks it
    // as MPEG-1.
    EXPECT_FALSE(video->mpeg2);
    const programstream::AudioParameters* ac3 = survey.Audio(kAc3);
    ASSERT_NE(ac3, nullptr);
    EXPECT_EQ(ac3->channels, 2);
    ASSERT_NE(survey.Audio(kMpegAudio), nullptr);
    EXPECT_EQ(survey.Audio(kMpegAudio)->layer, 2);
    // Asking for the wrong kind of parameters gives null even for a stream that was met.
    EXPECT_EQ(survey.Video(kAc3), nullptr);
    EXPECT_EQ(survey.Audio(0x21), nullptr);
    EXPECT_EQ(survey.Audio(0x81), nullptr);  // never met
    // The AC-3 frame, which begins after the first picture and is shown before it; the MPEG
    // audio's time of 100 is not of this clock.
    EXPECT_EQ(survey.Start(), 899000);

    programstream::HeadSurvey none;
    // The first pack is 149 bytes, 14 of pack header and 135 of video packet, so 100 bytes end
    // inside the packet. Its time fields are already in, yet without the rest of the packet no
    // start is reported.
    none.Feed(stream.data(), 100);
    EXPECT_EQ(none.Start(), programstream::kNoTime);
}

}  // namespace
