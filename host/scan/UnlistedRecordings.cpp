/*
 * Sorts navigation packs that lie outside known files into recordings, finds out which streams
 * their sectors carry, and builds a title from both. GroupUnlisted feeds the packs one by one to a
 * Grouping, which closes a recording when the next pack does not continue it. LookAtStreams walks
 * the packets of each sector and hands payloads to a reader for video, MPEG audio or private data,
 * all of which add to one RecordingStreams. TitleOfRecording joins the two results and makes
 * sectors relative to the recording. Packs must arrive in sector order, since each is compared
 * only with the one before.
 */
#include "host/scan/UnlistedRecordings.h"

#include <algorithm>

#include "plugin/TarnBlockAccess.h"

namespace {

// Whether any of the runs meets [first, end).
bool Meets(const std::vector<SectorRun>& runs, uint64_t first, uint64_t end) {
    // Both ranges are half open, so ranges that only touch do not meet: a run [10, 20) meets [19,
    // 20) but not [20, 21).
    return std::any_of(runs.begin(), runs.end(),
                       [&](const SectorRun& r) { return r.first < end && first < r.second; });
}

bool Inside(const std::vector<SectorRun>& runs, uint64_t sector) {
    return Meets(runs, sector, sector + 1);
}

// An end time that is not after the start counts as no time; the unsigned subtraction would
// otherwise wrap to a huge duration.
uint64_t VobuPts(const NavPackRecord& pack) {
    return pack.endPts > pack.startPts ? pack.endPts - pack.startPts : 0;
}

// Where the VOBU of the pack ends, by its own end address.
uint64_t OwnEnd(const NavPackRecord& pack) {
    // The end offset names the last sector, so one more gives the end: a pack at 1000 with offset
    // 199 ends at 1200. The sum is made in 64 bits so that a wild offset cannot wrap.
    return uint64_t{pack.sector} + pack.endOffset + 1;
}

// Collects the packs of one recording at a time. It keeps a reference to the unreadable runs, so
// these must outlive it.
class Grouping {
public:
    Grouping(const std::vector<SectorRun>& unreadable, uint64_t recordedEnd)
        : m_unreadable(unreadable), m_recordedEnd(recordedEnd) {}

    void Add(const NavPackRecord& pack) {
        if (!m_packs.empty() && !Continues(pack))
            Close();
        m_packs.push_back(pack);
    }

    // The last recording has no following pack to close it, so it is closed here. The results are
    // moved out, so this is called once, after the last Add.
    std::vector<UnlistedRecording> Finish() {
        Close();
        return std::move(m_recordings);
    }

private:
    bool Continues(const NavPackRecord& pack) const {
        const NavPackRecord& last = m_packs.back();
        // Equal differences mean the same VOB set start: packs at 1200 and 1400 with lbn 200 and
        // 400 both give 1000. Only equality matters, so a difference that wraps does no harm here.
        if (uint64_t{pack.sector} - pack.lbn != uint64_t{last.sector} - last.lbn ||
            pack.vobId != last.vobId)
            return false;
        if (pack.startPts == last.endPts)
            return true;
        // A VOBU lost to unreadable sectors leaves a gap in the one clock.
        return pack.startPts > last.endPts && Meets(m_unreadable, OwnEnd(last), pack.sector);
    }

    void Close() {
        if (m_packs.empty())
            return;
        UnlistedRecording recording;
        const NavPackRecord& first = m_packs.front();
        recording.vobSetStart = uint64_t{first.sector} - first.lbn;
        recording.vobId = first.vobId;
        recording.firstSector = first.sector;
        // The last VOBU ends where its address says, unless the medium ends first or the
        // sectors it takes could not be read: then it is torn, and left out.
        const NavPackRecord& last = m_packs.back();
        // A VOBU that ends exactly at the recorded end is whole: with m_recordedEnd 1200, an end
        // of 1200 is kept and 1201 is torn. Only the last VOBU is tested for unreadable sectors;
        // earlier ones stay in.
        const uint64_t lastEnd = OwnEnd(last);
        size_t whole = m_packs.size();
        if (lastEnd > m_recordedEnd || Meets(m_unreadable, last.sector, lastEnd)) {
            recording.torn = true;
            --whole;
        }
        for (size_t i = 0; i < whole; ++i) {
            const NavPackRecord& pack = m_packs[i];
            // A VOBU extends to the next pack, so sectors lost between two packs fall to the
            // earlier one and the cells leave no gaps. The test uses all packs, not just the whole
            // ones: with packs at 1000, 1200 and a torn 1400, the second VOBU ends at 1400.
            const uint64_t end = i + 1 < m_packs.size() ? m_packs[i + 1].sector : lastEnd;
            // A cell is a run of equal ids, so an id that returns after another one begins a new
            // cell.
            if (recording.cells.empty() || recording.cells.back().cellId != pack.cellId)
                recording.cells.push_back({pack.cellId, pack.sector, pack.sector, 0});
            UnlistedCell& cell = recording.cells.back();
            cell.endSector = static_cast<uint32_t>(end);
            cell.durationPts += VobuPts(pack);
            recording.durationPts += VobuPts(pack);
            recording.endSector = static_cast<uint32_t>(end);
            ++recording.vobus;
        }
        // The packs are cleared even when nothing is kept, as for a recording whose single VOBU is
        // torn; otherwise they would leak into the next one.
        m_packs.clear();
        if (recording.vobus > 0)
            m_recordings.push_back(std::move(recording));
    }

    const std::vector<SectorRun>& m_unreadable;
    const uint64_t m_recordedEnd;
    std::vector<NavPackRecord> m_packs;  // of the recording under way
    std::vector<UnlistedRecording> m_recordings;
};

// Full channels by AC-3 coding mode, the low-frequency channel not counted; the three-bit mode is
// the index, so 2 is stereo and 7 is five channels.
constexpr unsigned kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// The first sequence header found decides; setting coding makes later calls return at once. The
// search stays within one payload, and its bound keeps the eight bytes it reads inside.
void LookAtVideo(const uint8_t* payload, size_t size, dvdtitles::VideoFormat& video) {
    if (video.coding != dvdtitles::VideoCoding::Unknown)
        return;
    for (size_t i = 0; i + 8 <= size; ++i) {
        if (payload[i] != 0 || payload[i + 1] != 0 || payload[i + 2] != 1 || payload[i + 3] != 0xB3)
            continue;
        // Width and height are 12 bits each and share the middle byte: 2D 02 40 gives 0x2D0 = 720
        // and 0x240 = 576.
        const unsigned width = (payload[i + 4] << 4) | (payload[i + 5] >> 4);
        const unsigned height = ((payload[i + 5] & 0x0F) << 8) | payload[i + 6];
        const unsigned aspect = payload[i + 7] >> 4;
        video.coding = dvdtitles::VideoCoding::Mpeg2;
        video.width = width;
        video.height = height;
        video.standard = height == 576   ? dvdtitles::VideoStandard::Pal
                         : height == 480 ? dvdtitles::VideoStandard::Ntsc
                                         : dvdtitles::VideoStandard::Unknown;
        video.aspect = aspect == 2   ? dvdtitles::AspectRatio::FourByThree
                       : aspect == 3 ? dvdtitles::AspectRatio::SixteenByNine
                                     : dvdtitles::AspectRatio::Unknown;
        return;
    }
}

// Finds the stream or appends it; the same number in two formats makes two streams. The reference
// is into the vector and holds only until the next stream is added.
dvdtitles::AudioStream& AudioOf(RecordingStreams& streams, dvdtitles::AudioFormat format,
                                int number, bool* added) {
    for (dvdtitles::AudioStream& a : streams.audio)
        if (a.format == format && a.vobStream == number) {
            *added = false;
            return a;
        }
    dvdtitles::AudioStream audio;
    audio.format = format;
    audio.vobStream = number;
    streams.audio.push_back(audio);
    *added = true;
    return streams.audio.back();
}

void LookAtMpegAudio(const uint8_t* payload, size_t size, int number, RecordingStreams& streams) {
    // A frame header starts with eleven set bits. A payload that does not start with one still
    // shows that the stream exists, so it is listed without channels or rate.
    if (size < 4 || payload[0] != 0xFF || (payload[1] & 0xE0) != 0xE0) {
        bool added = false;
        AudioOf(streams, dvdtitles::AudioFormat::Mpeg1, number, &added);
        return;
    }
    const bool mpeg1 = (payload[1] & 0x08) != 0;
    bool added = false;
    dvdtitles::AudioStream& audio =
        AudioOf(streams, mpeg1 ? dvdtitles::AudioFormat::Mpeg1 : dvdtitles::AudioFormat::Mpeg2,
                number, &added);
    if (!added)
        return;
    // Channel mode 3 is mono, the others have two channels. Rate index 1 means 48 kHz in MPEG-1;
    // for anything else the rate is left at 0.
    audio.channels = (payload[3] >> 6) == 3 ? 1 : 2;
    const unsigned rate = (payload[2] >> 2) & 3;
    audio.sampleRate = mpeg1 && rate == 1 ? 48000 : 0;
}

void LookAtPrivate(const uint8_t* data, size_t size, RecordingStreams& streams) {
    if (size == 0)
        return;
    // The first payload byte selects the kind of stream and, less the start of its range, the
    // number: 0x81 is AC-3 stream 1. Ids outside the ranges are ignored.
    const uint8_t sub = data[0];
    if (sub >= 0x20 && sub <= 0x3F) {
        const int number = sub - 0x20;
        const bool seen = std::any_of(
            streams.subpictures.begin(), streams.subpictures.end(),
            [&](const dvdtitles::SubpictureStream& s) { return s.vobStream == number; });
        if (!seen) {
            dvdtitles::SubpictureStream subpicture;
            subpicture.vobStream = number;
            streams.subpictures.push_back(subpicture);
        }
        return;
    }
    bool added = false;
    if (sub >= 0x80 && sub <= 0x87) {
        dvdtitles::AudioStream& audio =
            AudioOf(streams, dvdtitles::AudioFormat::Ac3, sub - 0x80, &added);
        // Behind the substream byte: the frame count and the first access unit's pointer,
        // then a frame's sync info (sync word, CRC, rate and size) and the start of its bsi.
        if (added && size >= 11 && data[4] == 0x0B && data[5] == 0x77) {
            // The rate code is the top two bits of byte 8, with 0 for 48 kHz, and the coding mode
            // the top three of byte 10: 0xE1 gives 7, so five channels. Hence the minimum of 11
            // bytes.
            audio.sampleRate = (data[8] >> 6) == 0 ? 48000 : 0;
            audio.channels = kAc3Channels[data[10] >> 5];
        }
    } else if (sub >= 0x88 && sub <= 0x8F) {
        AudioOf(streams, dvdtitles::AudioFormat::Dts, sub - 0x88, &added);
    } else if (sub >= 0xA0 && sub <= 0xA7) {
        dvdtitles::AudioStream& audio =
            AudioOf(streams, dvdtitles::AudioFormat::Lpcm, sub - 0xA0, &added);
        // Behind the substream byte: frames, pointer, frame number, then quantisation, rate
        // and channels in one byte.
        if (added && size >= 6) {
            static constexpr unsigned kBits[4] = {16, 20, 24, 0};
            // For example 0x91 has top bits 2, 24 bits per sample; next bits 1, 96 kHz; and low
            // bits 1, two channels.
            audio.bitsPerSample = kBits[data[5] >> 6];
            audio.sampleRate = ((data[5] >> 4) & 3) == 0   ? 48000
                               : ((data[5] >> 4) & 3) == 1 ? 96000
                                                           : 0;
            audio.channels = (data[5] & 7) + 1;
        }
    }
}

// Needs a full sector to read from. The top bits 01 of the fifth byte mark an MPEG-2 pack header;
// other sectors add nothing.
void LookAtPack(const uint8_t* sector, RecordingStreams& streams) {
    if (sector[0] != 0 || sector[1] != 0 || sector[2] != 1 || sector[3] != 0xBA ||
        (sector[4] & 0xC0) != 0x40)
        return;
    // The pack header is 14 bytes, followed by up to 7 stuffing bytes as its last byte counts.
    size_t at = 14 + (sector[13] & 7);
    while (at + 6 <= kTarnSectorSize) {
        const uint8_t* packet = sector + at;
        if (packet[0] != 0 || packet[1] != 0 || packet[2] != 1)
            return;
        const uint8_t id = packet[3];
        const size_t length = (size_t{packet[4]} << 8) | packet[5];
        // The end is cut to the sector, so an overlong length cannot lead a reader beyond it. It
        // lies at least 6 bytes further on, so the loop ends even on zero lengths.
        const size_t end = std::min<size_t>(at + 6 + length, kTarnSectorSize);
        // Audio, video and private stream 1 are looked at; other packets are stepped over by their
        // length.
        const bool pes = (id >= 0xC0 && id <= 0xEF) || id == 0xBD;
        if (pes && at + 9 <= end && (packet[6] & 0xC0) == 0x80) {
            // The payload follows the 9 fixed bytes and the header data that the ninth counts: a
            // packet at 14 with 5 such bytes has its payload at 28.
            const size_t data = at + 9 + packet[8];
            if (data < end) {
                const uint8_t* payload = sector + data;
                const size_t size = end - data;
                if (id >= 0xE0)
                    LookAtVideo(payload, size, streams.video);
                else if (id >= 0xC0)
                    LookAtMpegAudio(payload, size, id - 0xC0, streams);
                else
                    LookAtPrivate(payload, size, streams);
            }
        }
        at = end;
    }
}

// The rest below a second becomes whole frames, rounded down: 3725480 ms is 1:02:05 and 480 ms,
// which is frame 12 at 25 per second and 14 at 29.97. An unknown rate gives frame 0.
dvdtitles::PlaybackTime TimeOf(uint64_t ms, dvdtitles::FrameRate rate) {
    dvdtitles::PlaybackTime time;
    time.rate = rate;
    time.hours = static_cast<unsigned>(ms / 3600000);
    time.minutes = static_cast<unsigned>(ms / 60000 % 60);
    time.seconds = static_cast<unsigned>(ms / 1000 % 60);
    const unsigned rest = static_cast<unsigned>(ms % 1000);
    time.frames = rate == dvdtitles::FrameRate::Fps25      ? rest / 40
                  : rate == dvdtitles::FrameRate::Fps29_97 ? rest * 30 / 1000
                                                           : 0;
    return time;
}

}  // namespace

std::vector<UnlistedRecording> GroupUnlisted(const std::vector<NavPackRecord>& navPacks,
                                             const std::vector<SectorRun>& listed,
                                             uint64_t recordedEnd,
                                             const std::vector<SectorRun>& unreadable) {
    Grouping grouping(unreadable, recordedEnd);
    // A pack is judged by its own sector only, not by how far its VOBU extends.
    for (const NavPackRecord& pack : navPacks)
        if (!Inside(listed, pack.sector))
            grouping.Add(pack);
    return grouping.Finish();
}

RecordingStreams LookAtStreams(const std::vector<uint8_t>& sectors) {
    RecordingStreams streams;
    // A partial sector at the end is not looked at.
    for (size_t at = 0; at + kTarnSectorSize <= sectors.size(); at += kTarnSectorSize)
        LookAtPack(sectors.data() + at, streams);
    const auto byNumber = [](const auto& a, const auto& b) {
        return a.format != b.format ? a.format < b.format : a.vobStream < b.vobStream;
    };
    // Streams were added as their packets turned up, so they are sorted to make the order
    // independent of the multiplexing.
    std::sort(streams.audio.begin(), streams.audio.end(), byNumber);
    std::sort(streams.subpictures.begin(), streams.subpictures.end(),
              [](const auto& a, const auto& b) { return a.vobStream < b.vobStream; });
    return streams;
}

dvdtitles::Title TitleOfRecording(const UnlistedRecording& recording,
                                  const RecordingStreams& streams, unsigned number) {
    dvdtitles::Title title;
    title.number = number;
    title.titleInSet = 1;
    title.video = streams.video;
    title.audio = streams.audio;
    title.subpictures = streams.subpictures;
    const dvdtitles::FrameRate rate =
        streams.video.standard == dvdtitles::VideoStandard::Pal    ? dvdtitles::FrameRate::Fps25
        : streams.video.standard == dvdtitles::VideoStandard::Ntsc ? dvdtitles::FrameRate::Fps29_97
                                                                   : dvdtitles::FrameRate::Unknown;
    uint64_t startMs = 0;
    for (size_t i = 0; i < recording.cells.size(); ++i) {
        const UnlistedCell& c = recording.cells[i];
        dvdtitles::Cell cell;
        cell.programChain = 1;
        cell.cell = static_cast<unsigned>(i + 1);
        cell.vobId = recording.vobId;
        cell.cellId = c.cellId;
        cell.firstSector = c.firstSector - recording.firstSector;
        // The end is one past the cell, while lastSector is inclusive: in a recording from 1000, a
        // cell from 1200 to 1400 becomes 200 to 399.
        cell.lastSector = c.endSector - 1 - recording.firstSector;
        cell.playbackTime = TimeOf(c.durationPts / 90, rate);
        cell.startMs = startMs;
        title.cells.push_back(cell);
        dvdtitles::Chapter chapter;
        chapter.programChain = 1;
        chapter.program = cell.cell;
        chapter.firstCell = cell.cell;
        chapter.startMs = startMs;
        title.chapters.push_back(chapter);
        startMs += c.durationPts / 90;
    }
    // This comes from the total ticks, not from startMs, which drops a fraction for each cell: two
    // cells of 45045 ticks add up to 500 + 500 ms, but the title lasts 1001.
    title.durationMs = recording.DurationMs();
    title.playbackTime = TimeOf(title.durationMs, rate);
    return title;
}
