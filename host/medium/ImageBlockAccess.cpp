#include "host/medium/ImageBlockAccess.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "host/io/PosixIo.h"
#include "host/medium/NarrowedRead.h"

ImageBlockAccess::ImageBlockAccess(const std::string& path) : HostBlockAccess(path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT)
            throw MediumOpenError(path + ": no such file");
        throw MediumOpenError("cannot open " + path + ": " + Reason(error));
    }
    if (S_ISDIR(st.st_mode))
        throw MediumOpenError(path + " is a directory, not a disc image or a drive");
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        throw MediumOpenError(path + " is neither a disc image file nor a block device");

    m_fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!m_fd) {
        const int error = errno;
        if (error == ENOMEDIUM)
            throw MediumOpenError(path + ": no disc in the drive");
        throw MediumOpenError("cannot open " + path + " for reading: " + Reason(error));
    }
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (::ioctl(m_fd.Get(), BLKGETSIZE64, &bytes) != 0) {
            const int error = errno;
            throw MediumOpenError("cannot read the size of " + path + ": " + Reason(error));
        }
        m_sizeBytes = bytes;
    } else {
        m_sizeBytes = static_cast<uint64_t>(st.st_size);
    }
    if (m_sizeBytes < kTarnSectorSize) {
        throw MediumOpenError(path + (m_sizeBytes == 0
                                          ? " is empty"
                                          : " is smaller than one " +
                                                std::to_string(kTarnSectorSize) + "-byte sector"));
    }
    SetTracks({{0, static_cast<int64_t>(m_sizeBytes / kTarnSectorSize), kTarnSectorSize}});
}

uint64_t ImageBlockAccess::ReadWhole(uint8_t* out, uint64_t offset, uint64_t count,
                                     uint64_t blockSize, int* error) {
    const auto attempt = [&](uint64_t first, uint64_t n) {
        size_t got = 0;
        const int failed = PreadAll(m_fd.Get(), out + first * blockSize, n * blockSize,
                                    offset + first * blockSize, &got);
        return SectorAttempt{got / blockSize, got < n * blockSize ? failed : 0};
    };
    // The read after a failed one usually starts at the sector that failed: try it alone.
    uint64_t done = 0;
    if (m_lastBad && *m_lastBad == offset) {
        const SectorAttempt alone = attempt(0, 1);
        if (alone.sectors == 0 && alone.error != 0) {
            *error = alone.error;
            return 0;
        }
        done = alone.sectors;
    }
    m_lastBad.reset();
    // A device fails a large read as a whole for one bad sector in it: narrow it down, so that
    // everything before that sector is delivered.
    done += ReadNarrowed(
        count - done, [&](uint64_t first, uint64_t n) { return attempt(done + first, n); }, error);
    if (done < count && *error != 0)
        m_lastBad = offset + done * blockSize;
    return done;
}

uint32_t ImageBlockAccess::ReadAdmitted(uint8_t* buffer, const Track& track, uint64_t firstSector,
                                        uint64_t count, uint64_t* sectorsRead) {
    const uint64_t blockSize = track.blockSize;
    const uint64_t offset = static_cast<uint64_t>(track.firstSector) * kTarnSectorSize +
                            (firstSector - static_cast<uint64_t>(track.firstSector)) * blockSize;
    if (offset >= m_sizeBytes)
        return Fail(SectorFailure::Kind::OutsideMedium, firstSector);
    // Only whole sectors that the image holds.
    const uint64_t held = (m_sizeBytes - offset) / blockSize;
    if (held == 0)
        return Fail(SectorFailure::Kind::OutsideMedium, firstSector);
    if (held < count) {
        NoteShort(SectorFailure::Kind::OutsideMedium, firstSector + held);
        count = held;
    }

    int error = 0;
    const uint64_t whole = ReadWhole(buffer, offset, count, blockSize, &error);
    if (whole == 0)
        return Fail(SectorFailure::Kind::ReadError, firstSector, error);
    if (whole < count)
        NoteShort(SectorFailure::Kind::ReadError, firstSector + whole, error);
    *sectorsRead = whole;
    return 0;
}

std::vector<uint64_t> ImageBlockAccess::FindSectorStarts(bool (*match)(const uint8_t* sector),
                                                         size_t maxHits) {
    constexpr uint64_t kChunkSectors = 512;
    std::vector<uint8_t> chunk(kChunkSectors * kTarnSectorSize);
    std::vector<uint64_t> hits;
    const uint64_t sectors = m_sizeBytes / kTarnSectorSize;
    for (uint64_t s = 0; s < sectors && hits.size() < maxHits; s += kChunkSectors) {
        const uint64_t n = std::min(kChunkSectors, sectors - s);
        size_t got = 0;
        PreadAll(m_fd.Get(), chunk.data(), n * kTarnSectorSize, s * kTarnSectorSize, &got);
        for (uint64_t i = 0; i < got / kTarnSectorSize && hits.size() < maxHits; ++i)
            if (match(chunk.data() + i * kTarnSectorSize))
                hits.push_back(s + i);
        if (got < n * kTarnSectorSize)
            break;
    }
    return hits;
}
