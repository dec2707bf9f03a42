#pragma once
// What a block access of ours answers about its tracks and its medium type. Our host's block
// access over images and the tests' fake medium both answer from a list of these.

#include <cstdint>
#include <optional>
#include <vector>

#include "plugin/TarnBlockAccess.h"

struct MediumTrack {
    int64_t firstSector;
    int64_t sectorCount;
    uint32_t blockSize = kTarnSectorSize;
};

// The first track holding sector, or null; a track of no sectors holds none.
inline const MediumTrack* FindTrack(const std::vector<MediumTrack>& tracks, uint64_t sector) {
    const auto s = static_cast<int64_t>(sector);
    for (const MediumTrack& t : tracks) {
        if (t.sectorCount <= 0 || s < t.firstSector)
            continue;
        // s >= firstSector, so the unsigned difference is the true distance.
        if (sector - static_cast<uint64_t>(t.firstSector) < static_cast<uint64_t>(t.sectorCount))
            return &t;
    }
    return nullptr;
}

// The host's record of a track; the words it does not define are 0.
inline TrackInfo DescribeTrack(const MediumTrack& track) {
    TrackInfo info{};
    info.SetFirstSector(track.firstSector);
    info.SetSectorCount(track.sectorCount);
    info.SetBlockSize(track.blockSize);
    return info;
}

// The medium extension, answering the type its owner holds. Handed out only while the owner
// holds one.
class MediumTypeAnswer final : public ITarnMediumInfo {
public:
    explicit MediumTypeAnswer(const std::optional<uint32_t>& type) : m_type(type) {}
    uint32_t GetMediumType() override { return *m_type; }

private:
    const std::optional<uint32_t>& m_type;
};
