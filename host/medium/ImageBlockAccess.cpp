#include "host/medium/ImageBlockAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/io/PosixIo.h"
#include "host/io/UniqueFd.h"
#include "host/medium/NarrowedRead.h"

namespace {

// Direct reads land in an aligned buffer of this many bytes at most: a few requests of the block
// layer, large enough for any drive's speed.
constexpr size_t kAlignedBytes = size_t{1} << 20;

// The bytes of a descriptor opened read-only.
class DescriptorBytes final : public MediumBytes {
public:
    DescriptorBytes(UniqueFd fd, uint64_t size, size_t directBlockSize)
        : m_fd(std::move(fd)), m_size(size), m_directBlockSize(directBlockSize) {}

    uint64_t SizeBytes() const override { return m_size; }
    ssize_t Pread(void* data, size_t size, uint64_t offset) override {
        return ::pread(m_fd.Get(), data, size, static_cast<off_t>(offset));
    }
    size_t DirectBlockSize() const override { return m_directBlockSize; }
    void StopDirect() override {
        const int flags = ::fcntl(m_fd.Get(), F_GETFL);
        if (flags >= 0 && ::fcntl(m_fd.Get(), F_SETFL, flags & ~O_DIRECT) == 0)
            m_directBlockSize = 0;
    }

private:
    UniqueFd m_fd;
    uint64_t m_size;
    size_t m_directBlockSize;
};

// The logical block size of the block device open at fd, when it is one that direct reads can
// be aligned to; else 0.
size_t LogicalBlockSize(int fd) {
    int size = 0;
    if (::ioctl(fd, BLKSSZGET, &size) != 0 || size <= 0 || size > 65536 || (size & (size - 1)) != 0)
        return 0;
    return static_cast<size_t>(size);
}

std::unique_ptr<MediumBytes> OpenBytes(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT)
            throw MediumOpenError(path + ": no such file");
        throw MediumOpenError("cannot open " + path + ": " + Reason(error));
    }
    if (S_ISDIR(st.st_mode))
        throw MediumOpenError(path + " is a directory, not a disc image or a drive");
    const bool device = S_ISBLK(st.st_mode);
    if (!S_ISREG(st.st_mode) && !device)
        throw MediumOpenError(path + " is neither a disc image file nor a block device");

    // A block device around the page cache, which would read and fail a whole page for one bad
    // sector; an image file as every program reads it.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC;
    UniqueFd fd(::open(path.c_str(), kFlags | (device ? O_DIRECT : 0)));
    const bool direct = device && fd;
    if (!fd && device && errno == EINVAL)
        fd.Reset(::open(path.c_str(), kFlags));  // a device that takes no O_DIRECT
    if (!fd) {
        const int error = errno;
        if (device)
            throw MediumOpenError(DescribeDeviceOpenError(path, error));
        throw MediumOpenError("cannot open " + path + " for reading: " + Reason(error));
    }
    if (!device)
        return std::make_unique<DescriptorBytes>(std::move(fd), static_cast<uint64_t>(st.st_size),
                                                 0);
    uint64_t bytes = 0;
    if (::ioctl(fd.Get(), BLKGETSIZE64, &bytes) != 0) {
        const int error = errno;
        throw MediumOpenError("cannot read the size of " + path + ": " + Reason(error));
    }
    const size_t block = direct ? LogicalBlockSize(fd.Get()) : 0;
    auto opened = std::make_unique<DescriptorBytes>(std::move(fd), bytes, block);
    if (direct && block == 0)
        opened->StopDirect();  // nothing to align the reads to
    return opened;
}

}  // namespace

namespace {

// The name of a group or user, or its number where the system has no name for it.
std::string GroupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(gid);
}

std::string UserName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

// Who may read the device node at path. Optical drives (sr, major 11) belong to a group such
// as cdrom; any other block device (a loop device, a disk) says itself whose it is.
std::string WhoMayRead(const std::string& path) {
    constexpr unsigned kScsiCdromMajor = 11;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) ||
        major(st.st_rdev) == kScsiCdromMajor)
        return "reading a drive needs membership of its group, usually cdrom, or root";
    if ((st.st_mode & S_IRGRP) != 0)
        return "reading it needs membership of its group, " + GroupName(st.st_gid) + ", or root";
    const std::string owner = UserName(st.st_uid);
    return owner == "root" ? "only root may read it"
                           : "only its owner, " + owner + ", or root may read it";
}

}  // namespace

std::string DescribeDeviceOpenError(const std::string& path, int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "cannot open " + path + ": permission denied (" + WhoMayRead(path) + ")";
        case EBUSY:
            return "cannot open " + path + ": the drive is in use by another program";
        case ENOMEDIUM:
            return path + ": no disc in the drive";
        default:
            return "cannot open " + path + " for reading: " + Reason(error);
    }
}

ImageBlockAccess::ImageBlockAccess(const std::string& path)
    : ImageBlockAccess(path, OpenBytes(path)) {}

ImageBlockAccess::ImageBlockAccess(const std::string& path, std::unique_ptr<MediumBytes> bytes)
    : HostBlockAccess(path), m_bytes(std::move(bytes)), m_sizeBytes(m_bytes->SizeBytes()) {
    if (m_sizeBytes < kTarnSectorSize) {
        throw MediumOpenError(path + (m_sizeBytes == 0
                                          ? " is empty"
                                          : " is smaller than one " +
                                                std::to_string(kTarnSectorSize) + "-byte sector"));
    }
    SetTracks({{0, static_cast<int64_t>(m_sizeBytes / kTarnSectorSize), kTarnSectorSize}});
}

int ImageBlockAccess::ReadBytes(uint8_t* out, size_t size, uint64_t offset, size_t* done) {
    *done = 0;
    if (m_bytes->DirectBlockSize() != 0) {
        const int error = ReadDirect(out, size, offset, done);
        if (error != EINVAL)
            return error;
        // Refused: a device or file system that takes no direct reads after all. Through the
        // page cache from here on, as an image file is read.
        m_bytes->StopDirect();
        if (m_bytes->DirectBlockSize() != 0)
            return error;
    }
    while (*done < size) {
        const ssize_t n = m_bytes->Pread(out + *done, size - *done, offset + *done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        *done += static_cast<size_t>(n);
    }
    return 0;
}

int ImageBlockAccess::ReadDirect(uint8_t* out, size_t size, uint64_t offset, size_t* done) {
    const uint64_t block = m_bytes->DirectBlockSize();
    if (!m_aligned) {
        const long page = ::sysconf(_SC_PAGESIZE);
        const size_t alignment =
            std::max<size_t>(block, page > 0 ? static_cast<size_t>(page) : 4096);
        m_aligned.reset(static_cast<uint8_t*>(std::aligned_alloc(alignment, kAlignedBytes)));
        if (!m_aligned)
            return ENOMEM;
    }
    // Whole device blocks around what is asked, at most the aligned buffer at a time: one bad
    // sector fails the request it lies in, and a request of a single 2048-byte sector fails
    // alone.
    const uint64_t end = offset + size;
    const uint64_t blocksEnd = (end + block - 1) / block * block;
    while (*done < size) {
        const uint64_t at = offset + *done;
        const uint64_t from = at / block * block;
        const uint64_t to = std::min<uint64_t>(from + kAlignedBytes, blocksEnd);
        const ssize_t n = m_bytes->Pread(m_aligned.get(), static_cast<size_t>(to - from), from);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        const uint64_t came = from + static_cast<uint64_t>(n);
        if (came <= at)
            break;  // the medium ended
        const size_t copied = static_cast<size_t>(std::min(came, end) - at);
        std::memcpy(out + *done, m_aligned.get() + (at - from), copied);
        *done += copied;
    }
    return 0;
}

uint64_t ImageBlockAccess::ReadWhole(uint8_t* out, uint64_t offset, uint64_t count,
                                     uint64_t blockSize, int* error) {
    const auto attempt = [&](uint64_t first, uint64_t n) {
        size_t got = 0;
        const int failed =
            ReadBytes(out + first * blockSize, n * blockSize, offset + first * blockSize, &got);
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
    // Without an error the medium ended early: it is shorter now than when it was opened.
    const SectorFailure::Kind kind =
        error != 0 ? SectorFailure::Kind::ReadError : SectorFailure::Kind::OutsideMedium;
    if (whole == 0)
        return Fail(kind, firstSector, error);
    if (whole < count)
        NoteShort(kind, firstSector + whole, error);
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
        ReadBytes(chunk.data(), n * kTarnSectorSize, s * kTarnSectorSize, &got);
        for (uint64_t i = 0; i < got / kTarnSectorSize && hits.size() < maxHits; ++i)
            if (match(chunk.data() + i * kTarnSectorSize))
                hits.push_back(s + i);
        if (got < n * kTarnSectorSize)
            break;
    }
    return hits;
}
