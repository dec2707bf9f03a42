/*
 * Plays a medium from a sparse map of written sectors and a list of tracks. Write fills the map,
 * and ReadSectors fetches each sector through SectorBytes, with planned failures and short reads
 * checked first. The track covering a sector sets its block size in both directions. Calls from
 * the plug-in's side are logged before they are answered, so refused ones can be counted too.
 */
#include "tests/support/FakeMedium.h"

#include <algorithm>
#include <cstring>

void FakeMedium::Write(uint64_t sector, const void* bytes, size_t size) {
    const auto* src = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        const Track* track = TrackOf(sector);
        const size_t blockSize = track != nullptr ? track->blockSize : kTarnSectorSize;
        // A partial last block changes only its first bytes: the rest keeps what an earlier write
        // put there, or zeros in a new sector.
        std::vector<uint8_t>& data = m_sectors[sector];
        data.resize(blockSize, 0);
        const size_t n = std::min(size, blockSize);
        std::memcpy(data.data(), src, n);
        src += n;
        size -= n;
        ++sector;
    }
}

std::vector<uint8_t> FakeMedium::SectorBytes(uint64_t sector) const {
    const Track* track = TrackOf(sector);
    std::vector<uint8_t> bytes(track != nullptr ? track->blockSize : kTarnSectorSize, 0);
    auto it = m_sectors.find(sector);
    // Written data wins over the pattern, and without either the sector is zeros. The smaller size
    // is copied because the stored block may differ in length from the track's block size now.
    if (it != m_sectors.end())
        std::copy_n(it->second.begin(), std::min(it->second.size(), bytes.size()), bytes.begin());
    else if (m_patternFill)
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = PatternByte(sector, i);
    return bytes;
}

size_t FakeMedium::CountCalls(Slot slot) const {
    return static_cast<size_t>(
        std::count_if(m_log.begin(), m_log.end(), [&](const Call& c) { return c.slot == slot; }));
}

std::vector<uint64_t> FakeMedium::ReadSectorsStarts() const {
    std::vector<uint64_t> starts;
    for (const Call& c : m_log)
        if (c.slot == Slot::ReadSectors)
            starts.push_back(c.first);
    return starts;
}

const TrackInfo* FakeMedium::Describe(const Track& track) {
    // Every description shares this one member, so a returned pointer shows the latest track asked
    // for. A caller that needs two tracks has to copy the first.
    m_info = DescribeTrack(track);
    m_info.words[0] = 0xDEADBEEF;  // words the plug-in must not rely on
    m_info.words[6] = 0xDEADBEEF;
    return &m_info;
}

int32_t FakeMedium::GetTrackCount() {
    m_log.push_back({Slot::GetTrackCount});
    return static_cast<int32_t>(m_tracks.size());
}

const TrackInfo* FakeMedium::GetTrackInfo(int32_t index) {
    m_log.push_back({Slot::GetTrackInfo, static_cast<uint64_t>(index)});
    if (index < 0 || static_cast<size_t>(index) >= m_tracks.size())
        return nullptr;
    if (m_nullTrackInfo.count(index) != 0)
        return nullptr;
    return Describe(m_tracks[static_cast<size_t>(index)]);
}

const TrackInfo* FakeMedium::GetTrackInfoForSector(uint64_t sector) {
    m_log.push_back({Slot::GetTrackInfoForSector, sector});
    if (m_noTrackInfoForSector)
        return nullptr;
    const Track* track = TrackOf(sector);
    return track != nullptr ? Describe(*track) : nullptr;
}

uint32_t FakeMedium::ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount,
                                 uint64_t* sectorsRead) {
    m_log.push_back({Slot::ReadSectors, firstSector, sectorCount});
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t delivered = 0;
    for (uint64_t i = 0; i < sectorCount; ++i) {
        const uint64_t sector = firstSector + i;
        auto failure = m_failures.find(sector);
        // A failure leaves sectorsRead untouched, even when earlier sectors are already in the
        // buffer.
        if (failure != m_failures.end())
            return failure->second;
        // Ends the read with success; at the very first sector that means a count of zero.
        if (m_shortReads.count(sector) != 0)
            break;
        // Running off the tracks is an error only when nothing was delivered. With a track ending
        // at sector 99, four sectors from 98 succeed with a count of two, while a read from 100
        // returns the status.
        if (TrackOf(sector) == nullptr) {
            if (delivered == 0)
                return kOutOfMediumStatus;
            break;
        }
        const std::vector<uint8_t> bytes = SectorBytes(sector);
        std::memcpy(out, bytes.data(), bytes.size());
        // Advances by the sector's own block size, so sectors of different tracks lie in the
        // buffer without gaps.
        out += bytes.size();
        ++delivered;
    }
    *sectorsRead = delivered;
    return 0;
}

ITarnMediumInfo* FakeMedium::GetMediumExtension(int32_t type) {
    m_log.push_back({Slot::GetMediumExtension, static_cast<uint64_t>(type)});
    if (type != kBlockAccessMediumExtension || !m_mediumType)
        return nullptr;
    return &m_mediumInfo;
}
