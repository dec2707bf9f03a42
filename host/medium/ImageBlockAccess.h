#pragma once
// Our host's block access over a disc image or a drive's block device: whole sectors read with
// pread from a descriptor opened read-only.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/io/HostError.h"
#include "host/io/UniqueFd.h"
#include "host/medium/HostBlockAccess.h"

class MediumOpenError : public HostError {
public:
    using HostError::HostError;
};

class ImageBlockAccess final : public HostBlockAccess {
public:
    // Opens the image read-only, as one track of its whole sectors. Throws MediumOpenError with
    // a sentence for the user when the path is missing, a directory, empty or unreadable.
    explicit ImageBlockAccess(const std::string& path);

    uint64_t SizeBytes() const override { return m_sizeBytes; }

    // The sectors, in the image's own 2048-byte numbering, whose bytes match (the first
    // kTarnSectorSize bytes of the sector), at most maxHits of them, read straight from the
    // image whatever the tracks and the unreadable sectors say.
    std::vector<uint64_t> FindSectorStarts(bool (*match)(const uint8_t* sector), size_t maxHits);

private:
    uint32_t ReadAdmitted(uint8_t* buffer, const Track& track, uint64_t firstSector, uint64_t count,
                          uint64_t* sectorsRead) override;
    // Reads up to count sectors of blockSize bytes at offset; returns how many whole sectors
    // came, from the first on, and in *error why the next did not (0: the file ended).
    uint64_t ReadWhole(uint8_t* out, uint64_t offset, uint64_t count, uint64_t blockSize,
                       int* error);

    UniqueFd m_fd;
    uint64_t m_sizeBytes = 0;
    std::optional<uint64_t> m_lastBad;  // the byte offset of the sector the last read failed at
};
