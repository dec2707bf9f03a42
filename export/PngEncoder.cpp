/*
 * Turns one RGB picture into the bytes of a PNG file by passing a single frame through a
 * libavcodec encoder opened for this call alone. The picture is checked first, then copied into a
 * frame, sent, and received back as one packet. Failures leave as exceptions, and the owning
 * pointers free the libav objects on each way out.
 */
#include "export/PngEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "export/LibavOwners.h"
#include "export/PictureError.h"

namespace pictures {

namespace {

std::string AvText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// Running out of memory is thrown from in here as std::bad_alloc, so the caller's own throw is
// reached only for other codes.
PictureError Failure(const char* what, int status) {
    if (status == AVERROR(ENOMEM))
        throw std::bad_alloc();
    return PictureError(std::string("the PNG encoder ") + what + " (" + AvText(status) + ")");
}

}  // namespace

std::vector<uint8_t> EncodePng(const Picture& picture) {
    if (picture.Empty() || picture.rgb.size() != size_t{picture.width} * picture.height * 3)
        throw PictureError("there is no picture to encode");
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr)
        throw PictureError("this libavcodec has no PNG encoder");
    const std::unique_ptr<AVCodecContext, FreeContext> context(avcodec_alloc_context3(codec));
    const std::unique_ptr<AVFrame, FreeFrame> frame(av_frame_alloc());
    const std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
    if (!context || !frame || !packet)
        throw std::bad_alloc();
    context->width = static_cast<int>(picture.width);
    context->height = static_cast<int>(picture.height);
    context->pix_fmt = AV_PIX_FMT_RGB24;
    context->time_base = AVRational{1, 1};
    int status = avcodec_open2(context.get(), codec, nullptr);
    if (status < 0)
        throw Failure("cannot be opened", status);

    frame->format = AV_PIX_FMT_RGB24;
    frame->width = context->width;
    frame->height = context->height;
    // Format, width and height must be set before this call, which sizes the buffer from them;
    // alignment 0 lets libavutil choose the row padding.
    status = av_frame_get_buffer(frame.get(), 0);
    if (status < 0)
        throw Failure("has no frame", status);
    // Copied row by row because linesize may exceed the packed row: 5 pixels take 15 bytes, but
    // the frame's next row can start further on.
    const size_t rowBytes = size_t{picture.width} * 3;
    for (unsigned row = 0; row < picture.height; ++row)
        std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0],
                    picture.At(0, row), rowBytes);

    status = avcodec_send_frame(context.get(), frame.get());
    // The null frame marks the end of input, so an encoder that holds frames back gives out its
    // packet.
    if (status >= 0)
        status = avcodec_send_frame(context.get(), nullptr);
    if (status < 0)
        throw Failure("refused the picture", status);
    status = avcodec_receive_packet(context.get(), packet.get());
    if (status < 0)
        throw Failure("gave no file", status);
    return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}

}  // namespace pictures
