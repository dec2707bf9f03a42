#pragma once
// A disc image mounted with tempvmgi mount for the length of a test, so that the same judges
// can read the recovered folder through the mount instead of from an extraction. Unmounted in
// the destructor whatever happened.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "tests/cli/MountSupport.h"
#include "tests/conformance/Conformance.h"
#include "tests/host/TempImage.h"

namespace conformance {

// The image of a disc in its layout, as the sample maker wrote it.
inline std::string ImageOf(const Disc& d) {
    return kDir + "/discs/" + d.name + "/sample-" + d.layout + ".img";
}

class MountedDisc {
public:
    // Why FUSE cannot be used here, or empty.
    static std::string Unusable() { return mounttest::FuseUnusableReason(); }

    explicit MountedDisc(const Disc& d) : m_mnt(m_folder.File("mnt")) {
        using namespace std::chrono_literals;
        if (::mkdir(m_mnt.c_str(), 0755) != 0)
            return;
        const std::string medium = std::string(d.layout) == "anchor" ? "anchor" : "track-end";
        m_process = SpawnTool({"mount", ImageOf(d), m_mnt, "-f", "--medium", medium, "--plugin",
                               TEMPVMGI_PLUGIN_PATH});
        if (m_process.pid < 0)
            return;
        const pid_t pid = m_process.pid;
        mounttest::WaitUntil(
            [&] { return mounttest::IsMounted(m_mnt) || mounttest::HasEnded(pid); }, 20s);
        m_mounted = mounttest::IsMounted(m_mnt);
    }
    ~MountedDisc() {
        using namespace std::chrono_literals;
        mounttest::Unmount(m_mnt);
        if (m_process.pid >= 0) {
            const pid_t pid = m_process.pid;
            if (!mounttest::WaitUntil([&] { return mounttest::HasEnded(pid); }, 20s))
                ::kill(pid, SIGKILL);
            FinishTool(m_process);
        }
        mounttest::Unmount(m_mnt);
    }
    MountedDisc(const MountedDisc&) = delete;
    MountedDisc& operator=(const MountedDisc&) = delete;

    bool Mounted() const { return m_mounted; }
    // The mount point: it holds AUDIO_TS and VIDEO_TS.
    const std::string& Folder() const { return m_mnt; }

private:
    TempFolder m_folder;
    std::string m_mnt;
    ToolProcess m_process;
    bool m_mounted = false;
};

}  // namespace conformance
