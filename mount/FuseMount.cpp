#define FUSE_USE_VERSION 312
#include "mount/FuseMount.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/io/PosixIo.h"
#include "host/io/Process.h"
#include "host/io/UniqueFd.h"
#include "mount/DiscFileSystem.h"

namespace mount {

namespace {

constexpr int kMaxThreads = 16;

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

// A field of the mount table, which writes space, tab, newline and backslash as \ooo.
std::string Unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(octal, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}  // namespace

std::vector<MountEntry> MountTable() {
    std::vector<MountEntry> table;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point, field;
        fields >> id >> parent >> numbers >> root >> point;
        // Optional fields end with a lone "-"; the type and the source follow.
        while (fields >> field && field != "-") {
        }
        MountEntry entry;
        entry.point = Unescaped(point);
        entry.device = numbers;
        fields >> entry.type >> entry.source;
        entry.source = Unescaped(entry.source);
        table.push_back(std::move(entry));
    }
    return table;
}

namespace {

// The mount table's device numbers of the last mount at a path, or "".
std::string MountedDevice(const std::string& path) {
    std::string device;
    for (const MountEntry& entry : MountTable())
        if (entry.point == path)
            device = entry.device;  // the last mount there is ours
    return device;
}

// A path as the mount table would show it: resolved where it can be; else (a mount whose server
// is gone cannot be resolved) made absolute, without a trailing slash.
std::string AbsolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr)
            absolute = std::string(cwd) + "/" + absolute;
    }
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    return absolute;
}

bool HoldsEntries(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return false;
    bool any = false;
    while (const dirent* d = ::readdir(dir.get())) {
        const std::string name = d->d_name;
        if (name != "." && name != "..") {
            any = true;
            break;
        }
    }
    return any;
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
    const std::string device = MountedDevice(resolved);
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
        throw MountError("cannot use " + mountpoint + " as mount point: " + Reason(errno));
    if (!S_ISDIR(st.st_mode))
        throw MountError("cannot use " + mountpoint + " as mount point: it is not a folder");
    char resolved[PATH_MAX];
    if (::realpath(mountpoint.c_str(), resolved) == nullptr)
        throw MountError("cannot use " + mountpoint + " as mount point: " + Reason(errno));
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
        const fuse_operations ops = DiscOperations();
        m_fuse = fuse_new(&fargs, &ops, sizeof ops, &fs);
        fuse_opt_free_args(&fargs);
        if (m_fuse == nullptr)
            throw MountError("cannot set up the file system (see the FUSE message above)", true);
    }

    void Mount(const std::string& mountpoint) {
        if (fuse_mount(m_fuse, mountpoint.c_str()) != 0)
            throw MountError("cannot mount " + m_image + " at " + mountpoint);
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

// The user's -o lists less an option that libfuse 3 no longer takes but that users know from
// FUSE 2 (direct_io, nonempty) and that we therefore handle ourselves; true when it was among
// them.
bool TakeOption(std::vector<std::string>& options, const std::string& name) {
    bool found = false;
    for (std::string& list : options) {
        std::string kept;
        size_t from = 0;
        while (from <= list.size()) {
            size_t comma = list.find(',', from);
            if (comma == std::string::npos)
                comma = list.size();
            const std::string item = list.substr(from, comma - from);
            if (item == name)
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

// Refuses a mount point that would stack a second mount or hide files without a word.
void CheckFreeMountpoint(const std::string& given, const std::string& mountpoint, bool nonEmpty) {
    if (const std::optional<MountEntry> entry = FindMount(mountpoint))
        throw MountError(given + ": " +
                         (IsOurMount(*entry) ? "a disc is mounted here already (" + entry->source +
                                                   "); 'tempvmgi umount " + given + "' unmounts it"
                                             : "something is mounted here already (" + entry->type +
                                                   " " + entry->source + ")"));
    if (!nonEmpty && HoldsEntries(mountpoint))
        throw MountError(given +
                         ": the folder is not empty, and the mount would hide its files; "
                         "mount at an empty folder, or add -o nonempty");
}

}  // namespace

std::optional<MountEntry> FindMount(const std::string& path) {
    const std::string absolute = AbsolutePath(path);
    std::optional<MountEntry> found;
    for (const MountEntry& entry : MountTable())
        if (entry.point == absolute)
            found = entry;
    return found;
}

bool IsOurMount(const MountEntry& entry) {
    return entry.type == "fuse.tempvmgi";
}

void UnmountDisc(const std::string& mountpoint) {
    const std::optional<MountEntry> entry = FindMount(mountpoint);
    if (!entry)
        throw MountError(mountpoint + ": not a mount point");
    if (!IsOurMount(*entry))
        throw MountError(mountpoint + ": not a disc that tempvmgi mounted (" + entry->type + " " +
                         entry->source + "); umount(8) unmounts other file systems");
    ProcessSettings fusermount;
    fusermount.args = {"fusermount3", "-u", entry->point};
    ProcessEnd end;
    try {
        end = RunProcess(fusermount);
    } catch (const ProcessError& e) {
        const bool missing = e.Failed() == ProcessError::Step::Start && e.Error() == ENOENT;
        throw MountError(e.what() + std::string(missing ? " (install the fuse3 package)" : ""));
    }
    if (!end.Exited() || end.ExitStatus() != 0)
        throw MountError(mountpoint +
                         ": fusermount3 -u could not unmount it (see its message "
                         "above)");
}

bool FuseAvailable() {
    return UniqueFd(::open("/dev/fuse", O_RDWR | O_CLOEXEC)).Valid();
}

bool ServeMount(DiscSession& disc, const MountSettings& settings, WarningSink report,
                const std::function<void(const std::string&)>& mounted,
                const std::function<void()>& inBackground) {
    // Everything that can fail for the user's reasons fails here, before anything is mounted.
    // The recordings that no file names, as files of a folder of their own.
    const UnlistedTitles unlisted = FindUnlistedTitles(disc);
    DiscFileSystem fs(disc, std::move(report), {}, &unlisted);
    const std::string mountpoint = CheckedMountpoint(settings.mountpoint);
    std::vector<std::string> fuseOptions = settings.fuseOptions;
    fs.SetDirectIo(TakeOption(fuseOptions, "direct_io"));
    CheckFreeMountpoint(settings.mountpoint, mountpoint, TakeOption(fuseOptions, "nonempty"));
    FuseInstance instance(fs, ShownImage(disc.Medium().Path()), fuseOptions);
    fuse_session* session = fuse_get_session(instance.Handle());
    // SIGINT, SIGTERM and SIGHUP end the loop, and the mount is then taken down below. The
    // handlers are in place before the mount exists, so that no signal can end the process
    // with the disc still mounted; one that comes before the loop starts ends it at once.
    if (fuse_set_signal_handlers(session) != 0)
        throw MountError("cannot install the signal handlers");
    instance.Mount(mountpoint);
    if (mounted)
        mounted(mountpoint);
    if (fuse_daemonize(settings.foreground ? 1 : 0) != 0)
        throw MountError("cannot run in the background");
    if (!settings.foreground && inBackground)
        inBackground();
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, kMaxThreads);
    const int served = fuse_loop_mt(instance.Handle(), config);
    fuse_loop_cfg_destroy(config);
    fuse_remove_signal_handlers(session);
    // A signal ends the loop as asked; anything else is a failure of the session.
    return served == 0 || served == SIGINT || served == SIGTERM || served == SIGHUP ||
           served == -SIGINT || served == -SIGTERM || served == -SIGHUP;
}

struct BackgroundMount::State {
    State(DiscSession& disc, const std::string& mountpoint, WarningSink report,
          ReadFailureHandler onFailure)
        : fs(disc, std::move(report), std::move(onFailure)),
          instance(fs, ShownImage(disc.Medium().Path()), {}) {
        instance.Mount(mountpoint);
    }
    DiscFileSystem fs;
    FuseInstance instance;
    std::thread loop;
};

BackgroundMount::BackgroundMount(DiscSession& disc, const std::string& mountpoint,
                                 WarningSink report, ReadFailureHandler onFailure) {
    m_state = std::make_unique<State>(disc, CheckedMountpoint(mountpoint), std::move(report),
                                      std::move(onFailure));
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

}  // namespace mount
