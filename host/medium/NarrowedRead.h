#pragma once
// Reading a run of sectors from a device that fails a large read as a whole when one sector in
// it is bad: the sectors before the first bad one are still wanted, and a bad area should cost
// a read per sector rather than one large read per sector.

#include <cstdint>
#include <functional>

// One attempt at n sectors from the index first on (counted from the run's start): how many
// whole sectors came from first on, and the error that ended it early (0: the end of the data).
struct SectorAttempt {
    uint64_t sectors = 0;
    int error = 0;
};
using AttemptRead = std::function<SectorAttempt(uint64_t first, uint64_t n)>;

// Reads count sectors with attempt: the whole run first; when it fails, from the sector where it
// stopped in blocks of 16 sectors, and in the block that fails one sector at a time. Returns how
// many sectors came from the start without a gap, with *error saying why the next did not.
uint64_t ReadNarrowed(uint64_t count, const AttemptRead& attempt, int* error);
