/*
 * Searches a medium for the temporary VMGI's header and reports where it starts and how long it
 * is. Locate picks the candidates by medium type: the sectors that anchors name and then a fixed
 * list, or a spot near the end of each track, last track first. Each candidate goes through
 * ProbeTempVMGI, which reads by way of ReadSector, so a sector outside every track never reaches
 * the host. The first hit ends the search.
 */
#include "tempvmgi/TempVMGILocator.h"

#include <cstring>

#include "tempvmgi/TempVMGI.h"

namespace {

constexpr uint32_t kStatusRead = 0;
constexpr uint32_t kStatusUnreadable = 3;
constexpr uint32_t kStatusNoBlockAccess = 10;

// What a probe returns where no record starts: the host contract's all-ones "none".
constexpr uint64_t kNoRecord = kTarnNoSector;

// Track arithmetic on host-supplied values wraps instead of overflowing.
int64_t WrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

uint32_t CTempVMGILocator::ReadSector(uint64_t sector, void* buffer) {
    uint32_t status = kStatusNoBlockAccess;
    if (m_blockAccess == nullptr)
        return status;

    const int64_t wanted = static_cast<int64_t>(sector);
    const int32_t trackCount = m_blockAccess->GetTrackCount();
    // The initial status doubles as "no track matched yet", so the first track that holds the
    // sector decides and ends the loop.
    for (int32_t index = 0; index < trackCount && status == kStatusNoBlockAccess; ++index) {
        const TrackInfo* info = m_blockAccess->GetTrackInfo(index);
        // A track the host cannot describe holds no sector.
        if (info == nullptr)
            continue;
        const TrackInfo track = *info;
        if (track.FirstSector() <= wanted &&
            wanted < WrappingAdd(track.FirstSector(), track.SectorCount())) {
            // Callers pass buffers of exactly kTarnSectorSize bytes; a track with any other block
            // size is refused before the host reads.
            status = track.BlockSize() == kTarnSectorSize ? kStatusRead : kStatusUnreadable;
        }
    }
    if (status == kStatusNoBlockAccess)
        status = kStatusUnreadable;
    if (status != kStatusRead)
        return status;

    uint64_t sectorsRead = 0;
    const uint32_t hostStatus = m_blockAccess->ReadSectors(buffer, sector, 1, &sectorsRead);
    if (hostStatus != 0)
        return hostStatus;
    return sectorsRead == 1 ? kStatusRead : kStatusUnreadable;
}

uint32_t CTempVMGILocator::QueryMediumType() {
    if (m_blockAccess == nullptr)
        return 0;
    ITarnMediumInfo* medium = m_blockAccess->GetMediumExtension(kBlockAccessMediumExtension);
    if (medium == nullptr)
        return 0;
    return medium->GetMediumType();
}

// Both outputs are written only on success; a failed anchor leaves the caller's values as they
// were.
bool CTempVMGILocator::ReadAnchor(uint64_t sector, uint64_t& firstSector, uint64_t& secondSector) {
    TempVMGIAnchor anchor;
    if (ReadSector(sector, &anchor) != kStatusRead)
        return false;
    if (std::memcmp(anchor.signature, kTempVMGIAnchorSignature, sizeof kTempVMGIAnchorSignature) !=
        0)
        return false;
    firstSector = anchor.firstRecordSector.Get();
    secondSector = anchor.secondRecordSector.Get();
    return true;
}

uint64_t CTempVMGILocator::ProbeTempVMGI(uint64_t sector) {
    uint8_t buffer[kTarnSectorSize];
    if (ReadSector(sector, buffer) != kStatusRead)
        return kNoRecord;
    TempVMGIHeader header;
    static_assert(sizeof header <= sizeof buffer, "the header lies in the first sector");
    std::memcpy(&header, buffer, sizeof header);
    if (std::memcmp(header.signature, kTempVMGISignature, sizeof header.signature) != 0)
        return kNoRecord;
    if (header.separator != kTempVMGISeparator)
        return kNoRecord;
    // The field holds the last byte's offset, so 2047 means 2048 bytes. Widening before the
    // addition keeps 0xFFFFFFFF from wrapping to 0, and a result between 1 and 2^32 cannot be
    // mistaken for kNoRecord.
    return uint64_t{header.lastByteOffset.Get()} + 1;
}

bool CTempVMGILocator::Locate(TempVMGILocation& location) {
    if (m_blockAccess == nullptr)
        return false;

    uint64_t startSector = 0;
    uint64_t secondarySector = kTarnNoSector;
    uint64_t probe = kNoRecord;
    bool found = false;
    if (QueryMediumType() == kMediumTypeAnchorSearch) {
        for (uint64_t anchor : kTempVMGIAnchorSectors) {
            if (found)
                break;
            if (!ReadAnchor(anchor, startSector, secondarySector))
                continue;
            probe = ProbeTempVMGI(startSector);
            if (probe == kNoRecord) {
                // The second copy takes over as the start, so the reported start is the sector
                // that was probed; both outputs then name the same sector.
                startSector = secondarySector;
                probe = ProbeTempVMGI(startSector);
            }
            found = probe != kNoRecord;
        }
        for (uint64_t candidate : kTempVMGIFixedSectors) {
            if (found)
                break;
            startSector = candidate;
            probe = ProbeTempVMGI(startSector);
            found = probe != kNoRecord;
        }
    } else {
        for (int32_t index = m_blockAccess->GetTrackCount() - 1; index >= 0 && !found; --index) {
            const TrackInfo* info = m_blockAccess->GetTrackInfo(index);
            if (info == nullptr)
                continue;
            const TrackInfo track = *info;
            // A shorter track would put the candidate before its own first sector; one of exactly
            // 16 sectors is probed at its first.
            if (track.SectorCount() < kTempVMGITrackEndDistance)
                continue;
            // A track starting at 1000 with 500 sectors is probed at 1484.
            startSector = static_cast<uint64_t>(
                WrappingAdd(track.FirstSector(), track.SectorCount() - kTempVMGITrackEndDistance));
            probe = ProbeTempVMGI(startSector);
            found = probe != kNoRecord;
        }
    }
    if (!found)
        return false;
    // Written only after a hit, so a failed search leaves location untouched. After a track-end
    // search secondarySector is still kTarnNoSector, as no anchor was read.
    location.startSector = startSector;
    location.secondarySector = secondarySector;
    location.length = probe;
    return true;
}
