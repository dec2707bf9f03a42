/*
 * Decides which sectors of a medium may be read and records why others may not. ReadSectors finds
 * the track of the first sector, lets Admit shorten or refuse the request, and passes the
 * remainder to the derived class's ReadAdmitted. Admit and KnownGaps both ask FirstBlocked, which
 * searches the hidden and the unreadable ranges. Merged keeps both lists sorted, and the binary
 * search in FirstMeeting depends on that. Hidden ranges count sectors, unreadable ones bytes,
 * since a sector's size depends on its track.
 */
#include "host/medium/HostBlockAccess.h"

#include <algorithm>
#include <cerrno>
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
        // FirstBlocked and KnownGaps later compute these offsets without overflow checks and rely
        // on this one.
        if (__builtin_mul_overflow(static_cast<uint64_t>(t.firstSector), uint64_t{kTarnSectorSize},
                                   &start) ||
            __builtin_mul_overflow(static_cast<uint64_t>(t.sectorCount),
                                   static_cast<uint64_t>(t.blockSize), &length) ||
            __builtin_add_overflow(start, length, &end) || end > static_cast<uint64_t>(INT64_MAX))
            throw TrackError(what + ": lies beyond any image");
    }
    m_tracks = std::move(tracks);
}

namespace {

// Sorts the ranges and merges those that touch or overlap; empty ones go.
std::vector<std::pair<uint64_t, uint64_t>> Merged(std::vector<std::pair<uint64_t, uint64_t>> r) {
    std::sort(r.begin(), r.end());
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& range : r) {
        if (range.second <= range.first)
            continue;
        // {0,100}, {10,20} and {100,120} become {0,120}. The max is needed because a range can lie
        // wholly inside the one before it.
        if (!out.empty() && range.first <= out.back().second)
            out.back().second = std::max(out.back().second, range.second);
        else
            out.push_back(range);
    }
    return out;
}

// The first range of sorted, merged ranges that meets [first, end), if any.
const std::pair<uint64_t, uint64_t>* FirstMeeting(
    const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t first, uint64_t end) {
    // Finds the first range that ends after first, which works because the ends of merged ranges
    // ascend. With [10,20) and [30,40), a query for [20,30) lands on [30,40), which starts too
    // late, so the result is null.
    auto it = std::upper_bound(
        ranges.begin(), ranges.end(), first,
        [](uint64_t s, const std::pair<uint64_t, uint64_t>& r) { return s < r.second; });
    return it != ranges.end() && it->first < end ? &*it : nullptr;
}

}  // namespace

void HostBlockAccess::SetUnreadable(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    for (auto& r : ranges) {
        // Clamping keeps the multiplication from wrapping, which could put a range's end below its
        // start and make Merged drop it.
        const uint64_t limit = UINT64_MAX / kTarnSectorSize;
        r = {std::min(r.first, limit) * kTarnSectorSize,
             std::min(r.second, limit) * kTarnSectorSize};
    }
    m_unreadable = Merged(std::move(ranges));
}

// Fills the same list as SetUnreadable, so the later call of the two replaces the earlier one's
// ranges.
void HostBlockAccess::SetUnreadableBytes(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    m_unreadable = Merged(std::move(ranges));
}

void HostBlockAccess::SetHidden(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    m_hidden = Merged(std::move(ranges));
}

// Searches both lists and keeps the lower sector. The run must lie within track, as Admit and
// KnownGaps ensure; a first before the track's start would wrap the subtraction below.
std::optional<HostBlockAccess::Blocked> HostBlockAccess::FirstBlocked(const Track& track,
                                                                      uint64_t first,
                                                                      uint64_t count) const {
    std::optional<Blocked> blocked;
    if (const auto* h = FirstMeeting(m_hidden, first, first + count))
        blocked = Blocked{std::max(h->first, first), true};
    // SetTracks made sure that every byte of the track has an offset that fits.
    const uint64_t trackFirst = static_cast<uint64_t>(track.firstSector);
    // A track at sector 100 with 2352-byte blocks has sector 102 at 100 × 2048 + 2 × 2352 =
    // 209504.
    const uint64_t begin =
        trackFirst * kTarnSectorSize + (first - trackFirst) * uint64_t{track.blockSize};
    const uint64_t end = begin + count * uint64_t{track.blockSize};
    if (const auto* u = FirstMeeting(m_unreadable, begin, end)) {
        // Turns the first bad byte back into a sector: for a request at 102, byte 212000 lies 2496
        // bytes past 209504, and 2496 / 2352 = 1 gives sector 103. The max covers a bad range that
        // begins before the request.
        const uint64_t sector = first + (std::max(u->first, begin) - begin) / track.blockSize;
        // On a tie the hidden entry stays, so the sector is refused without being noted.
        if (!blocked || sector < blocked->sector)
            blocked = Blocked{sector, false};
    }
    return blocked;
}

// Moves s forward by one track, or one hole between tracks, per round. Within a track it goes from
// one blocked run to the next, then reports whatever the medium is too short to hold.
std::vector<HostBlockAccess::Gap> HostBlockAccess::KnownGaps(uint64_t first, uint64_t count) const {
    std::vector<Gap> gaps;
    const auto add = [&gaps](uint64_t from, uint64_t to, SectorFailure::Kind kind) {
        if (!gaps.empty() && gaps.back().end == from && gaps.back().kind == kind)
            gaps.back().end = to;
        else if (to > from)
            gaps.push_back({from, to, kind});
    };
    const uint64_t end = count > UINT64_MAX - first ? UINT64_MAX : first + count;
    for (uint64_t s = first; s < end;) {
        const Track* track = TrackOf(s);
        if (track == nullptr) {
            uint64_t next = end;
            // The track list need not be sorted, so the whole of it is searched for the nearest
            // start after s; without one the hole runs to end.
            for (const Track& t : m_tracks)
                if (t.sectorCount > 0 && static_cast<uint64_t>(t.firstSector) > s)
                    next = std::min(next, static_cast<uint64_t>(t.firstSector));
            add(s, next, SectorFailure::Kind::OutsideMedium);
            s = next;
            continue;
        }
        const uint64_t trackFirst = static_cast<uint64_t>(track->firstSector);
        const uint64_t trackEnd =
            std::min(end, trackFirst + static_cast<uint64_t>(track->sectorCount));
        const uint64_t base = trackFirst * kTarnSectorSize;
        const uint64_t blockSize = track->blockSize;
        // Whole sectors of the track that the medium holds.
        const uint64_t heldEnd =
            trackFirst + (SizeBytes() > base ? (SizeBytes() - base) / blockSize : 0);
        // heldEnd is rounded down, so a block only partly on the medium counts as missing. It may
        // lie before s, and then the loop is skipped.
        const uint64_t limit = std::min(trackEnd, heldEnd);
        while (s < limit) {
            const auto blocked = FirstBlocked(*track, s, limit - s);
            if (!blocked) {
                s = limit;
                break;
            }
            // The bad bytes at that sector end somewhere; so do the sectors they spoil.
            const uint64_t at = base + (blocked->sector - trackFirst) * blockSize;
            const auto* range = FirstMeeting(m_unreadable, at, at + blockSize);
            // A hidden sector advances the walk by one sector, and add joins the pieces into one
            // Unreadable gap.
            uint64_t runEnd = blocked->sector + 1;
            // Rounds up, since one bad byte spoils its whole sector: with base 0 and 2352-byte
            // blocks, a range ending at byte 5000 gives (5000 + 2351) / 2352 = 3, so sector 2 is
            // still included.
            if (range != nullptr && !blocked->hidden)
                runEnd = std::min(limit,
                                  trackFirst + (range->second - base + blockSize - 1) / blockSize);
            add(blocked->sector, runEnd, SectorFailure::Kind::Unreadable);
            s = runEnd;
        }
        if (s < trackEnd) {
            add(s, trackEnd, SectorFailure::Kind::OutsideMedium);
            s = trackEnd;
        }
    }
    return gaps;
}

uint32_t HostBlockAccess::ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount,
                                      uint64_t* sectorsRead) {
    if (sectorsRead != nullptr)
        *sectorsRead = 0;
    if (buffer == nullptr || sectorsRead == nullptr)
        return Fail(SectorFailure::Kind::ReadError, firstSector, EINVAL,
                    "ReadSectors: no buffer to read into or no count to return");
    const Track* track = TrackOf(firstSector);
    // Tested before the count, so even a request for zero sectors fails where no track holds the
    // sector.
    if (track == nullptr)
        return Fail(SectorFailure::Kind::OutsideMedium, firstSector);
    uint64_t count = sectorCount;
    if (const uint32_t status = Admit(*track, firstSector, &count); status != 0)
        return status;
    // ReadAdmitted expects at least one sector.
    if (count == 0)
        return 0;  // nothing asked, nothing read
    return ReadAdmitted(static_cast<uint8_t*>(buffer), *track, firstSector, count, sectorsRead);
}

uint32_t HostBlockAccess::Admit(const Track& track, uint64_t first, uint64_t* count) {
    // A request is served from the track holding its first sector, up to that track's end.
    const uint64_t trackEnd =
        static_cast<uint64_t>(track.firstSector) + static_cast<uint64_t>(track.sectorCount);
    // Comparing with the difference avoids an overflow in first + count. In a track of sectors 0
    // to 99, five sectors from 98 are cut to two, and sector 100 is noted.
    if (*count > trackEnd - first) {
        NoteShort(SectorFailure::Kind::OutsideMedium, trackEnd);
        *count = trackEnd - first;
    }
    if (*count == 0)
        return 0;
    // A blocked first sector fails the request; a later one only shortens it, still with status 0,
    // so callers must compare the count delivered.
    if (const auto blocked = FirstBlocked(track, first, *count)) {
        if (blocked->sector == first)
            return blocked->hidden ? FailHidden(first)
                                   : Fail(SectorFailure::Kind::Unreadable, first);
        if (!blocked->hidden)
            NoteShort(SectorFailure::Kind::Unreadable, blocked->sector);
        *count = blocked->sector - first;
    }
    return 0;
}

uint32_t HostBlockAccess::Fail(SectorFailure::Kind kind, uint64_t sector, int error,
                               std::string detail) {
    return Fail(SectorFailure{kind, sector, error, std::move(detail)});
}

// Every failure except a hidden sector ends here, which keeps LastFailure and the refusals in
// step.
uint32_t HostBlockAccess::Fail(SectorFailure failure) {
    m_lastFailure = std::move(failure);
    if (m_keepRefusals)
        m_refusals.push_back(m_lastFailure);
    switch (m_lastFailure.kind) {
        case SectorFailure::Kind::OutsideMedium:
            return kStatusOutsideImage;
        case SectorFailure::Kind::Unreadable:
            return kStatusUnreadable;
        case SectorFailure::Kind::ReadError:
        case SectorFailure::Kind::None:
            break;
    }
    return kStatusReadError;
}

// Sets m_lastFailure directly instead of calling Fail, which would add the sector to the refusals.
uint32_t HostBlockAccess::FailHidden(uint64_t sector) {
    m_lastFailure = SectorFailure{SectorFailure::Kind::Unreadable, sector, 0, {}};
    return kStatusUnreadable;
}

// Leaves m_lastFailure alone, because a shortened read still succeeds.
void HostBlockAccess::NoteShort(SectorFailure::Kind kind, uint64_t sector, int error,
                                std::string detail) {
    if (m_keepRefusals)
        m_refusals.push_back(SectorFailure{kind, sector, error, std::move(detail)});
}

int32_t HostBlockAccess::GetTrackCount() {
    return static_cast<int32_t>(m_tracks.size());
}

// Shares one record with GetTrackInfoForSector, so a caller comparing two tracks must copy the
// first answer.
const TrackInfo* HostBlockAccess::GetTrackInfo(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= m_tracks.size())
        return nullptr;
    return Describe(m_tracks[static_cast<size_t>(index)]);
}

const TrackInfo* HostBlockAccess::GetTrackInfoForSector(uint64_t sector) {
    const Track* track = TrackOf(sector);
    return track != nullptr ? Describe(*track) : nullptr;
}

// The answer is a member of this object, so the pointer must not outlive it.
ITarnMediumInfo* HostBlockAccess::GetMediumExtension(int32_t type) {
    if (type != kBlockAccessMediumExtension || !m_mediumType)
        return nullptr;
    return &m_mediumInfo;
}

bool ReadDataSectors(ITarnBlockAccess& medium, uint64_t first, uint64_t count,
                     std::vector<uint8_t>& out) {
    out.clear();
    const TrackInfo* track = medium.GetTrackInfoForSector(first);
    // Checked before reading, as out has room for only kTarnSectorSize bytes per sector and larger
    // blocks would overrun it.
    if (track == nullptr || track->BlockSize() != kTarnSectorSize)
        return false;
    // A read ends at its track's end, so every sector it delivers has this track's size.
    out.assign(count * kTarnSectorSize, 0);
    uint64_t read = 0;
    // Status 0 alone is not enough: a read shortened by the track's end or a bad sector returns it
    // too.
    if (medium.ReadSectors(out.data(), first, count, &read) == 0 && read == count)
        return true;
    out.clear();
    return false;
}
