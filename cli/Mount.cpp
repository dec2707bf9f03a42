// mount: the plug-in's tree through FUSE 3, read-only. Every FUSE request may come on its own
// thread, but the plug-in takes no locks and converts times through process-wide buffers, so
// every call into it (and into the block access it reads through) holds one mutex.
#define FUSE_USE_VERSION 312
#include "cli/Mount.h"

#include <fcntl.h>
#include <fuse3/fuse.h>
#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

namespace tool {

namespace {

constexpr uint64_t kSector = 2048;
// Requests up to 1 MiB: libfuse 3.14 negotiates 256 pages per request with the kernel.
constexpr unsigned kMaxRequestBytes = 1u << 20;
constexpr int kMaxThreads = 16;

// Local wall-clock time from the plug-in's record back into a time value. A record that holds
// no date gives the epoch.
time_t TimeOf(const TarnFSTime& t) {
    if (t.year == 0 && t.month == 0 && t.day == 0)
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

// Options are joined into one -o argument; a comma or backslash inside a value is escaped so
// that it stays part of it.
std::string Escaped(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == ',' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// One FUSE open: the plug-in's handle, destroyed on release.
struct OpenFile {
    TarnPtr<ITarnFileSystemFileHandle> handle;
    size_t slot;
};

}  // namespace

// The tree as FUSE sees it: inode numbers from the sorted tree's order (the root is 1), so the
// same image always gives the same numbers.
class DiscFileSystem {
public:
    explicit DiscFileSystem(Disc& disc) : m_disc(disc), m_nodes(disc.Tree()) {
        m_uid = ::getuid();
        m_gid = ::getgid();
        m_children.resize(m_nodes.size() + 1);
        m_times.resize(m_nodes.size());
        m_subfolders.assign(m_nodes.size() + 1, 0);
        // Folders come before their contents: the folder last seen at depth d - 1 is the parent.
        std::vector<size_t> open{0};  // slot 0 is the root
        m_byPath["/"] = 0;
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            const Node& node = m_nodes[i];
            open.resize(static_cast<size_t>(node.depth) + 1);
            const size_t parent = open.back();
            m_children[parent].push_back(i + 1);
            if (node.folder) {
                ++m_subfolders[parent];
                open.push_back(i + 1);
            }
            m_byPath["/" + node.path] = i + 1;
            m_times[i] = TimeOf(node.changed);
            m_totalBytes += node.size;
        }
        TarnFSTime rootTime{};
        disc.Session().Root()->GetTime1(&rootTime);
        m_rootTime = TimeOf(rootTime);
    }

    static DiscFileSystem& Of() {
        return *static_cast<DiscFileSystem*>(fuse_get_context()->private_data);
    }

    // Slot of a path: 0 the root, i + 1 node i; -1 when there is none.
    long Lookup(const char* path) const {
        const auto it = m_byPath.find(path);
        return it == m_byPath.end() ? -1 : static_cast<long>(it->second);
    }

    void Fill(size_t slot, struct stat* st) const {
        std::memset(st, 0, sizeof *st);
        st->st_ino = slot + 1;
        st->st_uid = m_uid;
        st->st_gid = m_gid;
        st->st_blksize = kMaxRequestBytes;
        if (slot == 0 || m_nodes[slot - 1].folder) {
            st->st_mode = S_IFDIR | 0555;
            st->st_nlink = 2 + m_subfolders[slot];
        } else {
            const Node& node = m_nodes[slot - 1];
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

    const Node& NodeAt(size_t slot) const { return m_nodes[slot - 1]; }
    const std::vector<size_t>& Children(size_t slot) const { return m_children[slot]; }
    uint64_t TotalBytes() const { return m_totalBytes; }
    size_t Count() const { return m_nodes.size() + 1; }
    std::mutex& PluginLock() { return m_pluginLock; }
    // Every read goes to us, past the page cache (-o direct_io).
    bool DirectIo() const { return m_directIo; }
    void SetDirectIo(bool on) { m_directIo = on; }
    Disc& TheDisc() { return m_disc; }

    // Open files belong to the file system, not to FUSE: the kernel does not send the release
    // of a file still open when the session ends (a signal, a lazy unmount), and those
    // handles go with the file system, before the plug-in's volume. Both hold PluginLock().
    OpenFile* Adopt(std::unique_ptr<OpenFile> file) {
        OpenFile* raw = file.get();
        m_open.emplace(raw, std::move(file));
        return raw;
    }
    void Release(OpenFile* file) { m_open.erase(file); }

private:
    Disc& m_disc;
    const std::vector<Node>& m_nodes;
    std::vector<std::vector<size_t>> m_children;
    std::vector<size_t> m_subfolders;
    std::vector<time_t> m_times;
    std::unordered_map<std::string, size_t> m_byPath;
    time_t m_rootTime = 0;
    uint64_t m_totalBytes = 0;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_directIo = false;
    std::mutex m_pluginLock;
    // Declared last, destroyed first.
    std::unordered_map<OpenFile*, std::unique_ptr<OpenFile>> m_open;
};

namespace {

// In the background standard error leads nowhere: what goes wrong goes to the system log too.
bool g_inBackground = false;

void Report(const std::string& line) {
    std::fprintf(stderr, "tempvmgi: %s\n", line.c_str());
    if (g_inBackground)
        ::syslog(LOG_ERR, "%s", line.c_str());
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
    config->direct_io = DiscFileSystem::Of().DirectIo() ? 1 : 0;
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
        const long slot = DiscFileSystem::Of().Lookup(path);
        if (slot < 0)
            return -ENOENT;
        DiscFileSystem::Of().Fill(static_cast<size_t>(slot), st);
        return 0;
    });
}

int FsReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
    return Guarded([&] {
        DiscFileSystem& fs = DiscFileSystem::Of();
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
        DiscFileSystem& fs = DiscFileSystem::Of();
        const long slot = fs.Lookup(path);
        if (slot < 0)
            return -ENOENT;
        if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0)
            return -EROFS;
        if (slot == 0 || fs.NodeAt(static_cast<size_t>(slot)).folder)
            return -EISDIR;
        const Node& node = fs.NodeAt(static_cast<size_t>(slot));
        auto file = std::make_unique<OpenFile>();
        file->slot = static_cast<size_t>(slot);
        std::lock_guard<std::mutex> lock(fs.PluginLock());
        ITarnFileSystemFileHandle* raw = nullptr;
        const uint32_t status = node.entry->OpenFile(&raw);
        file->handle.reset(raw);
        if (status != kTarnFSOk || raw == nullptr) {
            Report("cannot open " + node.path + " on the disc (status " + std::to_string(status) +
                   ")");
            return -EIO;
        }
        fi->fh = reinterpret_cast<uint64_t>(fs.Adopt(std::move(file)));
        fi->keep_cache = 1;
        return 0;
    });
}

int FsRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return Guarded([&]() -> int {
        DiscFileSystem& fs = DiscFileSystem::Of();
        auto* file = reinterpret_cast<OpenFile*>(fi->fh);
        const Node& node = fs.NodeAt(file->slot);
        if (offset < 0)
            return -EINVAL;
        const auto from = static_cast<uint64_t>(offset);
        if (from >= node.size || size == 0)
            return 0;
        const uint64_t want = std::min<uint64_t>(size, node.size - from);
        std::lock_guard<std::mutex> lock(fs.PluginLock());
        ITarnFileSystemFileHandle& handle = *file->handle;
        uint64_t done = 0;
        uint32_t status = kTarnFSOk;
        bool failed = handle.Seek(offset, kTarnFSSeekSet) != offset;
        // A handle may deliver less than asked per call: go on until the request is filled.
        while (!failed && done < want) {
            const int64_t got = handle.Read(buffer + done, static_cast<int64_t>(want - done));
            if (got <= 0 || static_cast<uint64_t>(got) > want - done) {
                status = handle.GetLastError();
                failed = true;
                break;
            }
            done += static_cast<uint64_t>(got);
        }
        if (failed) {
            // A short answer would tell the kernel the file ends here; the whole request fails.
            Report(DescribeReadFailure(fs.TheDisc(), node, from + done, status) + " (offset " +
                   std::to_string(from) + ", " + std::to_string(size) +
                   " bytes); read fails with EIO");
            return -EIO;
        }
        return static_cast<int>(done);
    });
}

int FsRelease(const char*, fuse_file_info* fi) {
    return Guarded([&] {
        DiscFileSystem& fs = DiscFileSystem::Of();
        std::lock_guard<std::mutex> lock(fs.PluginLock());
        fs.Release(reinterpret_cast<OpenFile*>(fi->fh));
        return 0;
    });
}

int FsStatfs(const char*, struct statvfs* st) {
    const DiscFileSystem& fs = DiscFileSystem::Of();
    std::memset(st, 0, sizeof *st);
    st->f_bsize = kSector;
    st->f_frsize = kSector;
    st->f_blocks = (fs.TotalBytes() + kSector - 1) / kSector;
    st->f_files = fs.Count();
    st->f_namemax = 255;
    st->f_flag = ST_RDONLY;
    return 0;
}

int FsAccess(const char* path, int mask) {
    if (DiscFileSystem::Of().Lookup(path) < 0)
        return -ENOENT;
    return (mask & W_OK) != 0 ? -EROFS : 0;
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

fuse_operations Operations() {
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

// The user's -o lists less direct_io, which libfuse 3 no longer takes as an option but which
// users know from other FUSE file systems; true when it was among them.
bool TakeDirectIo(std::vector<std::string>& options) {
    bool found = false;
    for (std::string& list : options) {
        std::string kept;
        size_t from = 0;
        while (from <= list.size()) {
            size_t comma = list.find(',', from);
            if (comma == std::string::npos)
                comma = list.size();
            const std::string item = list.substr(from, comma - from);
            if (item == "direct_io")
                found = true;
            else if (!item.empty())
                kept += (kept.empty() ? "" : ",") + item;
            from = comma + 1;
        }
        list = kept;
    }
    options.erase(std::remove(options.begin(), options.end(), std::string()), options.end());
    return found;
}

// The argument vector libfuse parses. Of repeated options the last one counts: the user may
// name the source and the like, but "ro" and the request size (which init() repeats) come
// after the user's options, so that no "-o rw" makes the mount writable.
std::vector<std::string> FuseArguments(const std::string& image,
                                       const std::vector<std::string>& userOptions) {
    // The source shown in the mount table is not the image's path: DVD readers (libdvdread)
    // that find a file there open it as a finalised disc instead of reading the mounted folder.
    std::vector<std::string> args{"tempvmgi", "-o",
                                  "subtype=tempvmgi,fsname=tempvmgi:" + Escaped(image)};
    for (const std::string& o : userOptions) {
        args.push_back("-o");
        args.push_back(o);
    }
    args.push_back("-o");
    args.push_back("ro,default_permissions,max_read=" + std::to_string(kMaxRequestBytes));
    return args;
}

// The kernel sends buffered reads in pieces of the mount's read-ahead, 128 KiB by default,
// whatever max_read allows; raising it to the request size roughly triples sequential reads.
// Only root may: for anyone else this does nothing. It must happen before the first open,
// and without touching the mount point, which is not served yet: the mount's device number
// comes from the mount table.
void RaiseReadAhead(const std::string& mountpoint) {
    char resolved[PATH_MAX];
    if (::geteuid() != 0 || ::realpath(mountpoint.c_str(), resolved) == nullptr)
        return;
    std::string escaped;  // as the mount table writes it
    for (const char* p = resolved; *p != 0; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\\') {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(*p));
            escaped += octal;
        } else {
            escaped += *p;
        }
    }
    std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr)
        return;
    std::string device;
    char line[8192];
    while (std::fgets(line, sizeof line, table) != nullptr) {
        char id[32], parent[32], numbers[64], root[4096], point[4096];
        if (std::sscanf(line, "%31s %31s %63s %4095s %4095s", id, parent, numbers, root, point) ==
                5 &&
            escaped == point)
            device = numbers;  // the last mount there is ours
    }
    std::fclose(table);
    if (device.empty())
        return;
    if (std::FILE* knob =
            std::fopen(("/sys/class/bdi/" + device + "/read_ahead_kb").c_str(), "we")) {
        std::fprintf(knob, "%u\n", kMaxRequestBytes / 1024);
        std::fclose(knob);
    }
}

// The mount point as an absolute path. Running in the background changes to "/", and the
// unmount at the end must still name our mount, not a folder of that name under "/".
std::string CheckedMountpoint(const std::string& mountpoint) {
    struct stat st {};
    if (::stat(mountpoint.c_str(), &st) != 0)
        throw ToolError("cannot use " + mountpoint + " as mount point: " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        throw ToolError("cannot use " + mountpoint + " as mount point: it is not a folder");
    char resolved[PATH_MAX];
    if (::realpath(mountpoint.c_str(), resolved) == nullptr)
        throw ToolError("cannot use " + mountpoint + " as mount point: " + std::strerror(errno));
    return resolved;
}

// The image as the mount table shows it: absolute where it can be.
std::string ShownImage(const std::string& image) {
    char resolved[PATH_MAX];
    return ::realpath(image.c_str(), resolved) != nullptr ? resolved : image;
}

// A FUSE instance mounted at a folder; unmounted and destroyed with the object.
class FuseInstance {
public:
    FuseInstance(DiscFileSystem& fs, const std::string& image,
                 const std::vector<std::string>& options)
        : m_image(image) {
        std::vector<std::string> args = FuseArguments(image, options);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
        const fuse_operations ops = Operations();
        m_fuse = fuse_new(&fargs, &ops, sizeof ops, &fs);
        fuse_opt_free_args(&fargs);
        if (m_fuse == nullptr)
            throw ToolError("cannot set up the file system (see the FUSE message above)",
                            kExitUsage);
    }

    void Mount(const std::string& mountpoint) {
        if (fuse_mount(m_fuse, mountpoint.c_str()) != 0)
            throw ToolError("cannot mount " + m_image + " at " + mountpoint);
        RaiseReadAhead(mountpoint);
    }
    ~FuseInstance() {
        fuse_unmount(m_fuse);  // nothing when not mounted
        fuse_destroy(m_fuse);
    }
    FuseInstance(const FuseInstance&) = delete;
    FuseInstance& operator=(const FuseInstance&) = delete;

    fuse* Handle() const { return m_fuse; }

private:
    std::string m_image;
    fuse* m_fuse = nullptr;
};

}  // namespace

bool FuseAvailable() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

int RunMount(const MediumOptions& medium, const MountOptions& options) {
    // Everything that can fail for the user's reasons fails here, before anything is mounted.
    Disc disc(medium);
    DiscFileSystem fs(disc);
    const std::string mountpoint = CheckedMountpoint(options.mountpoint);
    std::vector<std::string> fuseOptions = options.fuseOptions;
    fs.SetDirectIo(TakeDirectIo(fuseOptions));
    FuseInstance instance(fs, ShownImage(medium.image), fuseOptions);
    fuse_session* session = fuse_get_session(instance.Handle());
    // SIGINT, SIGTERM and SIGHUP end the loop, and the mount is then taken down below. The
    // handlers are in place before the mount exists, so that no signal can end the process
    // with the disc still mounted; one that comes before the loop starts ends it at once.
    if (fuse_set_signal_handlers(session) != 0)
        throw ToolError("cannot install the signal handlers");
    instance.Mount(mountpoint);
    if (fuse_daemonize(options.foreground ? 1 : 0) != 0)
        throw ToolError("cannot run in the background");
    if (!options.foreground) {
        ::openlog("tempvmgi", LOG_PID, LOG_USER);
        g_inBackground = true;
    }
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, kMaxThreads);
    const int served = fuse_loop_mt(instance.Handle(), config);
    fuse_loop_cfg_destroy(config);
    fuse_remove_signal_handlers(session);
    // A signal ends the loop as asked; anything else is a failure of the session.
    return served == 0 || served == SIGINT || served == SIGTERM || served == SIGHUP ||
                   served == -SIGINT || served == -SIGTERM || served == -SIGHUP
               ? kExitOk
               : kExitError;
}

struct BackgroundMount::State {
    State(Disc& disc, const std::string& mountpoint)
        : fs(disc), instance(fs, ShownImage(disc.Medium().Path()), {}) {
        instance.Mount(mountpoint);
    }
    DiscFileSystem fs;
    FuseInstance instance;
    std::thread loop;
};

BackgroundMount::BackgroundMount(Disc& disc, const std::string& mountpoint) {
    m_state = std::make_unique<State>(disc, CheckedMountpoint(mountpoint));
    fuse* f = m_state->instance.Handle();
    // Signals are for the main thread, which cleans up.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    m_state->loop = std::thread([f] { fuse_loop(f); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

BackgroundMount::~BackgroundMount() {
    // Unmounting ends the loop's wait for the next request.
    fuse_exit(m_state->instance.Handle());
    fuse_unmount(m_state->instance.Handle());
    if (m_state->loop.joinable())
        m_state->loop.join();
}

}  // namespace tool
