#pragma once
// Sense data as a drive sends it with a check condition, and what each kind of it means for the
// commands our drive access sends: one table from key, ASC and ASCQ to a class, the words for the
// user and the handling a READ gets (go on with the data, wait, send it again, narrow it down to
// the sector that failed, stop the run, or give up with an error).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace mmc {

struct Sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
};
// Fixed format (response codes 0x70, 0x71) and descriptor format (0x72, 0x73); null for
// anything else or too few bytes.
std::optional<Sense> DecodeSense(const uint8_t* data, size_t size);

enum class SenseClass {
    Recovered,       // 01: the drive corrected what it read; the data came
    Retry,           // 02/04/01 becoming ready; 06 but 06/28: a reset, changed parameters
    NotReady,        // 02 otherwise (04/xx: busy with something else)
    NoMedium,        // 02/3A: no disc, or the tray is open
    MediumError,     // 03: the sector cannot be read
    HardwareError,   // 04
    OutOfRange,      // 05/21: past the end of the recorded area
    InvalidCommand,  // 05/20, 05/24: the drive does not know the command or a field of it
    MediumChanged,   // 06/28: the disc may be another one now
    Aborted,         // 0B: the drive or its link gave the command up
    Other,           // 05 otherwise, and keys a read does not expect
};
SenseClass Classify(const Sense& sense);
// "03/11/00 (unrecovered read error)".
std::string DescribeSense(const Sense& sense);

// What a READ makes of a check condition.
enum class ReadHandling {
    Delivered,      // the data came (a recovered error)
    Retry,          // sent again at once (a unit attention) or after a pause (becoming ready)
    Wait,           // sent again after a pause, a bounded number of times, then an error
    Sector,         // a sector of the request failed: narrowed down to it and retried like a
                    // medium error, so that one bad sector costs one sector
    OutOfRange,     // a sector past what the disc holds: narrowed down to it, never retried
    MediumChanged,  // the run stops: what the drive reads now may be another disc's
    NoMedium,       // the run stops: the disc is gone or the tray open
    Error,          // the command fails with the sense as its reason
};
ReadHandling HandlingOf(const Sense& sense);

}  // namespace mmc
