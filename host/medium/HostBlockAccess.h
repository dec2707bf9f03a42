#pragma once
// What every block access of our host shares, whatever it reads from (an image file in
// ImageBlockAccess, an optical drive in DriveBlockAccess): the track list, the medium-type answer,
// the sectors known to be unreadable, and the last failed read as a value that the wording of
// read failures works from. A derived class opens its medium and reads sectors; nothing here ever
// writes to the medium.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/io/HostError.h"
#include "host/medium/MediumTracks.h"
#include "plugin/TarnBlockAccess.h"

// A track list that no medium can have.
class TrackError : public HostError {
public:
    using HostError::HostError;
};

// Why the last read of a block access failed.
struct SectorFailure {
    enum class Kind {
        None,           // no read has failed yet
        OutsideMedium,  // no track holds the sector, or it lies past the medium's end
        ReadError,      // the device or file failed the read
        Unreadable,     // marked unreadable (a ddrescue mapfile)
    };
    // ReadError: whether the device still holds the medium that was opened. A drive that said
    // its disc changed, or that it holds none (the tray open), reads nothing of it any more.
    enum class Medium { Present, Changed, Removed };
    Kind kind = Kind::None;
    uint64_t sector = 0;  // the first sector that could not be read
    int error = 0;        // ReadError: the errno, 0 when none was given
    // ReadError: what the device said: the command that failed, ": " and its answer ("READ of
    // sector 2010: sense 03/11/00 (unrecovered read error)"); empty where error says it all.
    std::string detail;
    Medium medium = Medium::Present;
};

// Reads count sectors of kTarnSectorSize bytes from first on into out (count × kTarnSectorSize
// bytes). False when they cannot all be read, or when the track there has sectors of another
// size: a ReadSectors there fills its own block size per sector, and such bytes are no file
// system's or record's anyway.
bool ReadDataSectors(ITarnBlockAccess& medium, uint64_t first, uint64_t count,
                     std::vector<uint8_t>& out);

class HostBlockAccess : public ITarnBlockAccess {
public:
    using Track = MediumTrack;

    // Host statuses of ReadSectors besides 0. They avoid the small values the plug-in uses for
    // its own statuses, so that a failure can be told apart from the plug-in's.
    static constexpr uint32_t kStatusOutsideImage = 0x1001;  // SectorFailure::OutsideMedium
    static constexpr uint32_t kStatusReadError = 0x1002;     // SectorFailure::ReadError
    static constexpr uint32_t kStatusUnreadable = 0x1003;    // SectorFailure::Unreadable
    static constexpr uint32_t kMaxBlockSize = 65536;

    virtual ~HostBlockAccess() = default;
    HostBlockAccess(const HostBlockAccess&) = delete;
    HostBlockAccess& operator=(const HostBlockAccess&) = delete;

    // The path the medium was opened by.
    const std::string& Path() const { return m_path; }
    // Bytes the medium holds.
    virtual uint64_t SizeBytes() const = 0;
    // Bytes past the last whole sector (which no default track covers).
    uint64_t TrailingBytes() const { return SizeBytes() % kTarnSectorSize; }

    // Replaces the track list. Sectors of a track lie at byte firstSector × kTarnSectorSize of
    // the medium, each blockSize bytes long. Throws TrackError, leaving the list as it was, for a
    // negative first sector or count, a block size of 0 or above kMaxBlockSize, or a track whose
    // bytes could not be addressed in 64 bits.
    virtual void SetTracks(std::vector<Track> tracks);
    const std::vector<Track>& Tracks() const { return m_tracks; }

    // The medium type the host reports; nullopt: no medium extension.
    void SetMediumType(std::optional<uint32_t> type) { m_mediumType = type; }

    // Sectors of 2048 bytes that read as failed (SectorFailure::Unreadable), as half-open
    // ranges [first, end) in any order.
    void SetUnreadable(std::vector<std::pair<uint64_t, uint64_t>> ranges);
    // The same as byte ranges of the medium (a ddrescue mapfile speaks of bytes): a sector of
    // any track is unreadable when one of its bytes is.
    void SetUnreadableBytes(std::vector<std::pair<uint64_t, uint64_t>> ranges);
    // The byte ranges that read as failed, sorted and merged.
    const std::vector<std::pair<uint64_t, uint64_t>>& UnreadableBytes() const {
        return m_unreadable;
    }
    // Sectors that reads treat as unreadable without noting it anywhere: the host offers the
    // medium again with a damaged area out of the plug-in's sight. Empty: none.
    void SetHidden(std::vector<std::pair<uint64_t, uint64_t>> ranges);

    // While on, every read that fails or delivers fewer sectors than asked for (because of a
    // bad or missing sector) is noted, with the first sector it could not deliver; hidden
    // sectors are not. The host keeps it on while the plug-in searches and reads its record,
    // which the plug-in does not report.
    void KeepRefusals(bool keep) { m_keepRefusals = keep; }
    // The refusals noted so far; the list is empty afterwards.
    std::vector<SectorFailure> TakeRefusals() { return std::exchange(m_refusals, {}); }

    // Runs of sectors [first, end) among [first, first + count) that a read cannot deliver,
    // known without reading: sectors in no track or past the medium's end (OutsideMedium) and
    // unreadable ones (Unreadable), in order, neighbours of one kind merged.
    struct Gap {
        uint64_t first;
        uint64_t end;
        SectorFailure::Kind kind;
    };
    std::vector<Gap> KnownGaps(uint64_t first, uint64_t count) const;

    // Why the last failed read failed; kind None while none has.
    const SectorFailure& LastFailure() const { return m_lastFailure; }
    uint64_t LastFailedSector() const { return m_lastFailure.sector; }
    // Whether status is one that this block access's ReadSectors returns for a failure, so
    // that LastFailure() describes it.
    static bool IsHostStatus(uint32_t status) {
        return status == kStatusOutsideImage || status == kStatusReadError ||
               status == kStatusUnreadable;
    }

    // Whether a read that fails part way is narrowed down to its first bad sector, delivering
    // every sector before it (and retrying that one as the medium's settings say): the default,
    // which every reader of files wants. Off: one attempt at the whole request, for a caller that
    // plans its own narrowing and retries (the imaging engine). A failure then returns its status
    // with *sectorsRead the whole sectors that came before it, and LastFailure() names the first
    // sector not delivered: some sector from there on failed, not necessarily that one. A medium
    // whose failed reads cost little (an image file) may narrow regardless.
    void SetNarrowing(bool narrow) { m_narrowing = narrow; }
    bool Narrowing() const { return m_narrowing; }

    // Checks the request (arguments, track, hidden and unreadable sectors) and hands what may be
    // read to ReadAdmitted; every failure goes through Fail, so LastFailure() describes it.
    uint32_t ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount,
                         uint64_t* sectorsRead) final;

    int32_t GetTrackCount() override;
    const TrackInfo* GetTrackInfo(int32_t index) override;
    const TrackInfo* GetTrackInfoForSector(uint64_t sector) override;
    ITarnMediumInfo* GetMediumExtension(int32_t type) override;

protected:
    explicit HostBlockAccess(std::string path) : m_path(std::move(path)) {}

    const Track* TrackOf(uint64_t sector) const { return FindTrack(m_tracks, sector); }
    // The first sector in [first, first + count) of track that a read must not deliver.
    struct Blocked {
        uint64_t sector;
        bool hidden;  // hidden (SetHidden) rather than unreadable
    };
    std::optional<Blocked> FirstBlocked(const Track& track, uint64_t first, uint64_t count) const;
    // Keeps the failure as the last one (and among the refusals while they are kept) and
    // returns the status that goes with its kind.
    uint32_t Fail(SectorFailure::Kind kind, uint64_t sector, int error = 0,
                  std::string detail = {});
    uint32_t Fail(SectorFailure failure);
    // Fails a read at a hidden sector: the status of an unreadable sector, noted nowhere.
    uint32_t FailHidden(uint64_t sector);
    // Notes a read that delivers sectors up to, not including, sector, for the given reason.
    void NoteShort(SectorFailure::Kind kind, uint64_t sector, int error = 0,
                   std::string detail = {});
    // Checks the request against the track, the hidden and the unreadable sectors: returns the
    // status when nothing can be read, else 0 with *count cut to what may be read.
    uint32_t Admit(const Track& track, uint64_t first, uint64_t* count);
    // Reads count (at least 1) sectors of track from first on, all of which may be read: returns
    // 0 with *sectorsRead set (noting a short read with NoteShort) or the status of Fail.
    virtual uint32_t ReadAdmitted(uint8_t* buffer, const Track& track, uint64_t first,
                                  uint64_t count, uint64_t* sectorsRead) = 0;

private:
    const TrackInfo* Describe(const Track& track) {
        m_info = DescribeTrack(track);
        return &m_info;
    }

    std::string m_path;
    std::vector<Track> m_tracks;
    std::optional<uint32_t> m_mediumType;
    std::vector<std::pair<uint64_t, uint64_t>> m_unreadable;  // bytes, sorted and merged
    std::vector<std::pair<uint64_t, uint64_t>> m_hidden;      // sectors, sorted
    bool m_keepRefusals = false;
    bool m_narrowing = true;
    std::vector<SectorFailure> m_refusals;
    TrackInfo m_info{};  // valid until the next track query
    MediumTypeAnswer m_mediumInfo{m_mediumType};
    SectorFailure m_lastFailure;
};
