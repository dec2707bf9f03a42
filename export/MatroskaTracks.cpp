#include "export/MatroskaTracks.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "export/ProgramStream.h"
#include "export/TrackMetadata.h"

namespace remux {

namespace {

constexpr AVRational kClock = {1, programstream::kTicksPerSecond};

RemuxError Failure(const std::string& finalName, const std::string& what, int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return RemuxError("cannot export " + finalName + ": " + what + " (" + text + ")");
}

// Whether a stream the demuxer found is one to write: of a coding the splitter cuts, the kind
// of stream the demuxer took it for, and the first of its number.
bool Writable(const AVStream& source, const Streams& streams) {
    const AVMediaType type = source.codecpar->codec_type;
    if (source.codecpar->codec_id == AV_CODEC_ID_NONE ||
        (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE))
        return false;
    if (source.id < 0 || source.id >= programstream::kStreamNumbers || streams.map[source.id] >= 0)
        return false;
    const programstream::Coding coding = programstream::CodingOf(source.id);
    if (coding == programstream::Coding::None ||
        (coding == programstream::Coding::Video) != (type == AVMEDIA_TYPE_VIDEO) ||
        (coding == programstream::Coding::Subpicture) != (type == AVMEDIA_TYPE_SUBTITLE))
        return false;
    return type != AVMEDIA_TYPE_VIDEO || streams.frameTicks <= 0;  // one video stream
}

// The stream of the title's start with the number that is to be written; null when the
// demuxer did not find it there.
const AVStream* Found(const AVFormatContext& in, int number, const Streams& streams) {
    for (unsigned i = 0; i < in.nb_streams; ++i)
        if (in.streams[i]->id == number && Writable(*in.streams[i], streams))
            return in.streams[i];
    return nullptr;
}

// A new output stream for the stream number, with the source's parameters when there is one.
AVStream& NewStream(AVFormatContext& out, const AVStream* source, int number, Streams& streams,
                    const std::string& finalName) {
    AVStream* target = avformat_new_stream(&out, nullptr);
    if (target == nullptr)
        throw std::bad_alloc();
    if (source != nullptr) {
        const int status = avcodec_parameters_copy(target->codecpar, source->codecpar);
        if (status < 0)
            throw Failure(finalName, "stream parameters cannot be copied", status);
    }
    target->codecpar->codec_tag = 0;
    target->disposition = 0;
    streams.map[number] = target->index;
    streams.declared.resize(out.nb_streams);
    return *target;
}

void SetText(AVDictionary** dictionary, const char* key, const std::string& value) {
    if (!value.empty() && av_dict_set(dictionary, key, value.c_str(), 0) < 0)
        throw std::bad_alloc();
}

// The parameters of an audio stream that the title set declares, as the title set gives them
// where the title's start does not: all of them for a stream that begins later, the rate and
// the channels for one that the demuxer saw too little of to tell.
void DeclareAudio(AVCodecParameters& parameters, const dvdtitles::AudioStream& audio, bool found) {
    if (parameters.sample_rate <= 0)
        parameters.sample_rate = audio.sampleRate != 0 ? static_cast<int>(audio.sampleRate) : 48000;
    if (parameters.ch_layout.nb_channels <= 0) {
        av_channel_layout_uninit(&parameters.ch_layout);
        av_channel_layout_default(&parameters.ch_layout,
                                  static_cast<int>(std::max(1u, audio.channels)));
    }
    if (found)
        return;
    parameters.codec_type = AVMEDIA_TYPE_AUDIO;
    switch (audio.format) {
        case dvdtitles::AudioFormat::Ac3:
            parameters.codec_id = AV_CODEC_ID_AC3;
            break;
        case dvdtitles::AudioFormat::Dts:
            parameters.codec_id = AV_CODEC_ID_DTS;
            break;
        case dvdtitles::AudioFormat::Lpcm:
            parameters.codec_id = AV_CODEC_ID_PCM_DVD;
            parameters.bits_per_coded_sample =
                audio.bitsPerSample != 0 ? static_cast<int>(audio.bitsPerSample) : 16;
            break;
        default:
            parameters.codec_id = AV_CODEC_ID_MP2;
            break;
    }
}

// The title set's word for the coding of an audio stream it does not name.
dvdtitles::AudioFormat FormatOf(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_AC3:
            return dvdtitles::AudioFormat::Ac3;
        case AV_CODEC_ID_DTS:
            return dvdtitles::AudioFormat::Dts;
        case AV_CODEC_ID_PCM_DVD:
            return dvdtitles::AudioFormat::Lpcm;
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP3:
            return dvdtitles::AudioFormat::Mpeg1;
        default:
            return dvdtitles::AudioFormat::Unknown;
    }
}

// Whether the channel layout holds the low-frequency channel; unknown for a layout that does
// not name its channels.
std::optional<bool> HasLfe(const AVChannelLayout& layout) {
    if (layout.order != AV_CHANNEL_ORDER_NATIVE && layout.order != AV_CHANNEL_ORDER_CUSTOM)
        return std::nullopt;
    return av_channel_layout_index_from_channel(&layout, AV_CHAN_LOW_FREQUENCY) >= 0;
}

// How the warnings name the title set's n-th stream of a kind and its number in the program
// stream: "sub-picture stream 2 (0x21)".
std::string Declared(const char* kind, size_t n, int number) {
    char id[8];
    std::snprintf(id, sizeof id, "0x%02X", number & 0xFF);
    return std::string(kind) + " stream " + std::to_string(n + 1) + " (" + id + ")";
}

// The video: its frame rate (Matroska's DefaultDuration), and the display aspect the title set
// gives, or where it gives none, the one the sequence header gives.
void AddVideo(const AVFormatContext& in, const AVStream& source, AVFormatContext& out,
              const dvdtitles::Title& title, Streams& streams, const std::string& finalName) {
    AVRational rate = source.r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = source.avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        throw RemuxError("cannot export " + finalName + ": the video's frame rate is unknown");
    streams.frameTicks = av_rescale_q(1, av_inv_q(rate), kClock);
    AVStream& target = NewStream(out, &source, source.id, streams, finalName);
    target.avg_frame_rate = rate;
    target.r_frame_rate = rate;
    const Ratio fromTitleSet =
        SampleAspect(title.video.aspect, source.codecpar->width, source.codecpar->height);
    AVRational aspect = {fromTitleSet.num, fromTitleSet.den};
    if (aspect.num <= 0 || aspect.den <= 0)
        aspect = av_guess_sample_aspect_ratio(const_cast<AVFormatContext*>(&in),
                                              const_cast<AVStream*>(&source), nullptr);
    if (aspect.num > 0 && aspect.den > 0) {
        target.sample_aspect_ratio = aspect;
        target.codecpar->sample_aspect_ratio = aspect;
    }
    target.disposition = AV_DISPOSITION_DEFAULT;
}

// The format of an LPCM stream as the title's start shows it, or where it shows none, as the
// title set declares it; false, and a warning, for samples the export does not carry.
bool LpcmFormatOf(const AVStream* source, const dvdtitles::AudioStream* declared, int number,
                  lpcm::Format& format, const std::string& finalName, const Warn& warn) {
    if (source != nullptr) {
        const AVCodecParameters& p = *source->codecpar;
        format.bits = p.bits_per_raw_sample > 0 ? p.bits_per_raw_sample : p.bits_per_coded_sample;
        format.rate = p.sample_rate;
        format.channels = p.ch_layout.nb_channels;
    }
    if (declared != nullptr) {
        if (format.bits <= 0)
            format.bits =
                declared->bitsPerSample != 0 ? static_cast<int>(declared->bitsPerSample) : 16;
        if (format.rate <= 0)
            format.rate =
                declared->sampleRate != 0 ? static_cast<int>(declared->sampleRate) : 48000;
        if (format.channels <= 0)
            format.channels = static_cast<int>(std::max(1u, declared->channels));
    }
    if ((format.bits == 16 || format.bits == 20 || format.bits == 24) &&
        (format.rate == 48000 || format.rate == 96000) && format.channels >= 1 &&
        format.channels <= 8)
        return true;
    if (warn)
        warn(finalName + ": the LPCM audio of stream " + std::to_string(number - 0xA0 + 1) +
             " has " + std::to_string(format.bits) + "-bit samples at " +
             std::to_string(format.rate) + " Hz, which DVD-Video does not define, and is left out");
    format = lpcm::Format();
    return false;
}

// Matroska keeps no DVD LPCM: its samples go as little-endian PCM (A_PCM/INT/LIT), 16 bits as
// they are and 20 in the upper bits of 24 (lpcm::Repack).
void DeclareLpcm(const lpcm::Format& format, AVCodecParameters& target) {
    const int bytes = static_cast<int>(lpcm::SampleBytes(format));
    target.codec_id = bytes == 2 ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_S24LE;
    target.bits_per_coded_sample = 8 * bytes;
    target.bits_per_raw_sample = format.bits;
    target.block_align = bytes * format.channels;
    target.bit_rate = static_cast<int64_t>(target.block_align) * 8 * format.rate;
}

// An audio stream; false when it is left out (LPCM of samples the export does not carry).
bool AddAudio(const AVStream* source, const dvdtitles::AudioStream* declared, int number,
              AVFormatContext& out, Streams& streams, const std::string& finalName,
              const Warn& warn) {
    const bool isLpcm = source != nullptr ? source->codecpar->codec_id == AV_CODEC_ID_PCM_DVD
                                          : declared->format == dvdtitles::AudioFormat::Lpcm;
    lpcm::Format lpcmFormat;
    if (isLpcm && !LpcmFormatOf(source, declared, number, lpcmFormat, finalName, warn))
        return false;
    const bool first = std::none_of(out.streams, out.streams + out.nb_streams, [](AVStream* s) {
        return s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    });
    AVStream& target = NewStream(out, source, number, streams, finalName);
    if (declared != nullptr)
        DeclareAudio(*target.codecpar, *declared, source != nullptr);
    const std::string language = declared != nullptr ? declared->language : std::string();
    SetText(&target.metadata, "language", MatroskaLanguage(language));
    const std::optional<bool> lfe =
        source != nullptr ? HasLfe(target.codecpar->ch_layout) : std::nullopt;
    const unsigned channels = static_cast<unsigned>(target.codecpar->ch_layout.nb_channels);
    SetText(
        &target.metadata, "title",
        AudioTrackName(declared != nullptr ? declared->format : FormatOf(target.codecpar->codec_id),
                       channels, lfe, language));
    if (isLpcm) {
        DeclareLpcm(lpcmFormat, *target.codecpar);
        streams.lpcm.emplace_back(number, lpcmFormat);
    }
    if (first)
        target.disposition = AV_DISPOSITION_DEFAULT;
    return true;
}

// A sub-picture stream, with the frame size and the title's colours for its decoder.
void AddSubpicture(const AVStream* source, const dvdtitles::SubpictureStream* declared, int number,
                   const AVStream& video, AVFormatContext& out, const dvdtitles::Title& title,
                   Streams& streams, const std::string& finalName) {
    AVStream& target = NewStream(out, source, number, streams, finalName);
    AVCodecParameters& parameters = *target.codecpar;
    parameters.codec_type = AVMEDIA_TYPE_SUBTITLE;
    parameters.codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    const unsigned width = video.codecpar->width > 0 ? static_cast<unsigned>(video.codecpar->width)
                                                     : title.video.width;
    const unsigned height = video.codecpar->height > 0
                                ? static_cast<unsigned>(video.codecpar->height)
                                : title.video.height;
    const std::string text = VobSubPrivate(width, height, title.palette);
    av_freep(&parameters.extradata);
    parameters.extradata_size = 0;
    parameters.extradata =
        static_cast<uint8_t*>(av_mallocz(text.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (parameters.extradata == nullptr)
        throw std::bad_alloc();
    std::memcpy(parameters.extradata, text.data(), text.size());
    parameters.extradata_size = static_cast<int>(text.size());
    const std::string language = declared != nullptr ? declared->language : std::string();
    SetText(&target.metadata, "language", MatroskaLanguage(language));
    SetText(&target.metadata, "title", SubpictureTrackName(language));
}

}  // namespace

int StreamNumber(const dvdtitles::AudioStream& audio) {
    if (audio.vobStream < 0)
        return -1;
    switch (audio.format) {
        case dvdtitles::AudioFormat::Ac3:
            return 0x80 + audio.vobStream;
        case dvdtitles::AudioFormat::Dts:
            return 0x88 + audio.vobStream;
        case dvdtitles::AudioFormat::Lpcm:
            return 0xA0 + audio.vobStream;
        case dvdtitles::AudioFormat::Mpeg1:
        case dvdtitles::AudioFormat::Mpeg2:
            return 0x1C0 + audio.vobStream;
        default:
            return -1;
    }
}
int StreamNumber(const dvdtitles::SubpictureStream& subpicture) {
    return subpicture.vobStream < 0 ? -1 : 0x20 + subpicture.vobStream;
}

Streams AddStreams(const AVFormatContext& in, AVFormatContext& out, const dvdtitles::Title& title,
                   const std::string& finalName, const Warn& warn) {
    Streams streams;
    const AVStream* video = nullptr;
    for (unsigned i = 0; i < in.nb_streams && video == nullptr; ++i)
        if (in.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            Writable(*in.streams[i], streams))
            video = in.streams[i];
    if (video == nullptr)
        throw RemuxError("cannot export " + finalName + ": the title's program stream holds no " +
                         "video that libavformat recognises");
    AddVideo(in, *video, out, title, streams, finalName);
    std::vector<int> leftOut;  // declared streams left out, warned of once
    for (size_t n = 0; n < title.audio.size(); ++n) {
        const int number = StreamNumber(title.audio[n]);
        if (number < 0 || streams.map[number] >= 0)
            continue;
        const AVStream* source = Found(in, number, streams);
        if (source != nullptr && source->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (AddAudio(source, &title.audio[n], number, out, streams, finalName, warn))
            streams.declared.back() = Declared("audio", n, number);
        else
            leftOut.push_back(number);
    }
    for (unsigned i = 0; i < in.nb_streams; ++i)
        if (in.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            Writable(*in.streams[i], streams) &&
            std::find(leftOut.begin(), leftOut.end(), in.streams[i]->id) == leftOut.end())
            AddAudio(in.streams[i], nullptr, in.streams[i]->id, out, streams, finalName, warn);
    for (size_t n = 0; n < title.subpictures.size(); ++n) {
        const int number = StreamNumber(title.subpictures[n]);
        if (number < 0 || streams.map[number] >= 0)
            continue;
        AddSubpicture(Found(in, number, streams), &title.subpictures[n], number, *video, out, title,
                      streams, finalName);
        streams.declared.back() = Declared("sub-picture", n, number);
    }
    for (unsigned i = 0; i < in.nb_streams; ++i)
        if (in.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
            Writable(*in.streams[i], streams))
            AddSubpicture(in.streams[i], nullptr, in.streams[i]->id, *video, out, title, streams,
                          finalName);
    return streams;
}

void WarnOfEmptyTracks(const Streams& streams, const std::vector<uint64_t>& units,
                       const std::string& finalName, const Warn& warn) {
    if (!warn)
        return;
    for (size_t index = 0; index < streams.declared.size(); ++index)
        if (!streams.declared[index].empty() && (index >= units.size() || units[index] == 0))
            warn(finalName + ": " + streams.declared[index] +
                 " of the title set never appears in the title; its track is empty");
}

}  // namespace remux
