#pragma once
// mount: the plug-in's tree as a read-only FUSE file system, and the mount the iso subcommand
// reads its files from.

#include <memory>
#include <string>
#include <vector>

#include "cli/Disc.h"

struct fuse;

namespace tool {

struct MountOptions {
    std::string mountpoint;
    bool foreground = false;
    std::vector<std::string> fuseOptions;  // each the text of one -o
};

int RunMount(const MediumOptions& medium, const MountOptions& options);

// Whether this process can mount at all: /dev/fuse opens for reading and writing.
bool FuseAvailable();

class DiscFileSystem;

// The disc mounted read-only at a folder of ours for the lifetime of the object, served by a
// thread of this process. Throws ToolError when the mount fails.
class BackgroundMount {
public:
    BackgroundMount(Disc& disc, const std::string& mountpoint);
    ~BackgroundMount();
    BackgroundMount(const BackgroundMount&) = delete;
    BackgroundMount& operator=(const BackgroundMount&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace tool
