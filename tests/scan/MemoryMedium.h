#pragma once
// A medium held in memory for the scan's tests: one 2048-byte track, sectors written by the
// test, and reads that fail whole when they cover a failing sector, as a drive's READ does.

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "host/medium/HostBlockAccess.h"

class MemoryMedium final : public HostBlockAccess {
public:
    explicit MemoryMedium(uint64_t sectors)
        : HostBlockAccess("memory"), m_bytes(sectors * kTarnSectorSize) {
        SetTracks({{0, static_cast<int64_t>(sectors)}});
    }
    uint64_t SizeBytes() const override { return m_bytes.size(); }
    uint8_t* Sector(uint64_t s) { return &m_bytes[s * kTarnSectorSize]; }

    std::set<uint64_t> failing;                        // reads covering these fail whole
    std::vector<std::pair<uint64_t, uint64_t>> reads;  // (first, count) of every read

private:
    uint32_t ReadAdmitted(uint8_t* buffer, const Track&, uint64_t first, uint64_t count,
                          uint64_t* sectorsRead) override {
        reads.emplace_back(first, count);
        const auto bad = failing.lower_bound(first);
        if (bad != failing.end() && *bad < first + count) {
            *sectorsRead = 0;
            return Fail(SectorFailure::Kind::ReadError, *bad, EIO);
        }
        std::memcpy(buffer, Sector(first), count * kTarnSectorSize);
        *sectorsRead = count;
        return 0;
    }

    std::vector<uint8_t> m_bytes;
};
