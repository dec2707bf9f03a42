// The Matroska file of a title, read back with libavformat: the streams the title set declares
// wherever they begin, their names, languages and default flags, the display aspect and frame
// rate, the sub-pictures' size, colours and display times, the segment's title.
#include "export/MatroskaRemux.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/export/EncodedVideo.h"
#include "tests/export/MatroskaReadBack.h"
#include "tests/export/StreamBuilder.h"
#include "tests/host/TempImage.h"

namespace {

using streambuilder::Bytes;

using readback::Input;
using readback::Open;
using readback::Text;

// The file written from the stream, and the warnings heard.
struct Written {
    TempFolder folder;
    std::string path;
    std::vector<std::string> warnings;
};

void Remux(const Bytes& stream, const dvdtitles::Title& title, Written& out) {
    out.path = out.folder.Write("title.mkv", {});
    size_t given = 0;
    const remux::StreamReader read = [&](uint8_t* buffer, size_t size) {
        const size_t n = std::min(size, stream.size() - given);
        std::memcpy(buffer, stream.data() + given, n);
        given += n;
        return n;
    };
    remux::RemuxToMatroska(read, out.path, "Title 01.mkv", title, "DISC",
                           [&](const std::string& text) { out.warnings.push_back(text); });
}

// 20 s of PAL pictures with AC-3 beside them from the start; MPEG audio from 18 s and
// sub-pictures of stream 0x21 at 17 and 19 s, after the head that the demuxer is given.
Bytes LateStreams(const Bytes& subpicture) {
    using namespace streambuilder;
    Bytes stream;
    for (int i = 0; i < 500; ++i) {
        const int64_t t = 90000 + i * 3600;
        std::vector<Bytes> packets = {Pes(0xE0, Picture(0, 1, true, 0x11), t + 3600, t),
                                      Pes(0xBD, Private(kAc3, Ac3Frame(0x40), 1, 0), t)};
        if (i >= 450)
            packets.push_back(Pes(0xC0, Mp2Frame(0x22), t));
        if (i == 425 || i == 475) {
            Bytes payload = {0x21};
            Append(payload, subpicture);
            packets.push_back(Pes(0xBD, payload, t));
        }
        Bytes pack = PackHeader();
        for (const Bytes& p : packets)
            Append(pack, p);
        Append(stream, pack);
    }
    Append(stream, {0, 0, 1, 0xB9});
    return stream;
}

// A title set's title: AC-3 in English, MPEG-1 audio in German; sub-pictures in German (0x20,
// which the stream never holds) and English (0x21); 16:9.
dvdtitles::Title Declared() {
    dvdtitles::Title title;
    title.number = 1;
    title.durationMs = 20000;
    title.chapters.resize(1);
    title.video.aspect = dvdtitles::AspectRatio::SixteenByNine;
    title.audio.resize(2);
    title.audio[0].format = dvdtitles::AudioFormat::Ac3;
    title.audio[0].channels = 2;
    title.audio[0].language = "en";
    title.audio[0].vobStream = 0;
    title.audio[1].format = dvdtitles::AudioFormat::Mpeg1;
    title.audio[1].channels = 2;
    title.audio[1].sampleRate = 48000;
    title.audio[1].language = "de";
    title.audio[1].vobStream = 0;
    title.subpictures.resize(2);
    title.subpictures[0].language = "de";
    title.subpictures[0].vobStream = 0;
    title.subpictures[1].language = "en";
    title.subpictures[1].vobStream = 1;
    title.palette.fill(0x108080);
    title.palette[1] = 0xEB8080;
    title.palette[2] = 0x51F05A;
    return title;
}

TEST(MatroskaRemux, DeclaresTheTitleSetsStreamsWithTheirMetadata) {
    // Shown from the start for 176 steps of 1024 ticks: 2.0025 s.
    const Bytes subpicture = streambuilder::SubpictureUnit({{0x01, 0xFF}, {0x02, 0xFF}}, {0, 176});
    Written out;
    Remux(LateStreams(subpicture), Declared(), out);
    EXPECT_EQ(out.warnings,
              std::vector<std::string>({"Title 01.mkv: sub-picture stream 1 (0x20) of the title "
                                        "set never appears in the title; its track is empty"}));

    const Input input = Open(out.path);
    ASSERT_TRUE(input);
    EXPECT_EQ(Text(input->metadata, "title"), "DISC - Title 01");
    struct Expected {
        AVCodecID codec;
        bool isDefault;
        const char* name;
        const char* language;
        int packets;
    };
    const Expected expected[] = {
        {AV_CODEC_ID_MPEG1VIDEO, true, "", "", 500},
        {AV_CODEC_ID_AC3, true, "English AC-3 2.0", "eng", 500},
        {AV_CODEC_ID_MP2, false, "German MPEG-1 Layer II 2.0", "ger", 50},
        {AV_CODEC_ID_DVD_SUBTITLE, false, "German sub-pictures", "ger", 0},
        {AV_CODEC_ID_DVD_SUBTITLE, false, "English sub-pictures", "eng", 2},
    };
    ASSERT_EQ(input->nb_streams, std::size(expected));
    std::vector<int> packets(input->nb_streams);
    std::vector<int64_t> durations;
    AVPacket* packet = av_packet_alloc();
    ASSERT_NE(packet, nullptr);
    while (av_read_frame(input.get(), packet) >= 0) {
        ++packets[static_cast<size_t>(packet->stream_index)];
        if (packet->stream_index == 4)
            durations.push_back(
                av_rescale_q(packet->duration, input->streams[4]->time_base, AVRational{1, 90000}));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream& s = *input->streams[i];
        const Expected& e = expected[i];
        EXPECT_EQ(s.codecpar->codec_id, e.codec) << "stream " << i;
        EXPECT_EQ((s.disposition & AV_DISPOSITION_DEFAULT) != 0, e.isDefault) << "stream " << i;
        EXPECT_EQ(Text(s.metadata, "title"), e.name) << "stream " << i;
        if (*e.language != '\0') {
            EXPECT_EQ(Text(s.metadata, "language"), e.language) << "stream " << i;
        }
        EXPECT_EQ(packets[i], e.packets) << "stream " << i;
    }

    // The picture of 352x288 shows at 16:9, 512x288; a frame lasts 40 ms.
    const AVStream& video = *input->streams[0];
    EXPECT_EQ(av_cmp_q(video.sample_aspect_ratio, AVRational{16, 11}), 0)
        << video.sample_aspect_ratio.num << "/" << video.sample_aspect_ratio.den;
    EXPECT_EQ(av_cmp_q(video.avg_frame_rate, AVRational{25, 1}), 0)
        << video.avg_frame_rate.num << "/" << video.avg_frame_rate.den;
    // The frame size and the colours, converted, for the sub-pictures' decoder.
    const std::string colours = "size: 352x288\npalette: 000000, ffffff, fe0000, " + [] {
        std::string rest;
        for (int i = 3; i < 16; ++i)
            rest += i == 15 ? "000000\n" : "000000, ";
        return rest;
    }();
    for (const unsigned i : {3u, 4u}) {
        const AVCodecParameters& sub = *input->streams[i]->codecpar;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sub.extradata),
                              static_cast<size_t>(sub.extradata_size)),
                  colours)
            << "stream " << i;
    }
    // Matroska keeps milliseconds: 180224 ticks are 2002 ms.
    EXPECT_EQ(durations, std::vector<int64_t>(2, 2002 * 90));
}

// Where the title set does not know the aspect, the sequence header's holds; where it does,
// its own.
TEST(MatroskaRemux, DisplayAspectFromTheTitleSetOrTheSequenceHeader) {
    encodedvideo::Video video;
    video.sampleAspect = {12, 11};  // 4:3 at 352x288
    video.frames = 25;
    const Bytes stream = encodedvideo::ProgramStream(video);
    struct Case {
        dvdtitles::AspectRatio aspect;
        AVRational expected;
    };
    for (const Case& c : {Case{dvdtitles::AspectRatio::Unknown, {12, 11}},
                          Case{dvdtitles::AspectRatio::SixteenByNine, {16, 11}}}) {
        dvdtitles::Title title;
        title.number = 1;
        title.durationMs = 1000;
        title.video.aspect = c.aspect;
        Written out;
        Remux(stream, title, out);
        const Input input = Open(out.path);
        ASSERT_TRUE(input);
        ASSERT_EQ(input->nb_streams, 1u);
        const AVRational sar = input->streams[0]->sample_aspect_ratio;
        EXPECT_EQ(av_cmp_q(sar, c.expected), 0)
            << "aspect " << static_cast<int>(c.aspect) << ": " << sar.num << "/" << sar.den;
        EXPECT_TRUE(out.warnings.empty());
    }
}

// Each picture lasts a frame of the sequence header's rate, which the track gives as its
// default duration: a player that reads no block durations knows the frame rate.
TEST(MatroskaRemux, FrameRateAsTheTracksDefaultDuration) {
    struct Case {
        uint8_t rateCode;  // of the sequence header
        int64_t frameTicks;
        AVRational expected;
    };
    for (const Case& c : {Case{3, 3600, {25, 1}}, Case{4, 3003, {30000, 1001}}}) {
        using namespace streambuilder;
        Bytes stream;
        for (int i = 0; i < 60; ++i) {
            Bytes picture = Picture(0, 1, true, 0x11);
            picture[7] = static_cast<uint8_t>(0x20 | c.rateCode);
            const int64_t t = 90000 + i * c.frameTicks;
            Append(stream, Pack({Pes(0xE0, picture, t + c.frameTicks, t)}));
        }
        dvdtitles::Title title;
        title.number = 1;
        title.durationMs = 2000;
        Written out;
        Remux(stream, title, out);
        const Input input = Open(out.path);
        ASSERT_TRUE(input);
        const AVRational rate = input->streams[0]->avg_frame_rate;
        EXPECT_EQ(av_cmp_q(rate, c.expected), 0)
            << "rate code " << int(c.rateCode) << ": " << rate.num << "/" << rate.den;
    }
}

}  // namespace
