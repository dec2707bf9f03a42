// extract: every file of the volume into a folder, each complete or not at all.
#include "cli/ExtractCommand.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/AtomicFile.h"
#include "cli/CommandTable.h"
#include "cli/Destination.h"
#include "cli/Diagnostics.h"
#include "cli/Format.h"
#include "cli/Interrupt.h"
#include "cli/MediumOptions.h"
#include "cli/OutputGuard.h"
#include "cli/Progress.h"
#include "host/MediumBounds.h"
#include "host/PosixIo.h"

namespace tool {

namespace {

constexpr size_t kChunkBytes = 1u << 20;

// Makes a folder, or accepts an existing one.
void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0)
        return;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    if (error == EEXIST)
        throw ToolError(path + " exists and is not a folder");
    throw ToolError("cannot create the folder " + path + ": " + Reason(error));
}

// Makes a folder and the folders above it that are missing, as mkdir -p does.
void MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0)
            MakeFolder(parent);
    }
    MakeFolder(path);
}

// Bytes of one file that the disc could not deliver, written as zeros.
struct BadRange {
    const TreeNode* node;
    uint64_t firstByte;
    uint64_t endByte;  // one past the last
};

// The file at a path relative to the destination.
AtomicFile Output(Destination& destination, const std::string& relative) {
    const auto [folder, name] = destination.Parent(relative);
    return AtomicFile(folder, name, destination.Shown(relative), "while it was being extracted");
}

// Copies one file into out. With skipErrors a sector that cannot be read is written as zeros and
// noted in bad, and the copy goes on with the next sector; otherwise the failure is thrown.
// Returns false when stop() asked to end early.
template <typename Advanced, typename Stop>
bool CopyFile(DiscSession& disc, const TreeNode& node, AtomicFile& out, bool skipErrors,
              std::vector<BadRange>& bad, Advanced&& advanced, Stop&& stop) {
    static const std::vector<uint8_t> zeros(kTarnSectorSize, 0);
    return ReadFile(
        disc, node, kChunkBytes,
        [&](const uint8_t* data, size_t size) {
            out.Write(data, size);
            advanced(size);
        },
        stop,
        [&](uint64_t position, uint32_t status) -> uint64_t {
            if (!skipErrors || !IsSectorFailure(status))
                return 0;
            // The sector at the position cannot be read: zeros in its place, then the next one.
            const uint64_t n = std::min<uint64_t>(kTarnSectorSize - position % kTarnSectorSize,
                                                  node.size - position);
            out.Write(zeros.data(), static_cast<size_t>(n));
            if (!bad.empty() && bad.back().node == &node && bad.back().endByte == position)
                bad.back().endByte += n;
            else
                bad.push_back({&node, position, position + n});
            advanced(static_cast<size_t>(n));
            return n;
        });
}

std::string DescribeBadRange(const BadRange& r) {
    std::string line = r.node->path + "  bytes " + std::to_string(r.firstByte) + "-" +
                       std::to_string(r.endByte - 1);
    if (r.node->startSector != kTarnNoSector)
        line += "  sectors " + std::to_string(r.node->startSector + r.firstByte / kTarnSectorSize) +
                "-" + std::to_string(r.node->startSector + (r.endByte - 1) / kTarnSectorSize);
    return line;
}

uint64_t SectorsIn(const std::vector<BadRange>& bad) {
    uint64_t sectors = 0;
    for (const BadRange& r : bad)
        sectors += (r.endByte - 1) / kTarnSectorSize - r.firstByte / kTarnSectorSize + 1;
    return sectors;
}

struct ExtractOptions {
    MediumOptions medium;
    ExtractSettings settings;
    std::string progress = "auto";
};

int RunExtract(ExtractOptions& options) {
    options.settings.progress = options.progress == "always"  ? ProgressMode::Always
                                : options.progress == "never" ? ProgressMode::Never
                                                              : ProgressMode::Auto;
    RefuseOutputOnMedium(options.settings.directory, options.medium.image, "the extraction");
    const std::unique_ptr<DiscSession> disc = OpenDisc(
        options.medium, options.settings.skipErrors ? DamagePolicy::Accept : DamagePolicy::Refuse);
    return ExtractTree(*disc, options.settings);
}

}  // namespace

int ExtractTree(DiscSession& disc, const ExtractSettings& settings) {
    if (!settings.skipErrors && !disc.Damage().empty())
        throw ToolError(disc.DamageSummary() +
                        "; re-read these sectors, or use --skip-errors to go on with what could "
                        "be read");
    const std::vector<TreeNode>& tree = disc.Tree();
    std::string dir = settings.directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();

    // Nothing is written before every check has passed.
    uint64_t total = 0, replaced = 0, largestReplaced = 0;
    for (const TreeNode& node : tree) {
        const std::string target = dir + "/" + node.path;
        struct stat st {};
        const bool exists = ::lstat(target.c_str(), &st) == 0;
        if (node.folder) {
            RefuseLinkedFolder(target);
            if (exists && !S_ISDIR(st.st_mode))
                throw ToolError(target + " exists and is not a folder");
            continue;
        }
        total += node.size;
        if (!exists)
            continue;
        if (S_ISDIR(st.st_mode))
            throw ToolError(target + " exists and is a folder");
        if (!settings.force)
            throw ToolError(target + " already exists; use --force to overwrite it");
        if (S_ISREG(st.st_mode)) {
            replaced += static_cast<uint64_t>(st.st_size);
            largestReplaced = std::max(largestReplaced, static_cast<uint64_t>(st.st_size));
        }
    }
    const std::string reportPath = dir + "/recovery-report.txt";
    if (settings.skipErrors && !settings.force) {
        struct stat st {};
        if (::lstat(reportPath.c_str(), &st) == 0)
            throw ToolError(reportPath + " already exists; use --force to overwrite it");
    }
    // The folder may not exist yet: its space is that of the nearest folder that does.
    std::string existing = dir;
    struct stat dirStat {};
    while (::stat(existing.c_str(), &dirStat) != 0 && errno == ENOENT) {
        const size_t slash = existing.rfind('/');
        existing = slash == std::string::npos ? "." : slash == 0 ? "/" : existing.substr(0, slash);
        if (existing == "." || existing == "/")
            break;
    }
    struct statvfs fs {};
    if (::statvfs(existing.c_str(), &fs) == 0) {
        const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
        // Replaced files give their space back only once their new copy is complete.
        const uint64_t needed =
            total > replaced ? total - replaced + largestReplaced : largestReplaced;
        if (needed > available)
            throw ToolError("not enough free space in " + dir + ": the files need " +
                            FormatBytes(needed) + ", " + FormatBytes(available) + " are available");
    }
    MakeFolders(dir);
    Destination destination(dir);

    const bool showProgress =
        settings.progress == ProgressMode::Always ||
        (settings.progress == ProgressMode::Auto && ::isatty(STDERR_FILENO) != 0);
    InterruptGuard interrupts;
    Progress progress(showProgress, total);
    uint64_t done = 0;
    size_t files = 0;
    std::vector<BadRange> bad;
    for (const TreeNode& node : tree) {
        const std::string target = destination.Shown(node.path);
        if (node.folder) {
            destination.Folder(node.path);
            continue;
        }
        AtomicFile out = Output(destination, node.path);
        progress.Update(node.name, done, true);
        const bool complete = CopyFile(
            disc, node, out, settings.skipErrors, bad,
            [&](size_t size) {
                done += size;
                progress.Update(node.name, done);
            },
            [&] { return interrupts.Signal() != 0; });
        if (!complete || interrupts.Signal() != 0)
            throw Interrupted{interrupts.Signal(), target};
        out.Commit(settings.force);
        ++files;
    }
    progress.Update("done", done, true);
    if (showProgress) {
        // The summary's leading newline ends the bar's line; Progress's destructor ends the
        // summary's.
        std::fprintf(stderr, "\nextracted %zu files, %s, into %s", files, FormatBytes(done).c_str(),
                     dir.c_str());
    }
    // What the record places past the end of the medium is not on it: left out, never zeros.
    const std::vector<std::string> leftOut = OutOfMediumNotes(disc);
    if (bad.empty() && disc.Damage().empty() && leftOut.empty())
        return kExitOk;
    if (!settings.skipErrors) {
        if (showProgress)
            std::fputc('\n', stderr);
        for (const std::string& note : leftOut)
            PrintWarning(note);
        PrintError("completed without the files that the record places past the end of the medium");
        return kExitUnreadable;
    }

    std::string report;
    if (!disc.Damage().empty()) {
        report +=
            "Reads of the recorder's record that failed (title sets and titles it "
            "describes there are missing):\n";
        for (const SearchDamage& d : disc.Damage())
            report += "  " + DescribeDamage(d) + "\n";
    }
    if (!bad.empty()) {
        report += "Unreadable sectors, written as zeros (" + std::to_string(SectorsIn(bad)) +
                  " sectors):\n";
        for (const BadRange& r : bad)
            report += "  " + DescribeBadRange(r) + "\n";
    }
    if (!leftOut.empty()) {
        report += "Files that the record places past the end of the medium, left out or cut:\n";
        for (const std::string& note : leftOut)
            report += "  " + note + "\n";
    }
    {
        AtomicFile file = Output(destination, "recovery-report.txt");
        file.Write(reinterpret_cast<const uint8_t*>(report.data()), report.size());
        file.Commit(true);
    }
    if (showProgress)
        std::fputc('\n', stderr);
    report.pop_back();  // the file's last newline; PrintError ends the line
    PrintError(report);
    PrintError(bad.empty() && disc.Damage().empty()
                   ? "completed without the files that the record places past the end of the "
                     "medium; listed in " +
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
    command.add_flag("--force", options->settings.force, "Overwrite files that exist already");
    command.add_flag("--skip-errors", options->settings.skipErrors,
                     "Go on past unreadable sectors: write them as zeros, list them at the end "
                     "and in DIR/recovery-report.txt, and exit with status 4");
    command
        .add_option("--progress", options->progress,
                    "Progress bar on standard error: auto (on a terminal), "
                    "always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();
    return [options] { return RunExtract(*options); };
}

}  // namespace tool
