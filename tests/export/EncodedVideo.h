#pragma once
// Real MPEG-2 video for the tests of the titles' pictures: frames of a chosen brightness encoded
// with libavcodec's MPEG-2 encoder and laid out as a DVD's program stream, one coded picture in
// the packets of one pack, with the times the encoder gives.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include "tests/export/StreamBuilder.h"

namespace encodedvideo {

using streambuilder::Bytes;

struct Video {
    int width = 352;
    int height = 288;
    AVRational sampleAspect = {0, 1};  // the sequence header's aspect; 0: square pixels
    int frames = 50;                   // at 25 frames a second
    int group = 12;                    // pictures to a group of pictures
    // The luma of frame n (16 black, 235 white), to which a texture that changes from frame
    // to frame adds 0 to 7 (3.5 on average), so that the pictures take the bits a recording's
    // do; the chroma is neutral.
    std::function<int(int n)> luma = [](int) { return 128; };
    // The program stream's time of frame n's presentation time, given the encoder's (90 kHz,
    // from 0); kNoTime leaves the packet without times.
    std::function<int64_t(int n, int64_t pts)> time = [](int, int64_t pts) { return pts + 9000; };
};

namespace detail {
struct FreeContext {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FreeFrame {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct FreePacket {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
}  // namespace detail

// The program stream of the video, ended by a program end code. Throws std::runtime_error
// when libavcodec cannot encode it.
inline Bytes ProgramStream(const Video& video) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    if (codec == nullptr)
        throw std::runtime_error("no MPEG-2 encoder");
    std::unique_ptr<AVCodecContext, detail::FreeContext> context(avcodec_alloc_context3(codec));
    context->width = video.width;
    context->height = video.height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->gop_size = video.group;
    context->max_b_frames = 2;
    context->bit_rate = 2000000;
    context->thread_count = 1;
    if (video.sampleAspect.num > 0)
        context->sample_aspect_ratio = video.sampleAspect;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        throw std::runtime_error("the MPEG-2 encoder cannot be opened");
    std::unique_ptr<AVFrame, detail::FreeFrame> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, detail::FreePacket> packet(av_packet_alloc());

    Bytes stream;
    const auto drain = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            // 90 kHz from the encoder's frames.
            const int n = static_cast<int>(packet->pts);
            const int64_t pts = video.time(n, packet->pts * 3600);
            const int64_t dts = pts == programstream::kNoTime
                                    ? programstream::kNoTime
                                    : pts - (packet->pts - packet->dts) * 3600;
            const Bytes data(packet->data, packet->data + packet->size);
            for (size_t at = 0; at < data.size(); at += 2000) {
                const Bytes piece = streambuilder::Slice(data, at, at + 2000);
                streambuilder::Append(
                    stream,
                    streambuilder::Pack(
                        {at == 0 ? streambuilder::Pes(0xE0, piece, pts,
                                                      dts == pts ? programstream::kNoTime : dts)
                                 : streambuilder::Pes(0xE0, piece)}));
            }
            av_packet_unref(packet.get());
        }
    };
    for (int n = 0; n < video.frames; ++n) {
        frame->format = context->pix_fmt;
        frame->width = video.width;
        frame->height = video.height;
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            throw std::runtime_error("no frame");
        const int luma = video.luma(n);
        for (int y = 0; y < video.height; ++y)
            for (int x = 0; x < video.width; ++x)
                frame->data[0][y * frame->linesize[0] + x] =
                    static_cast<uint8_t>(luma + ((x * 7 + y * 13 + n * 5) * 2654435761u >> 29));
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < video.height / 2; ++y)
                std::fill_n(frame->data[plane] + y * frame->linesize[plane], video.width / 2,
                            uint8_t{128});
        frame->pts = n;
        if (avcodec_send_frame(context.get(), frame.get()) < 0)
            throw std::runtime_error("the encoder refused a frame");
        av_frame_unref(frame.get());
        drain();
    }
    avcodec_send_frame(context.get(), nullptr);
    drain();
    streambuilder::Append(stream, {0, 0, 1, 0xB9});
    return stream;
}

}  // namespace encodedvideo
