#include "host/ImageBlockAccess.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr uint64_t kImageSectorSize = 2048;

std::string Reason(int error) {
    return std::strerror(error);
}

}  // namespace

ImageBlockAccess::ImageBlockAccess(const std::string& path) : m_path(path) {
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

    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        const int error = errno;
        if (error == ENOMEDIUM)
            throw MediumOpenError(path + ": no disc in the drive");
        throw MediumOpenError("cannot open " + path + " for reading: " + Reason(error));
    }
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
    if (m_sizeBytes < kImageSectorSize) {
        ::close(m_fd);
        throw MediumOpenError(
            path + (m_sizeBytes == 0 ? " is empty" : " is smaller than one 2048-byte sector"));
    }
    m_tracks.push_back({0, static_cast<int64_t>(m_sizeBytes / kImageSectorSize), 2048});
}

ImageBlockAccess::~ImageBlockAccess() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void ImageBlockAccess::SetTracks(std::vector<Track> tracks) {
    for (const Track& t : tracks) {
        const std::string what = "track " + std::to_string(t.firstSector) + ":" +
                                 std::to_string(t.sectorCount) + ":" + std::to_string(t.blockSize);
        if (t.firstSector < 0 || t.sectorCount < 0)
            throw std::invalid_argument(what + ": sectors cannot be negative");
        if (t.blockSize == 0 || t.blockSize > kMaxBlockSize)
            throw std::invalid_argument(what + ": the block size must lie between 1 and " +
                                        std::to_string(kMaxBlockSize));
        // Every byte offset that a read can compute must fit: start × 2048 + count × blockSize.
        uint64_t start = 0, length = 0, end = 0;
        if (__builtin_mul_overflow(static_cast<uint64_t>(t.firstSector), kImageSectorSize,
                                   &start) ||
            __builtin_mul_overflow(static_cast<uint64_t>(t.sectorCount),
                                   static_cast<uint64_t>(t.blockSize), &length) ||
            __builtin_add_overflow(start, length, &end) || end > static_cast<uint64_t>(INT64_MAX))
            throw std::invalid_argument(what + ": lies beyond any image");
    }
    m_tracks = std::move(tracks);
}

void ImageBlockAccess::SetUnreadable(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    m_unreadable = std::move(ranges);
}

std::optional<uint64_t> ImageBlockAccess::FirstUnreadable(uint64_t first, uint64_t count) const {
    const uint64_t end = first + count;
    // The first range that ends after `first`.
    auto it = std::upper_bound(
        m_unreadable.begin(), m_unreadable.end(), first,
        [](uint64_t s, const std::pair<uint64_t, uint64_t>& r) { return s < r.second; });
    for (; it != m_unreadable.end() && it->first < end; ++it) {
        if (it->second > first)
            return std::max(it->first, first);
    }
    return std::nullopt;
}

int32_t ImageBlockAccess::GetTrackCount() {
    return static_cast<int32_t>(m_tracks.size());
}

const TrackInfo* ImageBlockAccess::GetTrackInfo(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= m_tracks.size())
        return nullptr;
    return Describe(m_tracks[static_cast<size_t>(index)]);
}

const TrackInfo* ImageBlockAccess::GetTrackInfoForSector(uint64_t sector) {
    const Track* track = TrackOf(sector);
    return track != nullptr ? Describe(*track) : nullptr;
}

uint32_t ImageBlockAccess::ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount,
                                       uint64_t* sectorsRead) {
    if (sectorsRead != nullptr)
        *sectorsRead = 0;
    if (buffer == nullptr || sectorsRead == nullptr)
        return kStatusReadError;
    const Track* track = TrackOf(firstSector);
    if (track == nullptr) {
        m_lastFailedSector = firstSector;
        return kStatusOutsideImage;
    }
    // A request is served from the track holding its first sector, up to that track's end.
    const uint64_t trackEnd =
        static_cast<uint64_t>(track->firstSector) + static_cast<uint64_t>(track->sectorCount);
    uint64_t count = std::min(sectorCount, trackEnd - firstSector);
    if (count == 0)
        return 0;  // nothing asked, nothing read
    if (auto bad = FirstUnreadable(firstSector, count)) {
        if (*bad == firstSector) {
            m_lastFailedSector = firstSector;
            return kStatusUnreadable;
        }
        count = *bad - firstSector;
    }
    const uint64_t blockSize = track->blockSize;
    const uint64_t offset = static_cast<uint64_t>(track->firstSector) * kImageSectorSize +
                            (firstSector - static_cast<uint64_t>(track->firstSector)) * blockSize;
    if (offset >= m_sizeBytes) {
        m_lastFailedSector = firstSector;
        return kStatusOutsideImage;
    }
    // Only whole sectors that the image holds.
    count = std::min(count, (m_sizeBytes - offset) / blockSize);
    if (count == 0) {
        m_lastFailedSector = firstSector;
        return kStatusOutsideImage;
    }

    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t wanted = count * blockSize;
    uint64_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::pread(m_fd, out + done, static_cast<size_t>(wanted - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_lastErrno = errno;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    const uint64_t whole = done / blockSize;
    if (whole == 0 && done < wanted) {
        m_lastFailedSector = firstSector;
        return kStatusReadError;
    }
    *sectorsRead = whole;
    return 0;
}

ITarnMediumInfo* ImageBlockAccess::GetMediumExtension(int32_t type) {
    if (type != kBlockAccessMediumExtension || !m_mediumType)
        return nullptr;
    return &m_mediumInfo;
}
