// A DVD's LPCM samples turned into little-endian ones, held against what libavcodec's DVD
// LPCM decoder makes of the same packets, for every quantisation and channel count DVD-Video
// allows.
#include "export/Lpcm.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The three bytes before a packet's samples.
Bytes Header(const lpcm::Format& f) {
    const int quantisation = (f.bits - 16) / 4;
    return {
        0x01,
        static_cast<uint8_t>(quantisation << 6 | (f.rate == 96000 ? 1 : 0) << 4 | (f.channels - 1)),
        0x80};
}

// The samples libavcodec's decoder makes of each packet, each as the upper bits of 32.
std::vector<std::vector<int32_t>> Decoded(AVCodecID codec, const std::vector<Bytes>& packets,
                                          const lpcm::Format& f) {
    const AVCodec* decoder = avcodec_find_decoder(codec);
    if (decoder == nullptr)
        throw std::runtime_error("no decoder");
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (codec != AV_CODEC_ID_PCM_DVD) {
        av_channel_layout_default(&context->ch_layout, f.channels);
        context->sample_rate = f.rate;
    }
    EXPECT_EQ(avcodec_open2(context, decoder, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::vector<int32_t>> frames;
    for (const Bytes& data : packets) {
        av_new_packet(packet, static_cast<int>(data.size()));
        std::copy(data.begin(), data.end(), packet->data);
        EXPECT_EQ(avcodec_send_packet(context, packet), 0);
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            std::vector<int32_t>& samples = frames.emplace_back();
            const size_t n = static_cast<size_t>(frame->nb_samples) *
                             static_cast<size_t>(frame->ch_layout.nb_channels);
            for (size_t i = 0; i < n; ++i)
                samples.push_back(
                    frame->format == AV_SAMPLE_FMT_S16
                        ? int32_t{reinterpret_cast<const int16_t*>(frame->data[0])[i]} * 65536
                        : reinterpret_cast<const int32_t*>(frame->data[0])[i]);
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return frames;
}

TEST(Lpcm, TurnsEveryFormatIntoTheSamplesLibavcodecDecodes) {
    std::mt19937 random(24);
    for (const int bits : {16, 20, 24}) {
        for (int channels = 1; channels <= 8; ++channels) {
            for (const int rate : {48000, 96000}) {
                const lpcm::Format format{bits, rate, channels};
                const std::string name = std::to_string(bits) + " bits, " +
                                         std::to_string(channels) + " channels, " +
                                         std::to_string(rate) + " Hz";
                // Packets of sizes that cut blocks anywhere, as a recorder's do; each is
                // to give the samples the decoder makes of it.
                std::vector<Bytes> packets;
                lpcm::Repack repack(format);
                std::vector<Bytes> converted;
                int64_t time = 90000;
                int64_t end = programstream::kNoTime;
                for (const size_t size : {2001u, 1340u, 161u, 1999u, 97u}) {
                    Bytes packet = Header(format);
                    for (size_t i = 0; i < size; ++i)
                        packet.push_back(static_cast<uint8_t>(random()));
                    packets.push_back(packet);
                    programstream::Unit unit;
                    unit.stream = 0xA0;
                    unit.data = packet;
                    unit.pts = time;
                    time += static_cast<int64_t>(size) * 8 * 90000 / (bits * channels * rate);
                    if (repack.Convert(unit)) {
                        // Timed from their first sample: each unit begins where the one
                        // before ended, to a tick.
                        if (end != programstream::kNoTime) {
                            EXPECT_LE(std::abs(unit.pts - end), 1) << name;
                        }
                        end = unit.pts + unit.duration;
                        converted.push_back(unit.data);
                    }
                }
                const std::vector<std::vector<int32_t>> wanted =
                    Decoded(AV_CODEC_ID_PCM_DVD, packets, format);
                ASSERT_FALSE(wanted.empty()) << name;
                EXPECT_EQ(Decoded(bits == 16 ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_S24LE,
                                  converted, format),
                          wanted)
                    << name;
                EXPECT_EQ(repack.Refused(), 0u) << name;
            }
        }
    }
}

TEST(Lpcm, LeavesOutWhatIsOfAnotherFormatOrNone) {
    const lpcm::Format stereo{16, 48000, 2};
    lpcm::Format parsed;
    struct Case {
        const char* name;
        Bytes header;
        bool parses;
    };
    const Case cases[] = {
        {"28 bits", {0, 0xC1, 0x80}, false},
        {"44.1 kHz", {0, 0x21, 0x80}, false},
        {"another channel count", {0, 0x00, 0x80}, true},
        {"another quantisation", {0, 0x41, 0x80}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lpcm::ParseHeader(c.header.data(), parsed), c.parses) << c.name;
        lpcm::Repack repack(stereo);
        programstream::Unit unit;
        unit.data = c.header;
        unit.data.resize(403, 0x11);
        EXPECT_FALSE(repack.Convert(unit)) << c.name;
        EXPECT_EQ(repack.Refused(), 1u) << c.name;
    }
    // Too short to hold its header, and a packet without a whole block.
    lpcm::Repack repack(stereo);
    programstream::Unit unit;
    unit.data = {0, 0x01};
    EXPECT_FALSE(repack.Convert(unit));
    unit.data = {0, 0x01, 0x80, 1, 2};
    EXPECT_FALSE(repack.Convert(unit));
    EXPECT_EQ(repack.Refused(), 1u);
    // Its bytes begin the next packet's first block; the part block after waits in turn.
    unit.data = {0, 0x01, 0x80, 3, 4, 5, 6};
    ASSERT_TRUE(repack.Convert(unit));
    EXPECT_EQ(unit.data, Bytes({2, 1, 4, 3}));
}

}  // namespace
