#pragma once
// Our host's block access over a disc image or a drive's block device: whole sectors read with
// pread from a descriptor opened read-only. A block device is read around the page cache
// (O_DIRECT), so that a bad 2048-byte sector does not take the rest of its 4 KiB page with it.

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/io/HostError.h"
#include "host/medium/HostBlockAccess.h"

class MediumOpenError : public HostError {
public:
    using HostError::HostError;
};

// The sentence for a block device at path that open(2) refused with error: permission denied
// with who may read it (a drive's group, usually cdrom; another device's own group or owner), a
// drive in use, no disc, or the system's reason.
std::string DescribeDeviceOpenError(const std::string& path, int error);

// The bytes an image access reads: a file's or a block device's, through pread(2). Tests put a
// stand-in for a device here.
class MediumBytes {
public:
    virtual ~MediumBytes() = default;
    virtual uint64_t SizeBytes() const = 0;
    // pread(2): up to size bytes at offset into data; how many came (0: the end), or -1 with
    // errno set.
    virtual ssize_t Pread(void* data, size_t size, uint64_t offset) = 0;
    // While not 0, reads go around the page cache (O_DIRECT): the buffer, the offset and the
    // size must be multiples of this many bytes (the device's logical block size), else the read
    // fails with EINVAL.
    virtual size_t DirectBlockSize() const = 0;
    // From now on, reads go through the page cache: the system refused a direct one.
    virtual void StopDirect() = 0;
};

class ImageBlockAccess final : public HostBlockAccess {
public:
    // Opens the image read-only, as one track of its whole sectors; a block device with
    // O_DIRECT where the system takes it. Throws MediumOpenError with a sentence for the user
    // when the path is missing, a directory, empty or unreadable.
    explicit ImageBlockAccess(const std::string& path);
    // The same over bytes that the caller provides; path names them in messages.
    ImageBlockAccess(const std::string& path, std::unique_ptr<MediumBytes> bytes);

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
    // PreadAll's contract over m_bytes: size bytes at offset into out, *done of them from
    // offset on; 0 when all came or the medium ended first, else the errno of the failed read.
    // Direct reads go through an aligned buffer of whole device blocks around the bytes asked.
    int ReadBytes(uint8_t* out, size_t size, uint64_t offset, size_t* done);
    int ReadDirect(uint8_t* out, size_t size, uint64_t offset, size_t* done);

    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    std::unique_ptr<MediumBytes> m_bytes;
    uint64_t m_sizeBytes = 0;
    std::unique_ptr<uint8_t, Free> m_aligned;  // direct reads land here; made at the first
    std::optional<uint64_t> m_lastBad;  // the byte offset of the sector the last read failed at
};
