// image: every recorded sector of a drive's disc into an image file, with a GNU ddrescue mapfile
// of what could be read and the disc's track layout beside it. Resumable: run again with the same
// mapfile and only what is not rescued yet is read again. Needs no plug-in: it copies sectors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/Format.h"
#include "cli/Interrupt.h"
#include "cli/MediumOptions.h"
#include "cli/OutputGuard.h"
#include "cli/Progress.h"
#include "cli/StaleFiles.h"
#include "host/drive/DriveBlockAccess.h"
#include "host/io/PosixIo.h"
#include "host/medium/RescueMap.h"
#include "host/medium/TrackLayout.h"
#include "host/session/OpenMedium.h"

namespace tool {

namespace {

// 128 KiB a request: small enough that an interruption is seen and the mapfile saved soon,
// large enough for any drive's speed.
constexpr uint64_t kChunkSectors = 64;
constexpr auto kSaveInterval = std::chrono::seconds(5);

struct ImageOptions {
    std::string drive;
    std::string output;
    std::string mapfile;  // empty: OUTPUT.map
    std::vector<std::string> tracks;
    bool noSgio = false;
    unsigned retries = DriveOptions{}.retries;
    bool force = false;
    std::string progress = "auto";
};

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// "disc.img" gives "disc.map"; a name without an extension gets ".map" added.
std::string DefaultMapfile(const std::string& output) {
    const size_t slash = output.rfind('/');
    const size_t dot = output.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return output + ".map";
    return output.substr(0, dot) + ".map";
}

std::string CommandLine(const ImageOptions& o, const std::string& mapfile) {
    return "tempvmgi image " + o.drive + " " + o.output + " --mapfile " + mapfile;
}

// Bytes of the tracks that the mapfile does not show as rescued.
uint64_t NotRescued(const RescueMap& map, const std::vector<MediumTrack>& tracks) {
    uint64_t bytes = 0;
    for (const MediumTrack& t : tracks) {
        const uint64_t first = static_cast<uint64_t>(t.firstSector) * kTarnSectorSize;
        const uint64_t end = first + static_cast<uint64_t>(t.sectorCount) * kTarnSectorSize;
        for (const RescueMap::Block& b : map.Blocks()) {
            const uint64_t from = std::max(first, b.position);
            const uint64_t to = std::min(end, b.position + b.size);
            if (from < to && b.status != RescueMap::kFinished)
                bytes += to - from;
        }
    }
    return bytes;
}

// The temporary mapfile and track layout of a run that was killed while it saved them.
void RemoveKilledRunsFiles(const std::string& output, const std::string& mapfile) {
    for (const std::string& path : {mapfile, TrackLayoutPath(output)}) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        RemoveDeadTemporaries(fd, [&](const std::string& n) { return n == name; });
        ::close(fd);
    }
}

int RunImage(const ImageOptions& options) {
    const std::string mapfile =
        options.mapfile.empty() ? DefaultMapfile(options.output) : options.mapfile;
    if (mapfile == options.output)
        throw ToolError("the mapfile and the image cannot be one file (" + mapfile + ")",
                        kExitUsage);
    // An image of an image is a copy: never one written over the medium it is read from.
    RefuseOutputOnMedium(options.output, options.drive, "the image");
    RefuseOutputOnMedium(mapfile, options.drive, "the mapfile");
    RefuseOutputOnMedium(TrackLayoutPath(options.output), options.drive, "the track layout");
    RemoveKilledRunsFiles(options.output, mapfile);

    MediumOpenOptions open;
    open.sgio = !options.noSgio;
    open.drive.retries = options.retries;
    std::unique_ptr<HostBlockAccess> medium;
    try {
        medium = OpenMedium(options.drive, open);
        if (!options.tracks.empty()) {
            std::vector<MediumTrack> tracks;
            for (const std::string& t : options.tracks)
                tracks.push_back(ParseTrack(t));
            medium->SetTracks(tracks);
        }
    } catch (const TrackError& e) {
        throw ToolError(std::string("--track: ") + e.what(), kExitUsage);
    }

    std::vector<MediumTrack> tracks;
    uint64_t endBytes = 0;
    for (const MediumTrack& t : medium->Tracks()) {
        if (t.blockSize != kTarnSectorSize)
            throw ToolError("track " + std::to_string(t.firstSector) + ":" +
                                std::to_string(t.sectorCount) + " has sectors of " +
                                std::to_string(t.blockSize) + " bytes; image copies " +
                                std::to_string(kTarnSectorSize) + "-byte sectors only",
                            kExitUsage);
        if (t.sectorCount <= 0)
            continue;
        tracks.push_back(t);
        endBytes = std::max(endBytes,
                            static_cast<uint64_t>(t.firstSector + t.sectorCount) * kTarnSectorSize);
    }
    if (tracks.empty())
        throw ToolError(options.drive + " holds no recorded sector");

    // The mapfile says what is done: with one, the image is resumed; without, it is new.
    const bool resume = Exists(mapfile);
    RescueMap map(endBytes);
    if (resume) {
        map = RescueMap::Read(mapfile);
        if (map.Size() != endBytes)
            throw ToolError(mapfile + " covers " + std::to_string(map.Size()) + " bytes, but " +
                            options.drive + " holds " + std::to_string(endBytes) +
                            " bytes of recorded sectors: is it the mapfile of another disc?");
        if (!Exists(options.output))
            throw ToolError(mapfile + " exists, but the image " + options.output +
                            " does not: remove the mapfile to start again");
    } else if (Exists(options.output) && !options.force) {
        throw ToolError(options.output + " exists already; use --force to overwrite it, or " +
                        "give the mapfile of the earlier run to resume it");
    }

    const int fd = ::open(options.output.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? 0 : O_TRUNC), 0644);
    if (fd < 0)
        throw ToolError("cannot write " + options.output + ": " + Reason(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Sparse where nothing is written: sectors that cannot be read stay holes.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (static_cast<uint64_t>(st.st_size) < endBytes &&
                                  ::ftruncate(fd, static_cast<off_t>(endBytes)) != 0))
        throw ToolError("cannot size " + options.output + ": " + Reason(errno));

    WriteTrackLayout(TrackLayoutPath(options.output), tracks,
                     "the tracks of " + options.drive + ", as tempvmgi image read them");
    map.Write(mapfile, CommandLine(options, mapfile));

    const uint64_t todo = NotRescued(map, tracks);

    const bool shown =
        options.progress == "always" || (options.progress == "auto" && ::isatty(STDERR_FILENO));
    InterruptGuard interrupt;
    std::vector<uint8_t> buffer(kChunkSectors * kTarnSectorSize);
    uint64_t done = 0;
    uint64_t badSectors = 0;
    auto lastSave = std::chrono::steady_clock::now();
    auto save = [&](char status, uint64_t position) {
        map.SetCurrent(position, status);
        map.Write(mapfile, CommandLine(options, mapfile));
        lastSave = std::chrono::steady_clock::now();
    };
    {
        Progress progress(shown, todo);
        for (const MediumTrack& t : tracks) {
            const uint64_t end = static_cast<uint64_t>(t.firstSector + t.sectorCount);
            uint64_t sector = static_cast<uint64_t>(t.firstSector);
            while (sector < end) {
                if (const int signal = interrupt.Signal()) {
                    save(RescueMap::kNonTried, sector * kTarnSectorSize);
                    std::fprintf(stderr,
                                 "\ntempvmgi: %s and %s are consistent: run the same command "
                                 "again to go on\n",
                                 options.output.c_str(), mapfile.c_str());
                    throw Interrupted{signal, ""};
                }
                // Only what the mapfile does not show as rescued.
                if (map.StatusAt(sector * kTarnSectorSize) == RescueMap::kFinished) {
                    ++sector;
                    continue;
                }
                uint64_t count = 1;
                while (count < kChunkSectors && sector + count < end &&
                       map.StatusAt((sector + count) * kTarnSectorSize) != RescueMap::kFinished)
                    ++count;
                uint64_t read = 0;
                const uint32_t status = medium->ReadSectors(buffer.data(), sector, count, &read);
                if (status == 0 && read > 0) {
                    const uint64_t bytes = read * kTarnSectorSize;
                    uint64_t written = 0;
                    while (written < bytes) {
                        const ssize_t n =
                            ::pwrite(fd, buffer.data() + written, bytes - written,
                                     static_cast<off_t>(sector * kTarnSectorSize + written));
                        if (n < 0 && errno == EINTR)
                            continue;
                        if (n <= 0)
                            throw ToolError("cannot write " + options.output + ": " +
                                            Reason(n < 0 ? errno : ENOSPC));
                        written += static_cast<uint64_t>(n);
                    }
                    map.Set(sector * kTarnSectorSize, bytes, RescueMap::kFinished);
                    sector += read;
                    done += bytes;
                } else {
                    // The first sector of the request could not be read: noted, and passed.
                    const uint64_t bad = status != 0 && medium->LastFailure().sector >= sector &&
                                                 medium->LastFailure().sector < sector + count
                                             ? medium->LastFailure().sector
                                             : sector;
                    map.Set(sector * kTarnSectorSize, (bad - sector + 1) * kTarnSectorSize,
                            RescueMap::kBad);
                    badSectors += bad - sector + 1;
                    done += (bad - sector + 1) * kTarnSectorSize;
                    sector = bad + 1;
                }
                progress.Update(
                    std::to_string(badSectors) + " bad, at sector " + std::to_string(sector), done);
                if (std::chrono::steady_clock::now() - lastSave > kSaveInterval)
                    save(RescueMap::kNonTried, sector * kTarnSectorSize);
            }
        }
    }
    if (::fsync(fd) != 0)
        throw ToolError("cannot write " + options.output + ": " + Reason(errno));
    save(RescueMap::kFinished, endBytes);

    const uint64_t bad = NotRescued(map, tracks) / kTarnSectorSize;
    std::fprintf(stderr,
                 "tempvmgi: %s: %s of recorded sectors in %zu track%s, %" PRIu64
                 " unreadable; mapfile %s\n",
                 options.output.c_str(), FormatBytes(endBytes).c_str(), tracks.size(),
                 tracks.size() == 1 ? "" : "s", bad, mapfile.c_str());
    if (bad == 0)
        return kExitOk;
    std::fprintf(stderr,
                 "tempvmgi: %" PRIu64
                 " sector%s could not be read; run the command again to "
                 "retry them, or GNU ddrescue with -r on the same image and mapfile\n",
                 bad, bad == 1 ? "" : "s");
    return kExitUnreadable;
}

}  // namespace

Runner DefineImage(CLI::App& command) {
    auto options = std::make_shared<ImageOptions>();
    command.add_option("DRIVE", options->drive, "The drive (e.g. /dev/sr0) or an image to copy")
        ->required();
    command.add_option("IMAGE", options->output, "The image file to write")->required();
    command
        .add_option("--mapfile", options->mapfile,
                    "GNU ddrescue mapfile of the image (default: IMAGE with .map for its "
                    "extension); when it exists, the run resumes from it")
        ->type_name("FILE");
    command
        .add_option("--track", options->tracks,
                    "Copy this track instead of the drive's own: FIRST:COUNT (2048-byte "
                    "sectors; repeat for each track)")
        ->type_name("FIRST:COUNT")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_flag("--no-sgio", options->noSgio,
                     "Read a drive through the kernel's block device instead of its own commands");
    command
        .add_option("--retries", options->retries,
                    "Further attempts at a sector that fails with a medium error")
        ->type_name("N")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    command.add_flag("--force", options->force,
                     "Overwrite an existing image when there is no mapfile to resume from");
    command
        .add_option("--progress", options->progress,
                    "Progress bar on standard error: auto (on a terminal), always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();
    return [options] { return RunImage(*options); };
}

}  // namespace tool
