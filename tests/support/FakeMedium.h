#pragma once
// A test double for the host's block access: tracks, sparse sector contents (unset sectors read
// as zeros), a medium-type answer or no medium extension at all, injected failures and a log of
// every call.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "host/medium/MediumTracks.h"
#include "plugin/TarnBlockAccess.h"

class FakeMedium : public ITarnBlockAccess {
public:
    using Track = MediumTrack;

    enum class Slot {
        GetTrackCount,
        GetTrackInfo,
        GetTrackInfoForSector,
        ReadSectors,
        GetMediumExtension
    };

    struct Call {
        Slot slot;
        uint64_t first = 0;  // track index, sector, or extension type
        uint64_t count = 0;  // ReadSectors only
    };

    // Status returned for a read that reaches a sector no track holds.
    static constexpr uint32_t kOutOfMediumStatus = 0x21;

    FakeMedium() = default;
    // One 2048-byte track from sector 0.
    explicit FakeMedium(int64_t sectorCount) { AddTrack({0, sectorCount}); }
    virtual ~FakeMedium() = default;

    void AddTrack(const Track& track) { m_tracks.push_back(track); }
    std::vector<Track>& Tracks() { return m_tracks; }

    // Answer of the medium-type query; std::nullopt: the host has no medium extension.
    void SetMediumType(std::optional<uint32_t> type) { m_mediumType = type; }
    // GetTrackInfo(index) answers null.
    void SetNullTrackInfo(int32_t index) { m_nullTrackInfo.insert(index); }
    // GetTrackInfoForSector answers null for every sector.
    void SetNoTrackInfoForSector(bool on) { m_noTrackInfoForSector = on; }

    // Writes bytes from the start of a sector on; may run over into following sectors.
    void Write(uint64_t sector, const void* bytes, size_t size);
    void Write(uint64_t sector, const std::vector<uint8_t>& bytes) {
        Write(sector, bytes.data(), bytes.size());
    }
    // The bytes a whole sector holds (zeros when unset, or the pattern below).
    std::vector<uint8_t> SectorBytes(uint64_t sector) const;

    // Unset sectors hold PatternByte(sector, offset) instead of zeros, so that a read from the
    // wrong sector or offset shows in the bytes it delivers.
    void SetPatternFill(bool on) { m_patternFill = on; }
    static uint8_t PatternByte(uint64_t sector, size_t offset) {
        const uint64_t x = sector * 0x9E3779B1u + offset * 0x85EBCA77u;
        return static_cast<uint8_t>(x ^ (x >> 13) ^ (x >> 29));
    }

    // A read whose range includes sector fails with status (no sectors delivered).
    void FailAt(uint64_t sector, uint32_t status) { m_failures[sector] = status; }
    // A read whose range includes sector succeeds with the sectors before it only.
    void ShortAt(uint64_t sector) { m_shortReads.insert(sector); }

    const std::vector<Call>& Log() const { return m_log; }
    void ClearLog() { m_log.clear(); }
    size_t CountCalls(Slot slot) const;
    // Sectors named by ReadSectors calls, in call order (first sector of each call).
    std::vector<uint64_t> ReadSectorsStarts() const;

    // ITarnBlockAccess
    int32_t GetTrackCount() override;
    const TrackInfo* GetTrackInfo(int32_t index) override;
    const TrackInfo* GetTrackInfoForSector(uint64_t sector) override;
    uint32_t ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount,
                         uint64_t* sectorsRead) override;
    ITarnMediumInfo* GetMediumExtension(int32_t type) override;

private:
    const Track* TrackOf(uint64_t sector) const { return FindTrack(m_tracks, sector); }
    const TrackInfo* Describe(const Track& track);

    std::vector<Track> m_tracks;
    std::optional<uint32_t> m_mediumType = kMediumTypeAnchorSearch;
    std::set<int32_t> m_nullTrackInfo;
    bool m_noTrackInfoForSector = false;
    bool m_patternFill = false;
    std::map<uint64_t, std::vector<uint8_t>> m_sectors;  // each of its track's block size
    std::map<uint64_t, uint32_t> m_failures;
    std::set<uint64_t> m_shortReads;
    std::vector<Call> m_log;
    TrackInfo m_info{};  // valid until the next track query, as the host's is
    MediumTypeAnswer m_mediumInfo{m_mediumType};
};
