#include "export/ProgramStream.h"

#include <algorithm>
#include <bitset>
#include <utility>

#include "export/AudioFrame.h"
#include "export/StartCode.h"

namespace programstream {

namespace {

// The longest unit the pack layer reads as one: a PES packet of the largest length, and the
// three bytes after it that must begin the next start code.
constexpr size_t kLongestUnit = 6 + 0xFFFF + 3;
// The room set aside for a picture before it is seen is at most this.
constexpr size_t kLongestReserve = 1 << 20;
// A DVD's packs are its sectors.
constexpr size_t kSectorBytes = 2048;

uint32_t Be16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

int64_t Timestamp(const uint8_t* p) {
    return static_cast<int64_t>((p[0] >> 1) & 7) << 30 | static_cast<int64_t>(p[1]) << 22 |
           static_cast<int64_t>(p[2] >> 1) << 15 | static_cast<int64_t>(p[3]) << 7 | (p[4] >> 1);
}

// The 33 bits of an MPEG-2 pack header's system clock reference, its extension left out.
int64_t Mpeg2Scr(const uint8_t* p) {
    return static_cast<int64_t>((p[0] >> 3) & 7) << 30 | static_cast<int64_t>(p[0] & 3) << 28 |
           static_cast<int64_t>(p[1]) << 20 | static_cast<int64_t>(p[2] >> 3) << 15 |
           static_cast<int64_t>(p[2] & 3) << 13 | static_cast<int64_t>(p[3]) << 5 | (p[4] >> 3);
}

}  // namespace

// One stream's bytes on their way into units.
struct Splitter::Track {
    Track(int number, const Sink& sink, BufferPool* buffers, Losses& damage)
        : stream(number), coding(CodingOf(number)), out(sink), pool(buffers), losses(damage) {}

    // A unit of this stream whose buffer has room for capacity bytes.
    Unit Open(size_t capacity) {
        Unit unit;
        unit.stream = stream;
        if (pool != nullptr)
            unit.data = pool->Take(capacity);
        else
            unit.data.reserve(capacity);
        return unit;
    }

    // The payload of one PES packet: its elementary stream bytes and its times.
    void Add(const uint8_t* data, size_t size, int64_t pts, int64_t dts);
    void Finish();
    // Bytes of the stream may have been lost here: what they may have cut is dropped.
    void Cut();
    // Nothing open, nothing known.
    void Reset();
    void ClearVideo();

    void AddVideo(const uint8_t* data, size_t size, int64_t pts, int64_t dts);
    void MeetPicture(int number, int pictureType, bool groupStarts);
    bool Follows(int number, int pictureType, bool groupStarts) const;
    void EmitPicture(size_t end);
    bool KeepPicture(size_t end);
    void AddAudio(const uint8_t* data, size_t size, int64_t pts);
    size_t FindFrame(size_t from) const;
    bool TakeGiven(int64_t& time);
    void TimeFrame(const AudioFrame& frame);
    void EmitFrame(const AudioFrame& frame);
    void Drop(size_t n);
    void Shift(size_t n);
    void AddSubpicture(const uint8_t* data, size_t size, int64_t pts);

    const int stream;
    const Coding coding;
    const Sink& out;
    BufferPool* const pool;
    Losses& losses;
    std::vector<uint8_t> bytes;

    // Video: bytes holds the open picture (its headers first) and what follows it so far.
    size_t scanned = 0;    // start codes before this offset are seen
    bool picture = false;  // its picture header is met
    bool slices = false;   // and a slice after it
    bool opened = false;   // a header other than a slice's is met
    size_t largest = 0;    // the largest picture so far
    bool key = false;      // it is intra-coded
    int type = 0;          // its coding type: 1 I, 2 P, 3 B
    size_t group = kNone;  // where a group of pictures' header lies in it
    // After a cut the video waits for an intra-coded picture; behind one whose group is open,
    // the bidirectional pictures refer to a picture of the group before and are dropped too.
    bool waitKey = false;
    bool leading = false;
    // A cut that took a bidirectional picture, which no other refers to, costs that picture
    // alone, if the next picture met is the one that follows it: checkNext says to look.
    bool checkNext = false;
    // The group's pictures met so far, by their number in display order, for that check.
    std::bitset<1024> seen;
    int highest = -1;       // the highest number met
    int anchor = -1;        // the number of the latest I- or P-picture
    int spacing = 0;        // the largest step between two of those, in the title so far
    int64_t pts = kNoTime;  // its times (audio: see below; sub-pictures: the unit's)
    int64_t dts = kNoTime;
    int64_t givenPts = kNoTime;  // the latest packet's times, for the next picture header
    int64_t givenDts = kNoTime;  // that starts in it or after
    size_t givenAt = kNone;

    // Audio: from bytes[parsed] on frames are parsed, and an incomplete one may wait there for
    // the next packet. The next frame is shown samples after pts, at rate. A packet's time is
    // that of the first frame whose header starts in it: the frames' sync words say where they
    // are, not private stream 1's count and pointer, which recorders do not always fill in.
    struct Given {
        int64_t pts;
        size_t at, end;  // the packet's bytes
    };
    static constexpr size_t kGivenTimes = 4;
    std::array<Given, kGivenTimes> given{};
    size_t givenTimes = 0;
    size_t parsed = 0;
    int64_t samples = 0;
    int rate = 0;
    bool timed = false;   // the frames follow on from a time; false after a loss
    bool broken = false;  // and it is false because of a loss
};

void Splitter::Track::Add(const uint8_t* data, size_t size, int64_t pts_, int64_t dts_) {
    switch (coding) {
        case Coding::Video:
            AddVideo(data, size, pts_, dts_);
            break;
        case Coding::Ac3:
        case Coding::Dts:
        case Coding::MpegAudio:
            AddAudio(data, size, pts_);
            break;
        case Coding::Lpcm: {
            // The samples of a packet are given as it holds them, behind the three bytes of
            // their format that a decoder reads from each (libavformat does the same): a packet
            // is a whole unit, and a loss costs the packets it took and no more.
            if (size < 4)
                return;
            Unit unit = Open(size);
            unit.data.assign(data, data + size);
            unit.pts = pts_;
            // quantisation (16, 20, 24 bits), rate (48 or 96 kHz), channels
            const int bits = 16 + 4 * ((data[1] >> 6) & 3);
            const int lpcmRate = (data[1] & 0x30) == 0x10 ? 96000 : 48000;
            const int channels = (data[1] & 7) + 1;
            if (bits <= 24)
                unit.duration = static_cast<int64_t>(size - 3) * 8 * kTicksPerSecond /
                                (static_cast<int64_t>(bits) * channels * lpcmRate);
            out(unit);
            break;
        }
        case Coding::Subpicture:
            AddSubpicture(data, size, pts_);
            break;
        case Coding::None:
            break;
    }
}

void Splitter::Track::AddVideo(const uint8_t* data, size_t size, int64_t pts_, int64_t dts_) {
    if (pts_ != kNoTime) {
        givenPts = pts_;
        givenDts = dts_ != kNoTime ? dts_ : pts_;
        givenAt = bytes.size();
    }
    bytes.insert(bytes.end(), data, data + size);
    // A start code is read with the two bytes after it (a picture header's type), so the
    // scan stops five bytes short of the end until more arrive.
    for (;;) {
        const size_t end = bytes.size();
        if (scanned + 6 > end)
            break;
        // Only the first slice of a picture is of note: the others are passed over.
        size_t at = FindStartCode(bytes.data(), scanned, end - 2, slices || !picture);
        if (at == kNone) {
            scanned = end - 5;
            break;
        }
        const uint8_t code = bytes[at + 3];
        scanned = at + 3;
        if (IsSlice(code)) {
            slices = slices || picture;
            continue;
        }
        if (code == 0xB7) {
            // The end of a sequence belongs to the picture before it.
            if (picture)
                EmitPicture(at + 4);
            continue;
        }
        if (slices) {
            EmitPicture(at);
            at = 0;
        } else if (!opened) {
            // Slices of a picture whose headers were lost lead nowhere.
            Drop(at);
            at = 0;
        }
        opened = true;
        if (code == 0xB8) {
            group = at;
        } else if (code == 0x00) {
            picture = true;
            type = (bytes[at + 5] >> 3) & 7;
            key = type == 1;
            MeetPicture(bytes[at + 4] << 2 | bytes[at + 5] >> 6, type, group != kNone);
            // A packet's time is that of the first picture whose header starts in it.
            if (givenAt != kNone && at >= givenAt) {
                pts = givenPts;
                dts = givenDts;
                givenAt = kNone;
            }
        }
    }
    if (!opened) {
        // Nothing before a header is kept, so that a run without one costs no memory.
        Drop(scanned);
    } else if (bytes.size() > kLongestPicture) {
        // No picture is this long: its end was lost, or the stream's payload is no video.
        ++losses.oversized;
        ++losses.pictures;
        Drop(scanned);
        picture = slices = key = opened = false;
        group = kNone;
        pts = dts = kNoTime;
        waitKey = true;
    }
}

// Drops the first n bytes of the open unit.
void Splitter::Track::Drop(size_t n) {
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    Shift(n);
}

// The offsets into bytes once its first n bytes are gone.
void Splitter::Track::Shift(size_t n) {
    scanned = scanned > n ? scanned - n : 0;
    parsed = parsed > n ? parsed - n : 0;
    if (givenAt != kNone)
        givenAt = givenAt >= n ? givenAt - n : 0;
    if (group != kNone)
        group = group >= n ? group - n : kNone;
    size_t kept = 0;
    for (size_t i = 0; i < givenTimes; ++i) {
        if (given[i].end <= n)
            continue;  // its packet is parsed: the time was taken or belongs to no frame
        given[kept].pts = given[i].pts;
        given[kept].at = given[i].at > n ? given[i].at - n : 0;
        given[kept].end = given[i].end - n;
        ++kept;
    }
    givenTimes = kept;
}

// Notes the picture header met (its temporal reference and coding type), and after a cut
// whether the pictures since are all there.
void Splitter::Track::MeetPicture(int number, int pictureType, bool groupStarts) {
    if (checkNext) {
        checkNext = false;
        waitKey = waitKey || !Follows(number, pictureType, groupStarts);
    }
    if (groupStarts) {
        seen.reset();
        highest = anchor = -1;
    }
    seen[static_cast<size_t>(number)] = true;
    highest = std::max(highest, number);
    if (pictureType == 1 || pictureType == 2) {
        // An I-picture that opens its group follows the bidirectional ones numbered before it.
        spacing = std::max(spacing, anchor >= 0 ? number - anchor : number + 1);
        anchor = number;
    }
}

// Whether the picture numbered number (display order in its group) of pictureType is the one
// that follows the pictures met, in decoding order, and none was lost between: a
// bidirectional one the lowest number not met, below the latest anchor; an anchor one no
// further above the highest than anchors have been apart; a group's first an I-picture behind
// a group that is whole.
bool Splitter::Track::Follows(int number, int pictureType, bool groupStarts) const {
    int unseen = 0;  // the lowest number not met
    while (unseen <= highest && seen[static_cast<size_t>(unseen)])
        ++unseen;
    if (groupStarts)
        return pictureType == 1 && unseen > highest;
    if (pictureType == 3)
        return anchor >= 0 && number == unseen && number < anchor;
    return anchor >= 0 && unseen > anchor && number > highest && number - highest <= spacing;
}

// Whether the picture in bytes[0, end) is one to give out: after a cut, none until an
// intra-coded one, and behind that the bidirectional ones of its open group.
bool Splitter::Track::KeepPicture(size_t end) {
    if (waitKey) {
        if (!key)
            return false;
        waitKey = false;
        // closed_gop: the bit after the 25 bits of the time code
        const bool closed = group != kNone && group + 7 < end && (bytes[group + 7] & 0x40) != 0;
        leading = !closed;
        return true;
    }
    if (leading) {
        if (type == 3)
            return false;
        leading = false;
    }
    return true;
}

// Gives out bytes[0, end) as the open picture and keeps what follows for the next.
void Splitter::Track::EmitPicture(size_t end) {
    if (!KeepPicture(end)) {
        ++losses.pictures;
        Drop(end);
        picture = slices = key = false;
        group = kNone;
        pts = dts = kNoTime;
        return;
    }
    // The next picture gets room for the largest so far, so that it is not copied as it grows:
    // its bytes go to the muxer as they are.
    largest = std::min(std::max(largest, end), kLongestReserve);
    Unit unit = Open(largest + largest / 4);
    unit.data.assign(bytes.begin() + static_cast<ptrdiff_t>(end), bytes.end());
    unit.data.swap(bytes);
    unit.data.resize(end);
    unit.pts = pts;
    unit.dts = dts;
    unit.key = key;
    scanned = scanned > end ? scanned - end : 0;
    givenAt = givenAt == kNone ? kNone : givenAt > end ? givenAt - end : 0;
    picture = slices = key = false;
    group = kNone;
    pts = dts = kNoTime;
    out(unit);
}

// The first place at or after from where a frame header starts that another follows (or the
// bytes' end), or where the bytes too few to tell begin.
size_t Splitter::Track::FindFrame(size_t from) const {
    const size_t header = AudioHeaderBytes(coding);
    const size_t size = bytes.size();
    for (size_t at = from; at + header <= size; ++at) {
        AudioFrame frame, next;
        if (!ParseAudioFrame(coding, bytes.data() + at, size - at, frame))
            continue;
        const size_t after = at + frame.bytes;
        if (after + header > size ||
            ParseAudioFrame(coding, bytes.data() + after, size - after, next))
            return at;
    }
    return std::max(from, size >= header ? size - header + 1 : 0);
}

// Whether the frame at parsed is the first that starts in a packet with a time, and that time
// into time; the times of the packets up to it are taken, whether a frame starts in them or not.
bool Splitter::Track::TakeGiven(int64_t& time) {
    bool fromPacket = false;
    while (givenTimes > 0 && given[0].at <= parsed) {
        if (parsed < given[0].end) {
            time = given[0].pts;
            fromPacket = true;
        }
        std::move(given.begin() + 1, given.begin() + static_cast<ptrdiff_t>(givenTimes),
                  given.begin());
        --givenTimes;
    }
    return fromPacket;
}

// Sets the time of the frame at parsed: the time of its packet when it is the first frame that
// starts in it, else counted on from the frames before.
void Splitter::Track::TimeFrame(const AudioFrame& frame) {
    // The frames' times count from the latest time given (or from where the rate changed),
    // in samples, so that rounding does not add up over a title.
    if (TakeGiven(pts)) {
        samples = 0;
        rate = frame.rate;
        timed = true;
        broken = false;
    } else if (timed && frame.rate != rate) {
        pts += samples * kTicksPerSecond / rate;
        samples = 0;
        rate = frame.rate;
    }
}

// Gives out the frame at parsed, when its time is known, and passes over it.
void Splitter::Track::EmitFrame(const AudioFrame& frame) {
    TimeFrame(frame);
    if (timed && pts != kNoTime) {
        Unit unit = Open(frame.bytes);
        const auto at = bytes.begin() + static_cast<ptrdiff_t>(parsed);
        unit.data.assign(at, at + static_cast<ptrdiff_t>(frame.bytes));
        unit.pts = pts + samples * kTicksPerSecond / rate;
        unit.duration = pts + (samples + frame.samples) * kTicksPerSecond / rate - unit.pts;
        out(unit);
    } else if (broken) {
        ++losses.audioFrames;
    }
    samples += frame.samples;
    parsed += frame.bytes;
}

void Splitter::Track::AddAudio(const uint8_t* data, size_t size, int64_t pts_) {
    if (pts_ != kNoTime) {
        if (givenTimes == kGivenTimes) {
            std::move(given.begin() + 1, given.end(), given.begin());
            --givenTimes;
        }
        given[givenTimes++] = Given{pts_, bytes.size(), bytes.size() + size};
    }
    bytes.insert(bytes.end(), data, data + size);
    // The frames are given out one by one, as a container keeps them (a decoder may take one
    // frame to a unit and no more); the bytes before parsed are dropped once the packet is
    // parsed, not behind every frame. A frame is whole when the header of the next follows it
    // (or the bytes end with it): one that bytes lost within it cut short is not given out.
    const size_t header = AudioHeaderBytes(coding);
    for (;;) {
        const size_t left = bytes.size() - parsed;
        if (left < header)
            break;  // perhaps a header cut short: wait for more
        AudioFrame frame;
        if (!ParseAudioFrame(coding, bytes.data() + parsed, left, frame)) {
            // No frame here: bytes were lost before it, and the frames after wait for a time
            // of their own.
            parsed = FindFrame(parsed + 1);
            timed = false;
            broken = true;
            continue;
        }
        if (frame.bytes > left)
            break;  // the rest comes with the next packet
        // The few bytes of a header that the packet ends with are judged by its sync word, so
        // that no frame waits for the next packet and comes after the other streams' units.
        const size_t end = parsed + frame.bytes, after = bytes.size() - end;
        if (after > 0) {
            AudioFrame next;
            if (after < header ? !AudioSyncPrefix(coding, bytes.data() + end, after)
                               : !ParseAudioFrame(coding, bytes.data() + end, after, next)) {
                ++losses.audioFrames;
                int64_t time = kNoTime;
                TakeGiven(time);  // its packet's time was this frame's, not the next one's
                parsed = FindFrame(parsed + 1);
                timed = false;
                broken = true;
                continue;
            }
        }
        EmitFrame(frame);
    }
    Drop(parsed);
}

void Splitter::Track::AddSubpicture(const uint8_t* data, size_t size, int64_t pts_) {
    // A unit gives its length in its first two bytes and may run over several packets; one
    // that a packet with a time of its own cuts short was damaged and is dropped.
    if (pts_ != kNoTime && !bytes.empty()) {
        ++losses.subpictures;
        bytes.clear();
    }
    if (bytes.empty()) {
        pts = pts_;
        timed = true;
    }
    bytes.insert(bytes.end(), data, data + size);
    if (bytes.size() < 2)
        return;
    const size_t length = Be16(bytes.data());
    if (length < 4) {
        bytes.clear();
        return;
    }
    if (bytes.size() < length)
        return;
    Unit unit = Open(length);
    unit.data.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
    unit.pts = pts;
    bytes.clear();
    if (unit.pts != kNoTime)
        out(unit);
}

void Splitter::Track::Finish() {
    // An audio frame or sub-picture unit cut short by the stream's end is not given out.
    if (coding == Coding::Video && picture)
        EmitPicture(bytes.size());
    Reset();
}

void Splitter::Track::Cut() {
    switch (coding) {
        case Coding::Video: {
            // Nothing tells whether the lost bytes held video: the open picture is dropped, and
            // when others refer to it (an I- or P-picture), or the next one met does not follow
            // it, the pictures until the next intra-coded one, which refer to what may be lost.
            const bool bidirectional = picture && type == 3;
            if (picture)
                ++losses.pictures;
            const bool wait = waitKey || !bidirectional;
            ClearVideo();
            waitKey = wait;
            checkNext = !wait;
            break;
        }
        case Coding::Subpicture:
            if (!bytes.empty())
                ++losses.subpictures;
            Reset();
            break;
        default:
            // Audio frames are kept up to where their sync words stop following on; LPCM
            // packets are units of their own.
            break;
    }
}

// The open picture dropped; what the pictures before say is kept.
void Splitter::Track::ClearVideo() {
    bytes.clear();
    scanned = 0;
    picture = slices = key = opened = false;
    type = 0;
    group = kNone;
    pts = dts = givenPts = givenDts = kNoTime;
    givenAt = kNone;
}

void Splitter::Track::Reset() {
    bytes.clear();
    scanned = parsed = 0;
    samples = 0;
    picture = slices = key = timed = broken = opened = leading = false;
    waitKey = checkNext = false;
    seen.reset();
    highest = anchor = -1;
    type = 0;
    group = kNone;
    pts = dts = givenPts = givenDts = kNoTime;
    givenAt = kNone;
    givenTimes = 0;
}

std::string DescribeLosses(const Losses& losses) {
    if (losses.resyncs == 0 && losses.gaps == 0 && losses.pictures == 0 &&
        losses.audioFrames == 0 && losses.subpictures == 0)
        return std::string();
    const auto count = [](uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text;
    if (losses.resyncs > 0)
        text = count(losses.resyncs, "resync", "resyncs") + " in damaged data";
    if (losses.gaps > 0)
        text += (text.empty() ? "" : ", ") + count(losses.gaps, "gap where sectors were left out",
                                                   "gaps where sectors were left out");
    text += (text.empty() ? "" : ", ") + count(losses.pictures, "video picture", "video pictures");
    if (losses.subpictures > 0)
        text += ", " + count(losses.audioFrames, "audio frame", "audio frames") + " and " +
                count(losses.subpictures, "sub-picture unit", "sub-picture units") + " lost";
    else
        text += " and " + count(losses.audioFrames, "audio frame", "audio frames") + " lost";
    if (losses.oversized > 0)
        text += " (" + count(losses.oversized, "picture", "pictures") + " longer than " +
                std::to_string(kLongestPicture) + " bytes, which no picture of a DVD's video is)";
    return text;
}

Splitter::Splitter(Sink sink, BufferPool* pool) : m_sink(std::move(sink)), m_pool(pool) {}
Splitter::~Splitter() = default;

void Splitter::Want(int stream) {
    if (stream >= 0 && stream < kStreamNumbers && CodingOf(stream) != Coding::None &&
        !m_tracks[stream]) {
        m_tracks[stream] = std::make_unique<Track>(stream, m_sink, m_pool, m_losses);
        m_wanted.push_back(m_tracks[stream].get());
    }
}

void Splitter::Feed(const uint8_t* data, size_t size) {
    while (!m_carry.empty() && size > 0) {
        // Join the unit cut short with the start of these bytes, as far as any unit can need.
        const size_t old = m_carry.size();
        const size_t take = std::min(size, kLongestUnit + 32);
        m_carry.insert(m_carry.end(), data, data + take);
        const size_t used = Parse(m_carry.data(), m_carry.size(), false);
        if (used >= old) {
            data += used - old;
            size -= used - old;
            m_carry.clear();
        } else {
            m_carry.resize(old);  // still within the old bytes: the rest waits as it was
            m_carry.erase(m_carry.begin(), m_carry.begin() + static_cast<ptrdiff_t>(used));
            if (take == size)
                m_carry.insert(m_carry.end(), data, data + size);
            // else: cannot happen for a unit no longer than kLongestUnit; taken again below
            data += take == size ? size : 0;
            size -= take == size ? size : 0;
        }
    }
    if (size == 0)
        return;
    const size_t used = Parse(data, size, false);
    m_carry.assign(data + used, data + size);
}

void Splitter::Finish() {
    if (!m_carry.empty()) {
        std::vector<uint8_t> rest;
        rest.swap(m_carry);
        Parse(rest.data(), rest.size(), true);
    }
    for (Track* track : m_wanted)
        track->Finish();
}

void Splitter::Lost() {
    ++m_losses.resyncs;
    m_searching = true;
    Cut();
}

void Splitter::Gap() {
    ++m_losses.gaps;
    // The bytes before the gap end there: what they hold is read first.
    if (!m_carry.empty()) {
        std::vector<uint8_t> rest;
        rest.swap(m_carry);
        Parse(rest.data(), rest.size(), true);
    }
    Cut();
}

// Bytes of any stream may be lost here: each track drops what they may have cut, and keeps
// what is whole (a pack of zeros or of garbage breaks only the streams whose packets it held).
void Splitter::Cut() {
    for (Track* track : m_wanted)
        track->Cut();
}

// Reads the units of data; returns how many bytes it used, the rest being the start of a unit
// that continues in bytes not yet given (unless final).
size_t Splitter::Parse(const uint8_t* data, size_t size, bool final) {
    const size_t used = ParseUnits(data, size, final);
    m_position += used;
    return used;
}

size_t Splitter::ParseUnits(const uint8_t* data, size_t size, bool final) {
    size_t at = 0;
    while (at < size) {
        if (m_searching) {
            size_t found = at;
            for (;;) {
                found = FindStartCode(data, found, size);
                if (found == kNone || data[found + 3] == 0xBA)
                    break;
                ++found;
            }
            if (found == kNone)
                return final ? size : std::max(at, size > 3 ? size - 3 : 0);
            at = found;
            m_searching = false;
        }
        if (size - at < 4)
            return final ? size : at;
        const uint8_t* p = data + at;
        if (!StartCodeAt(p)) {
            Lost();
            continue;
        }
        const uint8_t code = p[3];
        size_t length = 0;
        if (code == 0xBA) {
            if (size - at < 14)
                return final ? size : at;
            if ((p[4] >> 6) == 1) {
                length = 14 + (p[13] & 7);  // MPEG-2, and its stuffing
                m_packClock.Pack(Mpeg2Scr(p + 4));
            } else if ((p[4] >> 4) == 2) {
                length = 12;  // MPEG-1
                m_packClock.Pack(Timestamp(p + 4));
            } else {
                ++at;
                Lost();
                continue;
            }
            if (size - at < length)
                return final ? size : at;
            at += length;
            continue;
        }
        if (code == 0xB9) {  // the program's end
            at += 4;
            continue;
        }
        if (code < 0xBB) {
            ++at;
            Lost();
            continue;
        }
        if (size - at < 6)
            return final ? size : at;
        length = 6 + Be16(p + 4);
        if (size - at < length + 3) {
            if (!final)
                return at;
            // The stream ends inside the packet: it is taken as far as it goes, unless a pack
            // starts within, and then the packet was cut short.
            length = size - at;
            bool pack = false;
            for (size_t next = FindStartCode(p, 4, length); next != kNone && !pack;
                 next = FindStartCode(p, next + 1, length))
                pack = p[next + 3] == 0xBA;
            if (pack) {
                ++at;
                Lost();
                continue;
            }
        } else if (!StartCodeAt(p + length) && (m_position + at + length) % kSectorBytes != 0) {
            // The packet says it runs on over bytes that are no start of a unit: it was cut
            // short (sectors lost behind it), or its length is wrong. Neither can be trusted.
            // One that ends a sector is whole: a DVD's packs are sectors, and a reader that
            // gave up on the next one filled it with zeros.
            ++at;
            Lost();
            continue;
        }
        Packet(p, length);
        at += length;
    }
    return at;
}

void Splitter::Packet(const uint8_t* p, size_t length) {
    const uint8_t id = p[3];
    int stream = -1;
    if ((id >= 0xC0 && id <= 0xEF) || id == 0xBD)
        stream = 0x100 | id;
    else
        return;  // system header, padding, navigation, others
    size_t header = 6;
    int64_t pts = kNoTime, dts = kNoTime;
    if (length >= 9 && (p[6] >> 6) == 2) {
        const int flags = p[7] >> 6;
        header = 9 + static_cast<size_t>(p[8]);
        if (header > length)
            return;
        if (flags >= 2 && p[8] >= 5)
            pts = Timestamp(p + 9);
        if (flags == 3 && p[8] >= 10)
            dts = Timestamp(p + 14);
    } else {
        // MPEG-1: stuffing, a buffer size, then the times.
        while (header < length && header < 6 + 16 && p[header] == 0xFF)
            ++header;
        if (header + 2 <= length && (p[header] >> 6) == 1)
            header += 2;
        if (header < length && (p[header] >> 4) == 2 && header + 5 <= length) {
            pts = Timestamp(p + header);
            header += 5;
        } else if (header < length && (p[header] >> 4) == 3 && header + 10 <= length) {
            pts = Timestamp(p + header);
            dts = Timestamp(p + header + 5);
            header += 10;
        } else if (header < length && p[header] == 0x0F) {
            ++header;
        } else {
            return;
        }
    }
    const uint8_t* payload = p + header;
    size_t size = length - header;
    if (id == 0xBD) {
        if (size < 1)
            return;
        stream = payload[0];
        const Coding coding = CodingOf(stream);
        if (coding == Coding::Subpicture) {
            payload += 1;
            size -= 1;
        } else if (coding != Coding::None) {
            // The number of frames that start in the packet and where the first one does: the
            // frames' own headers say it for certain, and these are not read.
            if (size < 4)
                return;
            payload += 4;
            size -= 4;
        }
    }
    if (pts != kNoTime && !m_packClock.InLine(stream, dts != kNoTime ? dts : pts))
        pts = dts = kNoTime;  // damaged: the unit's time is counted as if the packet gave none
    if (m_observer && CodingOf(stream) != Coding::None)
        m_observer(stream, pts);
    Track* track = stream >= 0 && stream < kStreamNumbers ? m_tracks[stream].get() : nullptr;
    if (track == nullptr)
        return;
    track->Add(payload, size, pts, dts);
}

}  // namespace programstream
