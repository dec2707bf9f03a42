/*
 * Serves byte reads at any offset from a medium that is read in whole sectors. Seek only moves
 * m_position; Read turns it into a sector and an offset inside that sector, then copies out the
 * wanted part. Both leave their outcome in m_lastError.
 */
#include "host/medium/SectorRunHandle.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Sectors read at most at once: a title stream asks for a chunk of a MiB.
constexpr uint64_t kMaxSectors = 512;

}  // namespace

int64_t SectorRunHandle::Read(void* buffer, int64_t count) {
    if (count < 0) {
        m_lastError = kTarnFSInvalidArgument;
        return -1;
    }
    if (m_position >= m_size || count == 0) {
        m_lastError = m_position >= m_size ? kTarnFSEndOfFile : kTarnFSOk;
        return 0;
    }
    const uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(count), m_size - m_position);
    const uint64_t skip = m_position % kTarnSectorSize;
    // The skipped bytes count too: with 2048-byte sectors, 2000 bytes from position 3000 have skip
    // 952 and need 2 sectors.
    const uint64_t sectors =
        std::min<uint64_t>((skip + want + kTarnSectorSize - 1) / kTarnSectorSize, kMaxSectors);
    std::vector<uint8_t> bytes(sectors * kTarnSectorSize);
    uint64_t got = 0;
    const uint32_t status =
        m_medium.ReadSectors(bytes.data(), m_first + m_position / kTarnSectorSize, sectors, &got);
    got = std::min(got, sectors);
    const uint64_t available = got * kTarnSectorSize > skip ? got * kTarnSectorSize - skip : 0;
    const uint64_t n = std::min(want, available);
    // Only a read that yields nothing fails. After a partial one the position stands at the first
    // missing byte, so the next call meets the error.
    if (n == 0) {
        m_lastError = status != 0 ? status : kTarnFSEndOfFile;
        return -1;
    }
    std::memcpy(buffer, bytes.data() + skip, n);
    m_position += n;
    m_lastError = kTarnFSOk;
    return static_cast<int64_t>(n);
}

int64_t SectorRunHandle::Seek(int64_t offset, int32_t origin) {
    int64_t base = 0;
    if (origin == kTarnFSSeekCurrent)
        base = static_cast<int64_t>(m_position);
    else if (origin == kTarnFSSeekEnd)
        base = static_cast<int64_t>(m_size);
    else if (origin != kTarnFSSeekSet) {
        m_lastError = kTarnFSInvalidArgument;
        return -1;
    }
    // base is never negative, so only a positive offset can overflow. A position past the end is
    // accepted, and Read then returns 0.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) {
        m_lastError = kTarnFSInvalidArgument;
        return -1;
    }
    m_position = static_cast<uint64_t>(base + offset);
    m_lastError = kTarnFSOk;
    return static_cast<int64_t>(m_position);
}
