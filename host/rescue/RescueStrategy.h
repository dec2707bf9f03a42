#pragma once
// How the imaging engine goes about the sectors its map does not show as rescued: the one place
// where the order and the size of reads, skipping, trimming, scraping and retries are decided.
// The engine carries out the reads a strategy asks for (into the image and the map), keeps the
// mapfile saved, reports progress and ends the run when it must; the strategy chooses what to
// read next and what a failed read makes of its sectors.

#include <cstdint>
#include <vector>

#include "host/medium/MediumTracks.h"
#include "host/medium/RescueMap.h"

// The stages of a run in the order a strategy goes through them, each by the character that
// the status line of a ddrescue mapfile gives it.
enum class RescuePhase : char {
    Copying = '?',   // the sectors not tried yet, in large reads
    Trimming = '*',  // the edges of areas that a large read failed in, sector by sector
    Scraping = '/',  // what lies between those edges, sector by sector
    Retrying = '-',  // the bad sectors once more, as often as the retries say
};

// What the engine offers a strategy for one run. Sectors are the tracks' kTarnSectorSize-byte
// sectors; the map counts bytes (a sector's lie at sector × kTarnSectorSize).
class RescueRun {
public:
    // The most sectors one Read asks for.
    static constexpr uint64_t kMostSectors = 64;

    virtual ~RescueRun() = default;

    // The tracks to copy, in order; reads lie within one of them.
    virtual const std::vector<MediumTrack>& Tracks() const = 0;
    virtual const RescueMap& Map() const = 0;
    // Further attempts at each bad sector once every other sector has been tried.
    virtual unsigned Retries() const = 0;

    struct Outcome {
        uint64_t read = 0;    // sectors from the first on, now in the image and rescued
        bool failed = false;  // the sector at first + read, or one after it, could not be read
        bool ended = false;   // the run ends: the strategy returns at once
    };
    // One attempt at [first, first + count) within a track, count at most kMostSectors: no
    // narrowing and no retries but the strategy's own. What came is in the image and the map; a
    // failure marks nothing (the strategy does). Either some sectors came, or failed or ended
    // is set.
    virtual Outcome Read(uint64_t first, uint64_t count) = 0;
    // Gives sectors a status of the map other than rescued: only a read rescues.
    virtual void Mark(uint64_t first, uint64_t count, char status) = 0;
    // The strategy will not read these sectors again in this run: they count as done for the
    // progress, bad ones ('-') among the bad. Rescued sectors are done by themselves.
    virtual void Settle(uint64_t first, uint64_t count) = 0;
    // The stage now under way, and its pass (copying and the retries go over the disc more
    // than once).
    virtual void Enter(RescuePhase phase, unsigned pass = 1) = 0;
};

class RescueStrategy {
public:
    virtual ~RescueStrategy() = default;
    // Works through the run: returns when it has tried every sector it means to, or at once
    // when a Read says that the run ends.
    virtual void Rescue(RescueRun& run) = 0;
};

// The order of GNU ddrescue's phases, so that a bad area costs about one failed read per bad
// sector and every readable sector is read: copying reads what was not tried in reads of up to
// 64 sectors, and past a failed one skips ahead (64 sectors, twice as far after each further
// failure in a row) to copy the good areas first, then goes back over what it skipped, from its
// end down; a failed read's sectors are non-trimmed ('*'). Trimming reads each non-trimmed
// area's sectors one at a time from its start up to the first bad one and from its end down to
// the last; both are bad ('-') and what lies between is non-scraped ('/'). Scraping reads those
// one at a time, and the retries read each bad sector again, once per retry. So a bad sector
// costs one failed read of its own and one per retry, and an area of them a few large ones.
class DdrescueStrategy final : public RescueStrategy {
public:
    void Rescue(RescueRun& run) override;
};
