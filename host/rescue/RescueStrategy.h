#pragma once
// How the imaging engine reads a run of sectors that its mapfile does not show as rescued, and
// what it makes of a read that fails: the one place where retrying, narrowing and skipping are
// decided. The engine walks the tracks in order and hands each run to the strategy; the strategy
// answers how many sectors came from the run's start and how many after those are bad.

#include <cstdint>

#include "host/medium/HostBlockAccess.h"

// What came of one attempt at a run: read sectors from its start delivered into the buffer, then
// bad sectors that could not be read.
struct RescueStep {
    uint64_t read = 0;
    uint64_t bad = 0;
};

class RescueStrategy {
public:
    virtual ~RescueStrategy() = default;
    // Reads sectors [first, first + count) of medium, none of them rescued yet, into buffer
    // (count × kTarnSectorSize bytes). read + bad lies between 1 and count, so that the copy
    // moves on; the engine goes on after them.
    virtual RescueStep Attempt(HostBlockAccess& medium, uint64_t first, uint64_t count,
                               uint8_t* buffer) = 0;
};

// One pass from the first sector to the last, each run asked for once: the medium narrows a
// failed read down and retries it on its own (a drive's access does both). What came from the
// start is rescued; when nothing came, the run is bad up to the sector the medium names as the
// one that failed (its first sector when the medium names none in the run).
class ForwardPassStrategy final : public RescueStrategy {
public:
    RescueStep Attempt(HostBlockAccess& medium, uint64_t first, uint64_t count,
                       uint8_t* buffer) override;
};
