/*
 * Registers the options that say which medium to read and how, and turns their parsed values into
 * an open DiscSession. AddMediumOptions binds the options to a MediumOptions while a command is
 * being defined; when the command runs, OpenDisc copies those values into SessionOptions, parsing
 * the search mode and each track on the way. Mistakes in the values end as a ToolError with the
 * usage status, failures of the drive or plug-in as one with advice or the image's name.
 * ReadFailure serves the later stage, when a file read from the open session fails, and adds the
 * way past it that suits the command and medium.
 */
#include "cli/MediumOptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "cli/Diagnostics.h"
#include "cli/Progress.h"
#include "cli/SearchText.h"
#include "cli/Verbosity.h"
#include "host/drive/DriveBlockAccess.h"

namespace tool {

namespace {

// Accepts decimal digits alone: no sign, space or prefix. Nineteen digits at most, leading zeros
// included, so the largest value, 9999999999999999999, still fits 64 bits and the loop cannot
// overflow. On failure value may hold a partial result: "12x" leaves 12.
bool ParseNumber(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

// The options keep references into medium, so it must outlive the parsing; the commands hold it in
// a shared_ptr that their Runner captures. Called before a command adds its own positionals, which
// makes IMAGE the first of them.
void AddMediumOptions(CLI::App& command, MediumOptions& medium) {
    command.add_option("IMAGE", medium.image, "Disc image file or block device (e.g. /dev/sr0)")
        ->required();
    command
        .add_option("--medium", medium.medium,
                    "Search to run: anchor (the recorder's anchor sectors), track-end (16 "
                    "sectors before each track's end) or auto (anchor first, then track-end)")
        ->check(CLI::IsMember({"auto", "anchor", "track-end"}))
        ->capture_default_str();
    // One value per --track: without allow_extra_args(false) the vector option would also swallow
    // a following IMAGE, as in "--track 0:1000 disc.iso". TakeAll gathers the repeated options in
    // the order given.
    command
        .add_option("--track", medium.tracks,
                    "Describe one track of a multi-track image as FIRST:COUNT[:BLOCKSIZE] "
                    "(sectors of 2048 bytes for FIRST; repeat for each track). Default: one "
                    "track over the whole image")
        ->type_name("FIRST:COUNT[:BLOCKSIZE]")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command
        .add_option("--mapfile", medium.mapfile,
                    "GNU ddrescue mapfile of the image: sectors it does not mark rescued ('+') "
                    "read as unreadable")
        ->type_name("FILE");
    command.add_flag("--no-sgio", medium.noSgio,
                     "Read a drive through the kernel's block device (which ends where the kernel "
                     "thinks the disc ends) instead of with its own commands and track list");
    command
        .add_option("--retries", medium.retries,
                    "Times a drive's sector that fails (a medium or hardware error, an aborted "
                    "command) is read again before it is given up on; an image, or a drive "
                    "read with --no-sgio, is read once")
        ->type_name("N")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    command
        .add_option("--plugin", medium.plugin,
                    "The plug-in library to load (default: libtarnfs_tempvmgi.so in "
                    "../lib/tempvmgi/, else in ../lib/, beside this program's folder)")
        ->type_name("FILE");
}

MediumTrack ParseTrack(const std::string& text) {
    // Builds the error without throwing it, so each check below reads as a throw and the compiler
    // sees where control ends.
    auto bad = [&](const std::string& why) {
        return ToolError("--track " + text + ": " + why +
                             " (expected FIRST:COUNT[:BLOCKSIZE], e.g. 0:2295104 or 0:1000:2352)",
                         kExitUsage);
    };
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        // Without a further colon the count is npos, which takes the rest of the text.
        // "0:1000:2352" gives three parts; "5:" gives "5" and an empty one, which ParseNumber then
        // refuses.
        parts.push_back(text.substr(from, colon == std::string::npos ? colon : colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3)
        throw bad("wrong number of fields");
    uint64_t first = 0, count = 0, blockSize = kTarnSectorSize;
    if (!ParseNumber(parts[0], first))
        throw bad("FIRST is not a sector number");
    if (!ParseNumber(parts[1], count) || count == 0)
        throw bad("COUNT is not a positive number");
    if (parts.size() == 3 && (!ParseNumber(parts[2], blockSize) || blockSize == 0 ||
                              blockSize > HostBlockAccess::kMaxBlockSize))
        throw bad("BLOCKSIZE must lie between 1 and " +
                  std::to_string(HostBlockAccess::kMaxBlockSize));
    // Dividing the limit keeps the test itself from overflowing, and blockSize is known not to be
    // zero here. Passing it also makes the casts to int64_t below lossless.
    if (first > static_cast<uint64_t>(INT64_MAX) / kTarnSectorSize ||
        count > static_cast<uint64_t>(INT64_MAX) / blockSize)
        throw bad("the track lies beyond any image");
    return {static_cast<int64_t>(first), static_cast<int64_t>(count),
            static_cast<uint32_t>(blockSize)};
}

std::unique_ptr<DiscSession> OpenDisc(const MediumOptions& medium, DamagePolicy damage, bool scan) {
    SessionOptions options;
    options.scan = scan;
    // Drawn only once a scan begins, and ended with it, before the session's warnings.
    std::unique_ptr<Progress> scanBar;
    // The callback refers to the local scanBar, so it may run only while this function does. The
    // bar counts bytes: sectors done and in total are both multiplied by the sector size.
    options.scanProgress = [&scanBar](uint64_t done, uint64_t total) {
        if (!scanBar)
            scanBar =
                std::make_unique<Progress>(::isatty(STDERR_FILENO) != 0, total * kTarnSectorSize);
        if (done < total)
            scanBar->Update("scanning", done * kTarnSectorSize);
        else
            scanBar->Complete("scanned");
    };
    options.image = medium.image;
    options.plugin = medium.plugin;
    options.mapfile = medium.mapfile;
    options.open.sgio = !medium.noSgio;
    options.open.drive.retries = medium.retries;
    options.open.drive.retried = Details();
    options.warn = Warnings();
    try {
        options.search = ParseSearchMode(medium.medium);
    } catch (const std::invalid_argument& e) {
        throw ToolError(std::string("--medium: ") + e.what(), kExitUsage);
    }
    for (const std::string& t : medium.tracks)
        options.tracks.push_back(ParseTrack(t));
    std::unique_ptr<DiscSession> disc;
    try {
        disc = std::make_unique<DiscSession>(options);
    } catch (const TrackError& e) {
        throw ToolError(std::string("--track: ") + e.what(), kExitUsage);
    } catch (const DriveError& e) {
        throw ToolError(medium.image + ": " + e.what());
    } catch (const PluginLoadError& e) {
        // A plug-in the user named fails with its own message; the hint about --plugin helps only
        // when the default was looked for.
        if (!medium.plugin.empty())
            throw;
        throw ToolError(std::string(e.what()) + " (use --plugin FILE to name the plug-in)");
    }
    if (Verbose())
        for (const std::string& line : SearchLines(disc->Search()))
            PrintDetail("search: " + line);
    // Checked after the search lines are printed, so a verbose run shows how the disc was found
    // even when its damage makes the command stop here.
    if (damage == DamagePolicy::Refuse && !disc->Damage().empty())
        throw ToolError(disc->DamageSummary() +
                        "; re-read these sectors, or let extract --skip-errors go on with what "
                        "could be read");
    return disc;
}

namespace {

// Whether the medium is a drive: read with its own commands, or as the kernel's block device.
bool IsDrive(const HostBlockAccess& medium) {
    struct stat st {};
    // The cast finds a drive read with its own commands; the stat finds one opened with --no-sgio,
    // also through a symbolic link. A path that cannot be examined counts as an image.
    return dynamic_cast<const DriveBlockAccess*>(&medium) != nullptr ||
           (::stat(medium.Path().c_str(), &st) == 0 && S_ISBLK(st.st_mode));
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// one is added. Extracted breaks out to the sentence after the switch.
std::string WayPast(PastUnreadable way) {
    switch (way) {
        case PastUnreadable::AsZerosResumed:
            return "run the command again with --skip-errors --resume to copy the rest with such "
                   "sectors as zeros";
        case PastUnreadable::AsZeros:
            return "add --skip-errors to copy the rest with such sectors as zeros";
        case PastUnreadable::LeftOut:
            return "add --skip-errors to export the rest without such sectors";
        case PastUnreadable::RebuiltLeftOut:
            return "run the command again with --skip-errors --resume to rebuild the recordings "
                   "without such sectors";
        case PastUnreadable::Extracted:
            break;
    }
    return "tempvmgi extract --skip-errors copies the file with such sectors as zeros";
}

}  // namespace

ToolError ReadFailure(const FileReadError& failure, PastUnreadable way,
                      const HostBlockAccess& medium) {
    // Skipping sectors or imaging the disc helps only against a lost sector; for other failures
    // the sentence stands alone.
    if (!failure.SectorLost())
        return ToolError(failure.what());
    return ToolError(std::string(failure.what()) + "; " + WayPast(way) +
                     (IsDrive(medium) ? ", or copy the disc into an image first with tempvmgi "
                                        "image, which retries them"
                                      : ""));
}

}  // namespace tool
