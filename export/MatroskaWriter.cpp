/*
 * Writes a Matroska stream front to back through a Sink, going back only to patch. The constructor
 * emits everything up to the first cluster, with a Void where the seek head will go. Write then
 * gathers blocks in m_cluster, which EndCluster hands to the sink whole, and collects CuePoints in
 * m_cues. Finish must come last: without it the open cluster and the cues never reach the sink.
 * Positions kept for seeks and cues count from m_segmentAt, while m_durationAt and the offsets
 * given to Overwrite count from the file's start.
 */
#include "export/MatroskaWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace matroska {

namespace {

using namespace ebml;

// What libavformat's muxer starts a new cluster at, which players' seeking is used to.
constexpr size_t kClusterBytes = 5 << 20;
constexpr int64_t kClusterMs = 5000;
constexpr size_t kKeyFrameClusterBytes = 4 << 10;
// The space set aside at the segment's start for the seek head: four seeks of 4-byte IDs and
// 8-byte positions take 4 * 20 bytes and the head's own 12.
constexpr size_t kSeekHeadSpace = 96;
// A cluster's ID and size field.
constexpr size_t kClusterHeader = 4 + kLongestSize;

void PutTrack(Buffer& out, const Track& track, unsigned number) {
    const size_t at = BeginMaster(out, id::kTrackEntry);
    PutUnsigned(out, id::kTrackNumber, number);
    // The number doubles as the UID, which Matroska requires to be non-zero; counting from 1
    // satisfies that and keeps UIDs distinct within the file.
    PutUnsigned(out, id::kTrackUid, number);
    PutUnsigned(out, id::kFlagLacing, 0);
    if (!track.name.empty())
        PutString(out, id::kName, track.name);
    // Matroska reads a missing language as English, so an unknown one has to be written out.
    PutString(out, id::kLanguage, track.language.empty() ? "und" : track.language);
    PutString(out, id::kCodecId, track.codecId);
    if (!track.codecPrivate.empty())
        PutBinary(out, id::kCodecPrivate, track.codecPrivate.data(), track.codecPrivate.size());
    // FlagDefault's own default is 1: a track that is not a default one says so.
    if (!track.isDefault)
        PutUnsigned(out, id::kFlagDefault, 0);
    if (track.defaultDurationNs > 0)
        PutUnsigned(out, id::kDefaultDuration, track.defaultDurationNs);
    PutUnsigned(out, id::kTrackType, static_cast<uint8_t>(track.type));
    if (track.type == TrackType::Video) {
        const size_t video = BeginMaster(out, id::kVideo);
        PutUnsigned(out, id::kPixelWidth, track.pixelWidth);
        PutUnsigned(out, id::kPixelHeight, track.pixelHeight);
        if (track.interlaced != 0)
            PutUnsigned(out, id::kFlagInterlaced, track.interlaced);
        if (track.interlaced == 1 && track.fieldOrder != 0)
            PutUnsigned(out, id::kFieldOrder, track.fieldOrder);
        if (track.displayWidth > 0 && track.displayHeight > 0) {
            PutUnsigned(out, id::kDisplayWidth, track.displayWidth);
            PutUnsigned(out, id::kDisplayHeight, track.displayHeight);
        }
        if (track.displayUnit != DisplayUnit::Pixels)
            PutUnsigned(out, id::kDisplayUnit, static_cast<uint8_t>(track.displayUnit));
        EndMaster(out, video);
    } else if (track.type == TrackType::Audio) {
        const size_t audio = BeginMaster(out, id::kAudio);
        PutUnsigned(out, id::kChannels, track.channels);
        PutFloat(out, id::kSamplingFrequency, track.samplingFrequency);
        if (track.bitDepth > 0)
            PutUnsigned(out, id::kBitDepth, track.bitDepth);
        EndMaster(out, audio);
    }
    EndMaster(out, at);
}

void PutChapters(Buffer& out, const std::vector<Chapter>& chapters) {
    const size_t at = BeginMaster(out, id::kChapters);
    const size_t edition = BeginMaster(out, id::kEditionEntry);
    PutUnsigned(out, id::kEditionFlagDefault, 1);
    for (const Chapter& chapter : chapters) {
        const size_t atom = BeginMaster(out, id::kChapterAtom);
        PutUnsigned(out, id::kChapterUid, chapter.uid);
        // In nanoseconds.
        PutUnsigned(out, id::kChapterTimeStart, static_cast<uint64_t>(chapter.startMs) * 1000000);
        // Chapter times are plain nanoseconds, not scaled by TimestampScale: an endMs of 90000 is
        // written as 90000000000. The cast needs times of zero or more, as a negative one would
        // wrap to a huge value.
        PutUnsigned(out, id::kChapterTimeEnd, static_cast<uint64_t>(chapter.endMs) * 1000000);
        const size_t display = BeginMaster(out, id::kChapterDisplay);
        PutString(out, id::kChapString, chapter.name);
        PutString(out, id::kChapLanguage, "und");
        EndMaster(out, display);
        EndMaster(out, atom);
    }
    EndMaster(out, edition);
    EndMaster(out, at);
}

void PutSeek(Buffer& out, uint32_t element, uint64_t position) {
    const size_t at = BeginMaster(out, id::kSeek, 1);
    Buffer idBytes;
    PutId(idBytes, element);
    PutBinary(out, id::kSeekId, idBytes.data(), idBytes.size());
    PutUnsigned(out, id::kSeekPosition, position);
    EndMaster(out, at, 1);
}

}  // namespace

Writer::Writer(Sink& sink, const Header& header) : m_sink(sink) {
    Buffer out;
    const size_t ebmlAt = BeginMaster(out, id::kEbml, 1);
    PutUnsigned(out, id::kEbmlVersion, 1);
    PutUnsigned(out, id::kEbmlReadVersion, 1);
    PutUnsigned(out, id::kEbmlMaxIdLength, 4);
    PutUnsigned(out, id::kEbmlMaxSizeLength, 8);
    PutString(out, id::kDocType, "matroska");
    PutUnsigned(out, id::kDocTypeVersion, 4);
    PutUnsigned(out, id::kDocTypeReadVersion, 2);
    EndMaster(out, ebmlAt, 1);

    PutId(out, id::kSegment);
    PutUnknownSize(out);  // patched by Finish
    // The size field just written ends here, so Finish finds it again at m_segmentAt -
    // kLongestSize.
    m_segmentAt = out.size();
    m_seekHeadAt = 0;
    PutVoid(out, kSeekHeadSpace);

    m_infoAt = out.size() - m_segmentAt;
    const size_t info = BeginMaster(out, id::kInfo);
    PutUnsigned(out, id::kTimestampScale, 1000000);  // milliseconds
    if (!header.title.empty())
        PutString(out, id::kTitle, header.title);
    PutString(out, id::kMuxingApp, header.muxingApp);
    PutString(out, id::kWritingApp, header.writingApp);
    PutFloat(out, id::kDuration, 0);
    // The float's 8-byte payload is the last thing in the buffer at this point. Finish relies on
    // that width when it overwrites the zero with a double.
    m_durationAt = out.size() - 8;
    EndMaster(out, info);

    m_tracksAt = out.size() - m_segmentAt;
    const size_t tracks = BeginMaster(out, id::kTracks);
    for (size_t i = 0; i < header.tracks.size(); ++i) {
        const unsigned number = static_cast<unsigned>(i + 1);
        PutTrack(out, header.tracks[i], number);
        m_types.push_back(header.tracks[i].type);
        // The first video track wins. With no video this stays 0, which no block can match because
        // Write rejects track 0, so no cues are made.
        if (m_cueTrack == 0 && header.tracks[i].type == TrackType::Video)
            m_cueTrack = number;
    }
    EndMaster(out, tracks);

    if (!header.chapters.empty()) {
        m_chaptersAt = out.size() - m_segmentAt;
        PutChapters(out, header.chapters);
    }
    Flush(out);
}

void Writer::Flush(const Buffer& bytes) {
    m_sink.Append(bytes.data(), bytes.size());
    m_written += bytes.size();
}

void Writer::StartCluster(int64_t timeMs) {
    m_cluster.clear();
    // The cluster will land exactly here, because nothing else is appended to the sink until
    // EndCluster.
    m_clusterAt = m_written - m_segmentAt;
    m_clusterMs = timeMs;
    BeginMaster(m_cluster, id::kCluster);
    PutUnsigned(m_cluster, id::kTimestamp, static_cast<uint64_t>(std::max<int64_t>(0, timeMs)));
    m_open = true;
}

void Writer::EndCluster() {
    if (!m_open)
        return;
    EndMaster(m_cluster, 4);
    // Counted before the move below, which may leave m_cluster empty.
    m_written += m_cluster.size();
    m_sink.AppendBuffer(std::move(m_cluster), &m_cluster);
    m_cluster.clear();
    m_open = false;
}

void Writer::Write(const Block& block) {
    if (block.track < 1 || block.track > m_types.size())
        throw std::invalid_argument("a block of a track the file does not have");
    const TrackType type = m_types[block.track - 1];
    if (m_open) {
        const int64_t relative = block.timeMs - m_clusterMs;
        const size_t bytes = m_cluster.size() - kClusterHeader;
        // The size tested is what the cluster holds before this block, so one block can carry it
        // past kClusterBytes. With a cluster at 10000 ms, a block at 15000 stays and one at 15001
        // opens a new cluster. Times may also run backwards, down to -32768 from the cluster's, as
        // blocks are stored in an order that need not be display order.
        if (relative < std::numeric_limits<int16_t>::min() ||
            relative > std::numeric_limits<int16_t>::max() || bytes > kClusterBytes ||
            relative > kClusterMs ||
            (type == TrackType::Video && block.key && bytes > kKeyFrameClusterBytes))
            EndCluster();
    }
    if (!m_open)
        StartCluster(block.timeMs);
    // Taken before the block is appended: the offset of its element from the start of the
    // cluster's data, behind the ID and size.
    const uint64_t relativeAt = m_cluster.size() - kClusterHeader;
    if (block.track == m_cueTrack && block.key) {
        const size_t point = BeginMaster(m_cues, id::kCuePoint, 1);
        PutUnsigned(m_cues, id::kCueTime,
                    static_cast<uint64_t>(std::max<int64_t>(0, block.timeMs)));
        const size_t positions = BeginMaster(m_cues, id::kCueTrackPositions, 1);
        PutUnsigned(m_cues, id::kCueTrack, block.track);
        PutUnsigned(m_cues, id::kCueClusterPosition, m_clusterAt);
        PutUnsigned(m_cues, id::kCueRelativePosition, relativeAt);
        EndMaster(m_cues, positions, 1);
        EndMaster(m_cues, point, 1);
    }
    // Track number (a size-like integer), the time relative to the cluster's, the flags.
    Buffer head;
    PutSize(head, block.track);
    // Stored as signed 16 bits, high byte first; the check above keeps it in range. A block 40 ms
    // before its cluster's time gives -40, the bytes FF D8.
    const auto relative = static_cast<uint16_t>(static_cast<int16_t>(block.timeMs - m_clusterMs));
    head.push_back(static_cast<uint8_t>(relative >> 8));
    head.push_back(static_cast<uint8_t>(relative));
    // A SimpleBlock has no place for a duration, so subtitles with one go into a BlockGroup. The
    // key flag belongs to SimpleBlock alone and stays clear there.
    const bool group = type == TrackType::Subtitle && block.durationMs > 0;
    head.push_back(!group && block.key ? 0x80 : 0x00);
    if (group) {
        const size_t at = BeginMaster(m_cluster, id::kBlockGroup);
        PutId(m_cluster, id::kBlock);
        PutSize(m_cluster, head.size() + block.size);
        m_cluster.insert(m_cluster.end(), head.begin(), head.end());
        m_cluster.insert(m_cluster.end(), block.data, block.data + block.size);
        PutUnsigned(m_cluster, id::kBlockDuration, static_cast<uint64_t>(block.durationMs));
        EndMaster(m_cluster, at);
    } else {
        PutId(m_cluster, id::kSimpleBlock);
        PutSize(m_cluster, head.size() + block.size);
        m_cluster.insert(m_cluster.end(), head.begin(), head.end());
        m_cluster.insert(m_cluster.end(), block.data, block.data + block.size);
    }
    // The latest end is kept, not the last: an end of 120 ms followed by one of 80 leaves 120.
    // Durations count here even for tracks whose blocks do not store them.
    m_durationMs = std::max(m_durationMs, block.timeMs + std::max<int64_t>(0, block.durationMs));
}

void Writer::PutSeekHead(Buffer& out) const {
    const size_t at = BeginMaster(out, id::kSeekHead, 1);
    PutSeek(out, id::kInfo, m_infoAt);
    PutSeek(out, id::kTracks, m_tracksAt);
    // Zero can stand for absent because offset 0 in the segment belongs to the seek head.
    if (m_chaptersAt != 0)
        PutSeek(out, id::kChapters, m_chaptersAt);
    if (m_cuesAt != 0)
        PutSeek(out, id::kCues, m_cuesAt);
    EndMaster(out, at, 1);
}

void Writer::Finish() {
    EndCluster();
    if (!m_cues.empty()) {
        // Needs the last cluster counted in m_written, and must be set before PutSeekHead, which
        // would otherwise leave out the cues' entry.
        m_cuesAt = m_written - m_segmentAt;
        Buffer cues;
        PutId(cues, id::kCues);
        PutSize(cues, m_cues.size());
        cues.insert(cues.end(), m_cues.begin(), m_cues.end());
        Flush(cues);
    }
    Buffer seekHead;
    PutSeekHead(seekHead);
    // The Void takes up the rest of the reserved space, so no gap is left before the info. The
    // subtraction is unsigned: the seek head must not outgrow kSeekHeadSpace.
    PutVoid(seekHead, kSeekHeadSpace - seekHead.size());
    m_sink.Overwrite(m_segmentAt + m_seekHeadAt, seekHead.data(), seekHead.size());

    // Counted in TimestampScale units, here milliseconds, and stored most significant byte first
    // as EBML floats are: i = 0 shifts by 56.
    const double duration = static_cast<double>(m_durationMs);
    uint64_t bits = 0;
    std::memcpy(&bits, &duration, sizeof bits);
    uint8_t durationBytes[8];
    for (int i = 0; i < 8; ++i)
        durationBytes[i] = static_cast<uint8_t>(bits >> (8 * (7 - i)));
    m_sink.Overwrite(m_durationAt, durationBytes, sizeof durationBytes);

    uint8_t size[kLongestSize];
    // Using the longest form again keeps the field's width, so the data behind it stays in place.
    PatchSize(size, m_written - m_segmentAt, kLongestSize);
    m_sink.Overwrite(m_segmentAt - kLongestSize, size, sizeof size);
}

}  // namespace matroska
