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
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "cli/AtomicFile.h"
#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/ExtractCommand.h"
#include "cli/Interrupt.h"
#include "cli/MediumOptions.h"
#include "cli/OutputGuard.h"
#include "cli/VolumeLabel.h"
#include "host/PosixIo.h"
#include "mount/FuseMount.h"

extern char** environ;

namespace tool {

namespace {

struct IsoOptions {
    MediumOptions medium;
    std::string output;
    std::string label;
    bool labelGiven = false;  // -V given; otherwise DefaultVolumeLabel
    bool force = false;
    bool noMount = false;  // read the files from a temporary extraction
};

// Folder and name of a path; a bare name lies in ".".
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A path that no program can take for an option.
std::string NotAnOption(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

int RemoveEntry(const char* path, const struct stat*, int kind, struct FTW*) {
    return kind == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

// A folder of ours beside the output; removed with everything in it at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& path) : m_path(path) {
        if (::mkdir(path.c_str(), 0700) != 0)
            throw ToolError("cannot create the folder " + path + ": " + Reason(errno));
    }
    ~ScratchFolder() { ::nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Runs genisoimage with an argument vector (no shell: the label and paths are the user's) and
// waits for it; a signal to us stops it too.
void RunGenisoimage(const std::vector<std::string>& args, InterruptGuard& interrupts) {
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw ToolError(std::string("cannot run genisoimage: ") + Reason(spawned) +
                        (spawned == ENOENT ? " (install the genisoimage package)" : ""));
    int status = 0;
    bool stopped = false;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            throw ToolError("cannot wait for genisoimage: " + Reason(errno));
        if (interrupts.Signal() != 0 && !stopped) {
            ::kill(pid, SIGTERM);
            stopped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (interrupts.Signal() != 0)
        throw Interrupted{interrupts.Signal(), ""};
    if (WIFSIGNALED(status))
        throw ToolError("genisoimage ended by signal " + std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ToolError("genisoimage failed with status " + std::to_string(WEXITSTATUS(status)) +
                        " (see its message above)");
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

int RunIso(const IsoOptions& options) {
    std::string label;
    if (options.labelGiven)
        label = CheckedVolumeLabel(options.label);
    const auto [folder, name] = SplitPath(options.output);
    if (name.empty() || name == "." || name == "..")
        throw ToolError(options.output + " names a folder, not an image file", kExitUsage);
    RefuseOutputOnMedium(options.output, options.medium.image, "the ISO");
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ToolError("cannot write " + options.output + ": there is no folder " + folder);
    if (::stat(options.output.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw ToolError(options.output + " exists and is a folder");
        if (!options.force)
            throw ToolError(options.output + " already exists; use --force to overwrite it");
    }

    const std::unique_ptr<DiscSession> disc = OpenDisc(options.medium);
    disc->Tree();  // an unsafe tree fails here, before anything is written
    if (!options.labelGiven)
        label = DefaultVolumeLabel(options.medium.image, IsDevice(options.medium.image),
                                   NewestTime(disc->Tree()));
    const std::string stem = folder + "/." + name + "." + std::to_string(::getpid());
    InterruptGuard interrupts;
    AtomicFile output(options.output, stem + ".part", "while the image was written");
    ScratchFolder scratch(stem + ".tree");
    std::vector<std::string> args{
        "genisoimage", "-dvd-video", "-quiet", "-input-charset",  "utf-8",
        "-V",          label,        "-o",     output.TempPath(), NotAnOption(scratch.Path())};
    std::optional<mount::BackgroundMount> mounted;
    if (!options.noMount && mount::FuseAvailable()) {
        try {
            mounted.emplace(*disc, scratch.Path(), Problems());
        } catch (const mount::MountError& e) {
            PrintError(std::string(e.what()) + "; copying the files out instead");
        }
    }
    int status = kExitOk;
    if (!mounted) {
        // The files come out through this command's own session: the medium is opened and
        // searched once.
        ExtractSettings extract;
        extract.directory = scratch.Path();
        extract.progress = ProgressMode::Silent;
        status = ExtractTree(*disc, extract);
        if (interrupts.Signal() != 0)
            throw Interrupted{interrupts.Signal(), ""};
    }
    RunGenisoimage(args, interrupts);
    mounted.reset();
    output.Commit(options.force);
    return status;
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
    command.add_flag("--no-mount", options->noMount,
                     "Read the files from a temporary extraction next to FILE instead of "
                     "mounting the disc (needs the files' size in free space)");
    return [options, label] {
        options->labelGiven = label->count() > 0;
        return RunIso(*options);
    };
}

}  // namespace tool
