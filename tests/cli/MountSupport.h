#pragma once
// What the mount and iso tests need beside the tool: whether FUSE can be used here, whether a
// folder is a mount point, unmounting that never leaves a stale mount, and other programs run
// with an argument vector.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/ToolRunner.h"

namespace mounttest {

// The full path of a program on PATH, or empty.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Why FUSE cannot be used here, or empty when it can.
inline std::string FuseUnusableReason() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    ::close(fd);
    if (FindProgram("fusermount3").empty())
        return "fusermount3 is not installed (package fuse3)";
    return {};
}

// Runs a program found on PATH and collects what it prints.
inline ToolResult RunProgram(const std::vector<std::string>& args) {
    return FinishTool(SpawnProgram(args));
}

// The whole mount-table line of a mount point (its mount options, type, source and the file
// system's own options), or empty.
inline std::string MountLine(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == path)
            return line;
    }
    return {};
}

// Whether a folder is a mount point, from this process's mount table.
inline bool IsMounted(const std::string& path) {
    return !MountLine(path).empty();
}

// The per-mount options of a mount point ("ro,nosuid,..."), or empty.
inline std::string MountOptions(const std::string& path) {
    std::istringstream fields(MountLine(path));
    std::string id, parent, device, root, point, options;
    fields >> id >> parent >> device >> root >> point >> options;
    return options;
}

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Takes the mount down however things stand: a normal unmount, and a lazy one if that fails.
inline void Unmount(const std::string& path) {
    if (!IsMounted(path))
        return;
    RunProgram({"fusermount3", "-u", path});
    if (IsMounted(path))
        RunProgram({"fusermount3", "-uz", path});
}

// Whether the process has ended, without collecting it (FinishTool does that).
inline bool HasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

}  // namespace mounttest
