/*
 * Reads the parameters of video and audio streams from their first units, and surveys which
 * streams a title's head holds. ParseVideoParameters and ParseAudioParameters fill a local result
 * and hand it over only on success, so a failed parse leaves the caller's value as it was.
 * HeadSurvey puts them behind a Splitter: its sink parses completed units until a stream has given
 * its parameters, while its observer notes the order in which streams appear and their earliest
 * times. Video, Audio and Start then answer from what was gathered.
 */
#include "export/StreamParameters.h"

#include <algorithm>
#include <numeric>

#include "export/AudioFrame.h"
#include "export/Lpcm.h"

namespace programstream {

namespace {

// Where the start code 00 00 01 code first begins in data at or after from; size when none.
size_t FindCode(const uint8_t* data, size_t size, size_t from, int code) {
    // A negative code matches any start code. Since a failed search returns size, callers need no
    // separate test for it: at + 12 > size is then true as well.
    for (size_t at = from; at + 4 <= size; ++at)
        if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 &&
            (code < 0 || data[at + 3] == code))
            return at;
    return size;
}

// Lowest terms, so that the products fit the int fields: 1920:2160 has the common divisor 240 and
// becomes 8:9. A term that is zero or negative gives the default ratio.
SampleRatio Reduced(int64_t num, int64_t den) {
    if (num <= 0 || den <= 0)
        return {};
    const int64_t common = std::gcd(num, den);
    return {static_cast<int>(num / common), static_cast<int>(den / common)};
}

// AC-3's channels by acmod, the low-frequency one not counted.
constexpr int kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// DTS's by its amode (0-15), likewise.
constexpr int kDtsChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};

bool Ac3Parameters(const uint8_t* p, size_t size, AudioParameters& parameters) {
    AudioFrame frame;
    // The fields below reach as far as p[6], hence seven bytes.
    if (!ParseAudioFrame(Coding::Ac3, p, size, frame) || size < 7)
        return false;
    const int bsid = p[5] >> 3;
    int acmod = 0;
    bool lfe = false;
    if (bsid <= 10) {
        // After acmod come the mix levels the channels have, then lfeon.
        acmod = p[6] >> 5;
        int bit = 3;
        if ((acmod & 1) != 0 && acmod != 1)
            bit += 2;
        if ((acmod & 4) != 0)
            bit += 2;
        if (acmod == 2)
            bit += 2;
        // bit is at most 7 (acmod 5 or 7), so the flag stays within p[6]. For acmod 2 bit is 5 and
        // at is 53: byte 6, shifted down by 2.
        const int at = 6 * 8 + bit;
        lfe = ((p[at / 8] >> (7 - at % 8)) & 1) != 0;
    } else {
        // Enhanced AC-3 keeps acmod and lfeon together in the low four bits of this byte: 3F gives
        // acmod 7 and the low-frequency channel, so 5 + 1 channels.
        acmod = (p[4] >> 1) & 7;
        lfe = (p[4] & 1) != 0;
        parameters.enhanced = true;
    }
    parameters.rate = frame.rate;
    parameters.channels = kAc3Channels[acmod] + (lfe ? 1 : 0);
    parameters.lfe = lfe;
    return true;
}

bool MpegAudioParameters(const uint8_t* p, size_t size, AudioParameters& parameters) {
    AudioFrame frame;
    if (!ParseAudioFrame(Coding::MpegAudio, p, size, frame))
        return false;
    parameters.rate = frame.rate;
    // The two layer bits count downwards: 3 is layer I, 2 layer II, 1 layer III.
    parameters.layer = 4 - ((p[1] >> 1) & 3);
    parameters.channels = (p[3] >> 6) == 3 ? 1 : 2;  // mode 3 is mono
    parameters.lfe = false;
    return true;
}

bool DtsParameters(const uint8_t* p, size_t size, AudioParameters& parameters) {
    AudioFrame frame;
    if (size < 11 || !ParseAudioFrame(Coding::Dts, p, size, frame))
        return false;
    // amode: bits 60-65 of the header; lff: bits 85-86.
    const int amode = (p[7] & 0x0F) << 2 | p[8] >> 6;
    const int lff = (p[10] >> 1) & 3;
    parameters.rate = frame.rate;
    // amode has six bits but the table 16 entries; values above 15 count as two channels. amode 9
    // with lff 2 gives 5 + 1.
    parameters.channels = (amode < 16 ? kDtsChannels[amode] : 2) + (lff == 1 || lff == 2 ? 1 : 0);
    parameters.lfe = lff == 1 || lff == 2;
    return true;
}

bool LpcmParameters(const uint8_t* p, size_t size, AudioParameters& parameters) {
    lpcm::Format format;
    // ParseHeader is not told the size, so the length must be tested before the call.
    if (size < 3 || !lpcm::ParseHeader(p, format))
        return false;
    parameters.rate = format.rate;
    parameters.channels = format.channels;
    parameters.bits = format.bits;
    return true;
}

}  // namespace

bool ParseVideoParameters(const uint8_t* data, size_t size, VideoParameters& parameters) {
    const size_t at = FindCode(data, size, 0, 0xB3);
    // Four bytes of start code and the eight of the fixed header, up to p[7].
    if (at + 12 > size)
        return false;
    const uint8_t* p = data + at + 4;
    VideoParameters found;
    // Two 12-bit numbers share the middle byte: 2D 01 E0 gives a width of 2D0 (720) and a height
    // of 1E0 (480).
    found.width = p[0] << 4 | p[1] >> 4;
    found.height = (p[1] & 0x0F) << 8 | p[2];
    found.aspectCode = p[3] >> 4;
    const int rateCode = p[3] & 0x0F;
    static const int kRates[9][2] = {{0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                     {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
    // This must come before the table is read: a four-bit code can reach 15, and the table ends at
    // 8.
    if (found.width == 0 || found.height == 0 || rateCode == 0 || rateCode > 8)
        return false;
    found.rateNum = kRates[rateCode][0];
    found.rateDen = kRates[rateCode][1];
    // The quantiser matrices the header may load, 64 bytes each, the second flag after the
    // first matrix.
    size_t end = at + 12;
    if ((p[7] & 0x02) != 0)
        end += 64;
    if (end > size)
        return false;
    // The first matrix begins at the last bit of p[7], so its 64 bytes leave the second flag in
    // the last bit of the byte before end. When no first matrix was loaded, that byte is p[7]
    // itself. The check above must come first, as the byte may lie past the data.
    if ((data[end - 1] & 0x01) != 0)
        end += 64;
    if (end > size)
        return false;
    // The extensions that follow belong to the sequence; the first other start code ends it.
    size_t next = FindCode(data, size, end, -1);
    while (next + 4 <= size && data[next + 3] == 0xB5) {
        const uint8_t* e = data + next + 4;
        if ((e[0] >> 4) == 1 && next + 10 <= size) {  // the sequence extension
            found.mpeg2 = true;
            // The extension carries the two bits above the header's twelve, so they are added to
            // the values already read.
            found.width |= ((e[1] & 0x01) << 1 | e[2] >> 7) << 12;
            found.height |= ((e[2] >> 5) & 3) << 12;
            const int rateN = (e[5] >> 5) & 3;
            const int rateD = e[5] & 0x1F;
            // The factors are stored less one, so zeros leave the rate as it is; a rateN of 1 with
            // a rateD of 0 turns 25/1 into 50/1.
            found.rateNum *= rateN + 1;
            found.rateDen *= rateD + 1;
        }
        next = FindCode(data, size, next + 4, -1);
    }
    // Keeps the raw header with its matrices and extensions, up to the first other start code or,
    // where none follows, to the end of the data.
    found.sequence.assign(data + at, data + std::min(next, size));
    // Only a sequence extension sets mpeg2; a sequence without one is taken as MPEG-1, which has
    // no interlaced pictures.
    if (!found.mpeg2) {
        found.scan = VideoParameters::Scan::Progressive;
    } else {
        // The picture coding extension after the picture header: top_field_first, then
        // progressive_frame, at the start of its fourth and fifth bytes.
        const size_t picture = FindCode(data, size, next, 0x00);
        // With no picture header, picture equals size, the loop does not run and scan keeps its
        // default. The bound of nine bytes covers data[e + 8], the last one read.
        for (size_t e = FindCode(data, size, picture, 0xB5); e + 9 <= size;
             e = FindCode(data, size, e + 4, 0xB5)) {
            // Other extensions may stand before the picture coding extension, whose identifier is
            // 8.
            if ((data[e + 4] >> 4) != 8)
                continue;
            // progressive_frame is tested first, so the field order counts only for interlaced
            // frames.
            found.scan = (data[e + 8] & 0x80) != 0   ? VideoParameters::Scan::Progressive
                         : (data[e + 7] & 0x80) != 0 ? VideoParameters::Scan::TopFirst
                                                     : VideoParameters::Scan::BottomFirst;
            break;
        }
    }
    parameters = std::move(found);
    return true;
}

SampleRatio SequenceSampleAspect(const VideoParameters& parameters) {
    const int64_t w = parameters.width;
    const int64_t h = parameters.height;
    if (w <= 0 || h <= 0)
        return {};
    // MPEG-2 codes the shape of the whole display, so the sample's is that shape times height over
    // width. 720x576 at 16:9 gives 9216:6480, which reduces to 64:45. Code 1 means square samples
    // whatever the size.
    if (parameters.mpeg2) {
        switch (parameters.aspectCode) {
            case 1:
                return {1, 1};
            case 2:
                return Reduced(4 * h, 3 * w);
            case 3:
                return Reduced(16 * h, 9 * w);
            case 4:
                return Reduced(221 * h, 100 * w);
            default:
                return {};
        }
    }
    // MPEG-1's pixel aspect: its height over its width, in ten-thousandths.
    static const int kPelAspect[15] = {0,    10000, 6735,  7031,  7615,  8055,  8437, 8935,
                                       9157, 9815,  10255, 10695, 10950, 11575, 12015};
    const int code = parameters.aspectCode;
    if (code <= 0 || code >= 15)
        return {};
    // The table holds height over width and the result is width over height, so the entry becomes
    // the denominator: code 2 gives 10000:6735, or 2000:1347.
    return Reduced(10000, kPelAspect[code]);
}

bool ParseAudioParameters(Coding coding, const uint8_t* data, size_t size,
                          AudioParameters& parameters) {
    AudioParameters found;
    bool parsed = false;
    switch (coding) {
        case Coding::Ac3:
            parsed = Ac3Parameters(data, size, found);
            break;
        case Coding::MpegAudio:
            parsed = MpegAudioParameters(data, size, found);
            break;
        case Coding::Dts:
            parsed = DtsParameters(data, size, found);
            break;
        case Coding::Lpcm:
            parsed = LpcmParameters(data, size, found);
            break;
        default:
            break;
    }
    if (parsed)
        parameters = found;
    return parsed;
}

// m_found has a slot for every stream number, so a unit's stream indexes it directly. Both lambdas
// hold this, so the survey must stay where it was built.
HeadSurvey::HeadSurvey()
    : m_found(kStreamNumbers), m_splitter([this](Unit& unit) {
          Found& found = m_found[static_cast<size_t>(unit.stream)];
          // A unit that does not parse, such as a picture without a sequence header, leaves parsed
          // false and the next one is tried. After a success the stream's later units are ignored.
          if (found.parsed)
              return;
          const Coding coding = CodingOf(unit.stream);
          if (coding == Coding::Video)
              found.parsed = ParseVideoParameters(unit.data.data(), unit.data.size(), found.video);
          else if (coding == Coding::Subpicture)
              found.parsed = true;
          else
              found.parsed =
                  ParseAudioParameters(coding, unit.data.data(), unit.data.size(), found.audio);
      }) {
    for (int stream = 0; stream < kStreamNumbers; ++stream)
        if (CodingOf(stream) != Coding::None)
            m_splitter.Want(stream);
    // A stream's first time, and the earliest within a second of it (pictures decoded before
    // those they are shown after); a time further off is a later clock's or a wrap.
    m_splitter.Observe([this](int stream, int64_t pts) {
        if (CodingOf(stream) == Coding::None)
            return;
        Found& found = m_found[static_cast<size_t>(stream)];
        // The stream is noted before its time is looked at, so one whose packets give no time is
        // still listed.
        if (!found.met) {
            found.met = true;
            m_order.push_back(stream);
        }
        // kNoTime is INT64_MIN: it would pass for the earliest time, and the subtraction below
        // would overflow for a first time of zero or more.
        if (pts == kNoTime)
            return;
        // The second is measured from first, not from earliest, so repeated steps back cannot add
        // up. After a first time of 180000, 172500 is taken, but 80000 is 100000 ticks back and is
        // ignored.
        if (found.first == kNoTime)
            found.first = found.earliest = pts;
        else if (pts < found.earliest && found.first - pts <= kTicksPerSecond)
            found.earliest = pts;
    });
}

// Null until a sequence header has been parsed. The pointer leads into m_found and lives no longer
// than the survey; stream must lie within 0 to 1FF, as it is not checked.
const VideoParameters* HeadSurvey::Video(int stream) const {
    const Found& found = m_found[static_cast<size_t>(stream)];
    return CodingOf(stream) == Coding::Video && found.parsed ? &found.video : nullptr;
}

// Sub-pictures are ruled out by name because their units set parsed without filling audio.
const AudioParameters* HeadSurvey::Audio(int stream) const {
    const Found& found = m_found[static_cast<size_t>(stream)];
    const Coding coding = CodingOf(stream);
    return coding != Coding::Video && coding != Coding::Subpicture && found.parsed ? &found.audio
                                                                                   : nullptr;
}

// Sub-picture streams count too. start needs its own test for kNoTime, as no time is less than
// INT64_MIN; it is also the answer when no stream gave a time.
int64_t HeadSurvey::Start() const {
    int64_t start = kNoTime;
    for (const int stream : m_order) {
        const Found& found = m_found[static_cast<size_t>(stream)];
        if (found.earliest != kNoTime && (start == kNoTime || found.earliest < start))
            start = found.earliest;
    }
    return start;
}

}  // namespace programstream
