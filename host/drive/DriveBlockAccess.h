#pragma once
// Our host's block access over an optical drive: the disc's own tracks, as the drive describes
// them, handed to the plug-in as the recorded part of each, and sectors read with READ commands
// through SG_IO, past whatever READ CAPACITY or the kernel's block device say the disc holds.
// Opened read-only; nothing is ever written to the drive.

#include <memory>
#include <optional>
#include <string>

#include "host/drive/Drive.h"
#include "host/drive/ScsiTransport.h"
#include "host/io/UniqueFd.h"
#include "host/medium/HostBlockAccess.h"

class DriveBlockAccess final : public HostBlockAccess {
public:
    // Reads the drive's layout through transport (owned). fd, when valid, is the drive's
    // descriptor that the transport uses, closed with the access, or at once when the access
    // cannot be made. Throws DriveError with a sentence for the user when the drive holds no
    // readable disc.
    DriveBlockAccess(std::string path, std::unique_ptr<ScsiTransport> transport, UniqueFd fd,
                     DriveOptions options);

    const DriveLayout& Layout() const { return m_layout; }
    // Up to the end of the last recorded sector.
    uint64_t SizeBytes() const override { return m_sizeBytes; }

    // Only tracks of 2048-byte sectors, which is what a drive reads; throws TrackError for
    // others.
    void SetTracks(std::vector<Track> tracks) override;

private:
    // Narrowing (the default): Drive::Read; a sector it gave up on after its retries fails again
    // at once when the next read starts there, as the read after a failed one does. Without
    // narrowing: Drive::Attempt. Once the drive said its disc changed or is gone, every read
    // fails at once with that failure.
    uint32_t ReadAdmitted(uint8_t* buffer, const Track& track, uint64_t firstSector, uint64_t count,
                          uint64_t* sectorsRead) override;
    UniqueFd m_fd;  // before the transport, which uses it
    std::unique_ptr<ScsiTransport> m_transport;
    Drive m_drive;
    DriveLayout m_layout;
    uint64_t m_sizeBytes = 0;
    // The last read's failure, and whether it was the sector's own after its retries (else the
    // next read at it tries it alone).
    std::optional<SectorFailure> m_lastBad;
    bool m_lastBadFinal = false;
    std::optional<SectorFailure> m_lost;  // the failure that found the disc changed or gone
};
