#include "export/TitlePicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "export/ContactSheet.h"
#include "export/LibavLog.h"
#include "export/LibavOwners.h"
#include "export/PictureError.h"
#include "export/ProgramStream.h"

namespace pictures {

namespace {

using programstream::kNoTime;
using programstream::kTicksPerSecond;
using programstream::Unit;

constexpr int kVideoStream = 0x1E0;
constexpr size_t kReadBytes = 256 << 10;
// A larger step between the times of two groups of pictures is a jump of the clock (a new
// video object, a recorder's pause), not time that passed.
constexpr int64_t kLongestStep = 10 * kTicksPerSecond;
// The pictures kept of the last group while seeking, for a title that ends before the time.
constexpr size_t kKeptPictures = 120;

struct FreeScaler {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
using Frame = std::unique_ptr<AVFrame, FreeFrame>;

Frame NewFrame() {
    Frame frame(av_frame_alloc());
    if (!frame)
        throw std::bad_alloc();
    return frame;
}

int64_t FrameTicks(dvdtitles::VideoStandard standard) {
    return standard == dvdtitles::VideoStandard::Ntsc ? 3003 : 3600;
}

// How far the frame's mean luma lies above black, as a fraction of the luma range; 1 for a
// format whose luma this does not read.
double Brightness(const AVFrame& frame) {
    const AVPixFmtDescriptor* format =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (format == nullptr || (format->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL)) ||
        format->nb_components < 1 || format->comp[0].depth != 8 || format->comp[0].step != 1 ||
        frame.width <= 0 || frame.height <= 0)
        return 1;
    const bool full = frame.color_range == AVCOL_RANGE_JPEG ||
                      frame.format == AV_PIX_FMT_YUVJ420P || frame.format == AV_PIX_FMT_YUVJ422P;
    const double black = full ? 0 : 16, white = full ? 255 : 235;
    // Every other pixel of every other line is plenty for a mean.
    uint64_t sum = 0, count = 0;
    for (int y = 0; y < frame.height; y += 2) {
        const uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
        for (int x = 0; x < frame.width; x += 2, ++count)
            sum += row[x];
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(count);
    return std::clamp((mean - black) / (white - black), 0.0, 1.0);
}

// The title's video stream decoded from the first group of pictures at or after the time, and
// the frame chosen among those it gives.
class Search {
public:
    Search(const dvdtitles::Title& title, int64_t atMs)
        : m_frameTicks(FrameTicks(title.video.standard)),
          m_target(atMs * kTicksPerSecond / 1000),
          m_window(kSearchSeconds * kTicksPerSecond / m_frameTicks) {
        const AVCodec* codec = avcodec_find_decoder(
            title.video.coding == dvdtitles::VideoCoding::Mpeg1 ? AV_CODEC_ID_MPEG1VIDEO
                                                                : AV_CODEC_ID_MPEG2VIDEO);
        if (codec == nullptr)
            throw PictureError("this libavcodec has no MPEG video decoder");
        m_decoder.reset(avcodec_alloc_context3(codec));
        m_packet.reset(av_packet_alloc());
        if (!m_decoder || !m_packet)
            throw std::bad_alloc();
        // One picture is wanted: threads would only hold frames back.
        m_decoder->thread_count = 1;
        // A damaged picture is passed over for the next: what the decoder would say of it
        // says nothing to the user, and shows only at libav's debug level.
        m_decoder->log_level_offset = AV_LOG_DEBUG - AV_LOG_ERROR;
        const int status = avcodec_open2(m_decoder.get(), codec, nullptr);
        if (status == AVERROR(ENOMEM))
            throw std::bad_alloc();
        if (status < 0)
            throw PictureError("the MPEG video decoder cannot be opened");
        m_frame = NewFrame();
        m_chosen = NewFrame();
    }

    bool Done() const { return m_done; }
    bool MetVideo() const { return m_metVideo; }
    // The frame chosen, or null when none was decoded.
    const AVFrame* Chosen() const { return m_chosen->buf[0] != nullptr ? m_chosen.get() : nullptr; }

    // A picture of the video stream, in the order of the stream.
    void Take(Unit& unit) {
        if (m_done)
            return;
        m_metVideo = true;
        if (unit.key)
            Advance(unit.pts);
        ++m_picturesSinceKey;
        if (m_decoding) {
            Decode(&unit);
            return;
        }
        if (unit.key) {
            m_kept.clear();
            if (m_elapsed >= m_target) {
                m_decoding = true;
                Decode(&unit);
                return;
            }
        }
        if (unit.key || (!m_kept.empty() && m_kept.size() < kKeptPictures))
            m_kept.push_back(std::move(unit));
    }

    // The stream's end: the last group when the time was not reached, then what the decoder
    // holds back.
    void End() {
        if (!m_done && !m_decoding && !m_kept.empty()) {
            m_decoding = true;
            std::vector<Unit> kept = std::move(m_kept);
            for (Unit& unit : kept)
                if (!m_done)
                    Decode(&unit);
        }
        if (!m_done && m_decoding)
            Decode(nullptr);
        m_done = true;
    }

private:
    // The clock at a group's first picture, whose own time is pts (or kNoTime).
    void Advance(int64_t pts) {
        const int64_t counted = m_picturesSinceKey * m_frameTicks;
        if (!m_metKey) {
            m_elapsed = counted;
        } else {
            const int64_t step = pts != kNoTime && m_keyPts != kNoTime ? pts - m_keyPts : -1;
            m_elapsed += step > 0 && step <= kLongestStep ? step : counted;
        }
        m_metKey = true;
        m_keyPts = pts;
        m_picturesSinceKey = 0;
    }

    // Gives the decoder one picture (null: the stream's end) and looks at what it gives back.
    // A picture the decoder refuses is damage, and the next may still decode.
    void Decode(const Unit* unit) {
        int status = 0;
        if (unit != nullptr) {
            av_packet_unref(m_packet.get());
            status = av_new_packet(m_packet.get(), static_cast<int>(unit->data.size()));
            if (status < 0)
                throw std::bad_alloc();
            std::memcpy(m_packet->data, unit->data.data(), unit->data.size());
            status = avcodec_send_packet(m_decoder.get(), m_packet.get());
        } else {
            status = avcodec_send_packet(m_decoder.get(), nullptr);
        }
        if (status == AVERROR(ENOMEM))
            throw std::bad_alloc();
        while (!m_done) {
            status = avcodec_receive_frame(m_decoder.get(), m_frame.get());
            if (status == AVERROR(ENOMEM))
                throw std::bad_alloc();
            if (status < 0)
                break;
            Consider(*m_frame);
            av_frame_unref(m_frame.get());
        }
    }

    // Frames before the first intra-coded one are shown before the group the decoding started
    // with, and lack their references.
    void Consider(const AVFrame& frame) {
        if (!m_keyShown && frame.pict_type != AV_PICTURE_TYPE_I)
            return;
        m_keyShown = true;
        const double brightness = Brightness(frame);
        if (brightness > m_brightest) {
            av_frame_unref(m_chosen.get());
            if (av_frame_ref(m_chosen.get(), &frame) < 0)
                throw std::bad_alloc();
            m_brightest = brightness;
        }
        m_done = brightness >= kBlackFraction || ++m_considered >= m_window;
    }

    const int64_t m_frameTicks;
    const int64_t m_target;  // ticks from the title's start
    const int64_t m_window;  // frames
    std::unique_ptr<AVCodecContext, FreeContext> m_decoder;
    std::unique_ptr<AVPacket, FreePacket> m_packet;
    Frame m_frame;
    Frame m_chosen;
    double m_brightest = -1;
    int64_t m_considered = 0;
    bool m_metVideo = false;
    bool m_decoding = false;
    bool m_keyShown = false;
    bool m_done = false;
    // The clock: the time of the last group's first picture, from the title's start.
    bool m_metKey = false;
    int64_t m_keyPts = kNoTime;
    int64_t m_elapsed = 0;
    int64_t m_picturesSinceKey = 0;
    std::vector<Unit> m_kept;  // the last group so far, while seeking
};

double DisplayAspect(const dvdtitles::Title& title, const AVFrame& frame) {
    switch (title.video.aspect) {
        case dvdtitles::AspectRatio::FourByThree:
            return 4.0 / 3;
        case dvdtitles::AspectRatio::SixteenByNine:
            return 16.0 / 9;
        case dvdtitles::AspectRatio::Unknown:
            break;
    }
    const AVRational sample = frame.sample_aspect_ratio;
    if (sample.num > 0 && sample.den > 0 && frame.height > 0)
        return frame.width * av_q2d(sample) / frame.height;
    return 4.0 / 3;
}

Picture Scale(const AVFrame& frame, double aspect) {
    const Size size = ThumbnailSize(aspect);
    const std::unique_ptr<SwsContext, FreeScaler> scaler(
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                       static_cast<int>(size.width), static_cast<int>(size.height),
                       AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler)
        throw PictureError("the video's pictures cannot be scaled");
    // Standard definition video is ITU-R BT.601, in the range the frame says.
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(scaler.get(), bt601, frame.color_range == AVCOL_RANGE_JPEG, bt601, 1,
                             0, 1 << 16, 1 << 16);
    const Frame scaled = NewFrame();
    scaled->format = AV_PIX_FMT_RGB24;
    scaled->width = static_cast<int>(size.width);
    scaled->height = static_cast<int>(size.height);
    if (av_frame_get_buffer(scaled.get(), 0) < 0)
        throw std::bad_alloc();
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, scaled->data,
                  scaled->linesize) <= 0)
        throw PictureError("the video's pictures cannot be scaled");
    Picture picture(size.width, size.height);
    for (unsigned row = 0; row < size.height; ++row)
        std::memcpy(picture.At(0, row),
                    scaled->data[0] + static_cast<ptrdiff_t>(row) * scaled->linesize[0],
                    size_t{size.width} * 3);
    return picture;
}

}  // namespace

uint64_t DefaultAtMs(uint64_t durationMs) {
    return std::min<uint64_t>(5000, durationMs / 10);
}

Size ThumbnailSize(double displayAspect) {
    if (!(displayAspect > 0) || !std::isfinite(displayAspect))
        displayAspect = 4.0 / 3;
    const double width = std::round(kThumbnailHeight * displayAspect);
    if (width <= kCellWidth)
        return {std::max(1u, static_cast<unsigned>(width)), kThumbnailHeight};
    return {kCellWidth,
            std::max(1u, static_cast<unsigned>(std::round(kCellWidth / displayAspect)))};
}

Picture PictureOfTitle(const StreamReader& read, const dvdtitles::Title& title, int64_t atMs) {
    libavlog::KeepQuiet();
    // Longer than any disc plays; keeps the clock's ticks far from overflowing.
    constexpr int64_t kLatest = int64_t{1000} * 3600 * 1000;
    Search search(title, atMs < 0 ? static_cast<int64_t>(DefaultAtMs(title.durationMs))
                                  : std::min(atMs, kLatest));
    programstream::Splitter splitter([&](Unit& unit) { search.Take(unit); });
    splitter.Want(kVideoStream);
    bool packets = false;  // of any stream: without one, the title holds no MPEG data at all
    splitter.Observe([&](int, int64_t) { packets = true; });
    std::vector<uint8_t> buffer(kReadBytes);
    while (!search.Done()) {
        const size_t n = read(buffer.data(), buffer.size());
        if (n == 0) {
            splitter.Finish();
            break;
        }
        splitter.Feed(buffer.data(), n);
    }
    search.End();
    if (!search.MetVideo())
        throw PictureError(packets ? "the title's program stream holds no video"
                                   : "the title's program stream holds no MPEG data");
    const AVFrame* frame = search.Chosen();
    if (frame == nullptr)
        throw PictureError("no picture of the title's video can be decoded");
    return Scale(*frame, DisplayAspect(title, *frame));
}

}  // namespace pictures
