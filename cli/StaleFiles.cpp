/*
 * Clears away what stopped runs left beside their outputs: temporary files, and the images and
 * scratch folders of iso runs. The names carry the PID of the run that made them, and an entry is
 * removed only once ProcessGone finds no such process. RemoveDeadTemporaries leaves it to its
 * caller to say which final names are ours, while RemoveIsoLeftovers goes by the output's name or
 * by an image and a tree that belong together.
 */
#include "cli/StaleFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include "cli/AtomicFile.h"
#include "cli/Diagnostics.h"
#include "host/io/PosixIo.h"
#include "host/io/UniqueFd.h"
#include "mount/FuseMount.h"

namespace tool {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The PID of a name's decimal tail as the process number prints, or 0.
long ParsePid(const std::string& digits) {
    // Accepts just the form std::to_string gives a PID, so that a name rebuilt from the number is
    // the same entry; "0123" and "12a" give 0. Nine digits fit even a 32-bit long, so stol cannot
    // overflow.
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), IsDigit))
        return 0;
    return std::stol(digits);
}

// ".NAME.PID" + suffix, as iso names its image and scratch folder: NAME and PID.
std::optional<std::pair<std::string, long>> ParseIsoName(const std::string& entry,
                                                         const std::string& suffix) {
    // The size test also keeps the length passed to substr below from wrapping around zero.
    if (entry.size() <= suffix.size() + 1 || entry[0] != '.' ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string stem = entry.substr(1, entry.size() - suffix.size() - 1);
    // Split at the last dot, because NAME may hold dots: ".disc.iso.412.part" gives "disc.iso" and
    // 412.
    const size_t dot = stem.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    const long pid = ParsePid(stem.substr(dot + 1));
    if (pid == 0)
        return std::nullopt;
    return std::make_pair(stem.substr(0, dot), pid);
}

// The walk is depth first, so a folder arrives as FTW_DP after its contents and can be removed by
// rmdir. A nonzero return stops nftw at the entry that failed.
int RemoveEntry(const char* path, const struct stat*, int kind, struct FTW*) {
    return kind == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

}  // namespace

bool IsDvdVideoName(const std::string& name) {
    if (name == "VIDEO_TS.IFO" || name == "VIDEO_TS.BUP" || name == "VIDEO_TS.VOB")
        return true;
    // VTS_nn_m.EXT
    if (name.size() != 12 || name.compare(0, 4, "VTS_") != 0 || name[6] != '_' || name[8] != '.')
        return false;
    // Title sets run from 01 to 99. Any digit may number a VOB, but IFO and BUP need 0:
    // VTS_01_3.VOB passes, VTS_01_3.IFO does not.
    if (!IsDigit(name[4]) || !IsDigit(name[5]) || (name[4] == '0' && name[5] == '0') ||
        !IsDigit(name[7]))
        return false;
    const std::string extension = name.substr(9);
    if (extension == "VOB")
        return true;
    return (extension == "IFO" || extension == "BUP") && name[7] == '0';
}

// Opening "." anew, where dup would share the read position, lets each call list from the start. A
// folder that cannot be read gives an empty list, just as an empty one does.
std::vector<std::string> FolderEntries(int folderFd) {
    std::vector<std::string> names;
    // fdopendir takes the descriptor over: it gets one of its own.
    UniqueFd fd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd.Get()), ::closedir);
    if (!dir)
        return names;
    fd.Release();  // the stream's now
    while (const dirent* d = ::readdir(dir.get())) {
        const std::string name = d->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Signal 0 delivers nothing and only checks. EPERM means that the process exists under another
// user, so ESRCH alone counts as gone. Zero and negative numbers are refused because kill takes
// them for process groups.
bool ProcessGone(long pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

size_t RemoveDeadTemporaries(int folderFd, const std::function<bool(const std::string&)>& ours) {
    size_t removed = 0;
    for (const std::string& entry : FolderEntries(folderFd)) {
        const std::optional<AtomicFile::TempName> temp = AtomicFile::ParseTempName(entry);
        if (!temp || temp->pid == ::getpid() || !ours(temp->finalName) || !ProcessGone(temp->pid))
            continue;
        struct stat st {};
        // A link or folder that bears such a name is left alone, and only removals that succeeded
        // are counted.
        if (::fstatat(folderFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && ::unlinkat(folderFd, entry.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

void RemoveIsoLeftovers(const std::string& output) {
    const size_t slash = output.rfind('/');
    const std::string given = slash == std::string::npos ? "."
                              : slash == 0               ? "/"
                                                         : output.substr(0, slash);
    const std::string name = output.substr(slash == std::string::npos ? 0 : slash + 1);
    // The mount table shows resolved paths; a dead mount below cannot be resolved itself.
    char resolved[PATH_MAX];
    if (::realpath(given.c_str(), resolved) == nullptr)
        return;
    const std::string folder = resolved;
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return;
    const std::vector<std::string> entries = FolderEntries(fd.Get());
    // Both sets must be complete before anything is judged, since the test below looks for a run
    // in each of them.
    std::set<std::pair<std::string, long>> images, trees;
    for (const std::string& entry : entries) {
        if (auto image = ParseIsoName(entry, ".part"); image && ProcessGone(image->second))
            images.insert(*image);
        if (auto tree = ParseIsoName(entry, ".tree"); tree && ProcessGone(tree->second))
            trees.insert(*tree);
    }
    // A run under another output's name is taken only when its image and its tree are both here; a
    // lone ".other.412.part" stays.
    const auto taken = [&](const std::pair<std::string, long>& run) {
        return run.first == name || (images.count(run) != 0 && trees.count(run) != 0);
    };
    const auto entryOf = [](const std::pair<std::string, long>& run, const char* suffix) {
        return "." + run.first + "." + std::to_string(run.second) + suffix;
    };
    for (const auto& run : trees) {
        if (!taken(run))
            continue;
        const std::string path = folder + "/" + entryOf(run, ".tree");
        // When unmounting fails the tree must be skipped: the removal would start on the mounted
        // file system itself, where FTW_MOUNT does not hold it back.
        if (mount::FindMount(path)) {
            try {
                mount::UnmountDisc(path);
            } catch (const mount::MountError& e) {
                PrintWarning(std::string(e.what()) +
                             "; left the folder of an iso run that was "
                             "stopped");
                continue;
            }
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // FTW_MOUNT: nothing mounted below is entered.
        if (::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0)
            PrintWarning("cannot remove " + path +
                         ", left by an iso run that was stopped: " + Reason(errno));
    }
    for (const auto& run : images) {
        if (!taken(run))
            continue;
        const std::string entry = entryOf(run, ".part");
        struct stat st {};
        // The unlink stands last, so the warning is for a removal that was tried and failed; an
        // image already gone is passed over silently.
        if (::fstatat(fd.Get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && ::unlinkat(fd.Get(), entry.c_str(), 0) != 0)
            PrintWarning("cannot remove " + folder + "/" + entry +
                         ", left by an iso run that was stopped: " + Reason(errno));
    }
}

}  // namespace tool
