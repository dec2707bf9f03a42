#pragma once
// A Matroska file written in one pass: the EBML header; a segment with its seek head, info,
// tracks and chapters; clusters of blocks at millisecond timestamps; the cues of the video's
// key frames. Sizes known only at the end (the segment's, the duration) are patched in through
// the sink, in space set aside for them. Standard library only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "export/Ebml.h"

namespace matroska {

// Where the file goes: bytes appended in order, and bytes written over at an offset already
// written (the patches), after which appending goes on where it was. Either throws what the
// file's writing met.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void Append(const uint8_t* data, size_t size) = 0;
    virtual void Overwrite(uint64_t offset, const uint8_t* data, size_t size) = 0;
    // Appends the bytes by taking them over where the sink can, rather than copying them, and
    // gives back into *next an empty buffer for the next bytes (with room, where it has one).
    virtual void AppendBuffer(std::vector<uint8_t>&& bytes, std::vector<uint8_t>* next) {
        Append(bytes.data(), bytes.size());
        bytes.clear();
        *next = std::move(bytes);
    }
};

enum class TrackType : uint8_t { Video = 1, Audio = 2, Subtitle = 0x11 };
// What DisplayWidth and DisplayHeight count: pixels, or the display's aspect; or unknown, a
// display size not given.
enum class DisplayUnit : uint8_t { Pixels = 0, AspectRatio = 3, Unknown = 4 };

struct Track {
    TrackType type = TrackType::Video;
    std::string codecId;  // "V_MPEG2", "A_AC3", ...
    std::vector<uint8_t> codecPrivate;
    std::string name;      // empty: none written
    std::string language;  // ISO 639-2; empty: "und"
    bool isDefault = false;
    uint64_t defaultDurationNs = 0;  // 0: none written
    // Video.
    unsigned pixelWidth = 0;
    unsigned pixelHeight = 0;
    unsigned displayWidth = 0;  // 0: not written (as the pixels, or unknown)
    unsigned displayHeight = 0;
    DisplayUnit displayUnit = DisplayUnit::Pixels;
    // FlagInterlaced: 0 not written, 1 interlaced, 2 progressive; FieldOrder (with 1 only):
    // 1 the top field first, 6 the bottom field first, 0 not written.
    uint8_t interlaced = 0;
    uint8_t fieldOrder = 0;
    // Audio.
    double samplingFrequency = 0;
    unsigned channels = 0;
    unsigned bitDepth = 0;  // 0: not written
};

struct Chapter {
    uint64_t uid = 0;
    int64_t startMs = 0;
    int64_t endMs = 0;
    std::string name;
};

struct Header {
    std::string title;  // empty: none written
    std::string muxingApp;
    std::string writingApp;
    std::vector<Track> tracks;  // numbered from 1 in this order
    std::vector<Chapter> chapters;
};

// A block of a track: its presentation time and length in milliseconds.
struct Block {
    unsigned track = 0;  // 1-based, as Header::tracks numbers them
    const uint8_t* data = nullptr;
    size_t size = 0;
    int64_t timeMs = 0;
    int64_t durationMs = 0;  // written (in a BlockGroup) for subtitle tracks only, when > 0
    bool key = false;
};

// Writes the file. A new cluster begins at a key frame of the video once the cluster holds
// more than 4 KiB, when a cluster would hold more than 5 MiB or 5 s, and when a block's time
// relative to its cluster's does not fit 16 bits; a cue points at each key frame of the first
// video track. Blocks come in the order they are to be stored.
class Writer {
public:
    // Writes the header, the segment's start, the info, the tracks and the chapters.
    Writer(Sink& sink, const Header& header);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void Write(const Block& block);
    // The last cluster, the cues, the seek head, the duration (the latest end of a block)
    // and the segment's size.
    void Finish();

private:
    void Flush(const ebml::Buffer& bytes);
    void EndCluster();
    void StartCluster(int64_t timeMs);
    void PutSeekHead(ebml::Buffer& out) const;

    Sink& m_sink;
    std::vector<TrackType> m_types;
    unsigned m_cueTrack = 0;    // the video track whose key frames are cued; 0: none
    uint64_t m_written = 0;     // bytes handed to the sink
    uint64_t m_segmentAt = 0;   // where the segment's data starts
    uint64_t m_seekHeadAt = 0;  // the space set aside for the seek head, from the segment
    uint64_t m_infoAt = 0, m_tracksAt = 0, m_chaptersAt = 0, m_cuesAt = 0;
    uint64_t m_durationAt = 0;  // the duration's 8 bytes, in the file
    int64_t m_durationMs = 0;
    ebml::Buffer m_cluster;    // the cluster being filled, written whole
    uint64_t m_clusterAt = 0;  // where it goes, from the segment
    int64_t m_clusterMs = 0;
    bool m_open = false;
    ebml::Buffer m_cues;  // the CuePoints so far
};

}  // namespace matroska
