// extract: every file of the volume into a folder, each complete or not at all.
#include "cli/ExtractCommand.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/ExtractCopy.h"
#include "cli/ExtractPlan.h"
#include "cli/ExtractReport.h"
#include "cli/Format.h"
#include "cli/Interrupt.h"
#include "cli/MediumOptions.h"
#include "cli/OutputGuard.h"
#include "cli/Progress.h"
#include "cli/RebuildDvd.h"
#include "cli/StaleFiles.h"
#include "host/session/MediumBounds.h"

namespace tool {

namespace {

// Parsing fills these fields in place, because DefineExtract hands the parser references to them;
// RunExtract reads them afterwards. What ExtractTree needs sits in settings, and the rest concerns
// the command alone.
struct ExtractOptions {
    MediumOptions medium;
    ExtractSettings settings;
    std::string progress = "auto";
    // Author the recordings that no file names into DIR/REBUILT as well.
    bool rebuild = false;
};

int RunExtract(ExtractOptions& options) {
    // Anything that is neither "always" nor "never" becomes Auto; the check in DefineExtract lets
    // nothing but "auto" reach that last case.
    options.settings.progress = options.progress == "always"  ? ProgressMode::Always
                                : options.progress == "never" ? ProgressMode::Never
                                                              : ProgressMode::Auto;
    RefuseOutputOnMedium(options.settings.directory, options.medium.image, "the extraction");
    // The session is opened with the same choice that PlanExtraction checks again later: without
    // skipErrors it refuses a disc whose Damage() is not empty.
    const std::unique_ptr<DiscSession> disc = OpenDisc(
        options.medium, options.settings.skipErrors ? DamagePolicy::Accept : DamagePolicy::Refuse);
    // Trailing slashes go so that REBUILT's path and the messages read well: "out//" becomes
    // "out", while "/" stays, as the loop stops at one character. PlanExtraction trims its own
    // copy in the same way.
    std::string dir = options.settings.directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    // Decided before anything is written: a REBUILT that is there and not to be touched stops
    // the run before the extraction.
    UnlistedTitles unlisted;
    RebuildStep rebuild = RebuildStep::Nothing;
    if (options.rebuild) {
        unlisted = FindUnlistedTitles(*disc);
        rebuild = PlanRebuild(dir, unlisted, options.settings);
    }
    try {
        const int status = ExtractTree(*disc, options.settings);
        // Without --rebuild the step was never planned, so its initial Nothing must not reach the
        // switch, which would warn about a rebuild that nobody asked for.
        if (!options.rebuild)
            return status;
        // Nothing and Keep end with the extraction's own status, so their warnings do not change
        // the exit code; only Author goes on to the work below.
        switch (rebuild) {
            case RebuildStep::Nothing:
                PrintWarning("nothing to rebuild: the disc has no unlisted recordings");
                return status;
            case RebuildStep::Keep:
                PrintWarning("kept " + dir + "/" + kRebuiltName +
                             " as an earlier run completed it; --force authors it again");
                return status;
            case RebuildStep::Author:
                break;
        }
        // The higher status wins: 4 from an extraction with unreadable sectors and 0 from the
        // authoring give 4, so a good rebuild does not hide the loss.
        return std::max(status, RebuildUnlisted(*disc, unlisted, dir, options.settings));
    } catch (Interrupted& e) {
        // What was complete stays; --resume keeps it and copies the rest.
        e.next = "run the command again with --resume to go on";
        // The exception was caught by non-const reference, so this passes on the same object with
        // the hint just set in it.
        throw;
    } catch (const FileReadError& e) {
        // The session is declared outside the try block, so its medium is still there to be used
        // for the message.
        throw ReadFailure(e, PastUnreadable::AsZerosResumed, disc->Medium());
    }
}

// "2 files in out that this disc does not have left as they are (VIDEO_TS/VTS_09_1.VOB,
// VIDEO_TS/notes.txt); --force removes the DVD-Video ones"
void WarnOfForeignFiles(const std::vector<std::string>& foreign, const std::string& dir,
                        bool force) {
    // The test sees the last name of the path alone: "VIDEO_TS/notes.txt" gives "notes.txt".
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which takes the whole name.
    const bool dvdNames = std::any_of(foreign.begin(), foreign.end(), [](const std::string& f) {
        return IsDvdVideoName(f.substr(f.rfind('/') + 1));
    });
    // Names two files at most, then "...". The list must not be empty, as foreign[0] is read
    // unchecked; ExtractTree tests that before the call.
    PrintWarning(std::to_string(foreign.size()) + (foreign.size() == 1 ? " file" : " files") +
                 " in " + dir + " that this disc does not have left as " +
                 (foreign.size() == 1 ? "it is" : "they are") + " (" + foreign[0] +
                 (foreign.size() > 1 ? ", " + foreign[1] : "") +
                 (foreign.size() > 2 ? ", ..." : "") + ")" +
                 (dvdNames && !force ? "; --force removes the DVD-Video ones" : ""));
}

// The bar complete, and the summary unless the caller says its own.
void Finish(Progress& progress, const ExtractSettings& settings, const std::string& summary,
            uint64_t bytes) {
    if (settings.summarise)
        progress.Finish(summary, bytes);
    else
        progress.Complete("done");
}

}  // namespace

int ExtractTree(DiscSession& disc, const ExtractSettings& settings) {
    // Refusals come from the plan, before the first file is copied: damage, overlap, files in the
    // way, too little space. It also makes and locks the destination used below.
    ExtractPlan plan = PlanExtraction(disc, settings);
    SettleChecksums(plan, disc.Medium().Path(), settings);
    // The terminal is asked about only for Auto, and it is standard error that counts, so
    // redirecting standard output does not hide the bar.
    const bool showProgress =
        settings.progress == ProgressMode::Always ||
        (settings.progress == ProgressMode::Auto && ::isatty(STDERR_FILENO) != 0);
    InterruptGuard interrupts;
    // Kept files are in neither plan.total nor the bytes that CopyFiles counts, so a resumed run's
    // bar measures just what is still to be written.
    Progress progress(showProgress, plan.total);
    CopyResult copied = CopyFiles(disc.Medium(), plan, settings.skipErrors, settings.force,
                                  settings.checksums, progress, interrupts);
    // An interrupted or failed copy throws before this point, so the list covers every file of the
    // tree, kept ones included.
    if (settings.checksums)
        WriteChecksums(*plan.destination, copied.checksums);

    // Every file of the disc is complete now; only from here on may what it replaces go.
    const bool damaged = !copied.zeroed.empty() || !disc.Damage().empty();
    // What the record places past the end of the medium is not on it: left out, never zeros.
    const std::vector<std::string> leftOut = OutOfMediumNotes(disc);
    const std::string& dir = plan.dir;
    const std::string summary = "extracted " + std::to_string(copied.files) +
                                (copied.files == 1 ? " file, " : " files, ") +
                                FormatBytes(copied.bytes) + ", into " + dir;
    // Taken only when something was lost; a caller's clean extraction goes on to the common end
    // below. Returning here skips the report and LeftBeside. The list handed over may be empty, as
    // the damage may come from the session or from files left out.
    if (settings.unreadable != nullptr && (damaged || !leftOut.empty())) {
        // The caller (iso) reports the bytes written as zeros itself.
        Finish(progress, settings, summary, copied.bytes);
        for (const std::string& note : leftOut)
            PrintWarning(note);
        *settings.unreadable = std::move(copied.zeroed);
        return kExitUnreadable;
    }
    // Files left out without skipErrors and without damage make no report; their notes are printed
    // as warnings further down instead.
    const bool reportWritten = damaged || (!leftOut.empty() && settings.skipErrors);
    const std::string report =
        reportWritten ? ReportText(ReportOf(disc, copied.zeroed, leftOut)) : std::string();
    // An older recovery report is overwritten when there is a new one, and removed only with
    // force; otherwise it stays.
    if (reportWritten)
        WriteReport(*plan.destination, report);
    else if (settings.force)
        RemoveReport(*plan.destination);
    // The result is held back until the bar is finished, so that the warning does not land in the
    // middle of it.
    const std::vector<std::string> foreign = LeftBeside(plan, settings.force);

    Finish(progress, settings,
           summary + (plan.kept.empty()
                          ? std::string()
                          : "; kept " + std::to_string(plan.kept.size()) +
                                (plan.kept.size() == 1 ? " complete file" : " complete files")),
           copied.bytes);
    if (!foreign.empty())
        WarnOfForeignFiles(foreign, dir, settings.force);
    // Foreign files alone are no failure: the run still ends with kExitOk after the warning about
    // them.
    if (!damaged && leftOut.empty())
        return kExitOk;
    // Reached only with files left out, no damage and no skipErrors, so these warnings are the one
    // place where the user learns which files are absent.
    if (!reportWritten) {
        for (const std::string& note : leftOut)
            PrintWarning(note);
        PrintError("completed without the files that the record places past the end of the medium");
        return kExitUnreadable;
    }
    const std::string reportPath = dir + "/" + kRecoveryReportName;
    PrintReport(report);
    // With both kinds of loss the message speaks of the unreadable sectors; the report it points
    // to was built from the left-out notes as well.
    PrintError(!damaged ? "completed without the files that the record places past the end of "
                          "the medium; listed in " +
                              reportPath
                        : "completed with unreadable sectors; listed in " + reportPath);
    return kExitUnreadable;
}

Runner DefineExtract(CLI::App& command) {
    auto options = std::make_shared<ExtractOptions>();
    AddMediumOptions(command, options->medium);
    command
        .add_option("DIR", options->settings.directory,
                    "Folder to write AUDIO_TS and VIDEO_TS into")
        ->required();
    command.add_flag("--force", options->settings.force,
                     "Overwrite files that exist already, and once every file is written remove "
                     "the DVD-Video files in VIDEO_TS and the recovery-report.txt that this disc "
                     "does not have");
    // The two flags combine in PlanExtraction: neither makes an existing file an error, --force
    // alone replaces all of them, --resume alone accepts only matching ones, and both together
    // keep the matching and replace the others.
    command.add_flag("--resume", options->settings.resume,
                     "Keep the files that an interrupted run completed (the disc's size, and the "
                     "same bytes: small files whole, larger ones in their first and last "
                     "sectors) and extract the rest; with --force the files that differ are "
                     "replaced, without it they are an error");
    command.add_flag("--skip-errors", options->settings.skipErrors,
                     "Go on past unreadable sectors: write them as zeros, list them at the end "
                     "and in DIR/recovery-report.txt, and exit with status 4");
    // Turns off RefuseOverlap as a whole, both the test for title sets on shared sectors and the
    // one for the sum of the file sizes.
    command.add_flag("--allow-overlap", options->settings.allowOverlap,
                     "Extract even where the record places title sets on the same sectors, or "
                     "its files add up to more than the disc holds (each such file is written "
                     "in full, however often its sectors recur)");
    command.add_flag("--checksums", options->settings.checksums,
                     "Once every file is written, write DIR/SHA256SUMS: the SHA-256 of each file "
                     "of the disc as DIR holds it (those --resume keeps are read back; unreadable "
                     "sectors are hashed as the zeros written for them, which "
                     "recovery-report.txt names), for \"sha256sum -c SHA256SUMS\" in DIR or in "
                     "a copy of it. An earlier run's SHA256SUMS that names a file this run writes "
                     "would no longer match: --checksums replaces it (with --force or --resume), "
                     "--force alone removes it");
    // Kept outside settings because ExtractTree knows nothing of it: RunExtract does the rebuild
    // after the extraction.
    command.add_flag(
        "--rebuild", options->rebuild,
        "Also author the recordings that no file names (info's Unlisted NN) into a DVD-Video "
        "folder of their own, DIR/REBUILT/VIDEO_TS, with dvdauthor (the dvdauthor package): one "
        "title per recording, in a title set of its own, with a chapter at each of its cells, "
        "its program stream as it lies on the disc (nothing is encoded again). Without such "
        "recordings it warns that there is nothing to rebuild. A REBUILT that is there is an "
        "error unless --force (authored again) or --resume (kept, as only a complete one gets "
        "the name)");
    command
        .add_option("--progress", options->progress,
                    "Progress bar on standard error: auto (on a terminal), "
                    "always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();
    // The lambda holds its own shared_ptr, so the options outlive this function; they must, as the
    // parser writes into them and the runner reads them only later.
    return [options] { return RunExtract(*options); };
}

}  // namespace tool
