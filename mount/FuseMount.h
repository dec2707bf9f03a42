#pragma once
// Mounting a disc's file system: the user's -o options, the FUSE instance, the mount's
// read-ahead, serving in the foreground or the background, and the private mount in a thread of
// our own that the iso command reads its files from.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/io/HostError.h"
#include "host/session/DiscSession.h"
#include "mount/DiscFileSystem.h"

namespace mount {

// A mount that could not be made. BadOptions(): FUSE refused the mount options.
class MountError : public HostError {
public:
    explicit MountError(const std::string& what, bool badOptions = false)
        : HostError(what), m_badOptions(badOptions) {}
    bool BadOptions() const { return m_badOptions; }

private:
    bool m_badOptions;
};

struct MountSettings {
    std::string mountpoint;
    bool foreground = false;
    // Each the text of one -o. "nonempty" (FUSE 2's name, which users know) lets the mount hide
    // the files of a folder that holds some; without it such a folder is refused.
    std::vector<std::string> fuseOptions;
};

// A line of the mount table.
struct MountEntry {
    std::string point;   // as the kernel shows it, absolute
    std::string type;    // "fuse.tempvmgi"
    std::string source;  // "tempvmgi:/path/disc.img"
    std::string device;  // the device numbers of the mounted file system, "0:52"
};

// This process's mount table, in order, with the fields unescaped.
std::vector<MountEntry> MountTable();

// The last mount at a path (resolved to an absolute one where it can be), if it is a mount
// point.
std::optional<MountEntry> FindMount(const std::string& path);

// Whether a mount is one that this tool made.
bool IsOurMount(const MountEntry& entry);

// Whether this process can mount at all: /dev/fuse opens for reading and writing.
bool FuseAvailable();

// Mounts the disc read-only at the mount point and serves it until it is unmounted or SIGINT,
// SIGTERM or SIGHUP arrives, which unmount it. Refuses a mount point where something is mounted
// already, and one that holds files unless "nonempty" is among the options. Once mounted it
// calls mounted(absolute mount point), still in the foreground; without foreground the process
// then goes into the background and calls inBackground() there. Read failures go to report.
// Throws MountError (or TreeError for a tree not to serve) before anything is mounted; returns
// false when serving ended with a failure of the FUSE session.
bool ServeMount(DiscSession& disc, const MountSettings& settings, WarningSink report,
                const std::function<void(const std::string&)>& mounted,
                const std::function<void()>& inBackground);

// Unmounts a mount of ours with fusermount3 -u. Throws MountError when the path is no mount
// point, is another file system's, or fusermount3 fails (its own message is above then).
void UnmountDisc(const std::string& mountpoint);

// The disc mounted read-only at a folder of ours for the lifetime of the object, served by a
// thread of this process; onFailure, when given, decides what a failed read does (see
// ReadFailureHandler). Throws MountError when the mount fails.
class BackgroundMount {
public:
    BackgroundMount(DiscSession& disc, const std::string& mountpoint, WarningSink report,
                    ReadFailureHandler onFailure = {});
    ~BackgroundMount();
    BackgroundMount(const BackgroundMount&) = delete;
    BackgroundMount& operator=(const BackgroundMount&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace mount
