#define FUSE_USE_VERSION 312
#include "mount/DiscFileSystem.h"

#include <fcntl.h>
#include <fuse3/fuse.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "host/medium/SectorRunHandle.h"
#include "host/tree/ReadAt.h"

namespace mount {

namespace {

// Local wall-clock time from the plug-in's record back into a time value. A record that holds
// no date gives the epoch.
time_t TimeOf(const TarnFSTime& t) {
    if (IsUnset(t))
        return 0;
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = t.daylightSaving > 0 ? 1 : 0;
    const time_t value = std::mktime(&tm);
    return value == static_cast<time_t>(-1) ? 0 : value;
}

// The entries of a tree carry a handful of distinct times (the plug-in reads the clock per
// second), and every mktime may make the C library look the zone up again (a stat of
// /etc/localtime when TZ is unset): each distinct record is converted once.
class TimeConversions {
public:
    time_t Of(const TarnFSTime& t) {
        if (!m_valid || std::memcmp(&t, &m_last, sizeof t) != 0) {
            m_last = t;
            m_value = TimeOf(t);
            m_valid = true;
        }
        return m_value;
    }

private:
    bool m_valid = false;
    TarnFSTime m_last{};
    time_t m_value = 0;
};

DiscFileSystem& Of() {
    return *static_cast<DiscFileSystem*>(fuse_get_context()->private_data);
}

// FUSE callbacks return -errno and never let an exception through.
template <typename F>
auto Guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    } catch (...) {
        return -EIO;
    }
}

void* FsInit(fuse_conn_info* conn, fuse_config* config) {
    config->use_ino = 1;
    // umask=, uid= and gid= make libfuse replace the modes we give; whatever umask the user
    // names, a read-only file system shows no write permission.
    if (config->set_mode)
        config->umask |= 0222;
    config->direct_io = Of().DirectIo() ? 1 : 0;
    // The disc does not change under us: attributes and cached pages stay valid.
    config->kernel_cache = 1;
    config->entry_timeout = 3600;
    config->attr_timeout = 3600;
    config->negative_timeout = 3600;
    // The same limit as the max_read mount option; libfuse refuses to start when they differ.
    conn->max_read = kMaxRequestBytes;
    conn->max_readahead =
        conn->max_readahead > kMaxRequestBytes ? conn->max_readahead : kMaxRequestBytes;
    return fuse_get_context()->private_data;
}

int FsGetattr(const char* path, struct stat* st, fuse_file_info*) {
    return Guarded([&] {
        const long slot = Of().Lookup(path);
        if (slot < 0)
            return -ENOENT;
        Of().Fill(static_cast<size_t>(slot), st);
        return 0;
    });
}

int FsReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
    return Guarded([&] {
        DiscFileSystem& fs = Of();
        const long slot = fs.Lookup(path);
        if (slot < 0)
            return -ENOENT;
        if (slot != 0 && !fs.NodeAt(static_cast<size_t>(slot)).folder)
            return -ENOTDIR;
        struct stat st;
        fs.Fill(static_cast<size_t>(slot), &st);
        fill(buffer, ".", &st, 0, FUSE_FILL_DIR_PLUS);
        fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
        for (size_t child : fs.Children(static_cast<size_t>(slot))) {
            fs.Fill(child, &st);
            if (fill(buffer, fs.NodeAt(child).name.c_str(), &st, 0, FUSE_FILL_DIR_PLUS) != 0)
                return -ENOMEM;
        }
        return 0;
    });
}

int FsOpen(const char* path, fuse_file_info* fi) {
    return Guarded([&] {
        DiscFileSystem& fs = Of();
        const long slot = fs.Lookup(path);
        if (slot < 0)
            return -ENOENT;
        if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0)
            return -EROFS;
        if (slot == 0 || fs.NodeAt(static_cast<size_t>(slot)).folder)
            return -EISDIR;
        const TreeNode& node = fs.NodeAt(static_cast<size_t>(slot));
        auto file = std::make_unique<OpenFile>();
        file->slot = static_cast<size_t>(slot);
        std::lock_guard<std::mutex> lock(fs.PluginLock());
        uint32_t status = kTarnFSOk;
        file->handle = fs.Open(static_cast<size_t>(slot), &status);
        if (file->handle == nullptr) {
            fs.Report("cannot open " + node.path + " on the disc (status " +
                      std::to_string(status) + ")");
            return -EIO;
        }
        fi->fh = reinterpret_cast<uint64_t>(fs.Adopt(std::move(file)));
        fi->keep_cache = 1;
        return 0;
    });
}

int FsRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return Guarded([&]() -> int {
        DiscFileSystem& fs = Of();
        auto* file = reinterpret_cast<OpenFile*>(fi->fh);
        const TreeNode& node = fs.NodeAt(file->slot);
        if (offset < 0)
            return -EINVAL;
        const auto from = static_cast<uint64_t>(offset);
        if (from >= node.size || size == 0)
            return 0;
        const uint64_t want = std::min<uint64_t>(size, node.size - from);
        auto* out = reinterpret_cast<uint8_t*>(buffer);
        std::lock_guard<std::mutex> lock(fs.PluginLock());
        SalvageReader reader(*file->handle, node, fs.Medium(), fs.ReadOptions(node));
        const SalvageResult got = reader.Read(from, out, want);
        if (got.failure) {
            const std::string sentence = reader.Describe(*got.failure);
            fs.Failed(node, sentence, reader.SectorLost(*got.failure));
            // A short answer would tell the kernel the file ends here; the whole request fails.
            fs.Report(sentence + " (offset " + std::to_string(from) + ", " + std::to_string(size) +
                      " bytes); read fails with EIO");
            return -EIO;
        }
        return static_cast<int>(got.delivered);
    });
}

int FsRelease(const char*, fuse_file_info* fi) {
    return Guarded([&] {
        DiscFileSystem& fs = Of();
        std::lock_guard<std::mutex> lock(fs.PluginLock());
        fs.Release(reinterpret_cast<OpenFile*>(fi->fh));
        return 0;
    });
}

int FsStatfs(const char*, struct statvfs* st) {
    return Guarded([&] {
        const DiscFileSystem& fs = Of();
        std::memset(st, 0, sizeof *st);
        st->f_bsize = kTarnSectorSize;
        st->f_frsize = kTarnSectorSize;
        st->f_blocks = (fs.TotalBytes() + kTarnSectorSize - 1) / kTarnSectorSize;
        st->f_files = fs.Count();
        st->f_namemax = 255;
        st->f_flag = ST_RDONLY;
        return 0;
    });
}

int FsAccess(const char* path, int mask) {
    return Guarded([&] {
        if (Of().Lookup(path) < 0)
            return -ENOENT;
        return (mask & W_OK) != 0 ? -EROFS : 0;
    });
}

// Everything that would change the disc.
int RoPath(const char*) {
    return -EROFS;
}
int RoTwoPaths(const char*, const char*) {
    return -EROFS;
}
int RoRename(const char*, const char*, unsigned) {
    return -EROFS;
}
int RoMode(const char*, mode_t) {
    return -EROFS;
}
int RoModeDev(const char*, mode_t, dev_t) {
    return -EROFS;
}
int RoChmod(const char*, mode_t, fuse_file_info*) {
    return -EROFS;
}
int RoChown(const char*, uid_t, gid_t, fuse_file_info*) {
    return -EROFS;
}
int RoTruncate(const char*, off_t, fuse_file_info*) {
    return -EROFS;
}
int RoWrite(const char*, const char*, size_t, off_t, fuse_file_info*) {
    return -EROFS;
}
int RoCreate(const char*, mode_t, fuse_file_info*) {
    return -EROFS;
}
int RoUtimens(const char*, const timespec*, fuse_file_info*) {
    return -EROFS;
}
int RoSetxattr(const char*, const char*, const char*, size_t, int) {
    return -EROFS;
}
int RoFallocate(const char*, int, off_t, off_t, fuse_file_info*) {
    return -EROFS;
}
ssize_t RoCopyRange(const char*, fuse_file_info*, off_t, const char*, fuse_file_info*, off_t,
                    size_t, int) {
    return -EROFS;
}

}  // namespace

DiscFileSystem::DiscFileSystem(DiscSession& disc, WarningSink report, ReadFailureHandler onFailure,
                               const UnlistedTitles* unlisted)
    : m_medium(disc.Medium()), m_report(std::move(report)), m_onFailure(std::move(onFailure)) {
    for (const TreeNode& node : disc.Tree())
        m_nodes.push_back(&node);
    if (unlisted != nullptr && !unlisted->recordings.empty()) {
        m_unlistedFolder.path = "UNLISTED";
        m_unlistedFolder.name = "UNLISTED";
        m_unlistedFolder.folder = true;
        // A volume of its own UNLISTED keeps it; the recordings are not offered then.
        if (disc.Find("UNLISTED") == nullptr) {
            m_nodes.push_back(&m_unlistedFolder);
            for (const auto& r : unlisted->recordings)
                m_nodes.push_back(&r->file);
        }
    }
    m_uid = ::getuid();
    m_gid = ::getgid();
    m_children.resize(m_nodes.size() + 1);
    m_times.resize(m_nodes.size());
    m_subfolders.assign(m_nodes.size() + 1, 0);
    // Folders come before their contents: the folder last seen at depth d - 1 is the parent.
    std::vector<size_t> open{0};  // slot 0 is the root
    TimeConversions times;
    m_byPath["/"] = 0;
    TarnFSTime rootTime{};
    disc.Offer().Root()->GetTime1(&rootTime);
    m_rootTime = times.Of(rootTime);
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        const TreeNode& node = *m_nodes[i];
        open.resize(static_cast<size_t>(node.depth) + 1);
        const size_t parent = open.back();
        m_children[parent].push_back(i + 1);
        if (node.folder) {
            ++m_subfolders[parent];
            open.push_back(i + 1);
        }
        m_byPath["/" + node.path] = i + 1;
        // What no entry of the plug-in offers has the volume's time.
        m_times[i] = node.entry != nullptr ? times.Of(node.changed) : m_rootTime;
        m_totalBytes += node.size;
    }
}

TarnPtr<ITarnFileSystemFileHandle> DiscFileSystem::Open(size_t slot, uint32_t* status) {
    const TreeNode& node = NodeAt(slot);
    if (node.entry != nullptr)
        return OpenHandle(*node.entry, status);
    *status = kTarnFSOk;
    return TarnPtr<ITarnFileSystemFileHandle>(
        new SectorRunHandle(m_medium, node.startSector, node.size));
}

long DiscFileSystem::Lookup(const char* path) const {
    const auto it = m_byPath.find(path);
    return it == m_byPath.end() ? -1 : static_cast<long>(it->second);
}

void DiscFileSystem::Fill(size_t slot, struct stat* st) const {
    std::memset(st, 0, sizeof *st);
    st->st_ino = slot + 1;
    st->st_uid = m_uid;
    st->st_gid = m_gid;
    st->st_blksize = kMaxRequestBytes;
    if (slot == 0 || m_nodes[slot - 1]->folder) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2 + m_subfolders[slot];
    } else {
        const TreeNode& node = *m_nodes[slot - 1];
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(node.size);
        st->st_blocks = static_cast<blkcnt_t>((node.size + 511) / 512);
    }
    // The entries keep one time of change (their first and second time records agree);
    // it serves as modification, change and access time.
    const time_t changed = slot == 0 ? m_rootTime : m_times[slot - 1];
    st->st_mtim.tv_sec = changed;
    st->st_ctim.tv_sec = changed;
    st->st_atim.tv_sec = changed;
}

void DiscFileSystem::Report(const std::string& line) const {
    if (m_report)
        m_report(line);
}

SalvageOptions DiscFileSystem::ReadOptions(const TreeNode& node) const {
    SalvageOptions options;
    if (m_onFailure.zeroed) {
        options.unreadable = Unreadable::Zeros;
        options.lost = [this, &node](uint64_t first, uint64_t end, const std::string& cause) {
            m_onFailure.zeroed(node, first, end, cause);
        };
    }
    return options;
}

void DiscFileSystem::Failed(const TreeNode& node, const std::string& sentence,
                            bool sectorLost) const {
    if (m_onFailure.failed)
        m_onFailure.failed(node, sentence, sectorLost);
}

OpenFile* DiscFileSystem::Adopt(std::unique_ptr<OpenFile> file) {
    OpenFile* raw = file.get();
    m_open.emplace(raw, std::move(file));
    return raw;
}

fuse_operations DiscOperations() {
    fuse_operations ops{};
    ops.init = FsInit;
    ops.getattr = FsGetattr;
    ops.readdir = FsReaddir;
    ops.open = FsOpen;
    ops.read = FsRead;
    ops.release = FsRelease;
    ops.statfs = FsStatfs;
    ops.access = FsAccess;
    ops.mknod = RoModeDev;
    ops.mkdir = RoMode;
    ops.unlink = RoPath;
    ops.rmdir = RoPath;
    ops.symlink = RoTwoPaths;
    ops.link = RoTwoPaths;
    ops.rename = RoRename;
    ops.chmod = RoChmod;
    ops.chown = RoChown;
    ops.truncate = RoTruncate;
    ops.write = RoWrite;
    ops.create = RoCreate;
    ops.utimens = RoUtimens;
    ops.setxattr = RoSetxattr;
    ops.removexattr = RoTwoPaths;
    ops.fallocate = RoFallocate;
    ops.copy_file_range = RoCopyRange;
    return ops;
}

}  // namespace mount
