#pragma once
// Recordings that no information file names: the VOBUs a scan found outside every title set
// (the recording a power failure cut off before its title set's files were written, or any
// stray VOBUs), grouped into recordings by their own navigation packs. Pure logic on the
// scan's records and on sector bytes; the caller reads the medium.

#include <cstdint>
#include <utility>
#include <vector>

#include "DVDVideoStructures/Titles/TitleSet.h"
#include "host/scan/NavPack.h"

// A run of VOBUs of one cell id, in sectors of the medium.
struct UnlistedCell {
    uint8_t cellId = 0;
    uint32_t firstSector = 0;
    uint32_t endSector = 0;    // one past its last VOBU's last sector
    uint64_t durationPts = 0;  // 90 kHz, the sum of its VOBUs' presentation times
};

struct UnlistedRecording {
    uint64_t vobSetStart = 0;  // the sector its navigation packs count from (sector - lbn)
    uint16_t vobId = 0;
    uint32_t firstSector = 0;  // its first navigation pack
    uint32_t endSector = 0;    // one past its last whole VOBU
    uint64_t durationPts = 0;  // 90 kHz
    uint32_t vobus = 0;
    std::vector<UnlistedCell> cells;  // in sector order
    // Whether a last VOBU that ran past the recorded end, or into sectors that could not be
    // read, was cut off.
    bool torn = false;

    uint32_t Sectors() const { return endSector - firstSector; }
    uint64_t DurationMs() const { return durationPts / 90; }
};

// A run of sectors [first, end).
using SectorRun = std::pair<uint64_t, uint64_t>;

// The recordings that the navigation packs (in sector order) give outside the listed runs (the
// title sets' files, in any order). A pack continues the recording before it when it counts
// from the same VOB set start, carries the same VOB id and its start time follows on the
// previous VOBU's end (or the sectors between them could not be read, and its time is later);
// otherwise it begins a new one. A recording's last VOBU that would end past recordedEnd (the
// end of what the medium holds) or in an unreadable run is left out, so that every recording
// ends with a whole VOBU; one that keeps none is dropped.
std::vector<UnlistedRecording> GroupUnlisted(const std::vector<NavPackRecord>& navPacks,
                                             const std::vector<SectorRun>& listed,
                                             uint64_t recordedEnd,
                                             const std::vector<SectorRun>& unreadable);

// The streams a recording's first sectors carry, found by their packets' stream ids: the video
// (coding, standard and aspect from its sequence header), the audio streams (MPEG, AC-3, DTS,
// LPCM; channels and rate where the packet says) and the sub-picture streams, each numbered as
// its stream id counts. sectors holds whole 2048-byte sectors; what is not a pack is skipped.
struct RecordingStreams {
    dvdtitles::VideoFormat video;
    std::vector<dvdtitles::AudioStream> audio;             // by stream number
    std::vector<dvdtitles::SubpictureStream> subpictures;  // by stream number
};
RecordingStreams LookAtStreams(const std::vector<uint8_t>& sectors);

// The title that export takes for a recording: its cells as sector runs counted from the
// recording's first sector, one chapter at each cell, its duration from the presentation
// times, and the streams found.
dvdtitles::Title TitleOfRecording(const UnlistedRecording& recording,
                                  const RecordingStreams& streams, unsigned number);
