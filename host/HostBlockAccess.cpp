/*
 * Keeps what the host knows of a medium (its tracks, unreadable ranges and last failure) and
 * answers questions about tracks and medium type from it. SetTracks and SetUnreadable each replace
 * their list as a whole, and the lookups rely on the checks and the sorting done there. Fail
 * records a failure's details and gives the status that goes with it.
 */
#include "host/HostBlockAccess.h"

#include <algorithm>
#include <climits>
#include <utility>

void HostBlockAccess::SetTracks(std::vector<Track> tracks) {
    for (const Track& t : tracks) {
        const std::string what = "track " + std::to_string(t.firstSector) + ":" +
                                 std::to_string(t.sectorCount) + ":" + std::to_string(t.blockSize);
        if (t.firstSector < 0 || t.sectorCount < 0)
            throw TrackError(what + ": sectors cannot be negative");
        if (t.blockSize == 0 || t.blockSize > kMaxBlockSize)
            throw TrackError(what + ": the block size must lie between 1 and " +
                             std::to_string(kMaxBlockSize));
        // Every byte offset that a read can compute must fit: start × sector + count × blockSize.
        uint64_t start = 0, length = 0, end = 0;
        // A track's start counts in kTarnSectorSize whatever its own block size; only its length
        // uses blockSize. With 2048-byte sectors, 100:10:2352 starts at byte 204800, is 23520
        // bytes long and ends at 228320.
        if (__builtin_mul_overflow(static_cast<uint64_t>(t.firstSector), uint64_t{kTarnSectorSize},
                                   &start) ||
            __builtin_mul_overflow(static_cast<uint64_t>(t.sectorCount),
                                   static_cast<uint64_t>(t.blockSize), &length) ||
            __builtin_add_overflow(start, length, &end) || end > static_cast<uint64_t>(INT64_MAX))
            throw TrackError(what + ": lies beyond any image");
    }
    // Reached only when every track has passed, so a throw above leaves the earlier tracks in
    // place.
    m_tracks = std::move(tracks);
}

void HostBlockAccess::SetUnreadable(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    // FirstUnreadable searches by the ranges' ends, so these must ascend along with the starts:
    // ranges may touch, but not nest.
    std::sort(ranges.begin(), ranges.end());
    m_unreadable = std::move(ranges);
}

// With the ranges [10, 20) and [30, 40), first 15 and count 20 give 15; first 20 and count 5 give
// nothing, as 20 lies just past the first range.
std::optional<uint64_t> HostBlockAccess::FirstUnreadable(uint64_t first, uint64_t count) const {
    const uint64_t end = first + count;
    // The first range that ends after `first`.
    auto it = std::upper_bound(
        m_unreadable.begin(), m_unreadable.end(), first,
        [](uint64_t s, const std::pair<uint64_t, uint64_t>& r) { return s < r.second; });
    for (; it != m_unreadable.end() && it->first < end; ++it) {
        if (it->second > first)
            return std::max(it->first, first);
    }
    return std::nullopt;
}

uint32_t HostBlockAccess::Fail(SectorFailure::Kind kind, uint64_t sector, int error,
                               std::string detail) {
    m_lastFailure = SectorFailure{kind, sector, error, std::move(detail)};
    switch (kind) {
        case SectorFailure::Kind::OutsideMedium:
            return kStatusOutsideImage;
        case SectorFailure::Kind::Unreadable:
            return kStatusUnreadable;
        case SectorFailure::Kind::ReadError:
        case SectorFailure::Kind::None:
            break;
    }
    // A plain read error and the kind None share this status.
    return kStatusReadError;
}

int32_t HostBlockAccess::GetTrackCount() {
    return static_cast<int32_t>(m_tracks.size());
}

const TrackInfo* HostBlockAccess::GetTrackInfo(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= m_tracks.size())
        return nullptr;
    return Describe(m_tracks[static_cast<size_t>(index)]);
}

const TrackInfo* HostBlockAccess::GetTrackInfoForSector(uint64_t sector) {
    const Track* track = TrackOf(sector);
    return track != nullptr ? Describe(*track) : nullptr;
}

ITarnMediumInfo* HostBlockAccess::GetMediumExtension(int32_t type) {
    if (type != kBlockAccessMediumExtension || !m_mediumType)
        return nullptr;
    // Points at a member, so the result must not be used after this object is gone.
    return &m_mediumInfo;
}
