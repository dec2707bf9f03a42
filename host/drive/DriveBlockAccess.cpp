/*
 * Serves sector reads from an optical drive and carries what one read learned over to the next.
 * Construction reads the layout once and derives both the track list and the size from its
 * recorded extents. A read first consults the failures kept in m_lost and m_lastBad, and only then
 * goes to m_drive, whose result decides what is kept for the following read.
 */
#include "host/drive/DriveBlockAccess.h"

#include <algorithm>
#include <utility>

DriveBlockAccess::DriveBlockAccess(std::string path, std::unique_ptr<ScsiTransport> transport,
                                   UniqueFd fd, DriveOptions options)
    : HostBlockAccess(std::move(path)),
      m_fd(std::move(fd)),
      m_transport(std::move(transport)),
      m_drive(*m_transport, std::move(options)) {
    // m_drive works through *m_transport, so the transport must stay declared before it: members
    // are built in that order and destroyed in reverse.
    m_layout = m_drive.ReadLayout();
    std::vector<Track> tracks;
    for (const mmc::Extent& extent : m_layout.recorded) {
        tracks.push_back({extent.first, extent.count, kTarnSectorSize});
        // Widened before adding, so the sum cannot wrap at 32 bits. Gaps count: extents 0+1000 and
        // 1500+500 end at sector 2000, giving 2000 * 2048 = 4096000 bytes.
        m_sizeBytes =
            std::max(m_sizeBytes, (uint64_t{extent.first} + extent.count) * kTarnSectorSize);
    }
    HostBlockAccess::SetTracks(std::move(tracks));
}

void DriveBlockAccess::SetTracks(std::vector<Track> tracks) {
    for (const Track& t : tracks) {
        if (t.blockSize != kTarnSectorSize)
            throw TrackError("track " + std::to_string(t.firstSector) + ":" +
                             std::to_string(t.sectorCount) + ":" + std::to_string(t.blockSize) +
                             ": a drive reads " + std::to_string(kTarnSectorSize) +
                             "-byte sectors only");
        // The sum is one past the last sector, so 2^32 itself still passes: sector 4294967295 with
        // a count of 1 is allowed. A throw here leaves the tracks set earlier in place, as the
        // base is called after the loop.
        if (t.firstSector + t.sectorCount > int64_t{UINT32_MAX} + 1)
            throw TrackError("track " + std::to_string(t.firstSector) + ":" +
                             std::to_string(t.sectorCount) +
                             ": lies beyond the addresses of any disc");
    }
    HostBlockAccess::SetTracks(std::move(tracks));
}

uint32_t DriveBlockAccess::ReadAdmitted(uint8_t* buffer, const Track&, uint64_t firstSector,
                                        uint64_t count, uint64_t* sectorsRead) {
    if (m_lost) {
        // A copy, so that the failure names the sector now asked for while m_lost keeps its own.
        // Nothing clears m_lost; reading again takes a new object.
        SectorFailure lost = *m_lost;
        lost.sector = firstSector;
        return Fail(std::move(lost));
    }
    const bool narrowing = Narrowing();
    // If a read of 32 sectors at 100 breaks off at 110, it returns 10 sectors, and the caller's
    // next read at 110 lands here. It fails at once when 110 was unreadable, else 110 is tried
    // alone.
    if (narrowing && m_lastBad && m_lastBad->sector == firstSector) {
        if (m_lastBadFinal)
            return Fail(*m_lastBad);
        count = 1;
    }
    // Tracks lie within 32-bit addresses (SetTracks), so the LBA and count fit a READ(12).
    const auto lba = static_cast<uint32_t>(firstSector);
    const auto n = static_cast<uint32_t>(count);
    const Drive::ReadResult result =
        narrowing ? m_drive.Read(lba, n, buffer) : m_drive.Attempt(lba, n, buffer);
    // Forgotten only once the drive has been asked again, so the early return above keeps failing
    // for the same sector.
    m_lastBad.reset();
    if (result.failure == Drive::ReadResult::Failure::None) {
        *sectorsRead = result.sectorsRead;
        return 0;
    }
    SectorFailure failure{SectorFailure::Kind::ReadError, result.failedSector, 0, result.detail};
    if (result.failure == Drive::ReadResult::Failure::MediumChanged)
        failure.medium = SectorFailure::Medium::Changed;
    else if (result.failure == Drive::ReadResult::Failure::NoMedium)
        failure.medium = SectorFailure::Medium::Removed;
    if (failure.medium != SectorFailure::Medium::Present)
        m_lost = failure;
    if (!narrowing) {
        *sectorsRead = result.sectorsRead;
        return Fail(std::move(failure));
    }
    m_lastBad = failure;
    m_lastBadFinal = result.failure == Drive::ReadResult::Failure::Unreadable;
    // Sectors before the bad one are delivered as a short success; the failure itself surfaces
    // when the next read starts at that sector.
    if (result.sectorsRead > 0) {
        NoteShort(failure.kind, failure.sector, 0, failure.detail);
        *sectorsRead = result.sectorsRead;
        return 0;
    }
    return Fail(std::move(failure));
}
