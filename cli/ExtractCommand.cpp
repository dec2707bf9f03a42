// extract: every file of the volume into a folder, each complete or not at all.
#include "cli/ExtractCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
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
#include "cli/StaleFiles.h"
#include "host/io/PosixIo.h"
#include "host/session/MediumBounds.h"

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
            if (!bad.empty() && bad.back().node.path == node.path && bad.back().endByte == position)
                bad.back().endByte += n;
            else
                bad.push_back({node, position, position + n});
            advanced(static_cast<size_t>(n));
            return n;
        });
}

std::string DescribeBadRange(const BadRange& r) {
    std::string line = r.node.path + "  bytes " + std::to_string(r.firstByte) + "-" +
                       std::to_string(r.endByte - 1);
    if (r.node.startSector != kTarnNoSector)
        line += "  " + SectorRange(r.node.startSector + r.firstByte / kTarnSectorSize,
                                   r.node.startSector + (r.endByte - 1) / kTarnSectorSize);
    return line;
}

uint64_t SectorsIn(const std::vector<BadRange>& bad) {
    uint64_t sectors = 0;
    for (const BadRange& r : bad)
        sectors += (r.endByte - 1) / kTarnSectorSize - r.firstByte / kTarnSectorSize + 1;
    return sectors;
}

constexpr const char* kReportName = "recovery-report.txt";

// The last name of a relative path, and the path of the folder that holds it ("" for the
// destination itself).
std::pair<std::string, std::string> SplitRelative(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    if (slash == std::string::npos)
        return {"", relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// Reads exactly size bytes at offset; false when the file ends or fails first.
bool ReadExactly(int fd, uint64_t offset, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Why the destination's file at node's path does not hold the disc's file, or empty when it
// does. A file of at most one chunk (every IFO and BUP) is compared whole; a larger one by its
// size and its first and last sectors, which differ between recordings (a video object starts
// and ends with navigation packs that carry their times) and cost two reads whatever its size.
std::string Differs(const TreeNode& node, Destination& destination) {
    const auto [folder, name] = SplitRelative(node.path);
    const int folderFd = destination.Existing(folder);
    const int fd =
        folderFd < 0 ? -1 : ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "it cannot be read: " + Reason(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (static_cast<uint64_t>(st.st_size) != node.size)
        return "it holds " + std::to_string(st.st_size) + " bytes, the disc's file " +
               std::to_string(node.size);
    std::vector<std::pair<uint64_t, size_t>> ranges;  // offset, size
    if (node.size <= kChunkBytes)
        ranges.emplace_back(0, static_cast<size_t>(node.size));
    else
        ranges = {{0, kTarnSectorSize}, {node.size - kTarnSectorSize, kTarnSectorSize}};
    try {
        const TarnPtr<ITarnFileSystemFileHandle> handle = OpenAtStart(node);
        for (const auto& [offset, size] : ranges) {
            std::vector<uint8_t> ours(size), theirs(size);
            const ReadResult got = ReadAt(*handle, offset, theirs.data(), size);
            if (got.outcome != ReadOutcome::Complete)
                return "the disc's file cannot be read at byte " +
                       std::to_string(offset + got.bytes) + " to compare it";
            if (!ReadExactly(fd, offset, ours.data(), size))
                return "it cannot be read: " + Reason(errno);
            if (ours != theirs)
                return "its contents differ from the disc's";
        }
    } catch (const FileReadError& e) {
        return e.what();
    }
    return "";
}

// The files that an earlier run's recovery-report.txt lists with unreadable sectors: the ones
// it wrote zeros into, which --resume must not take for complete.
std::set<std::string> ReportedFiles(Destination& destination) {
    std::set<std::string> files;
    const int fd = ::openat(destination.Folder(""), kReportName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return files;
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // "  VIDEO_TS/VTS_01_1.VOB  bytes 10240-14335  sectors 2010-2011"
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(from, end - from);
        const size_t bytes = line.find("  bytes ");
        if (line.compare(0, 2, "  ") == 0 && bytes != std::string::npos && bytes > 2)
            files.insert(line.substr(2, bytes - 2));
        from = end + 1;
    }
    return files;
}

void RemoveRegularFile(int folderFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(folderFd, name.c_str(), 0);
}

// The names of the disc's entries in the folder at a relative path; with filesOnly not its
// folders.
std::set<std::string> NamesIn(const std::vector<TreeNode>& tree, const std::string& folder,
                              bool filesOnly) {
    std::set<std::string> names;
    for (const TreeNode& node : tree)
        if ((!filesOnly || !node.folder) && SplitRelative(node.path).first == folder)
            names.insert(SplitRelative(node.path).second);
    return names;
}

// Removes the temporary files of runs into the destination that were killed: in the
// destination and each of the disc's folders that exists, those that stand for a name of the
// disc's there, the report, or in VIDEO_TS any DVD-Video name (another disc's run).
void RemoveKilledRunsTemporaries(Destination& destination, const std::vector<TreeNode>& tree) {
    std::vector<std::string> folders{""};
    for (const TreeNode& node : tree)
        if (node.folder)
            folders.push_back(node.path);
    for (const std::string& folder : folders) {
        const int fd = destination.Existing(folder);
        if (fd < 0)
            continue;
        const std::set<std::string> names = NamesIn(tree, folder, true);
        RemoveDeadTemporaries(fd, [&](const std::string& name) {
            return names.count(name) != 0 || (folder.empty() && name == kReportName) ||
                   (folder == "VIDEO_TS" && IsDvdVideoName(name));
        });
    }
}

// The disc image the extraction reads, by device and inode: whatever name it has in the
// destination, it is never replaced or removed there.
struct MediumFile {
    explicit MediumFile(const std::string& path) : known(::stat(path.c_str(), &st) == 0) {}
    bool Is(const struct stat& other) const {
        return known && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
    }
    struct stat st {};
    bool known;
};

// After a complete run: with force, removes the DVD-Video names in VIDEO_TS that the disc does
// not have (an earlier disc's files, which would contradict this one's Video Manager). Returns
// what is left in the disc's folders that is not the disc's ("VIDEO_TS/notes.txt"), sorted.
std::vector<std::string> LeftBeside(Destination& destination, const std::vector<TreeNode>& tree,
                                    bool force, const MediumFile& medium) {
    std::vector<std::string> foreign;
    for (const TreeNode& folder : tree) {
        if (!folder.folder)
            continue;
        const int fd = destination.Folder(folder.path);
        const std::set<std::string> names = NamesIn(tree, folder.path, false);
        for (const std::string& entry : FolderEntries(fd)) {
            if (names.count(entry) != 0)
                continue;
            struct stat st {};
            if (force && folder.path == "VIDEO_TS" && IsDvdVideoName(entry) &&
                ::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode) && !medium.Is(st) && ::unlinkat(fd, entry.c_str(), 0) == 0)
                continue;
            foreign.push_back(folder.path + "/" + entry);
        }
    }
    return foreign;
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

std::string RecoveryReport(const DiscSession& disc, const std::vector<BadRange>& bad) {
    std::string report;
    if (!disc.Damage().empty()) {
        report +=
            "Reads of the recorder's record that failed (title sets and titles it "
            "describes there are missing):\n";
        for (const SearchDamage& d : disc.Damage())
            report += "  " + DescribeDamage(d) + "\n";
    }
    if (!bad.empty()) {
        report += "Unreadable sectors, written as zeros (" + SectorCount(SectorsIn(bad)) + "):\n";
        for (const BadRange& r : bad)
            report += "  " + DescribeBadRange(r) + "\n";
    }
    return report;
}

int ExtractTree(DiscSession& disc, const ExtractSettings& settings) {
    if (!settings.skipErrors && !disc.Damage().empty())
        throw ToolError(disc.DamageSummary() +
                        "; re-read these sectors, or use --skip-errors to go on with what could "
                        "be read");
    const std::vector<TreeNode> tree = InDiscOrder(disc.Tree());
    const MediumFile medium(disc.Medium().Path());
    std::string dir = settings.directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();

    // The run's lock comes before anything in the destination is looked at, so that the checks
    // see no other run's work in progress; a destination still to be made is locked once made.
    std::unique_ptr<Destination> destination;
    {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            destination = std::make_unique<Destination>(dir);
            destination->Lock();
        }
    }
    const std::set<std::string> reported =
        settings.resume && destination ? ReportedFiles(*destination) : std::set<std::string>();

    // Nothing is written before every check has passed.
    uint64_t total = 0, replaced = 0, largestReplaced = 0;
    std::set<const TreeNode*> kept;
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
        if (!exists) {
            total += node.size;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            throw ToolError(target + " exists and is a folder");
        if (medium.Is(st))
            throw ToolError(target + " is the disc image " + disc.Medium().Path() +
                            " itself; the extraction cannot replace the image it is read from "
                            "(choose another folder)");
        if (settings.resume && destination) {
            const std::string differs = reported.count(node.path) != 0
                                            ? "recovery-report.txt lists unreadable sectors in it"
                                            : Differs(node, *destination);
            if (differs.empty()) {
                kept.insert(&node);
                continue;
            }
            if (!settings.force)
                throw ToolError(target + " exists and is not the disc's file (" + differs +
                                "); use --force to replace it");
        } else if (!settings.force) {
            throw ToolError(target + " already exists; use --force to overwrite it");
        }
        total += node.size;
        if (S_ISREG(st.st_mode)) {
            replaced += static_cast<uint64_t>(st.st_size);
            largestReplaced = std::max(largestReplaced, static_cast<uint64_t>(st.st_size));
        }
    }
    const std::string reportPath = dir + "/recovery-report.txt";
    if (struct stat st{}; ::lstat(reportPath.c_str(), &st) == 0) {
        if (medium.Is(st))
            throw ToolError(reportPath + " is the disc image " + disc.Medium().Path() +
                            " itself; the extraction cannot replace the image it is read from "
                            "(choose another folder)");
        if (settings.skipErrors && !settings.force)
            throw ToolError(reportPath + " already exists; use --force to overwrite it");
    }
    // A killed run's temporary files hold space that this run may need.
    if (destination)
        RemoveKilledRunsTemporaries(*destination, tree);
    if (const std::optional<uint64_t> free = FreeBytes(dir)) {
        const uint64_t available = *free;
        // Replaced files give their space back only once their new copy is complete.
        const uint64_t needed =
            total > replaced ? total - replaced + largestReplaced : largestReplaced;
        if (needed > available)
            throw ToolError("not enough free space in " + dir + ": the files need " +
                            FormatBytes(needed) + ", " + FormatBytes(available) + " are available");
    }
    if (!destination) {
        MakeFolders(dir);
        destination = std::make_unique<Destination>(dir);
        destination->Lock();
    }

    const bool showProgress =
        settings.progress == ProgressMode::Always ||
        (settings.progress == ProgressMode::Auto && ::isatty(STDERR_FILENO) != 0);
    InterruptGuard interrupts;
    Progress progress(showProgress, total);
    uint64_t done = 0;
    size_t files = 0;
    std::vector<BadRange> bad;
    for (const TreeNode& node : tree) {
        const std::string target = destination->Shown(node.path);
        if (node.folder) {
            destination->Folder(node.path);
            continue;
        }
        if (kept.count(&node) != 0)
            continue;
        AtomicFile out = Output(*destination, node.path);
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

    // Every file of the disc is complete now; only from here on may what it replaces go.
    const bool damaged = !bad.empty() || !disc.Damage().empty();
    // What the record places past the end of the medium is not on it: left out, never zeros.
    const std::vector<std::string> leftOut = OutOfMediumNotes(disc);
    const std::string summary = "extracted " + std::to_string(files) +
                                (files == 1 ? " file, " : " files, ") + FormatBytes(done) +
                                ", into " + dir;
    if (settings.unreadable != nullptr && (damaged || !leftOut.empty())) {
        // The caller (iso) reports the bad ranges itself.
        if (settings.progress != ProgressMode::Silent)
            progress.Finish(summary, done);
        for (const std::string& note : leftOut)
            PrintWarning(note);
        *settings.unreadable = std::move(bad);
        return kExitUnreadable;
    }
    const bool reportWritten = damaged || (!leftOut.empty() && settings.skipErrors);
    std::string report = reportWritten ? RecoveryReport(disc, bad) : std::string();
    if (reportWritten && !leftOut.empty()) {
        report += "Files that the record places past the end of the medium, left out or cut:\n";
        for (const std::string& note : leftOut)
            report += "  " + note + "\n";
    }
    if (reportWritten) {
        AtomicFile file = Output(*destination, "recovery-report.txt");
        file.Write(reinterpret_cast<const uint8_t*>(report.data()), report.size());
        file.Commit(true);
    } else if (settings.force) {
        RemoveRegularFile(destination->Folder(""), kReportName);
    }
    const std::vector<std::string> foreign = LeftBeside(*destination, tree, settings.force, medium);

    if (settings.progress != ProgressMode::Silent)
        progress.Finish(summary + (kept.empty() ? std::string()
                                                : "; kept " + std::to_string(kept.size()) +
                                                      (kept.size() == 1 ? " complete file"
                                                                        : " complete files")),
                        done);
    if (!foreign.empty()) {
        const bool dvdNames = std::any_of(foreign.begin(), foreign.end(), [](const std::string& f) {
            return IsDvdVideoName(f.substr(f.rfind('/') + 1));
        });
        PrintWarning(std::to_string(foreign.size()) + (foreign.size() == 1 ? " file" : " files") +
                     " in " + dir + " that this disc does not have left as " +
                     (foreign.size() == 1 ? "it is" : "they are") + " (" + foreign[0] +
                     (foreign.size() > 1 ? ", " + foreign[1] : "") +
                     (foreign.size() > 2 ? ", ..." : "") + ")" +
                     (dvdNames && !settings.force ? "; --force removes the DVD-Video ones" : ""));
    }
    if (!damaged && leftOut.empty())
        return kExitOk;
    if (!reportWritten) {
        for (const std::string& note : leftOut)
            PrintWarning(note);
        PrintError("completed without the files that the record places past the end of the medium");
        return kExitUnreadable;
    }
    PrintReport(report);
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
    command.add_flag("--force", options->settings.force,
                     "Overwrite files that exist already, and once every file is written remove "
                     "the DVD-Video files in VIDEO_TS and the recovery-report.txt that this disc "
                     "does not have");
    command.add_flag("--resume", options->settings.resume,
                     "Keep the files that an interrupted run completed (the disc's size, and the "
                     "same bytes: small files whole, larger ones in their first and last "
                     "sectors) and extract the rest; with --force the files that differ are "
                     "replaced, without it they are an error");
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
