#pragma once
// The frame of the tables that we only read: tables whose records are placed by offsets that
// their own bytes give, in any order, so they are read whole and then taken apart.

#include <cstdint>
#include <vector>

#include "DVDVideoStructures/include/DVDTableBase.h"

namespace DVDVideo {

class CDVDReadOnlyTable : public CDVDTableBase {
protected:
    static constexpr const char* kSourceName =
        "dvdvideostructures\\dvdvideo\\highlevel\\ReadOnlyTable";
    static constexpr uint32_t kLineReadTail = 30;

    CDVDReadOnlyTable() = default;
    ~CDVDReadOnlyTable() = default;
    CDVDReadOnlyTable(const CDVDReadOnlyTable&) = default;
    CDVDReadOnlyTable& operator=(const CDVDReadOnlyTable&) = default;

    // Replaces tail with the table's bytes from the counter up to offset end (nothing when end
    // lies at or below the counter) and counts them. Short: code 2; tail holds what arrived and
    // the counter does not include it. Memory grows only with the bytes that arrive, so a wild
    // end address costs no more than the source holds.
    CDVDResult ReadTail(IDVDAccess& access, uint64_t end, std::vector<uint8_t>& tail);
};

}  // namespace DVDVideo
