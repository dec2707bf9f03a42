#pragma once
// The parameters a container declares of a DVD's streams, read from their own headers: the
// video's sequence header and extension, the first frame of each audio stream (AC-3, MPEG
// audio, DTS) and the LPCM packets' header, and the earliest time of the title's start.
// Standard library only; the bytes are the disc's, untrusted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "export/ProgramStream.h"
#include "export/StreamCoding.h"

namespace programstream {

struct VideoParameters {
    bool mpeg2 = false;  // a sequence extension follows the sequence header
    int width = 0;
    int height = 0;
    int aspectCode = 0;  // aspect_ratio_information (MPEG-2) or pel_aspect_ratio (MPEG-1)
    int rateNum = 0;     // frames per second, rateNum / rateDen
    int rateDen = 0;
    // How the first picture's frame is scanned: progressive, or interlaced with its top or its
    // bottom field first; unknown without the picture's coding extension (MPEG-2).
    enum class Scan { Unknown, Progressive, TopFirst, BottomFirst } scan = Scan::Unknown;
    // The sequence header with the extensions after it, up to the next start code of another
    // kind: the decoder's configuration as Matroska keeps it (CodecPrivate).
    std::vector<uint8_t> sequence;
};

// The parameters from the first sequence header in data (a unit of the video); false when it
// holds none whole, or one whose size or frame rate is not valid.
bool ParseVideoParameters(const uint8_t* data, size_t size, VideoParameters& parameters);

// The sample aspect ratio the sequence header gives, in lowest terms; 0/0 when it gives
// none. MPEG-2 gives the display's aspect, of the whole coded frame; MPEG-1 the pixels'.
struct SampleRatio {
    int num = 0;
    int den = 0;
};
SampleRatio SequenceSampleAspect(const VideoParameters& parameters);

struct AudioParameters {
    int rate = 0;
    int channels = 0;
    std::optional<bool> lfe;  // whether a low-frequency channel is among them, where told
    int layer = 0;            // MPEG audio: 1, 2 or 3
    bool enhanced = false;    // AC-3: Enhanced AC-3
    int bits = 0;             // LPCM: 16, 20 or 24
};

// The parameters from a unit of an audio stream of the coding (an AC-3, MPEG audio or DTS
// frame, or an LPCM packet's header and samples); false when they are not there.
bool ParseAudioParameters(Coding coding, const uint8_t* data, size_t size,
                          AudioParameters& parameters);

// What the title's start shows of its streams: the first parameters of each, and the
// earliest presentation time of any. Fed the start of the program stream.
class HeadSurvey {
public:
    HeadSurvey();
    void Feed(const uint8_t* data, size_t size) { m_splitter.Feed(data, size); }
    void Finish() { m_splitter.Finish(); }

    // The stream numbers met, in the order their first units came.
    const std::vector<int>& Streams() const { return m_order; }
    const VideoParameters* Video(int stream) const;
    const AudioParameters* Audio(int stream) const;
    // The earliest presentation time of any stream near its own first one (90 kHz, 33 bits),
    // or kNoTime when none has a time.
    int64_t Start() const;

private:
    struct Found {
        bool met = false;
        bool parsed = false;
        VideoParameters video;
        AudioParameters audio;
        int64_t first = kNoTime;  // the stream's first time
        int64_t earliest = kNoTime;
    };
    std::vector<Found> m_found;
    std::vector<int> m_order;
    Splitter m_splitter;
};

}  // namespace programstream
