#include "host/rescue/ImageRescue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "host/io/PosixIo.h"
#include "host/medium/TrackLayout.h"

namespace {

// 128 KiB a request: small enough that a stop is seen and the mapfile saved soon, large enough
// for any drive's speed.
constexpr uint64_t kChunkSectors = 64;
constexpr auto kSaveInterval = std::chrono::seconds(5);
constexpr uint64_t kSector = kTarnSectorSize;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

ImageRescue::ImageRescue(HostBlockAccess& medium, RescueSettings settings,
                         std::unique_ptr<RescueStrategy> strategy)
    : m_medium(medium),
      m_settings(std::move(settings)),
      m_strategy(strategy ? std::move(strategy) : std::make_unique<ForwardPassStrategy>()) {
    const RescueSettings& s = m_settings;
    for (const MediumTrack& t : medium.Tracks()) {
        if (t.blockSize != kTarnSectorSize)
            throw RescueError("track " + std::to_string(t.firstSector) + ":" +
                                  std::to_string(t.sectorCount) + " has sectors of " +
                                  std::to_string(t.blockSize) + " bytes; image copies " +
                                  std::to_string(kTarnSectorSize) + "-byte sectors only",
                              RescueError::Kind::Tracks);
        if (t.sectorCount <= 0)
            continue;
        m_tracks.push_back(t);
        m_endBytes =
            std::max(m_endBytes, static_cast<uint64_t>(t.firstSector + t.sectorCount) * kSector);
    }
    if (m_tracks.empty())
        throw RescueError(medium.Path() + " holds no recorded sector");

    // The mapfile says what is done: with one, the image is resumed; without, it is new.
    const bool resume = Exists(s.mapfile);
    m_map = RescueMap(m_endBytes);
    if (resume) {
        m_map = RescueMap::Read(s.mapfile);
        if (m_map.Size() != m_endBytes)
            throw RescueError(s.mapfile + " covers " + std::to_string(m_map.Size()) +
                              " bytes, but " + medium.Path() + " holds " +
                              std::to_string(m_endBytes) +
                              " bytes of recorded sectors: is it the mapfile of another disc?");
        if (!Exists(s.image))
            throw RescueError(s.mapfile + " exists, but the image " + s.image +
                              " does not: remove the mapfile to start again");
    } else if (Exists(s.image) && !s.overwrite) {
        throw RescueError(s.image + " exists already; use --force to overwrite it, or " +
                          "give the mapfile of the earlier run to resume it");
    }

    m_image.Reset(
        ::open(s.image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? 0 : O_TRUNC), 0644));
    if (!m_image)
        throw RescueError("cannot write " + s.image + ": " + Reason(errno));
    // Sparse where nothing is written: sectors that cannot be read stay holes.
    struct stat st {};
    if (::fstat(m_image.Get(), &st) != 0 ||
        (static_cast<uint64_t>(st.st_size) < m_endBytes &&
         ::ftruncate(m_image.Get(), static_cast<off_t>(m_endBytes)) != 0))
        throw RescueError("cannot size " + s.image + ": " + Reason(errno));

    WriteTrackLayout(TrackLayoutPath(s.image), m_tracks, s.layoutComment);
    m_map.Write(s.mapfile, s.commandLine);
}

uint64_t ImageRescue::NotRescuedBytes() const {
    uint64_t bytes = 0;
    for (const MediumTrack& t : m_tracks) {
        const uint64_t first = static_cast<uint64_t>(t.firstSector) * kSector;
        const uint64_t end = first + static_cast<uint64_t>(t.sectorCount) * kSector;
        for (const RescueMap::Block& b : m_map.Blocks()) {
            const uint64_t from = std::max(first, b.position);
            const uint64_t to = std::min(end, b.position + b.size);
            if (from < to && b.status != RescueMap::kFinished)
                bytes += to - from;
        }
    }
    return bytes;
}

void ImageRescue::Save(char status, uint64_t position) {
    m_map.SetCurrent(position, status);
    m_map.Write(m_settings.mapfile, m_settings.commandLine);
}

RescueResult ImageRescue::Run(const RescueCallbacks& callbacks) {
    RescueProgress progress;
    progress.totalBytes = NotRescuedBytes();
    std::vector<uint8_t> buffer(kChunkSectors * kSector);
    auto lastSave = std::chrono::steady_clock::now();
    for (const MediumTrack& t : m_tracks) {
        const uint64_t end = static_cast<uint64_t>(t.firstSector + t.sectorCount);
        uint64_t sector = static_cast<uint64_t>(t.firstSector);
        while (sector < end) {
            if (callbacks.stop && callbacks.stop()) {
                Save(RescueMap::kNonTried, sector * kSector);
                return {true, NotRescuedBytes() / kSector};
            }
            // Only what the map does not show as rescued.
            if (m_map.StatusAt(sector * kSector) == RescueMap::kFinished) {
                ++sector;
                continue;
            }
            uint64_t count = 1;
            while (count < kChunkSectors && sector + count < end &&
                   m_map.StatusAt((sector + count) * kSector) != RescueMap::kFinished)
                ++count;
            RescueStep step = m_strategy->Attempt(m_medium, sector, count, buffer.data());
            // A strategy's answer within the run, and one that moves on.
            step.read = std::min(step.read, count);
            step.bad = std::min(step.bad, count - step.read);
            if (step.read + step.bad == 0)
                step.bad = 1;
            if (step.read > 0) {
                const uint64_t bytes = step.read * kSector;
                if (const int error =
                        PwriteAll(m_image.Get(), buffer.data(), bytes, sector * kSector);
                    error != 0)
                    throw RescueError("cannot write " + m_settings.image + ": " + Reason(error));
                m_map.Set(sector * kSector, bytes, RescueMap::kFinished);
                sector += step.read;
                progress.doneBytes += bytes;
            }
            if (step.bad > 0) {
                m_map.Set(sector * kSector, step.bad * kSector, RescueMap::kBad);
                progress.badSectors += step.bad;
                progress.doneBytes += step.bad * kSector;
                sector += step.bad;
            }
            progress.sector = sector;
            if (callbacks.progress)
                callbacks.progress(progress);
            if (std::chrono::steady_clock::now() - lastSave > kSaveInterval) {
                Save(RescueMap::kNonTried, sector * kSector);
                lastSave = std::chrono::steady_clock::now();
            }
        }
    }
    if (::fsync(m_image.Get()) != 0)
        throw RescueError("cannot write " + m_settings.image + ": " + Reason(errno));
    Save(RescueMap::kFinished, m_endBytes);
    return {false, NotRescuedBytes() / kSector};
}
