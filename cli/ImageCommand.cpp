// image: every recorded sector of a drive's disc into an image file, with a GNU ddrescue mapfile
// of what could be read, the disc's track layout and its fingerprint beside it. Resumable: run
// again with the same mapfile, on the same disc, and only what is not rescued yet is read again.
// Needs no plug-in: it copies sectors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/Format.h"
#include "cli/Interrupt.h"
#include "cli/MediumOptions.h"
#include "cli/OutputGuard.h"
#include "cli/Progress.h"
#include "cli/StaleFiles.h"
#include "cli/Verbosity.h"
#include "host/drive/DriveBlockAccess.h"
#include "host/io/UniqueFd.h"
#include "host/medium/ReadFailure.h"
#include "host/medium/TrackLayout.h"
#include "host/rescue/ImageRescue.h"
#include "host/session/OpenMedium.h"

namespace tool {

namespace {

// Filled by the parser through references bound in DefineImage and read once by RunImage. The
// initial values double as defaults: those of retries and progress are also what the help shows,
// through capture_default_str.
struct ImageOptions {
    std::string drive;
    std::string output;
    std::string mapfile;  // empty: OUTPUT.map
    std::vector<std::string> tracks;
    bool noSgio = false;
    // Taken from a default DriveOptions, so the command and the drive layer cannot drift apart on
    // the default.
    unsigned retries = DriveOptions{}.retries;
    bool force = false;
    std::string progress = "auto";
};

// "disc.img" gives "disc.map"; a name without an extension gets ".map" added.
std::string DefaultMapfile(const std::string& output) {
    const size_t slash = output.rfind('/');
    const size_t dot = output.rfind('.');
    // The dot has to belong to the file's name and not start it. "a.b/disc" has its dot before the
    // slash and gives "a.b/disc.map"; "x/.img" starts with its dot and gives "x/.img.map", since
    // cutting there would leave a bare ".map".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return output + ".map";
    return output.substr(0, dot) + ".map";
}

// Text for the rescue settings, not something executed. It spells out the mapfile in effect even
// when that was derived from the image's name.
std::string CommandLine(const ImageOptions& o, const std::string& mapfile) {
    return "tempvmgi image " + o.drive + " " + o.output + " --mapfile " + mapfile;
}

// Whether the paths name one file: the same name in the same folder, whatever the spelling of
// the folder, or one file by two names (hard or symbolic links).
bool SameFile(const std::string& a, const std::string& b) {
    // Resolves the folder and not the file itself, because the image or mapfile may not exist yet
    // and realpath fails on a missing path. From /home/u, "disc.img" and "sub/../disc.img" both
    // become "/home/u/disc.img" if sub exists. An unresolvable folder leaves the path as it was
    // given.
    const auto real = [](const std::string& path) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        char* resolved = ::realpath(folder.c_str(), nullptr);
        if (resolved == nullptr)
            return path;
        std::string name = resolved;
        // realpath allocates the buffer when its second argument is null, so the caller has to
        // free it.
        std::free(resolved);
        return name + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
    };
    if (real(a) == real(b))
        return true;
    struct stat x {};
    struct stat y {};
    // Catches links, which the spelling cannot show: stat follows symbolic links, and hard links
    // share device and inode. Both files must exist; if either stat fails the paths count as
    // different.
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

// The mapfile must be a file of its own: never the image, nor a file written beside it.
void RefuseMapfileOverImage(const std::string& mapfile, const std::string& output) {
    // Side files come from the same ImageSideFiles list that the later checks and the clean-up
    // use, so a side file added there is covered here as well.
    std::vector<ImageSideFile> clashes = {{output, "the image"}};
    for (ImageSideFile& side : ImageSideFiles(output))
        clashes.push_back(std::move(side));
    for (const ImageSideFile& other : clashes)
        if (SameFile(mapfile, other.path))
            throw ToolError("the mapfile " + mapfile + " and " + other.what + " " + other.path +
                                " cannot be one file (choose another --mapfile)",
                            kExitUsage);
}

// The temporary mapfile and side files of a run that was killed while it saved them.
void RemoveKilledRunsFiles(const std::string& output, const std::string& mapfile) {
    std::vector<std::string> paths = {mapfile};
    for (const ImageSideFile& side : ImageSideFiles(output))
        paths.push_back(side.path);
    // The files may lie in different folders, as --mapfile can point anywhere, so the folder is
    // worked out and opened for each path.
    for (const std::string& path : paths) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A folder that cannot be opened is skipped without a message; this clean-up does not
        // decide whether the run can go ahead.
        if (!fd)
            continue;
        // The predicate accepts one exact name, so that temporaries belonging to other images in
        // the same folder do not match.
        RemoveDeadTemporaries(fd.Get(), [&](const std::string& n) { return n == name; });
    }
}

const char* PhaseName(RescuePhase phase) {
    // There is no default label, so a compiler can warn when a phase is added. Retrying breaks out
    // to the final return, which also gives the function a value on every path.
    switch (phase) {
        case RescuePhase::Copying:
            return "copying";
        case RescuePhase::Trimming:
            return "trimming";
        case RescuePhase::Scraping:
            return "scraping";
        case RescuePhase::Retrying:
            break;
    }
    return "retrying";
}

// The run ended because the disc went or is another: what happened, what the image holds, and
// how to go on.
std::string DescribeLoss(const SectorFailure& lost, const std::string& drive,
                         const std::string& image, const std::string& mapfile) {
    // Selects both the opening words and the advice at the end: a changed disc calls for the
    // original one, a removed disc just has to go back in.
    const bool changed = lost.medium == SectorFailure::Medium::Changed;
    return (changed
                ? "the disc in " + drive + " was changed during the copy"
                : "the disc was taken out of " + drive + ", or its tray opened, during the copy") +
           (lost.detail.empty() ? std::string() : " (" + lost.detail + ")") + "; " + image +
           " and " + mapfile + " hold what was read from it before" +
           (changed ? "; put that disc back" : "; put it back") +
           " and run the same command again to go on";
}

// Usage errors, a lost disc and an interrupt leave as exceptions. A finished run returns kExitOk,
// or kExitUnreadable when sectors stayed bad.
int RunImage(const ImageOptions& options) {
    const std::string mapfile =
        options.mapfile.empty() ? DefaultMapfile(options.output) : options.mapfile;
    // The refusals come before RemoveKilledRunsFiles, which deletes files, and before the rescue
    // is given any path to write to.
    RefuseMapfileOverImage(mapfile, options.output);
    // An image of an image is a copy: never one written over the medium it is read from.
    RefuseOutputOnMedium(options.output, options.drive, "the image");
    RefuseOutputOnMedium(mapfile, options.drive, "the mapfile");
    for (const ImageSideFile& side : ImageSideFiles(options.output))
        RefuseOutputOnMedium(side.path, options.drive, side.what);
    RemoveKilledRunsFiles(options.output, mapfile);

    MediumOpenOptions open;
    open.sgio = !options.noSgio;
    // The same count goes to the drive here and to the rescue settings below.
    open.drive.retries = options.retries;
    std::unique_ptr<HostBlockAccess> medium;
    try {
        medium = OpenMedium(options.drive, open);
        // The given tracks replace the medium's own before ImageRescue is built on it, so the
        // rescue starts from the final layout.
        if (!options.tracks.empty()) {
            std::vector<MediumTrack> tracks;
            for (const std::string& t : options.tracks)
                tracks.push_back(ParseTrack(t));
            medium->SetTracks(tracks);
        }
    } catch (const TrackError& e) {
        // A bad FIRST:COUNT is a mistake on the command line, hence the usage status. Exceptions
        // of other types pass through to the caller.
        throw ToolError(std::string("--track: ") + e.what(), kExitUsage);
    }

    RescueSettings settings;
    settings.image = options.output;
    settings.mapfile = mapfile;
    settings.commandLine = CommandLine(options, mapfile);
    settings.layoutComment = "the tracks of " + options.drive + ", as tempvmgi image read them";
    settings.overwrite = options.force;
    settings.retries = options.retries;
    std::unique_ptr<ImageRescue> rescue;
    try {
        rescue = std::make_unique<ImageRescue>(*medium, settings);
    } catch (const RescueError& e) {
        // A rescue refused because of its tracks is reported as a usage error; other causes, such
        // as the state of the files, are ordinary errors.
        throw ToolError(e.what(), e.Cause() == RescueError::Kind::Tracks ? kExitUsage : kExitError);
    }

    // With "auto" the test is on standard error and not on standard output, because that is where
    // the bar is drawn.
    const bool shown =
        options.progress == "always" || (options.progress == "auto" && ::isatty(STDERR_FILENO));
    InterruptGuard interrupt;
    RescueResult result;
    // A re-run over a complete map reads nothing, and says so rather than drawing an empty bar.
    const uint64_t toRead = rescue->NotRescuedBytes();
    if (toRead == 0)
        PrintNote("nothing left to read: every recorded sector of " + options.drive + " is in " +
                  options.output + " already");
    {
        // The block ends the bar's life before the loss message and the closing notes are printed.
        // Its total is what was left to read before Run, so a resumed run starts from zero.
        Progress progress(shown && toRead > 0, toRead);
        RescueCallbacks callbacks;
        callbacks.progress = [&progress](const RescueProgress& p) {
            // The pass is named from the second on, giving for example "retrying (pass 2), 3 bad,
            // at sector 5120".
            const std::string pass = p.pass > 1 ? " (pass " + std::to_string(p.pass) + ")" : "";
            progress.Update(std::string(PhaseName(p.phase)) + pass + ", " +
                                std::to_string(p.badSectors) + " bad, at sector " +
                                std::to_string(p.sector),
                            p.doneBytes);
        };
        // Without verbose output the callback stays unset, and failed reads show up just in the
        // counts and the causes at the end.
        if (Verbose())
            callbacks.failedRead = [](const RescueFailedRead& f) {
                PrintDetail(std::string(PhaseName(f.phase)) +
                            (f.pass > 1 ? " (pass " + std::to_string(f.pass) + ")" : "") + ": " +
                            SectorRange(f.first, f.first + f.count - 1) +
                            " not read: " + FailureCause(f.failure));
            };
        // The signal is polled by the rescue and not acted on in a handler, so Run can stop at a
        // point of its choosing and return with stopped set.
        callbacks.stop = [&interrupt] { return interrupt.Signal() != 0; };
        result = rescue->Run(callbacks);
        // The newline leaves the bar's line before the note. Throwing Interrupted hands the signal
        // to the caller, so no summary or unreadable count follows a partial run.
        if (result.stopped) {
            if (!Quiet())
                std::fputc('\n', stderr);
            PrintNote(options.output + " and " + mapfile +
                      " are consistent: run the same command again to go on");
            throw Interrupted{interrupt.Signal(), ""};
        }
        // A lost disc must not be shown as done; its error is thrown once the bar is gone.
        if (!result.mediumLost)
            progress.Complete("done");
    }
    if (result.mediumLost)
        throw ToolError(DescribeLoss(*result.mediumLost, options.drive, options.output, mapfile),
                        kExitError);

    const size_t tracks = rescue->Tracks().size();
    const uint64_t bad = result.unreadableSectors;
    PrintNote(options.output + ": " + FormatBytes(rescue->EndBytes()) + " of recorded sectors in " +
              std::to_string(tracks) + (tracks == 1 ? " track, " : " tracks, ") +
              std::to_string(bad) + " unreadable; mapfile " + mapfile);
    if (bad == 0)
        return kExitOk;
    // "tempvmgi:   2 sectors: sense 03/11/00 (unrecovered read error)", a line for each cause in
    // the order the run came to them.
    for (const BadSectorCause& c : result.badCauses)
        PrintNote("  " + SectorCount(c.sectors) + ": " + c.cause);
    // Read from the medium and not from the result, so it describes the last failure of the device
    // itself. Its own detail is preferred, and the sector with a reason stands in when there is
    // none.
    const SectorFailure& last = medium->LastFailure();
    if (last.kind != SectorFailure::Kind::None)
        PrintNote("the last failed read: " +
                  (last.detail.empty()
                       ? "sector " + std::to_string(last.sector) + ": " + FailureReason(last)
                       : last.detail));
    // Unreadable sectors are an outcome and not an exception: the image and mapfile are complete
    // for this run, and the distinct status lets a script tell this from a failure.
    PrintError(std::to_string(bad) + (bad == 1 ? " sector" : " sectors") +
               " could not be read; run the command again to retry them, or GNU ddrescue with "
               "-r on the same image and mapfile");
    return kExitUnreadable;
}

}  // namespace

// Declares the options and returns the runner. Parsing happens between the two, so the options
// live in a shared_ptr that the runner keeps alive after this function returns.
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
    // A vector option would otherwise take all the values after it and could swallow DRIVE or
    // IMAGE. With extra arguments off, one --track takes one value, and TakeAll collects the
    // repeats.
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
                    "Times each sector that cannot be read is read again, once every other "
                    "sector has been tried, before it is given up on (from a drive or an "
                    "image)")
        ->type_name("N")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    command.add_flag("--force", options->force,
                     "Overwrite an existing image when there is no mapfile to resume from");
    // IsMember rejects other words while parsing, so RunImage can treat whatever is neither always
    // nor auto as never.
    command
        .add_option("--progress", options->progress,
                    "Progress bar on standard error: auto (on a terminal), always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();
    return [options] { return RunImage(*options); };
}

}  // namespace tool
