#pragma once
// Our host's block access over a disc image or a drive: whole sectors read with pread from a
// descriptor opened read-only. Nothing here ever writes to the medium.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/MediumTracks.h"
#include "plugin/TarnBlockAccess.h"

class MediumOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ImageBlockAccess final : public ITarnBlockAccess {
public:
    using Track = MediumTrack;

    // Host statuses of ReadSectors besides 0. They avoid the small values the plug-in uses for
    // its own statuses, so that a failure can be told apart from the plug-in's.
    static constexpr uint32_t kStatusOutsideImage = 0x1001;  // no track, or past the image's end
    static constexpr uint32_t kStatusReadError = 0x1002;     // pread failed (errno kept)
    static constexpr uint32_t kStatusUnreadable = 0x1003;    // marked unreadable (mapfile)

    // Opens the image read-only. Throws MediumOpenError with a sentence for the user when the
    // path is missing, a directory, empty or unreadable.
    explicit ImageBlockAccess(const std::string& path);
    ~ImageBlockAccess();
    ImageBlockAccess(const ImageBlockAccess&) = delete;
    ImageBlockAccess& operator=(const ImageBlockAccess&) = delete;

    const std::string& Path() const { return m_path; }
    uint64_t SizeBytes() const { return m_sizeBytes; }
    // Bytes past the last whole 2048-byte sector (ignored by the default track).
    uint64_t TrailingBytes() const { return m_sizeBytes % 2048; }

    // Replaces the default single track over the whole image. Sectors of a track lie at byte
    // firstSector × 2048 of the image, each blockSize bytes long. Throws std::invalid_argument
    // for a negative first sector or count, a block size of 0 or above kMaxBlockSize, or a
    // track whose bytes could not be addressed in 64 bits.
    void SetTracks(std::vector<Track> tracks);
    static constexpr uint32_t kMaxBlockSize = 65536;
    const std::vector<Track>& Tracks() const { return m_tracks; }

    // The medium type the host reports; nullopt: no medium extension.
    void SetMediumType(std::optional<uint32_t> type) { m_mediumType = type; }

    // Sectors that read as failed (status kStatusUnreadable), as a sorted list of half-open
    // ranges [first, end).
    void SetUnreadable(std::vector<std::pair<uint64_t, uint64_t>> ranges);

    // The errno of the last failed pread, 0 if none.
    int LastErrno() const { return m_lastErrno; }
    // The sector at which the last failed read failed.
    uint64_t LastFailedSector() const { return m_lastFailedSector; }

    int32_t GetTrackCount() override;
    const TrackInfo* GetTrackInfo(int32_t index) override;
    const TrackInfo* GetTrackInfoForSector(uint64_t sector) override;
    uint32_t ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount,
                         uint64_t* sectorsRead) override;
    ITarnMediumInfo* GetMediumExtension(int32_t type) override;

private:
    const Track* TrackOf(uint64_t sector) const { return FindTrack(m_tracks, sector); }
    const TrackInfo* Describe(const Track& track) {
        m_info = DescribeTrack(track);
        return &m_info;
    }
    // First unreadable sector in [first, first + count), if any.
    std::optional<uint64_t> FirstUnreadable(uint64_t first, uint64_t count) const;

    std::string m_path;
    int m_fd = -1;
    uint64_t m_sizeBytes = 0;
    std::vector<Track> m_tracks;
    std::optional<uint32_t> m_mediumType;
    std::vector<std::pair<uint64_t, uint64_t>> m_unreadable;
    TrackInfo m_info{};
    MediumTypeAnswer m_mediumInfo{m_mediumType};
    int m_lastErrno = 0;
    uint64_t m_lastFailedSector = 0;
};
