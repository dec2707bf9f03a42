#pragma once
// Our host's block access over a disc image or a drive's block device: whole sectors read with
// pread from a descriptor opened read-only.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/HostBlockAccess.h"

class MediumOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ImageBlockAccess final : public HostBlockAccess {
public:
    // Opens the image read-only, as one track of its whole sectors. Throws MediumOpenError with
    // a sentence for the user when the path is missing, a directory, empty or unreadable.
    explicit ImageBlockAccess(const std::string& path);
    ~ImageBlockAccess() override;

    uint64_t SizeBytes() const override { return m_sizeBytes; }

    uint32_t ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount,
                         uint64_t* sectorsRead) override;

private:
    int m_fd = -1;
    uint64_t m_sizeBytes = 0;
};
