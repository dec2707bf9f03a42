#include "export/MatroskaTracks.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>

#include "export/ProgramStream.h"
#include "export/TrackMetadata.h"

namespace remux {

namespace {

using programstream::Coding;

// Whether a stream the title's start holds is one to write: of a coding the splitter cuts,
// its parameters found, and not written already.
bool Writable(const programstream::HeadSurvey& head, int number, const Streams& streams) {
    if (number < 0 || number >= programstream::kStreamNumbers || streams.map[number] >= 0)
        return false;
    switch (programstream::CodingOf(number)) {
        case Coding::None:
            return false;
        case Coding::Video:
            return head.Video(number) != nullptr && streams.frameTicks <= 0;  // one video
        case Coding::Subpicture:
            return std::find(head.Streams().begin(), head.Streams().end(), number) !=
                   head.Streams().end();
        default:
            return head.Audio(number) != nullptr;
    }
}

// A new track for the stream number.
matroska::Track& NewTrack(int number, matroska::TrackType type, Streams& streams) {
    streams.map[number] = static_cast<int>(streams.tracks.size());
    streams.tracks.emplace_back();
    streams.tracks.back().type = type;
    streams.declared.resize(streams.tracks.size());
    return streams.tracks.back();
}

// How the warnings name the title set's n-th stream of a kind and its number in the program
// stream: "sub-picture stream 2 (0x21)".
std::string Declared(const char* kind, size_t n, int number) {
    char id[8];
    std::snprintf(id, sizeof id, "0x%02X", number & 0xFF);
    return std::string(kind) + " stream " + std::to_string(n + 1) + " (" + id + ")";
}

// The title set's word for the coding of an audio stream it does not name.
dvdtitles::AudioFormat FormatOf(Coding coding) {
    switch (coding) {
        case Coding::Ac3:
            return dvdtitles::AudioFormat::Ac3;
        case Coding::Dts:
            return dvdtitles::AudioFormat::Dts;
        case Coding::Lpcm:
            return dvdtitles::AudioFormat::Lpcm;
        case Coding::MpegAudio:
            return dvdtitles::AudioFormat::Mpeg1;
        default:
            return dvdtitles::AudioFormat::Unknown;
    }
}

// The Matroska codec of an audio stream.
std::string AudioCodec(Coding coding, const programstream::AudioParameters& parameters) {
    switch (coding) {
        case Coding::Ac3:
            return parameters.enhanced ? "A_EAC3" : "A_AC3";
        case Coding::Dts:
            return "A_DTS";
        case Coding::Lpcm:
            return "A_PCM/INT/LIT";
        default:
            return "A_MPEG/L" + std::to_string(parameters.layer > 0 ? parameters.layer : 2);
    }
}

// The video: its frame rate (Matroska's DefaultDuration, in whole nanoseconds as libavformat
// writes it), and the display aspect the title set gives, or where it gives none, the one the
// sequence header gives. The display size is the aspect, in lowest terms (DisplayUnit 3), where
// the pixels are not square.
void AddVideo(const programstream::VideoParameters& video, int number,
              const dvdtitles::Title& title, Streams& streams) {
    streams.frameTicks =
        (int64_t{programstream::kTicksPerSecond} * video.rateDen + video.rateNum / 2) /
        video.rateNum;
    matroska::Track& track = NewTrack(number, matroska::TrackType::Video, streams);
    track.codecId = video.mpeg2 ? "V_MPEG2" : "V_MPEG1";
    track.codecPrivate = video.sequence;
    track.isDefault = true;
    track.defaultDurationNs = static_cast<uint64_t>(1000000000LL * video.rateDen / video.rateNum);
    track.pixelWidth = static_cast<unsigned>(video.width);
    track.pixelHeight = static_cast<unsigned>(video.height);
    switch (video.scan) {
        case programstream::VideoParameters::Scan::Progressive:
            track.interlaced = 2;
            break;
        case programstream::VideoParameters::Scan::TopFirst:
            track.interlaced = 1;
            track.fieldOrder = 1;
            break;
        case programstream::VideoParameters::Scan::BottomFirst:
            track.interlaced = 1;
            track.fieldOrder = 6;
            break;
        case programstream::VideoParameters::Scan::Unknown:
            break;
    }
    const Ratio fromTitleSet = SampleAspect(title.video.aspect, video.width, video.height);
    Ratio aspect = fromTitleSet;
    if (aspect.num <= 0 || aspect.den <= 0) {
        const programstream::SampleRatio own = programstream::SequenceSampleAspect(video);
        aspect = {own.num, own.den};
    }
    if (aspect.num > 0 && aspect.den > 0) {
        const int64_t width = int64_t{video.width} * aspect.num;
        const int64_t height = int64_t{video.height} * aspect.den;
        // Square pixels, to the nearest pixel of the width, say nothing.
        if ((width + aspect.den / 2) / aspect.den != video.width) {
            const int64_t common = std::gcd(width, height);
            track.displayWidth = static_cast<unsigned>(width / common);
            track.displayHeight = static_cast<unsigned>(height / common);
            track.displayUnit = matroska::DisplayUnit::AspectRatio;
        }
    } else {
        track.displayUnit = matroska::DisplayUnit::Unknown;
    }
}

// The format of an LPCM stream as the title's start shows it, or where it shows none, as the
// title set declares it; false, and a warning, for samples the export does not carry.
bool LpcmFormatOf(const programstream::AudioParameters* found,
                  const dvdtitles::AudioStream* declared, int number, lpcm::Format& format,
                  const std::string& finalName, const Warn& warn) {
    if (found != nullptr) {
        format.bits = found->bits;
        format.rate = found->rate;
        format.channels = found->channels;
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

// An audio stream; false when it is left out (LPCM of samples the export does not carry).
// found: its parameters from the title's start, or null; declared: the title set's, or null.
bool AddAudio(const programstream::AudioParameters* found, const dvdtitles::AudioStream* declared,
              int number, Streams& streams, const std::string& finalName, const Warn& warn) {
    Coding coding = programstream::CodingOf(number);
    lpcm::Format lpcmFormat;
    if (coding == Coding::Lpcm &&
        !LpcmFormatOf(found, declared, number, lpcmFormat, finalName, warn))
        return false;
    const bool first =
        std::none_of(streams.tracks.begin(), streams.tracks.end(),
                     [](const matroska::Track& t) { return t.type == matroska::TrackType::Audio; });
    programstream::AudioParameters parameters;
    if (found != nullptr)
        parameters = *found;
    // Where the start does not tell, the title set's rate and channels.
    if (parameters.rate <= 0)
        parameters.rate = declared != nullptr && declared->sampleRate != 0
                              ? static_cast<int>(declared->sampleRate)
                              : 48000;
    if (parameters.channels <= 0)
        parameters.channels =
            static_cast<int>(std::max(1u, declared != nullptr ? declared->channels : 0u));
    matroska::Track& track = NewTrack(number, matroska::TrackType::Audio, streams);
    track.codecId = AudioCodec(coding, parameters);
    track.samplingFrequency = parameters.rate;
    track.channels = static_cast<unsigned>(parameters.channels);
    const std::string language = declared != nullptr ? declared->language : std::string();
    track.language = MatroskaLanguage(language);
    track.name =
        AudioTrackName(declared != nullptr ? declared->format : FormatOf(coding), track.channels,
                       found != nullptr ? parameters.lfe : std::nullopt, language);
    if (coding == Coding::Lpcm) {
        // Matroska keeps no DVD LPCM: its samples go as little-endian PCM, 16 bits as they
        // are and 20 in the upper bits of 24 (lpcm::Repack).
        track.samplingFrequency = lpcmFormat.rate;
        track.channels = static_cast<unsigned>(lpcmFormat.channels);
        track.bitDepth = static_cast<unsigned>(8 * lpcm::SampleBytes(lpcmFormat));
        streams.lpcm.emplace_back(number, lpcmFormat);
    }
    track.isDefault = first;
    return true;
}

// A sub-picture stream, with the frame size and the title's colours for its decoder.
void AddSubpicture(const dvdtitles::SubpictureStream* declared, int number,
                   const matroska::Track& video, const dvdtitles::Title& title, Streams& streams) {
    const unsigned width = video.pixelWidth > 0 ? video.pixelWidth : title.video.width;
    const unsigned height = video.pixelHeight > 0 ? video.pixelHeight : title.video.height;
    const std::string text = VobSubPrivate(width, height, title.palette);
    matroska::Track& track = NewTrack(number, matroska::TrackType::Subtitle, streams);
    track.codecId = "S_VOBSUB";
    track.codecPrivate.assign(text.begin(), text.end());
    const std::string language = declared != nullptr ? declared->language : std::string();
    track.language = MatroskaLanguage(language);
    track.name = SubpictureTrackName(language);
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

Streams AddStreams(const programstream::HeadSurvey& head, const dvdtitles::Title& title,
                   const std::string& finalName, const Warn& warn) {
    Streams streams;
    int videoNumber = -1;
    for (const int number : head.Streams())
        if (videoNumber < 0 && programstream::CodingOf(number) == Coding::Video &&
            Writable(head, number, streams))
            videoNumber = number;
    if (videoNumber < 0)
        throw RemuxError("cannot export " + finalName + ": the title's program stream holds no " +
                         "video with a sequence header of a known size and frame rate");
    AddVideo(*head.Video(videoNumber), videoNumber, title, streams);
    std::vector<int> leftOut;  // declared streams left out, warned of once
    for (size_t n = 0; n < title.audio.size(); ++n) {
        const int number = StreamNumber(title.audio[n]);
        if (number < 0 || streams.map[number] >= 0)
            continue;
        const programstream::AudioParameters* found =
            Writable(head, number, streams) ? head.Audio(number) : nullptr;
        if (AddAudio(found, &title.audio[n], number, streams, finalName, warn))
            streams.declared.back() = Declared("audio", n, number);
        else
            leftOut.push_back(number);
    }
    for (const int number : head.Streams()) {
        const Coding coding = programstream::CodingOf(number);
        if (coding != Coding::Video && coding != Coding::Subpicture &&
            Writable(head, number, streams) &&
            std::find(leftOut.begin(), leftOut.end(), number) == leftOut.end())
            AddAudio(head.Audio(number), nullptr, number, streams, finalName, warn);
    }
    const matroska::Track video = streams.tracks.front();
    for (size_t n = 0; n < title.subpictures.size(); ++n) {
        const int number = StreamNumber(title.subpictures[n]);
        if (number < 0 || streams.map[number] >= 0)
            continue;
        AddSubpicture(&title.subpictures[n], number, video, title, streams);
        streams.declared.back() = Declared("sub-picture", n, number);
    }
    for (const int number : head.Streams())
        if (programstream::CodingOf(number) == Coding::Subpicture &&
            Writable(head, number, streams))
            AddSubpicture(nullptr, number, video, title, streams);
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
