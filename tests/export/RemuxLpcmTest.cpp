// LPCM audio through the Matroska remux: the samples libavcodec decodes from the file are
// those it decodes from the program stream, packet by packet.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "export/MatroskaRemux.h"
#include "tests/export/StreamBuilder.h"
#include "tests/host/TempImage.h"

namespace {

using namespace streambuilder;

// Builds short program streams of random LPCM samples beside small pictures, remuxes each to
// Matroska and checks that nothing in the audio changed. DecodeAudio reads both the source and the
// result, so libavcodec's decoding of the source is the reference. Frames are kept apart rather
// than joined, so the final comparison covers the packet boundaries as well as the sample values.
struct Decoded {
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::vector<std::vector<int32_t>> frames;  // each sample as the upper bits of 32
};

// The audio of the file at path, decoded by libavcodec.
Decoded DecodeAudio(const std::string& path) {
    // On failure this goes back with codec NONE and no frames, so the caller's own checks fail
    // too.
    Decoded decoded;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
        ADD_FAILURE() << path << " cannot be read";
        return decoded;
    }
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        ADD_FAILURE() << path << " holds no audio";
        avformat_close_input(&format);
        return decoded;
    }
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    decoded.codec = parameters->codec_id;
    AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
    avcodec_parameters_to_context(context, parameters);
    EXPECT_EQ(avcodec_open2(context, nullptr, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context, packet) == 0) {
            // One packet may yield several frames, so the decoder is drained before the next is
            // sent. PCM decoders hold nothing back, so no flush is needed at the end.
            while (avcodec_receive_frame(context, frame) == 0) {
                std::vector<int32_t>& samples = decoded.frames.emplace_back();
                // The samples are interleaved in data[0], so one index runs over all channels.
                const int n = frame->nb_samples * frame->ch_layout.nb_channels;
                // 16-bit samples are scaled to the top of 32 bits, 0x0102 becoming 0x01020000; any
                // other format is read as 32-bit, which holds its samples there already.
                for (int i = 0; i < n; ++i)
                    samples.push_back(
                        frame->format == AV_SAMPLE_FMT_S16
                            ? int32_t{reinterpret_cast<const int16_t*>(frame->data[0])[i]} * 65536
                            : reinterpret_cast<const int32_t*>(frame->data[0])[i]);
                av_frame_unref(frame);
            }
        }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return decoded;
}

TEST(RemuxLpcm, CarriesTheSamplesOfEveryQuantisationLosslessly) {
    struct Case {
        int bits, rate, channels;
        AVCodecID codec;
    };
    // 20-bit samples are expected in the 24-bit codec.
    const Case cases[] = {
        {16, 48000, 2, AV_CODEC_ID_PCM_S16LE},
        {20, 48000, 1, AV_CODEC_ID_PCM_S24LE},
        {24, 96000, 2, AV_CODEC_ID_PCM_S24LE},
        {24, 48000, 6, AV_CODEC_ID_PCM_S24LE},
    };
    // The fixed seed gives the same bytes on every run.
    std::mt19937 random(24);
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.bits) + " bits, " + std::to_string(c.rate) +
                                 " Hz, " + std::to_string(c.channels) + " channels";
        // Two seconds of PAL pictures, with the samples due by each picture in packets of a
        // recorder's size ahead of it.
        Bytes stream;
        const int64_t bytesPerSecond = int64_t{c.bits} * c.channels * c.rate / 8;
        int64_t sent = 0;
        for (int i = 0; i < 50; ++i) {
            const int64_t t = 90000 + i * 3600;
            Bytes pack = PackHeader(t - 18000);
            // Both sides are multiplied out to avoid rounding. At 16 bits stereo, 192000 bytes a
            // second, the first picture needs 7680 bytes, so four packets (7936 bytes) go ahead of
            // it.
            while (sent * 90000 < (i + 1) * 3600 * bytesPerSecond) {
                Bytes samples = LpcmHeader(c.bits, c.rate, c.channels);
                for (int n = 0; n < 1984; ++n)
                    samples.push_back(static_cast<uint8_t>(random()));
                // The time follows from the sample bytes already sent, without headers: the second
                // packet at 192000 bytes a second gets 90000 + 930. So sent may only grow
                // afterwards.
                Append(pack, Pes(0xBD, Private(kLpcm, samples, 1, 0),
                                 90000 + sent * 90000 / bytesPerSecond));
                sent += 1984;
            }
            Append(pack, Pes(0xE0, Picture(0, 1, true, 0x11), t));
            Append(stream, pack);
        }
        // The MPEG program end code.
        Append(stream, {0, 0, 1, 0xB9});
        TempFolder folder;
        const std::string source = folder.Write("title.vob", stream);
        const std::string path = folder.Write("title.mkv", {1});

        dvdtitles::Title title;
        title.number = 1;
        title.chapters.resize(1);
        title.audio.resize(1);
        title.audio[0].format = dvdtitles::AudioFormat::Lpcm;
        title.audio[0].vobStream = 0;
        size_t given = 0;
        std::vector<std::string> warnings;
        remux::RemuxToMatroska(
            [&](uint8_t* buffer, size_t size) {
                // Never more than what is left; once the stream is used up this returns 0.
                const size_t n = std::min(size, stream.size() - given);
                std::copy_n(stream.begin() + static_cast<ptrdiff_t>(given), n, buffer);
                given += n;
                return n;
            },
            path, "Title 01.mkv", title, "",
            [&](const std::string& text) { warnings.push_back(text); });
        EXPECT_EQ(warnings, std::vector<std::string>()) << name;

        const Decoded wanted = DecodeAudio(source);
        const Decoded written = DecodeAudio(path);
        EXPECT_EQ(wanted.codec, AV_CODEC_ID_PCM_DVD) << name;
        EXPECT_EQ(written.codec, c.codec) << name;
        // Two empty lists would compare equal, so the reference must hold frames first.
        ASSERT_GT(wanted.frames.size(), 10u) << name;
        EXPECT_EQ(written.frames, wanted.frames) << name;
    }
}

}  // namespace
