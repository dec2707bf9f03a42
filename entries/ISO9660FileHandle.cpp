/*
 * Serves byte reads at a movable position from a medium that is read in whole sectors. Read checks
 * its arguments, clips the request to the extent, widens it to sector boundaries, fetches those
 * sectors into a temporary buffer and copies the wanted part out. Seek only sets the position they
 * share, and Read is what rejects a negative one.
 */
#include "entries/ISO9660FileHandle.h"

#include <algorithm>
#include <cstring>
#include <memory>

CISO9660FileHandle::CISO9660FileHandle(ITarnBlockAccess* blockAccess, uint64_t startSector,
                                       int64_t size, bool sizeIsExact)
    : m_blockAccess(blockAccess),
      m_startSector(startSector),
      m_size(size),
      m_sizeIsExact(sizeIsExact) {
    if (m_blockAccess == nullptr)
        return;
    const TrackInfo* track = m_blockAccess->GetTrackInfoForSector(m_startSector);
    if (track != nullptr)
        m_blockSize = track->BlockSize();
}

int64_t CISO9660FileHandle::Read(void* buffer, int64_t count) {
    bool failed = false;
    if (buffer == nullptr) {
        m_lastError = kTarnFSInvalidArgument;
        failed = true;
    }
    // Tested even after a null buffer, so when both are wrong the status is kTarnFSNoMedium.
    if (m_blockAccess == nullptr || m_blockSize == 0 || m_blockSize > kMaxSpanBytes) {
        m_lastError = kTarnFSNoMedium;
        failed = true;
    }
    if (failed)
        return -1;
    // Seek checks nothing, so the position may be anywhere.
    if (count < 0 || m_position < 0) {
        m_lastError = kTarnFSInvalidArgument;
        return -1;
    }

    // Both non-negative from here on.
    const uint64_t position = static_cast<uint64_t>(m_position);
    uint64_t wanted = static_cast<uint64_t>(count);
    if (m_size > 0 || m_sizeIsExact) {
        const uint64_t size = m_size > 0 ? static_cast<uint64_t>(m_size) : 0;
        // The comparison comes first because size - position would wrap for a position past the
        // end.
        wanted = position >= size ? 0 : std::min(wanted, size - position);
    }
    if (wanted == 0) {
        m_lastError = kTarnFSOk;
        return 0;
    }

    const uint64_t blockSize = m_blockSize;
    const uint64_t firstSector = m_startSector + position / blockSize;
    // The byte of the first sector at which the request begins.
    const uint64_t offset = position % blockSize;
    // offset < blockSize <= kMaxSpanBytes and wanted < 2^63: no overflow.
    const uint64_t span = offset + wanted;
    // Rounds up to whole sectors. With 2048-byte blocks, 2000 bytes from position 3000 start at
    // offset 952 of the second sector; the span of 2952 bytes needs two sectors.
    uint64_t sectorCount = span / blockSize + (span % blockSize > 0 ? 1 : 0);
    const uint64_t maxSectors = kMaxSpanBytes / blockSize;
    if (sectorCount > maxSectors) {
        sectorCount = maxSectors;
        // The bytes before the offset are fetched too but not delivered, so they come off the
        // limit: with offset 952, at most 67108864 - 952 bytes.
        wanted = sectorCount * blockSize - offset;
    }
    const uint64_t fetchedBytes = sectorCount * blockSize;
    uint64_t end = position + wanted;

    std::unique_ptr<uint8_t[]> sectors(new uint8_t[static_cast<size_t>(fetchedBytes)]);
    uint64_t sectorsRead = 0;
    m_lastError = m_blockAccess->ReadSectors(sectors.get(), firstSector, sectorCount, &sectorsRead);
    // The position has not moved, so the same read can be repeated.
    if (m_lastError != kTarnFSOk)
        return 0;
    // Fewer sectors came than asked: deliver the bytes of those that came, from the position on.
    if (sectorsRead < sectorCount)
        end = sectorsRead >= 1 ? position - offset + sectorsRead * blockSize : position;

    // If only one of the two sectors in the example above came, end is 3000 - 952 + 2048 = 4096
    // and 1096 bytes are delivered. If none came, n is 0 and the status stays kTarnFSOk.
    const uint64_t n = end - position;
    if (offset + n > fetchedBytes) {
        m_lastError = kTarnFSSpanOutsideSectors;
        return -1;
    }
    std::memcpy(buffer, sectors.get() + offset, static_cast<size_t>(n));
    m_position = static_cast<int64_t>(end);
    return static_cast<int64_t>(n);
}

// An unknown origin leaves the position as it is and returns it. Seeking from the end counts from
// m_size as given, even where that is 0 and reads are not clipped.
int64_t CISO9660FileHandle::Seek(int64_t offset, int32_t origin) {
    // Sums wrap instead of overflowing; a negative result makes the next Read fail.
    const auto add = [](int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    };
    if (origin == kTarnFSSeekSet)
        m_position = offset;
    else if (origin == kTarnFSSeekCurrent)
        m_position = add(m_position, offset);
    else if (origin == kTarnFSSeekEnd)
        m_position = add(m_size, offset);
    return m_position;
}
