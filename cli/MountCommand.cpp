// mount: the disc as a read-only FUSE file system, in the foreground or the background.
#include <memory>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/MediumOptions.h"
#include "mount/FuseMount.h"

namespace tool {

namespace {

struct MountOptions {
    MediumOptions medium;
    mount::MountSettings settings;
};

int RunMount(const MountOptions& options) {
    const std::unique_ptr<DiscSession> disc = OpenDisc(options.medium);
    return mount::ServeMount(*disc, options.settings, Problems(), InBackground) ? kExitOk
                                                                                : kExitError;
}

}  // namespace

Runner DefineMount(CLI::App& command) {
    auto options = std::make_shared<MountOptions>();
    AddMediumOptions(command, options->medium);
    command.add_option("MOUNTPOINT", options->settings.mountpoint, "Folder to mount the disc at")
        ->required();
    command.add_flag("-f,--foreground", options->settings.foreground,
                     "Stay in the foreground (Ctrl-C unmounts) instead of running in the "
                     "background");
    command
        .add_option("-o", options->settings.fuseOptions,
                    "FUSE mount options, comma-separated, e.g. allow_other (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return [options] { return RunMount(*options); };
}

}  // namespace tool
