// iso: a finalised DVD-Video image of the recovered tree, written by genisoimage -dvd-video
// from the mounted disc (no copy), or from a temporary extraction where nothing can be mounted.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "cli/AtomicFile.h"
#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/ExtractCommand.h"
#include "cli/ExtractPlan.h"
#include "cli/ExtractReport.h"
#include "cli/Format.h"
#include "cli/Interrupt.h"
#include "cli/MediumOptions.h"
#include "cli/OutputGuard.h"
#include "cli/Progress.h"
#include "cli/StaleFiles.h"
#include "cli/Verbosity.h"
#include "cli/VolumeLabel.h"
#include "host/io/PosixIo.h"
#include "host/io/Process.h"
#include "host/salvage/RangeSet.h"
#include "host/salvage/RecoveryReport.h"
#include "mount/FuseMount.h"

namespace tool {

namespace {

struct IsoOptions {
    MediumOptions medium;
    std::string output;
    std::string label;
    bool labelGiven = false;  // -V given; otherwise DefaultVolumeLabel
    bool force = false;
    bool noMount = false;       // read the files from a temporary extraction
    bool skipErrors = false;    // unreadable sectors as zeros, listed in the report
    bool allowOverlap = false;  // title sets on the same sectors (RefuseOverlap)
    std::string progress = "auto";
};

// The report of a --skip-errors run, beside the image: "disc.iso.recovery-report.txt".
std::string ReportPathFor(const std::string& output) {
    return output + ".recovery-report.txt";
}

// Folder and name of a path; a bare name lies in ".".
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

int RemoveEntry(const char* path, const struct stat*, int kind, struct FTW*) {
    return kind == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

// A folder of ours beside the output; removed with everything in it at the end. Messages name
// the output it serves, never the folder: it is nothing the user made or has to know of.
class ScratchFolder {
public:
    ScratchFolder(const std::string& path, const std::string& folder) : m_path(path) {
        if (::mkdir(path.c_str(), 0700) != 0)
            throw ToolError("cannot create a temporary folder in " + folder + ": " + Reason(errno));
        char* absolute = ::realpath(path.c_str(), nullptr);
        m_absolute = absolute != nullptr ? absolute : path;
        std::free(absolute);
    }
    ~ScratchFolder() { ::nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return m_path; }
    const std::string& Absolute() const { return m_absolute; }

    // A message with the folder's paths taken out: files in it are named as on the disc
    // ("VIDEO_TS/VTS_01_1.VOB"), the folder itself as what it is.
    std::string Unnamed(std::string message) const {
        for (const std::string& path : {m_absolute, m_path}) {
            for (size_t at; (at = message.find(path + "/")) != std::string::npos;)
                message.erase(at, path.size() + 1);
            for (size_t at; (at = message.find(path)) != std::string::npos;)
                message.replace(at, path.size(), "a private folder");
        }
        return message;
    }

private:
    std::string m_path;
    std::string m_absolute;
};

// What the reads of the disc's files through the mount met, from the mount's threads: the
// ranges taken as zeros (with --skip-errors), or the first failure, which ends the run.
class ReadAccount {
public:
    ReadAccount(DiscSession& disc, bool skipErrors) : m_disc(disc), m_skipErrors(skipErrors) {}

    // What the mount's reads do where the disc fails them (see mount::ReadFailureHandler).
    mount::ReadFailureHandler Handler() {
        mount::ReadFailureHandler handler;
        if (m_skipErrors)
            handler.zeroed = [this](const TreeNode& node, uint64_t first, uint64_t end,
                                    const std::string& cause) {
                std::lock_guard<std::mutex> lock(m_lock);
                // The kernel may ask for the same bytes again: the set merges them.
                m_bad.try_emplace(&node, FileLoss{node, {}, {}})
                    .first->second.Add(first, end, cause);
                PrintDetail(GivenUpText(node, first, end, "written as zeros", cause));
            };
        handler.failed = [this](const TreeNode&, const std::string& sentence, bool sectorLost) {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_failure.empty())
                m_failure = ReadFailure(FileReadError(sentence, sectorLost),
                                        PastUnreadable::AsZeros, m_disc.Medium())
                                .what();
        };
        return handler;
    }
    // The mount's other problems (a file the plug-in would not open): the first one is the
    // failure when no read failure says more.
    void Problem(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_problem.empty())
            m_problem = line;
    }
    bool Failed() {
        std::lock_guard<std::mutex> lock(m_lock);
        return !m_failure.empty() || !m_problem.empty();
    }
    std::string Failure() {
        std::lock_guard<std::mutex> lock(m_lock);
        return !m_failure.empty() ? m_failure : m_problem;
    }
    // The ranges taken as zeros, in the tree's order.
    std::vector<FileLoss> Zeroed() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<FileLoss> zeroed;
        for (const TreeNode& node : m_disc.Tree()) {
            const auto found = m_bad.find(&node);
            if (found != m_bad.end())
                zeroed.push_back(found->second);
        }
        return zeroed;
    }

private:
    DiscSession& m_disc;
    const bool m_skipErrors;
    std::mutex m_lock;
    std::string m_failure;
    std::string m_problem;
    std::map<const TreeNode*, FileLoss> m_bad;
};

// Runs genisoimage in folder with an argument vector (no shell: the label and paths are the
// user's) and waits for it; a signal to us stops it too, and so does stop() turning true, when
// this returns without judging how it ended.
void RunGenisoimage(const std::vector<std::string>& args, const std::string& folder,
                    InterruptGuard& interrupts, const std::function<bool()>& stop) {
    ProcessSettings settings;
    settings.args = args;
    // genisoimage names the files it reads relative to where it runs: as on the disc.
    settings.folder = folder;
    settings.inputFromNull = true;
    ProcessEnd end;
    try {
        end = RunProcess(settings, [&] { return interrupts.Signal() != 0 || stop(); });
    } catch (const ProcessError& e) {
        const bool missing = e.Failed() == ProcessError::Step::Start && e.Error() == ENOENT;
        throw ToolError(e.what() +
                        std::string(missing ? " (install the genisoimage package)" : ""));
    }
    if (interrupts.Signal() != 0)
        throw Interrupted{interrupts.Signal(), ""};
    if (end.stopped)
        return;
    if (end.Signalled())
        throw ToolError("genisoimage ended by signal " + std::to_string(end.Signal()));
    if (!end.Exited() || end.ExitStatus() != 0)
        throw ToolError("genisoimage failed with status " + std::to_string(end.ExitStatus()) +
                        " (see its message above)");
}

// The bytes of a file so far; 0 while it is not there.
uint64_t BytesOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The newest time of the disc's files. The plug-in dates its entries when it assembles the
// volume, so this is when the disc was opened, not when the recorder wrote it.
TarnFSTime NewestTime(const std::vector<TreeNode>& tree) {
    TarnFSTime newest{};
    auto key = [](const TarnFSTime& t) {
        return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second);
    };
    for (const TreeNode& node : tree)
        if (!node.folder && !IsUnset(node.changed) &&
            (IsUnset(newest) || key(node.changed) > key(newest)))
            newest = node.changed;
    return newest;
}

bool IsDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

uint64_t RoundUp(uint64_t bytes, uint64_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

// What the image will take, about: every file in whole sectors, as genisoimage reads and writes
// them, and the rest of the image (about 900 KiB with genisoimage 1.1, see IsoBytesAtMost).
uint64_t IsoBytesAbout(const std::vector<TreeNode>& tree) {
    uint64_t bytes = 900u << 10;
    for (const TreeNode& node : tree)
        bytes += RoundUp(node.size, kTarnSectorSize);
    return bytes;
}

// What the image will take, from above: each file in whole sectors, a few sectors for each
// entry's ISO 9660 and UDF records, and 2 MiB for the rest (system area, volume descriptors, the
// UDF anchors and the padding at the end, about 900 KiB with genisoimage 1.1).
uint64_t IsoBytesAtMost(const std::vector<TreeNode>& tree) {
    uint64_t bytes = 2u << 20;
    for (const TreeNode& node : tree)
        bytes += RoundUp(node.size, kTarnSectorSize) + 4 * kTarnSectorSize;
    return bytes;
}

// Refuses to start when the folder has not the room for the image, and with a temporary
// extraction for the copy of the files too.
void CheckFreeSpace(const std::string& folder, const std::vector<TreeNode>& tree, bool copied) {
    const std::optional<uint64_t> free = FreeBytes(folder);
    if (!free)
        return;  // creating the image says what is wrong with the folder
    const uint64_t available = *free;
    uint64_t needed = IsoBytesAtMost(tree);
    if (copied)
        for (const TreeNode& node : tree)
            needed += RoundUp(node.size, 4096);
    if (needed <= available)
        return;
    if (const std::optional<std::string> why = WhyNotWritable(folder))
        throw ToolError("cannot write into " + folder + ": " + *why);
    const auto both = [](uint64_t bytes) {
        return FormatBytes(bytes) + " (" + std::to_string(bytes) + " bytes)";
    };
    throw ToolError("not enough free space in " + folder + ": the ISO" +
                    (copied ? " and the temporary copy of the disc's files need" : " needs") +
                    " about " + both(needed) + ", " + both(available) + " are available");
}

// Refuses an output path that is a symbolic link, dangling or not: the image and its report
// are never written through one, whatever --force says.
void RefuseLink(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw ToolError(path +
                        " is a symbolic link; iso does not write through links (remove it, or "
                        "name another file)");
}

// Refuses an output that exists, unless --force allows replacing a file.
void RefuseExisting(const std::string& path, bool force) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        throw ToolError(path + " exists and is a folder");
    if (!force)
        throw ToolError(path + " already exists; use --force to overwrite it");
}

int RunIso(const IsoOptions& options) {
    std::string label;
    if (options.labelGiven)
        label = CheckedVolumeLabel(options.label);
    const auto [folder, name] = SplitPath(options.output);
    if (name.empty() || name == "." || name == "..")
        throw ToolError(options.output + " names a folder, not an image file", kExitUsage);
    const std::string reportPath = ReportPathFor(options.output);
    RefuseOutputOnMedium(options.output, options.medium.image, "the ISO");
    RefuseOutputOnMedium(reportPath, options.medium.image, "the report");
    RefuseLink(options.output);
    if (options.skipErrors)
        RefuseLink(reportPath);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ToolError("cannot write " + options.output + ": there is no folder " + folder);
    RefuseExisting(options.output, options.force);
    if (options.skipErrors)
        RefuseExisting(reportPath, options.force);
    RemoveIsoLeftovers(options.output);

    const std::unique_ptr<DiscSession> disc =
        OpenDisc(options.medium, options.skipErrors ? DamagePolicy::Accept : DamagePolicy::Refuse);
    const std::vector<TreeNode>& tree = disc->Tree();  // an unsafe tree fails here
    if (!options.allowOverlap)
        RefuseOverlap(*disc);
    if (!options.labelGiven)
        label = DefaultVolumeLabel(options.medium.image, IsDevice(options.medium.image),
                                   NewestTime(tree));
    const std::string stem = folder + "/." + name + "." + std::to_string(::getpid());
    InterruptGuard interrupts;
    AtomicFile output(options.output, stem + ".part", "while the image was written");
    ScratchFolder scratch(stem + ".tree", folder);
    // genisoimage runs in the folder it reads: the image's path must not depend on where.
    const std::string temp =
        SplitPath(scratch.Absolute()).first + "/" + SplitPath(stem).second + ".part";
    const std::vector<std::string> args{"genisoimage", "-dvd-video", "-quiet", "-input-charset",
                                        "utf-8",       "-V",         label,    "-o",
                                        temp,          "."};
    ReadAccount account(*disc, options.skipErrors);
    std::optional<mount::BackgroundMount> mounted;
    if (!options.noMount && mount::FuseAvailable()) {
        try {
            mounted.emplace(
                *disc, scratch.Path(),
                [&account](const std::string& line) { account.Problem(line); }, account.Handler());
        } catch (const mount::MountError& e) {
            PrintNote(scratch.Unnamed(e.what()) + "; copying the files out instead");
        }
    }
    CheckFreeSpace(folder, tree, !mounted);
    std::vector<FileLoss> bad;
    int status = kExitOk;
    if (!mounted) {
        // The files come out through this command's own session: the medium is opened and
        // searched once.
        ExtractSettings extract;
        extract.directory = scratch.Path();
        // The copy shows its bar as extract does; the summary is iso's own, at the end.
        extract.progress = options.progress == "always"  ? ProgressMode::Always
                           : options.progress == "never" ? ProgressMode::Never
                                                         : ProgressMode::Auto;
        extract.summarise = false;
        extract.skipErrors = options.skipErrors;
        extract.allowOverlap = options.allowOverlap;
        extract.unreadable = &bad;
        try {
            status = ExtractTree(*disc, extract);
        } catch (const ToolError& e) {
            throw ToolError(scratch.Unnamed(e.what()), e.Status());
        } catch (const FileReadError& e) {
            throw ToolError(
                scratch.Unnamed(ReadFailure(e, PastUnreadable::AsZeros, disc->Medium()).what()));
        } catch (const Interrupted& e) {
            throw Interrupted{e.signal, ""};
        }
        if (interrupts.Signal() != 0)
            throw Interrupted{interrupts.Signal(), ""};
    }
    // genisoimage writes the files in the order it reads them, each whole: what the image holds
    // so far is how far it has read, through the mount or from the extraction. The bar is drawn
    // from the image's size; the summary is said in every case.
    const bool shown = options.progress == "always" ||
                       (options.progress == "auto" && ::isatty(STDERR_FILENO) != 0);
    const uint64_t expected = IsoBytesAbout(tree);
    Progress progress(shown, expected);
    const auto written = [&temp, expected] { return std::min(BytesOf(temp), expected); };
    try {
        RunGenisoimage(args, scratch.Path(), interrupts, [&] {
            progress.Update("genisoimage", written());
            return account.Failed();
        });
    } catch (const ToolError&) {
        // genisoimage failed on the read that failed: the read says what went wrong.
        if (!account.Failed())
            throw;
    }
    const bool fromMount = mounted.has_value();
    mounted.reset();
    // Also when genisoimage went on past a failed read: the image would lack what it could not
    // read.
    if (account.Failed())
        throw ToolError(account.Failure());
    if (fromMount)
        bad = account.Zeroed();
    if (!bad.empty() || !disc->Damage().empty())
        status = kExitUnreadable;
    // The summary names the image it wrote and its size; said whatever the sectors were.
    const uint64_t isoBytes = BytesOf(temp);
    const auto summarise = [&] {
        progress.Finish("wrote " + options.output + ", " + FormatBytes(isoBytes) + ",", isoBytes);
    };
    if (status == kExitOk) {
        output.Commit(options.force);
        summarise();
        return kExitOk;
    }
    if (bad.empty() && disc->Damage().empty()) {
        // Only files that the record places past the end of the medium are missing; the
        // extraction has named them.
        output.Commit(options.force);
        summarise();
        PrintError("completed without the files that the record places past the end of the medium");
        return kExitUnreadable;
    }
    const std::string report = ReportText(ReportOf(*disc, bad));
    AtomicFile reportFile(reportPath, AtomicFile::TempPathBeside(reportPath),
                          "while the image was written");
    reportFile.Write(reinterpret_cast<const uint8_t*>(report.data()), report.size());
    output.Commit(options.force);
    reportFile.Commit(options.force);
    summarise();
    PrintReport(report);
    PrintError("completed with unreadable sectors, written as zeros; listed in " + reportPath);
    return kExitUnreadable;
}

}  // namespace

Runner DefineIso(CLI::App& command) {
    auto options = std::make_shared<IsoOptions>();
    AddMediumOptions(command, options->medium);
    command.add_option("FILE", options->output, "The image file to write, e.g. disc.iso")
        ->required();
    CLI::Option* label =
        command
            .add_option(
                "-V,--volume-label", options->label,
                "Volume label: 1 to 32 characters, letters with marks written without them "
                "(default: the image file's name in capitals, A-Z 0-9 and _ only; for a "
                "drive or loop device DVD_YYYYMMDD, the date of the newest file on the disc)")
            ->type_name("LABEL");
    command.add_flag("--force", options->force, "Overwrite FILE if it exists");
    command.add_flag("--skip-errors", options->skipErrors,
                     "Go on past unreadable sectors: write them as zeros, list them at the end "
                     "and in FILE.recovery-report.txt, and exit with status 4");
    command.add_flag("--allow-overlap", options->allowOverlap,
                     "Make the image even where the record places title sets on the same "
                     "sectors, or its files add up to more than the disc holds");
    command.add_flag("--no-mount", options->noMount,
                     "Read the files from a temporary extraction next to FILE instead of "
                     "mounting the disc (needs the files' size in free space)");
    command
        .add_option("--progress", options->progress,
                    "Progress bar on standard error: auto (on a terminal), always or never; the "
                    "summary line is said in every case")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();
    return [options, label] {
        options->labelGiven = label->count() > 0;
        return RunIso(*options);
    };
}

}  // namespace tool
