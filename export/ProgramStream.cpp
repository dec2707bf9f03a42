#include "export/ProgramStream.h"

#include <algorithm>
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
    Track(int number, const Sink& sink, BufferPool* buffers)
        : stream(number), coding(CodingOf(number)), out(sink), pool(buffers) {}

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

    // The payload of one PES packet: its elementary stream bytes, its times, and for audio in
    // private stream 1 where the first frame that starts in it begins (kNone: none starts).
    void Add(const uint8_t* data, size_t size, int64_t pts, int64_t dts, size_t first,
             bool firstKnown);
    void Finish();
    // Bytes were lost: nothing open continues across them.
    void Lost();

    void AddVideo(const uint8_t* data, size_t size, int64_t pts, int64_t dts);
    void EmitPicture(size_t end);
    void AddAudio(const uint8_t* data, size_t size, int64_t pts, size_t first, bool firstKnown);
    void Drop(size_t n);
    void Shift(size_t n);
    void AddSubpicture(const uint8_t* data, size_t size, int64_t pts);

    const int stream;
    const Coding coding;
    const Sink& out;
    BufferPool* const pool;
    std::vector<uint8_t> bytes;

    // Video: bytes holds the open picture (its headers first) and what follows it so far.
    size_t scanned = 0;     // start codes before this offset are seen
    bool picture = false;   // its picture header is met
    bool slices = false;    // and a slice after it
    bool opened = false;    // a header other than a slice's is met
    size_t largest = 0;     // the largest picture so far
    bool key = false;       // it is intra-coded
    int64_t pts = kNoTime;  // its times (audio: see below; sub-pictures: the unit's)
    int64_t dts = kNoTime;
    int64_t givenPts = kNoTime;  // the latest packet's times, for the next picture header
    int64_t givenDts = kNoTime;  // that starts in it or after
    size_t givenAt = kNone;

    // Audio: from bytes[parsed] on frames are parsed, and an incomplete one may wait there for
    // the next packet. The next frame is shown samples after pts, at rate.
    size_t parsed = 0;
    int64_t samples = 0;
    int rate = 0;
    bool timed = false;       // the frames follow on from a time; false after a loss
    bool givenExact = false;  // givenAt is where a frame starts, not where to look for one
    size_t mark = kNone;      // where the latest packet says a frame starts
};

void Splitter::Track::Add(const uint8_t* data, size_t size, int64_t pts_, int64_t dts_,
                          size_t first, bool firstKnown) {
    switch (coding) {
        case Coding::Video:
            AddVideo(data, size, pts_, dts_);
            break;
        case Coding::Ac3:
        case Coding::Dts:
        case Coding::MpegAudio:
            AddAudio(data, size, pts_, first, firstKnown);
            break;
        case Coding::Lpcm: {
            // The samples of a packet are given as it holds them, behind the three bytes of
            // their format that a decoder reads from each (libavformat does the same).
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
        if (code == 0x00) {
            picture = true;
            key = ((bytes[at + 5] >> 3) & 7) == 1;
            // A packet's time is that of the first picture whose header starts in it.
            if (givenAt != kNone && at >= givenAt) {
                pts = givenPts;
                dts = givenDts;
                givenAt = kNone;
            }
        }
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
        givenAt = givenAt >= n ? givenAt - n : givenExact ? kNone : 0;
    if (mark != kNone)
        mark = mark >= n ? mark - n : kNone;
}

// Gives out bytes[0, end) as the open picture and keeps what follows for the next.
void Splitter::Track::EmitPicture(size_t end) {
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
    pts = dts = kNoTime;
    out(unit);
}

void Splitter::Track::AddAudio(const uint8_t* data, size_t size, int64_t pts_, size_t first,
                               bool firstKnown) {
    if (firstKnown && first == kNone)
        pts_ = kNoTime;  // no frame starts in the packet: its time belongs to none
    if (pts_ != kNoTime) {
        // Private stream 1 says where the frame of this time starts; MPEG audio does not, and
        // the time is that of the first frame whose header lies in the packet.
        givenPts = pts_;
        givenAt = bytes.size() + (firstKnown ? first : 0);
        givenExact = firstKnown;
    }
    bytes.insert(bytes.end(), data, data + size);
    // A frame starts here by the packet's word; kNone: nothing said.
    mark = firstKnown && first != kNone ? bytes.size() - size + first : kNone;
    // Bytes were lost before n: parsing goes on there, and the frames after it wait for a
    // time of their own.
    const auto skipTo = [&](size_t n) {
        parsed = n;
        timed = false;
    };
    // The frames are given out one by one, as a container keeps them (a decoder may take one
    // frame to a unit and no more); the bytes before parsed are dropped once the packet is
    // parsed, not behind every frame.
    for (;;) {
        AudioFrame frame;
        const size_t left = bytes.size() - parsed;
        if (left == 0)
            break;
        if (!ParseAudioFrame(coding, bytes.data() + parsed, left, frame)) {
            if (mark == kNone && left < 10)
                break;  // perhaps a header cut short: wait for more
            // No frame here: the rest is skipped to where the packet says a frame starts, or
            // to the next frame header that another follows.
            if (mark != kNone && mark > parsed) {
                skipTo(mark);
                continue;
            }
            size_t next = parsed + 1;
            for (; next + 10 <= bytes.size(); ++next) {
                AudioFrame second;
                if (ParseAudioFrame(coding, bytes.data() + next, bytes.size() - next, frame) &&
                    (next + frame.bytes + 10 > bytes.size() ||
                     ParseAudioFrame(coding, bytes.data() + next + frame.bytes,
                                     bytes.size() - next - frame.bytes, second)))
                    break;
            }
            skipTo(next);
            if (parsed + 10 > bytes.size())
                break;
            continue;
        }
        if (mark != kNone && mark > parsed && mark < parsed + frame.bytes) {
            // The packet says a frame starts inside this one: bytes between were lost.
            skipTo(mark);
            continue;
        }
        if (frame.bytes > left)
            break;  // the rest comes with the next packet
        // The frames' times count from the latest time given (or from where the rate
        // changed), in samples, so that rounding does not add up over a title.
        if (givenAt != kNone && (givenExact ? parsed == givenAt : parsed >= givenAt)) {
            pts = givenPts;
            samples = 0;
            rate = frame.rate;
            timed = true;
            givenAt = kNone;
        } else if (timed && frame.rate != rate) {
            pts += samples * kTicksPerSecond / rate;
            samples = 0;
            rate = frame.rate;
        }
        if (timed && pts != kNoTime) {
            Unit unit = Open(frame.bytes);
            const auto at = bytes.begin() + static_cast<ptrdiff_t>(parsed);
            unit.data.assign(at, at + static_cast<ptrdiff_t>(frame.bytes));
            unit.pts = pts + samples * kTicksPerSecond / rate;
            unit.duration = pts + (samples + frame.samples) * kTicksPerSecond / rate - unit.pts;
            out(unit);
        }
        samples += frame.samples;
        parsed += frame.bytes;
        if (mark != kNone && parsed > mark)
            mark = kNone;
    }
    Drop(parsed);
}

void Splitter::Track::AddSubpicture(const uint8_t* data, size_t size, int64_t pts_) {
    // A unit gives its length in its first two bytes and may run over several packets; one
    // that a packet with a time of its own cuts short was damaged and is dropped.
    if (pts_ != kNoTime && !bytes.empty()) {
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
    Lost();
}

void Splitter::Track::Lost() {
    bytes.clear();
    scanned = parsed = 0;
    samples = 0;
    picture = slices = key = timed = opened = givenExact = false;
    pts = dts = givenPts = givenDts = kNoTime;
    givenAt = kNone;
}

Splitter::Splitter(Sink sink, BufferPool* pool) : m_sink(std::move(sink)), m_pool(pool) {}
Splitter::~Splitter() = default;

void Splitter::Want(int stream) {
    if (stream >= 0 && stream < kStreamNumbers && CodingOf(stream) != Coding::None &&
        !m_tracks[stream])
        m_tracks[stream] = std::make_unique<Track>(stream, m_sink, m_pool);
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
    for (auto& track : m_tracks)
        if (track)
            track->Finish();
}

void Splitter::Lost() {
    ++m_resyncs;
    m_searching = true;
    for (auto& track : m_tracks)
        if (track)
            track->Lost();
}

// Reads the units of data; returns how many bytes it used, the rest being the start of a unit
// that continues in bytes not yet given (unless final).
size_t Splitter::Parse(const uint8_t* data, size_t size, bool final) {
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
        } else if (!StartCodeAt(p + length)) {
            // The packet says it runs on over bytes that are no start of a unit: it was cut
            // short (sectors lost behind it), or its length is wrong. Neither can be trusted.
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
    size_t first = kNone;
    bool firstKnown = false;
    if (id == 0xBD) {
        if (size < 1)
            return;
        stream = payload[0];
        const Coding coding = CodingOf(stream);
        if (coding == Coding::Subpicture) {
            payload += 1;
            size -= 1;
        } else if (coding != Coding::None) {
            // The number of frames that start in the packet and where the first one does,
            // counted from the last byte of that pointer.
            if (size < 4)
                return;
            const size_t pointer = Be16(payload + 2);
            if (coding != Coding::Lpcm) {
                firstKnown = true;
                if (payload[1] != 0 && pointer >= 1 && pointer - 1 < size - 4)
                    first = pointer - 1;
            }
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
    track->Add(payload, size, pts, dts, first, firstKnown);
}

}  // namespace programstream
