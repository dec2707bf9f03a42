// iso: a finalised DVD-Video image of the recovered tree, written by genisoimage -dvd-video
// from the mounted disc (no copy), or from a temporary extraction where nothing can be mounted.
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Mount.h"

// Builds the image under a temporary name and lets it take the requested name only once it is
// complete. RunIso checks the label and output path before creating anything, then fills a scratch
// folder by mounting the disc there or by extracting into it, and runs genisoimage over that
// folder. Cleanup rests on destructors, so the order in which RunIso declares its locals matters:
// on a throw they are undone in reverse. A signal is only noted by the guard and surfaces as a
// thrown Interrupted, which triggers the same cleanup.
extern char** environ;

namespace tool {

namespace {

// The volume identifier field of an ISO 9660 descriptor is 32 bytes long.
constexpr size_t kMaxLabel = 32;

std::string Errno(int error) {
    return std::strerror(error);
}

// Folder and name of a path; a bare name lies in ".".
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    // "out/film.iso" gives {"out", "film.iso"} and "/film.iso" gives {"/", "film.iso"}. A path
    // ending in a slash gives an empty name, which RunIso refuses.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A path that no program can take for an option.
std::string NotAnOption(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// FTW_DP marks a folder whose contents were already visited, so rmdir finds it empty. A non-zero
// result ends the walk and leaves the rest in place.
int RemoveEntry(const char* path, const struct stat*, int kind, struct FTW*) {
    return kind == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

// A folder of ours beside the output; removed with everything in it at the end.
class ScratchFolder {
public:
    // mkdir fails if the path exists, and a throwing constructor runs no destructor, so a folder
    // that was already there is never emptied.
    explicit ScratchFolder(const std::string& path) : m_path(path) {
        if (::mkdir(path.c_str(), 0700) != 0)
            throw ToolError("cannot create the folder " + path + ": " + Errno(errno));
    }
    // FTW_DEPTH visits contents before their folder, as rmdir needs; FTW_PHYS keeps symbolic links
    // from being followed, so nothing outside the folder is deleted.
    ~ScratchFolder() { ::nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The output under its temporary name, removed unless Commit() gave it its final one.
class PartialOutput {
public:
    PartialOutput(const std::string& temp, const std::string& final)
        : m_temp(temp), m_final(final) {}
    ~PartialOutput() {
        if (!m_committed)
            ::unlink(m_temp.c_str());
    }
    PartialOutput(const PartialOutput&) = delete;
    PartialOutput& operator=(const PartialOutput&) = delete;

    void Commit(bool overwrite) {
        const int fd = ::open(m_temp.c_str(), O_RDONLY | O_CLOEXEC);
        // The data is flushed before the rename, so that a crash cannot leave the final name on an
        // image whose contents never reached the disk.
        if (fd < 0 || ::fsync(fd) != 0) {
            // Saved first because close may change errno.
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            throw ToolError("cannot write " + m_final + ": " + Errno(error));
        }
        ::close(fd);
        // Without overwrite, the kernel checks for an existing target and renames in one step; a
        // separate check would leave a gap in which another program could create the file.
        const int renamed = overwrite ? ::rename(m_temp.c_str(), m_final.c_str())
                                      : ::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD,
                                                    m_final.c_str(), RENAME_NOREPLACE);
        if (renamed != 0) {
            if (errno == EEXIST)
                throw ToolError(m_final +
                                " appeared while the image was written; use --force "
                                "to overwrite it");
            throw ToolError("cannot rename " + m_temp + " to " + m_final + ": " + Errno(errno));
        }
        m_committed = true;
    }

private:
    std::string m_temp;
    std::string m_final;
    bool m_committed = false;
};

// Runs genisoimage with an argument vector (no shell: the label and paths are the user's) and
// waits for it; a signal to us stops it too.
void RunGenisoimage(const std::vector<std::string>& args, InterruptGuard& interrupts) {
    // argv points into these strings, so the vector must not change until the spawn is done.
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // posix_spawnp returns the error number itself, hence the use of spawned rather than errno
    // below.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw ToolError(std::string("cannot run genisoimage: ") + Errno(spawned) +
                        (spawned == ENOENT ? " (install the genisoimage package)" : ""));
    int status = 0;
    bool stopped = false;
    for (;;) {
        // Returns 0 while the child still runs. The child is not reaped until this returns its
        // pid, so the kill below cannot hit an unrelated process.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            throw ToolError("cannot wait for genisoimage: " + Errno(errno));
        if (interrupts.Signal() != 0 && !stopped) {
            ::kill(pid, SIGTERM);
            // SIGTERM is sent once; the loop then goes on until the child has ended, so it no
            // longer writes when the caller removes the files.
            stopped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Tested before the status: Ctrl-C in a terminal reaches the child as well, and its death
    // should count as an interruption, not as a genisoimage failure.
    if (interrupts.Signal() != 0)
        throw Interrupted{interrupts.Signal(), ""};
    if (WIFSIGNALED(status))
        throw ToolError("genisoimage ended by signal " + std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ToolError("genisoimage failed with status " + std::to_string(WEXITSTATUS(status)) +
                        " (see its message above)");
}

}  // namespace

std::string DefaultVolumeLabel(const std::string& image) {
    std::string name = SplitPath(image).second;
    const size_t dot = name.rfind('.');
    // Only the last extension goes, and a leading dot is kept: "my-film.v2.img" becomes
    // "MY_FILM_V2", ".img" becomes "_IMG".
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    // A volume id holds upper-case letters, digits and the underscore (d-characters).
    std::string label;
    // Works byte by byte, so a two-byte UTF-8 letter turns into two underscores.
    for (char c : name) {
        if (label.size() == kMaxLabel)
            break;
        if (c >= 'a' && c <= 'z')
            label += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            label += c;
        else
            label += '_';
    }
    return label.empty() ? "DVD_VIDEO" : label;
}

void CheckVolumeLabel(const std::string& label) {
    if (label.empty() || label.size() > kMaxLabel)
        throw ToolError("-V: a volume label holds 1 to 32 characters, \"" + label + "\" has " +
                            std::to_string(label.size()),
                        kExitUsage);
    // Looser than the derived label: lower case, spaces and punctuation pass, while control
    // characters and all non-ASCII bytes are refused.
    for (char c : label) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F)
            throw ToolError("-V: the volume label may hold printable ASCII characters only",
                            kExitUsage);
    }
}

int RunIso(const MediumOptions& medium, const IsoOptions& options) {
    const std::string label =
        options.label.empty() ? DefaultVolumeLabel(medium.image) : options.label;
    CheckVolumeLabel(label);
    const auto [folder, name] = SplitPath(options.output);
    if (name.empty() || name == "." || name == "..")
        throw ToolError(options.output + " names a folder, not an image file", kExitUsage);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ToolError("cannot write " + options.output + ": there is no folder " + folder);
    if (::stat(options.output.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw ToolError(options.output + " exists and is a folder");
        if (!options.force)
            throw ToolError(options.output + " already exists; use --force to overwrite it");
    }

    Disc disc(medium);
    disc.Tree();  // an unsafe tree fails here, before anything is written
    // For "out/film.iso" and process 4711 the stem is "out/.film.iso.4711". Staying in the
    // output's folder keeps the final rename within one file system.
    const std::string stem = folder + "/." + name + "." + std::to_string(::getpid());
    // Installed before the temporary files exist and destroyed after them, so a signal it handles
    // cannot end the process while they still need removing.
    InterruptGuard interrupts;
    PartialOutput output(stem + ".part", options.output);
    ScratchFolder scratch(stem + ".tree");
    std::vector<std::string> args{
        "genisoimage", "-dvd-video", "-quiet", "-input-charset", "utf-8",
        "-V",          label,        "-o",     stem + ".part",   NotAnOption(scratch.Path())};
    // Declared after scratch, so it is destroyed first on a throw, before the folder's contents
    // are deleted.
    std::optional<BackgroundMount> mounted;
    if (options.mount && FuseAvailable()) {
        try {
            mounted.emplace(disc, scratch.Path());
        } catch (const ToolError& e) {
            std::fprintf(stderr, "tempvmgi: %s; copying the files out instead\n", e.what());
        }
    }
    // Reached when mounting is off, unavailable or failed. The files go to the same path, so args
    // fits both cases.
    if (!mounted) {
        ExtractOptions extract;
        extract.directory = scratch.Path();
        extract.progress = ProgressMode::Never;
        RunExtract(medium, extract);
        if (interrupts.Signal() != 0)
            throw Interrupted{interrupts.Signal(), ""};
    }
    RunGenisoimage(args, interrupts);
    mounted.reset();
    output.Commit(options.force);
    return kExitOk;
}

}  // namespace tool
