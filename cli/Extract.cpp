// extract: every file of the volume into a folder, each complete or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/Commands.h"
#include "cli/Interrupt.h"

namespace tool {

namespace {

constexpr size_t kChunkBytes = 1u << 20;
constexpr uint64_t kSector = 2048;

std::string Errno(int error) {
    return std::strerror(error);
}

// A file being written under a temporary name beside its final one. Until Commit() renames it,
// destruction removes it, so no error, full disk or interruption leaves a partial file under
// a final name.
class TempFile {
public:
    TempFile(const std::string& finalPath, const std::string& shownPath)
        : m_final(finalPath), m_shown(shownPath) {
        const size_t slash = finalPath.rfind('/');
        m_temp = finalPath.substr(0, slash + 1) + "." + finalPath.substr(slash + 1) + ".part-" +
                 std::to_string(::getpid());
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0)
            throw ToolError("cannot create " + m_temp + ": " + Errno(errno));
    }
    ~TempFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed)
            ::unlink(m_temp.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void Write(const uint8_t* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw ToolError("cannot write " + m_shown + ": " + Errno(errno));
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
    }

    // Makes the contents durable, then gives the file its final name. Without overwrite, an
    // existing file of that name stays and is reported.
    void Commit(bool overwrite) {
        if (::fsync(m_fd) != 0)
            throw ToolError("cannot write " + m_shown + ": " + Errno(errno));
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            throw ToolError("cannot write " + m_shown + ": " + Errno(errno));
        if (overwrite) {
            if (::rename(m_temp.c_str(), m_final.c_str()) != 0)
                throw ToolError("cannot rename " + m_temp + " to " + m_final + ": " + Errno(errno));
        } else if (::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_final.c_str(),
                               RENAME_NOREPLACE) != 0) {
            const int error = errno;
            if (error == EEXIST)
                throw Exists();
            if (error != EINVAL && error != ENOSYS)
                throw ToolError("cannot rename " + m_temp + " to " + m_final + ": " + Errno(error));
            // A file system without the no-replace rename: a hard link fails on an existing
            // name just the same.
            if (::link(m_temp.c_str(), m_final.c_str()) != 0) {
                if (errno == EEXIST)
                    throw Exists();
                throw ToolError("cannot name " + m_final + ": " + Errno(errno));
            }
            ::unlink(m_temp.c_str());
        }
        m_committed = true;
    }

private:
    ToolError Exists() const {
        return ToolError(m_final +
                         " appeared while it was being extracted; use --force to "
                         "overwrite it");
    }

    std::string m_final;
    std::string m_shown;
    std::string m_temp;
    int m_fd = -1;
    bool m_committed = false;
};

// A one-line progress bar on standard error: bytes, rate, time left.
class Progress {
public:
    Progress(bool shown, uint64_t total)
        : m_shown(shown),
          m_tty(::isatty(STDERR_FILENO) != 0),
          m_total(total),
          m_start(Clock::now()) {}
    ~Progress() {
        if (m_drawn)
            std::fputc('\n', stderr);
    }

    void Update(const std::string& file, uint64_t done, bool force = false) {
        if (!m_shown)
            return;
        const auto now = Clock::now();
        if (!force && m_drawn && now - m_last < std::chrono::milliseconds(200))
            return;
        m_last = now;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double rate = seconds > 0.001 ? static_cast<double>(done) / seconds : 0.0;
        constexpr int kBar = 24;
        const double part = m_total > 0 ? static_cast<double>(done) / m_total : 1.0;
        const int filled = static_cast<int>(part * kBar);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kBar - filled), '-');
        std::string left = "--:--";
        if (rate > 0) {
            const auto remaining = static_cast<uint64_t>((m_total - done) / rate);
            char text[32];
            std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(remaining / 60),
                          static_cast<unsigned>(remaining % 60));
            left = text;
        }
        std::fprintf(stderr, "%s%-14s [%s] %3d%%  %s / %s  %s/s  %s left",
                     m_tty ? "\r\033[K" : "\r", file.c_str(), bar.c_str(),
                     static_cast<int>(part * 100), FormatBytes(done).c_str(),
                     FormatBytes(m_total).c_str(), FormatBytes(static_cast<uint64_t>(rate)).c_str(),
                     left.c_str());
        std::fflush(stderr);
        m_drawn = true;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool m_shown;
    bool m_tty;
    uint64_t m_total;
    Clock::time_point m_start;
    Clock::time_point m_last{};
    bool m_drawn = false;
};

void MakeFolder(const std::string& path);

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
    throw ToolError("cannot create the folder " + path + ": " + Errno(error));
}

// Bytes of one file that the disc could not deliver, written as zeros.
struct BadRange {
    const Node* node;
    uint64_t firstByte;
    uint64_t endByte;  // one past the last
};

// Host failures of a sector; the plug-in's own statuses (no medium, refused request) are not
// about a sector and end the extraction whatever the options.
bool IsSectorFailure(uint32_t status) {
    return status != kTarnFSNoMedium && status != kTarnFSInvalidArgument &&
           status != kTarnFSSpanOutsideSectors;
}

// Copies one file into out. With skipErrors a sector that cannot be read is written as zeros and
// noted in bad, and the copy goes on with the next sector; otherwise the failure is thrown.
// Returns false when stop() asked to end early.
template <typename Advanced, typename Stop>
bool CopyFile(Disc& disc, const Node& node, TempFile& out, bool skipErrors,
              std::vector<BadRange>& bad, Advanced&& advanced, Stop&& stop) {
    static const std::vector<uint8_t> zeros(kSector, 0);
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
            const uint64_t n =
                std::min<uint64_t>(kSector - position % kSector, node.size - position);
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
    if (r.node->startSector != kNoSector)
        line += "  sectors " + std::to_string(r.node->startSector + r.firstByte / kSector) + "-" +
                std::to_string(r.node->startSector + (r.endByte - 1) / kSector);
    return line;
}

uint64_t SectorsIn(const std::vector<BadRange>& bad) {
    uint64_t sectors = 0;
    for (const BadRange& r : bad)
        sectors += (r.endByte - 1) / kSector - r.firstByte / kSector + 1;
    return sectors;
}

}  // namespace

int RunExtract(const MediumOptions& medium, const ExtractOptions& options) {
    Disc disc(medium);
    const std::vector<Node>& tree = disc.Tree();
    std::string dir = options.directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();

    // Nothing is written before every check has passed.
    uint64_t total = 0, replaced = 0, largestReplaced = 0;
    for (const Node& node : tree) {
        const std::string target = dir + "/" + node.path;
        struct stat st {};
        const bool exists = ::lstat(target.c_str(), &st) == 0;
        if (node.folder) {
            if (exists && !S_ISDIR(st.st_mode) &&
                !(S_ISLNK(st.st_mode) && ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
                throw ToolError(target + " exists and is not a folder");
            continue;
        }
        total += node.size;
        if (!exists)
            continue;
        if (S_ISDIR(st.st_mode))
            throw ToolError(target + " exists and is a folder");
        if (!options.force)
            throw ToolError(target + " already exists; use --force to overwrite it");
        if (S_ISREG(st.st_mode)) {
            replaced += static_cast<uint64_t>(st.st_size);
            largestReplaced = std::max(largestReplaced, static_cast<uint64_t>(st.st_size));
        }
    }
    const std::string reportPath = dir + "/recovery-report.txt";
    if (options.skipErrors && !options.force) {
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

    const bool showProgress =
        options.progress == ProgressMode::Always ||
        (options.progress == ProgressMode::Auto && ::isatty(STDERR_FILENO) != 0);
    InterruptGuard interrupts;
    Progress progress(showProgress, total);
    uint64_t done = 0;
    size_t files = 0;
    std::vector<BadRange> bad;
    for (const Node& node : tree) {
        const std::string target = dir + "/" + node.path;
        if (node.folder) {
            MakeFolder(target);
            continue;
        }
        TempFile out(target, target);
        progress.Update(node.name, done, true);
        const bool complete = CopyFile(
            disc, node, out, options.skipErrors, bad,
            [&](size_t size) {
                done += size;
                progress.Update(node.name, done);
            },
            [&] { return interrupts.Signal() != 0; });
        if (!complete || interrupts.Signal() != 0)
            throw Interrupted{interrupts.Signal(), target};
        out.Commit(options.force);
        ++files;
    }
    progress.Update("done", done, true);
    if (showProgress) {
        // The bar's line ends in Progress's destructor; the summary follows it.
        std::fprintf(stderr, "\nextracted %zu files, %s, into %s", files, FormatBytes(done).c_str(),
                     dir.c_str());
    }
    if (bad.empty())
        return kExitOk;

    std::string report =
        "Unreadable sectors, written as zeros (" + std::to_string(SectorsIn(bad)) + " sectors):\n";
    for (const BadRange& r : bad)
        report += "  " + DescribeBadRange(r) + "\n";
    {
        TempFile file(reportPath, reportPath);
        file.Write(reinterpret_cast<const uint8_t*>(report.data()), report.size());
        file.Commit(true);
    }
    std::fprintf(stderr, "%stempvmgi: %s", showProgress ? "\n" : "", report.c_str());
    std::fprintf(stderr, "tempvmgi: completed with unreadable sectors; listed in %s\n",
                 reportPath.c_str());
    return kExitUnreadable;
}

}  // namespace tool
