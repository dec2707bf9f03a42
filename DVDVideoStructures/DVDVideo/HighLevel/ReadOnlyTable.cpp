/*
 * Fetches the unread rest of a table in pieces of up to 4096 bytes, growing the buffer piece by
 * piece.
 */
#include "DVDVideoStructures/DVDVideo/HighLevel/ReadOnlyTable.h"

namespace DVDVideo {

CDVDResult CDVDReadOnlyTable::ReadTail(IDVDAccess& access, uint64_t end,
                                       std::vector<uint8_t>& tail) {
    constexpr uint32_t kChunk = 4096;
    tail.clear();
    // Compared before subtracting, since the unsigned difference would wrap if end lay below the
    // counter.
    uint64_t remaining = end > m_byteCount ? end - m_byteCount : 0;
    while (remaining > 0) {
        // A rest of 10000 bytes is read as 4096, 4096 and 1808.
        const uint32_t chunk = remaining < kChunk ? static_cast<uint32_t>(remaining) : kChunk;
        const std::size_t held = tail.size();
        tail.resize(held + chunk);
        const uint32_t got = access.Read(tail.data() + held, chunk);
        if (got < chunk) {
            tail.resize(held + got);
            return CDVDResult::Failure(CDVDResult::kShortRead, kSourceName, kLineReadTail);
        }
        remaining -= chunk;
    }
    m_byteCount += static_cast<uint32_t>(tail.size());
    return CDVDResult::Success();
}

}  // namespace DVDVideo
