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

    // The lines an indexed table's frame reports (ReadIndexed), one set for every such table.
    static constexpr uint32_t kLineIndexedHeader = 36;
    static constexpr uint32_t kLineIndexedPointers = 37;
    static constexpr uint32_t kLineIndexedTail = 40;

    // Where an indexed table's parts lie, counted from its first byte: the byte after its
    // search pointers, and one past its end address.
    struct IndexedExtent {
        uint64_t tailStart = 0;
        uint64_t end = 0;
    };

    // The frame of a table that opens with a header, then countOf(header) search pointers, and
    // ends at endOf(header) (its end address plus one): reads the header, the pointers and every
    // byte after them up to the end into tail. A failure is restated as the table's own
    // (source) at the frame's lines.
    template <class THeader, class TPointer, class TCount, class TEnd>
    CDVDResult ReadIndexed(IDVDAccess& access, const char* source, THeader& header, TCount countOf,
                           std::vector<TPointer>& pointers, TEnd endOf, std::vector<uint8_t>& tail,
                           IndexedExtent& extent) {
        m_byteCount = 0;
        CDVDResult result = ReadRecord(access, header);
        if (result.Failed())
            return Restate(result, source, kLineIndexedHeader);
        result = ReadArray(access, static_cast<int32_t>(countOf(header)), pointers);
        if (result.Failed())
            return Restate(result, source, kLineIndexedPointers);
        extent.tailStart = m_byteCount;
        extent.end = endOf(header);
        result = ReadTail(access, extent.end, tail);
        if (result.Failed())
            return Restate(result, source, kLineIndexedTail);
        return CDVDResult::Success();
    }
};

}  // namespace DVDVideo
