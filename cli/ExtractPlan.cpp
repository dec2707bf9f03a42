#include "cli/ExtractPlan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cli/Diagnostics.h"
#include "cli/Format.h"
#include "cli/StaleFiles.h"
#include "host/io/PosixIo.h"
#include "host/io/UniqueFd.h"
#include "host/report/InfoReport.h"
#include "host/salvage/RecoveryReport.h"
#include "host/salvage/SalvageRead.h"

namespace tool {

namespace {

// The largest file that --resume compares whole.
constexpr uint64_t kWholeComparisonBytes = 1u << 20;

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
std::string Differs(const HostBlockAccess& medium, const TreeNode& node, Destination& destination) {
    const auto [folder, name] = SplitRelative(node.path);
    const int folderFd = destination.Existing(folder);
    const UniqueFd fd(
        folderFd < 0 ? -1 : ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return "it cannot be read: " + Reason(errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (static_cast<uint64_t>(st.st_size) != node.size)
        return "it holds " + std::to_string(st.st_size) + " bytes, the disc's file " +
               std::to_string(node.size);
    std::vector<std::pair<uint64_t, size_t>> ranges;  // offset, size
    if (node.size <= kWholeComparisonBytes)
        ranges.emplace_back(0, static_cast<size_t>(node.size));
    else
        ranges = {{0, kTarnSectorSize}, {node.size - kTarnSectorSize, kTarnSectorSize}};
    try {
        const TarnPtr<ITarnFileSystemFileHandle> handle = OpenAtStart(node);
        SalvageReader reader(*handle, node, medium);
        for (const auto& [offset, size] : ranges) {
            std::vector<uint8_t> ours(size), theirs(size);
            const SalvageResult got = reader.Read(offset, theirs.data(), size);
            if (got.failure)
                return "the disc's file cannot be read at byte " +
                       std::to_string(got.failure->position) + " to compare it";
            if (!ReadExactly(fd.Get(), offset, ours.data(), size))
                return "it cannot be read: " + Reason(errno);
            if (ours != theirs)
                return "its contents differ from the disc's";
        }
    } catch (const FileReadError& e) {
        return e.what();
    }
    return "";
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
            return names.count(name) != 0 || (folder.empty() && name == kRecoveryReportName) ||
                   (folder == "VIDEO_TS" && IsDvdVideoName(name));
        });
    }
}

// How to go on with an earlier extraction in the destination, or replace it.
constexpr const char* kResumeOrForce =
    "; use --resume to go on with the extraction there (it keeps the files already complete), "
    "or --force to start over";

std::string IsTheImage(const std::string& target, const HostBlockAccess& medium) {
    return target + " is the disc image " + medium.Path() +
           " itself; the extraction cannot replace the image it is read from (choose another "
           "folder)";
}

}  // namespace

void RefuseOverlap(DiscSession& disc) {
    const std::string goOn = "; use --allow-overlap to extract anyway";
    const std::vector<TitleSetOverlap> overlaps = OverlappingTitleSets(disc.Tree());
    if (!overlaps.empty()) {
        std::string more;
        if (overlaps.size() > 1)
            more = " (and " + std::to_string(overlaps.size() - 1) + " more pair" +
                   (overlaps.size() == 2 ? "" : "s") + " of title sets)";
        throw ToolError("the record's " + DescribeOverlap(overlaps.front()) + more +
                        ", so their files would be written more than once" + goOn);
    }
    const uint64_t medium = MediumBytes(disc.Medium());
    const uint64_t files = BytesWithinMedium(disc.Tree(), medium);
    if (files > medium)
        throw ToolError("the record's files add up to " + FormatBytes(files) + ", more than the " +
                        FormatBytes(medium) +
                        " of the medium: they lie on the same sectors more than once" + goOn);
}

MediumFile::MediumFile(const std::string& path) : m_known(::stat(path.c_str(), &m_st) == 0) {}

std::set<std::string> NamesIn(const std::vector<TreeNode>& tree, const std::string& folder,
                              bool filesOnly) {
    std::set<std::string> names;
    for (const TreeNode& node : tree)
        if ((!filesOnly || !node.folder) && SplitRelative(node.path).first == folder)
            names.insert(SplitRelative(node.path).second);
    return names;
}

ExtractPlan PlanExtraction(DiscSession& disc, const ExtractSettings& settings) {
    if (!settings.skipErrors && !disc.Damage().empty())
        throw ToolError(disc.DamageSummary() +
                        "; re-read these sectors, or use --skip-errors to go on with what could "
                        "be read");
    if (!settings.allowOverlap)
        RefuseOverlap(disc);
    ExtractPlan plan{settings.directory,
                     InDiscOrder(disc.Tree()),
                     nullptr,
                     {},
                     0,
                     MediumFile(disc.Medium().Path())};
    std::string& dir = plan.dir;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();

    // The run's lock comes before anything in the destination is looked at, so that the checks
    // see no other run's work in progress; a destination still to be made is locked once made.
    if (struct stat st{}; ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        plan.destination = std::make_unique<Destination>(dir);
        plan.destination->Lock();
    }
    const std::set<std::string> reported = settings.resume && plan.destination
                                               ? ReadZeroedFiles(plan.destination->Folder(""))
                                               : std::set<std::string>();

    uint64_t replaced = 0, largestReplaced = 0;
    for (const TreeNode& node : plan.tree) {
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
            plan.total += node.size;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            throw ToolError(target + " exists and is a folder");
        if (plan.medium.Is(st))
            throw ToolError(IsTheImage(target, disc.Medium()));
        if (settings.resume && plan.destination) {
            const std::string differs = reported.count(node.path) != 0
                                            ? "recovery-report.txt lists unreadable sectors in it"
                                            : Differs(disc.Medium(), node, *plan.destination);
            if (differs.empty()) {
                plan.kept.insert(node.path);
                continue;
            }
            if (!settings.force)
                throw ToolError(target + " exists and is not the disc's file (" + differs +
                                "); use --force to replace it");
        } else if (!settings.force) {
            // The disc's own file: an earlier extraction, which --resume goes on with.
            if (plan.destination && Differs(disc.Medium(), node, *plan.destination).empty())
                throw ToolError(target + " already exists" + kResumeOrForce);
            throw ToolError(target + " already exists; use --force to overwrite it");
        }
        plan.total += node.size;
        if (S_ISREG(st.st_mode)) {
            replaced += static_cast<uint64_t>(st.st_size);
            largestReplaced = std::max(largestReplaced, static_cast<uint64_t>(st.st_size));
        }
    }
    const std::string reportPath = dir + "/" + kRecoveryReportName;
    if (struct stat st{}; ::lstat(reportPath.c_str(), &st) == 0) {
        if (plan.medium.Is(st))
            throw ToolError(IsTheImage(reportPath, disc.Medium()));
        // The report of an earlier run of ours: --resume reads it, and replaces it.
        if (settings.skipErrors && !settings.force && !settings.resume)
            throw ToolError(reportPath + " already exists" + kResumeOrForce);
    }
    // A killed run's temporary files hold space that this run may need.
    if (plan.destination)
        RemoveKilledRunsTemporaries(*plan.destination, plan.tree);
    if (const std::optional<uint64_t> free = FreeBytes(dir)) {
        const uint64_t available = *free;
        // Replaced files give their space back only once their new copy is complete.
        const uint64_t needed =
            plan.total > replaced ? plan.total - replaced + largestReplaced : largestReplaced;
        if (needed > available && WhyNotWritable(dir))
            throw ToolError("cannot write into " + dir + ": " + *WhyNotWritable(dir));
        if (needed > available)
            throw ToolError("not enough free space in " + dir + ": the files need " +
                            FormatBytes(needed) + ", " + FormatBytes(available) + " are available");
    }
    if (!plan.destination) {
        MakeFolders(dir);
        plan.destination = std::make_unique<Destination>(dir);
        plan.destination->Lock();
    }
    return plan;
}

}  // namespace tool
