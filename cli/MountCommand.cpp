// mount: the disc as a read-only FUSE file system, in the foreground or the background; umount:
// takes such a mount down again.
#include <cstdio>
#include <memory>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/MediumOptions.h"
#include "cli/Verbosity.h"
#include "mount/FuseMount.h"

namespace tool {

namespace {

// Filled in by CLI11 while it parses the command line and read only when the runner is called.
struct MountOptions {
    MediumOptions medium;
    mount::MountSettings settings;
};

int RunMount(const MountOptions& options) {
    // The default damage policy refuses a record that could not be read in full, so such a disc
    // throws here, before anything is mounted.
    const std::unique_ptr<DiscSession> disc = OpenDisc(options.medium);
    const bool foreground = options.settings.foreground;
    const std::string& image = options.medium.image;
    // Captures locals by reference, so it may be called only while ServeMount runs.
    auto mounted = [&](const std::string& mountpoint) {
        // For /mnt in the foreground this gives "Ctrl-C or 'tempvmgi umount /mnt' unmounts it"; in
        // the background the Ctrl-C part is left out.
        const std::string how = (foreground ? "Ctrl-C or " : "") +
                                std::string("'tempvmgi umount ") + mountpoint + "' unmounts it";
        if (!Quiet())
            std::printf("%s mounted read-only at %s; %s\n", image.c_str(), mountpoint.c_str(),
                        how.c_str());
        // Before going into the background: a copy of unwritten output would be printed twice.
        std::fflush(stdout);
    };
    return mount::ServeMount(*disc, options.settings, Problems(), mounted, InBackground)
               ? kExitOk
               : kExitError;
}

}  // namespace

Runner DefineMount(CLI::App& command) {
    // CLI11 keeps references to these fields and writes them after this function has returned. The
    // runner's copy of the pointer keeps them alive, so it must exist until parsing is done.
    auto options = std::make_shared<MountOptions>();
    AddMediumOptions(command, options->medium);
    command
        .add_option("DIR", options->settings.mountpoint,
                    "Folder to mount the disc at: empty, and not a mount point already")
        ->required();
    command.add_flag("-f,--foreground", options->settings.foreground,
                     "Stay in the foreground (Ctrl-C unmounts) instead of running in the "
                     "background");
    // Each -o takes exactly one value, so in "-o allow_other /mnt" the folder is still DIR.
    // Repeated ones add up: "-o a,b -o c" gives the two entries "a,b" and "c".
    command
        .add_option("-o", options->settings.fuseOptions,
                    "FUSE mount options, comma-separated (repeatable): e.g. allow_other, "
                    "direct_io, or nonempty to mount over a folder that holds files")
        ->type_name("OPTIONS")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return [options] { return RunMount(*options); };
}

Runner DefineUmount(CLI::App& command) {
    auto mountpoint = std::make_shared<std::string>();
    command.add_option("DIR", *mountpoint, "Folder where tempvmgi mount mounted a disc")
        ->required();
    // A failure can show only as an exception from UnmountDisc, which passes through to the
    // runner's caller.
    return [mountpoint] {
        mount::UnmountDisc(*mountpoint);
        return kExitOk;
    };
}

}  // namespace tool
