/*
 * Opens a disc image or block device read-only, measures it once, and serves it as one track of
 * whole sectors. The constructor turns down unusable paths with a sentence for the user, so a
 * finished object has an open descriptor and at least one sector. Each read is then cut down in
 * steps, by the track's end, the first unreadable sector and the measured size, before pread fills
 * the caller's buffer.
 */
#include "host/ImageBlockAccess.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/PosixIo.h"

ImageBlockAccess::ImageBlockAccess(const std::string& path) : HostBlockAccess(path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // errno is saved first, as building the message may change it.
        const int error = errno;
        if (error == ENOENT)
            throw MediumOpenError(path + ": no such file");
        throw MediumOpenError("cannot open " + path + ": " + Reason(error));
    }
    if (S_ISDIR(st.st_mode))
        throw MediumOpenError(path + " is a directory, not a disc image or a drive");
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        throw MediumOpenError(path + " is neither a disc image file nor a block device");

    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        const int error = errno;
        if (error == ENOMEDIUM)
            throw MediumOpenError(path + ": no disc in the drive");
        throw MediumOpenError("cannot open " + path + " for reading: " + Reason(error));
    }
    // stat gives no length for a block device, so the kernel is asked for it.
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (::ioctl(m_fd, BLKGETSIZE64, &bytes) != 0) {
            const int error = errno;
            ::close(m_fd);
            throw MediumOpenError("cannot read the size of " + path + ": " + Reason(error));
        }
        m_sizeBytes = bytes;
    } else {
        m_sizeBytes = static_cast<uint64_t>(st.st_size);
    }
    // The destructor does not run when the constructor throws, so the descriptor is closed by hand
    // here, as after the failed ioctl.
    if (m_sizeBytes < kTarnSectorSize) {
        ::close(m_fd);
        throw MediumOpenError(path + (m_sizeBytes == 0
                                          ? " is empty"
                                          : " is smaller than one " +
                                                std::to_string(kTarnSectorSize) + "-byte sector"));
    }
    // A trailing part of a sector is left out: with 2048-byte sectors, 5000 bytes make a track of
    // 2.
    SetTracks({{0, static_cast<int64_t>(m_sizeBytes / kTarnSectorSize), kTarnSectorSize}});
}

ImageBlockAccess::~ImageBlockAccess() {
    if (m_fd >= 0)
        ::close(m_fd);
}

uint32_t ImageBlockAccess::ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount,
                                       uint64_t* sectorsRead) {
    if (sectorsRead != nullptr)
        *sectorsRead = 0;
    if (buffer == nullptr || sectorsRead == nullptr)
        return Fail(SectorFailure::Kind::ReadError, firstSector);
    const Track* track = TrackOf(firstSector);
    if (track == nullptr)
        return Fail(SectorFailure::Kind::OutsideMedium, firstSector);
    // A request is served from the track holding its first sector, up to that track's end.
    const uint64_t trackEnd =
        static_cast<uint64_t>(track->firstSector) + static_cast<uint64_t>(track->sectorCount);
    uint64_t count = std::min(sectorCount, trackEnd - firstSector);
    if (count == 0)
        return 0;  // nothing asked, nothing read
    // A bad sector further on shortens the read to end just before it: with 8 sectors asked at 100
    // and 105 bad, 5 are read. Only a request that starts on it fails.
    if (auto bad = FirstUnreadable(firstSector, count)) {
        if (*bad == firstSector)
            return Fail(SectorFailure::Kind::Unreadable, firstSector);
        count = *bad - firstSector;
    }
    const uint64_t blockSize = track->blockSize;
    const uint64_t offset = static_cast<uint64_t>(track->firstSector) * kTarnSectorSize +
                            (firstSector - static_cast<uint64_t>(track->firstSector)) * blockSize;
    // Checked before the subtraction below, which is unsigned and would wrap.
    if (offset >= m_sizeBytes)
        return Fail(SectorFailure::Kind::OutsideMedium, firstSector);
    // Only whole sectors that the image holds.
    count = std::min(count, (m_sizeBytes - offset) / blockSize);
    if (count == 0)
        return Fail(SectorFailure::Kind::OutsideMedium, firstSector);

    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t wanted = count * blockSize;
    uint64_t done = 0;
    int error = 0;
    while (done < wanted) {
        const ssize_t n = ::pread(m_fd, out + done, static_cast<size_t>(wanted - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        // The file ends before the size measured at opening.
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    // Whole sectors read before an error or the end count as success; a partial one is not
    // counted. The read fails when not even one whole sector came.
    const uint64_t whole = done / blockSize;
    if (whole == 0 && done < wanted)
        return Fail(SectorFailure::Kind::ReadError, firstSector, error);
    *sectorsRead = whole;
    return 0;
}
