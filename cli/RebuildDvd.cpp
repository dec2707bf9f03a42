/*
 * Copies each unlisted recording's stream into a hidden work folder, writes a dvdauthor project
 * beside the streams, runs dvdauthor there and renames its result into place. PlanRebuild has to
 * be asked first: it settles whether an existing result may go, while RebuildUnlisted replaces one
 * without asking. A single byte counter runs through the CopyRecording calls, so that one bar
 * spans all the recordings, and a single InterruptGuard is polled both while copying and while
 * dvdauthor runs. Failures travel as exceptions, and the work folder is cleared on the way out.
 */
#include "cli/RebuildDvd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/Diagnostics.h"
#include "cli/Format.h"
#include "cli/Interrupt.h"
#include "cli/MediumOptions.h"
#include "cli/Progress.h"
#include "host/io/PosixIo.h"
#include "host/io/Process.h"
#include "host/titles/TitleStream.h"

namespace tool {

namespace {

namespace fs = std::filesystem;

constexpr const char* kProjectName = "dvdauthor.xml";
constexpr const char* kLogName = "dvdauthor.log";
// 1 MiB, also the most that is asked of the stream between two looks at the interrupt signal.
constexpr size_t kCopyBytes = 1 << 20;

// With lstat a symbolic link that points nowhere still counts as existing, where stat would report
// it missing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Removes the folder dvdauthor works in however the rebuild ends: after a failure with whatever
// it holds, after success with only the recordings' streams, the project and dvdauthor's log.
struct RemoveWorkFolder {
    std::string folder;
    ~RemoveWorkFolder() {
        // The overload taking an error code does not throw on file system errors; an exception
        // leaving this destructor would terminate the program.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Writes the recording's program stream into path; returns the sectors left out (skipErrors).
uint64_t CopyRecording(DiscSession& disc, const UnlistedTitle& u, const std::string& path,
                       bool skipErrors, const InterruptGuard& interrupts, Progress& progress,
                       uint64_t& done) {
    TitleStream stream(disc, u.title, skipErrors);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw ToolError("cannot create " + path + ": " + Reason(errno));
    // The base stays fixed during the loop, because Consumed() is a running count for this stream;
    // adding it to done on each pass would count the same bytes again.
    const uint64_t before = done;
    std::vector<uint8_t> buffer(kCopyBytes);
    for (;;) {
        if (interrupts.Signal() != 0)
            throw Interrupted{interrupts.Signal(), ""};
        size_t n = 0;
        try {
            n = stream.Read(buffer.data(), buffer.size());
        } catch (const FileReadError& e) {
            throw ReadFailure(e, PastUnreadable::RebuiltLeftOut, disc.Medium());
        }
        if (n == 0)
            break;
        if (!out.write(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<std::streamsize>(n)))
            throw ToolError("cannot write " + path + ": " + Reason(errno));
        done = before + stream.Consumed();
        progress.Update(u.name, done);
    }
    // Closed by hand so that a failure to write the last buffered bytes, on a full disk for
    // instance, is seen; the destructor would drop it silently.
    out.close();
    if (!out)
        throw ToolError("cannot write " + path + ": " + Reason(errno));
    uint64_t lost = 0;
    // Counts the sectors each lost range touches, both ends included. If a sector had 2048 bytes,
    // 100 bytes from byte 2000 would touch two: 2099 / 2048 - 2000 / 2048 + 1 = 2.
    for (const LostSectors& l : stream.Lost())
        lost += (l.firstByte + l.bytes - 1) / kTarnSectorSize - l.firstByte / kTarnSectorSize + 1;
    return lost;
}

// dvdauthor's own word on why it failed: the last of its "ERR:" lines, without the prefix.
std::string ErrorInLog(const std::string& log) {
    // A log that cannot be opened yields no lines and so an empty answer, which the caller leaves
    // out of its message.
    std::ifstream in(log);
    std::string line, last;
    while (std::getline(in, line)) {
        const size_t at = line.find("ERR:");
        if (at != std::string::npos)
            last = line.substr(at + 4);
    }
    const size_t first = last.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : last.substr(first);
}

// Runs dvdauthor on the project in folder; throws ToolError in one sentence naming it.
void RunDvdauthor(const std::string& folder, const InterruptGuard& interrupts) {
    ProcessSettings settings;
    // The project is named without a folder, so this depends on dvdauthor being run in the work
    // folder set below.
    settings.args = {"dvdauthor", "-x", kProjectName};
    settings.folder = folder;
    settings.inputFromNull = true;
    // Its many lines of progress are kept for its failure's sentence, not shown.
    settings.outputTo = folder + "/" + kLogName;
    ProcessEnd end;
    try {
        end = RunProcess(settings, [&] { return interrupts.Signal() != 0; });
    } catch (const ProcessError& e) {
        // ENOENT while starting is taken to mean that the program is not installed; other failures
        // keep the error's own words without the hint.
        const bool missing = e.Failed() == ProcessError::Step::Start && e.Error() == ENOENT;
        throw ToolError(e.what() + std::string(missing ? " (extract --rebuild authors the DVD "
                                                         "with it: install the dvdauthor package)"
                                                       : ""));
    }
    // Asked before the exit is judged: a child stopped because of our interrupt would otherwise be
    // reported as a failure of dvdauthor.
    if (interrupts.Signal() != 0)
        throw Interrupted{interrupts.Signal(), ""};
    if (end.Signalled())
        throw ToolError("dvdauthor ended by signal " + std::to_string(end.Signal()) +
                        " while authoring the rebuilt DVD");
    if (!end.Exited() || end.ExitStatus() != 0) {
        const std::string said = ErrorInLog(settings.outputTo);
        throw ToolError("dvdauthor failed with status " + std::to_string(end.ExitStatus()) +
                        " while authoring the rebuilt DVD" +
                        (said.empty() ? std::string() : ": " + said));
    }
}

}  // namespace

// Works through the source one character at a time, so the ampersands it writes are not escaped
// again: "R&D" grows by four characters, once. Bytes outside the five special characters pass
// unchanged, UTF-8 included.
std::string XmlEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// 3723004 ms gives 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 4 ms. Hours are neither
// padded nor wrapped at 24.
std::string ChapterTime(uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

std::string DvdauthorProject(const std::vector<AuthoredTitle>& titles, bool ntsc,
                             const std::string& dest) {
    std::string xml = "<dvdauthor dest=\"" + XmlEscaped(dest) + "\">\n";
    xml += std::string("  <vmgm>\n    <fpc>jump title 1;</fpc>\n    <menus><video format=\"") +
           (ntsc ? "ntsc" : "pal") + "\"/></menus>\n  </vmgm>\n";
    for (const AuthoredTitle& t : titles) {
        std::string chapters;
        // The comma goes in front of each time but the first: 0 and 61500 become
        // "0:00:00.000,0:01:01.500".
        for (const uint64_t ms : t.chapterMs)
            chapters += (chapters.empty() ? "" : ",") + ChapterTime(ms);
        xml += "  <titleset><titles><pgc><vob file=\"" + XmlEscaped(t.file) + "\" chapters=\"" +
               chapters + "\"/></pgc></titles></titleset>\n";
    }
    return xml + "</dvdauthor>\n";
}

std::vector<uint64_t> ChapterStarts(const UnlistedRecording& recording) {
    std::vector<uint64_t> starts;
    uint64_t pts = 0;
    for (const UnlistedCell& cell : recording.cells) {
        // Presentation times tick at 90 kHz, 90 to the millisecond, and adding 45 rounds to the
        // nearest: 134 ticks give 1 ms, 135 give 2. The sum itself stays in ticks, so rounding
        // errors do not build up from cell to cell.
        starts.push_back((pts + 45) / 90);
        pts += cell.durationPts;
    }
    // A recording without cells still gets a chapter at 0, which keeps the project's chapter list
    // from being empty.
    if (starts.empty())
        starts.push_back(0);
    return starts;
}

RebuildStep PlanRebuild(const std::string& dir, const UnlistedTitles& unlisted,
                        const ExtractSettings& settings) {
    if (unlisted.recordings.empty())
        return RebuildStep::Nothing;
    const std::string target = dir + "/" + kRebuiltName;
    // Force is tested before resume, so with both set an existing folder is authored anew.
    if (!Exists(target) || settings.force)
        return RebuildStep::Author;
    if (settings.resume)
        return RebuildStep::Keep;
    throw ToolError(target + " exists already; --force replaces it, --resume keeps it");
}

int RebuildUnlisted(DiscSession& disc, const UnlistedTitles& unlisted, const std::string& dir,
                    const ExtractSettings& settings) {
    const std::string work = dir + "/" + kRebuildingName;
    const std::string target = dir + "/" + kRebuiltName;
    // A killed run's folder is ours to replace.
    std::error_code error;
    // Has to come before mkdir, which fails on a folder that exists. Finding nothing to remove is
    // not an error.
    fs::remove_all(work, error);
    if (error)
        throw ToolError("cannot remove " + work + ": " + error.message());
    if (::mkdir(work.c_str(), 0755) != 0)
        throw ToolError("cannot create " + work + ": " + Reason(errno));
    // Set up only once mkdir has succeeded; from here on a return and an exception both remove the
    // folder.
    const RemoveWorkFolder cleanup{work};

    // Summed before the bar starts, so that it measures all the work: after the first of two
    // recordings of 3 GB and 1 GB it stands at 75%.
    uint64_t total = 0;
    for (const auto& u : unlisted.recordings)
        total += u->title.Bytes();
    const bool showProgress =
        settings.progress == ProgressMode::Always ||
        (settings.progress == ProgressMode::Auto && ::isatty(STDERR_FILENO) != 0);
    InterruptGuard interrupts;
    Progress progress(showProgress, total);
    std::vector<AuthoredTitle> titles;
    std::vector<std::string> losses;
    uint64_t done = 0;
    for (const auto& u : unlisted.recordings) {
        // The project gets the bare file name, relative to the work folder, while the copy is
        // written through the full path.
        AuthoredTitle title{u->name + ".mpg", ChapterStarts(u->recording)};
        const uint64_t lost = CopyRecording(disc, *u, work + "/" + title.file, settings.skipErrors,
                                            interrupts, progress, done);
        if (lost != 0)
            losses.push_back(u->name + " rebuilt without " + SectorCount(lost) +
                             " that could not be read");
        titles.push_back(std::move(title));
    }
    // The first recording's standard decides for the Video Manager. The list must not be empty
    // here; PlanRebuild answers Nothing for an empty one.
    const bool ntsc =
        unlisted.recordings[0]->details.video.standard == dvdtitles::VideoStandard::Ntsc;
    {
        // The enclosing block closes the project before dvdauthor reads it, and the flush brings a
        // write failure to light while it can still be reported.
        std::ofstream project(work + "/" + kProjectName, std::ios::trunc);
        project << DvdauthorProject(titles, ntsc, kRebuiltName);
        if (!project.flush())
            throw ToolError("cannot write " + work + "/" + kProjectName + ": " + Reason(errno));
    }
    // Forced, as the last copy may have drawn the bar under 200 ms ago and this frame would be
    // dropped. The bar then stands full while dvdauthor works.
    progress.Update("dvdauthor", total, true);
    RunDvdauthor(work, interrupts);

    // Only what is complete gets the name; one it replaces goes once the new one is whole.
    if (Exists(target)) {
        fs::remove_all(target, error);
        if (error)
            throw ToolError("cannot remove " + target + " to replace it: " + error.message());
    }
    // Moves the finished folder out of the work folder before the cleanup deletes what remains
    // there. Both names lie under dir.
    if (::rename((work + "/" + kRebuiltName).c_str(), target.c_str()) != 0)
        throw ToolError("cannot rename " + work + "/" + kRebuiltName + " to " + target + ": " +
                        Reason(errno));
    const size_t n = titles.size();
    progress.Finish("rebuilt " + std::to_string(n) +
                        (n == 1 ? " unlisted recording" : " unlisted recordings") +
                        " as a DVD-Video folder of " + std::to_string(n) +
                        (n == 1 ? " title" : " titles") + ", " + target + "/VIDEO_TS",
                    total);
    // Held back until Finish has ended the bar's line, so that the warnings do not run into it.
    for (const std::string& loss : losses)
        PrintWarning(loss);
    return losses.empty() ? kExitOk : kExitUnreadable;
}

}  // namespace tool
