// What the tool says of a failure besides counting it: image names each cause of its bad sectors
// and its last failed read; a drive that may not be opened gets the group hint, whether it is
// read with its own commands or through the kernel's block device.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

TEST(ToolFailureReasons, ImageNamesTheCausesOfItsBadSectorsAndItsLastFailedRead) {
    const struct {
        const char* name;
        std::string settings;
        std::string lines;  // between the summary and the advice
        uint64_t bad;
    } cases[] = {
        {"two medium errors", "medium-error 50 2\n",
         "tempvmgi:   2 sectors: sense 03/11/00 (unrecovered read error)\n"
         "tempvmgi: the last failed read: READ of sector 51: sense 03/11/00 (unrecovered read "
         "error)\n",
         2},
        {"a medium error, then sectors past what the drive reads",
         "medium-error 50\n"
         "last-readable 96\n",
         "tempvmgi:   1 sector: sense 03/11/00 (unrecovered read error)\n"
         "tempvmgi:   3 sectors: sense 05/21/00 (logical block address out of range)\n"
         // Trimmed from both edges inward, the run of three ends in its middle.
         "tempvmgi: the last failed read: READ of sector 98: sense 05/21/00 (logical block "
         "address out of range)\n",
         4},
    };
    TempFolder folder;
    const std::string disc = folder.Write("disc.img", PatternImage(100 * kSector));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string drive = folder.File("drive" + std::to_string(++n));
        std::ofstream(drive) << "image " << disc
                             << "\nprofile 0x12\ncapacity 99\ntrack 0 100 0 - -\n"
                             << c.settings;
        const std::string copy = folder.File("copy" + std::to_string(n) + ".img");
        const std::string map = folder.File("copy" + std::to_string(n) + ".map");
        const ToolResult r = RunTool({"image", "fakedrive:" + drive, copy, "--retries", "0"});
        EXPECT_EQ(r.status, 4);
        const std::string count = std::to_string(c.bad);
        EXPECT_EQ(r.err, "tempvmgi: " + copy + ": 200.0 KiB of recorded sectors in 1 track, " +
                             count + " unreadable; mapfile " + map + "\n" + c.lines +
                             "tempvmgi: " + count +
                             " sectors could not be read; run the command again to retry them, "
                             "or GNU ddrescue with -r on the same image and mapfile\n");
    }
}

// A block device in /dev that the tool, run as it is run below, may not open: one that we may not
// read, or, running as root, one that only its owner may read, for the tool run as nobody.
std::string UnreadableBlockDevice(bool asNobody) {
    DIR* dev = ::opendir("/dev");
    if (dev == nullptr)
        return {};
    std::string found;
    while (dirent* d = ::readdir(dev)) {
        const std::string path = std::string("/dev/") + d->d_name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
            continue;
        if (asNobody ? (st.st_mode & (S_IRGRP | S_IROTH)) == 0 && st.st_uid != 65534
                     : ::access(path.c_str(), R_OK) != 0) {
            found = path;
            break;
        }
    }
    ::closedir(dev);
    return found;
}

// Who the tool says may read the device: an optical drive's group, or where the device found
// is another (a loop device, a disk) its own group or owner; ToolMessages holds each case.
std::string WhoMayRead(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || major(st.st_rdev) == 11)
        return "reading a drive needs membership of its group, usually cdrom, or root";
    if ((st.st_mode & S_IRGRP) != 0) {
        const struct group* g = ::getgrgid(st.st_gid);
        return "reading it needs membership of its group, " +
               (g != nullptr ? std::string(g->gr_name) : std::to_string(st.st_gid)) + ", or root";
    }
    const struct passwd* owner = ::getpwuid(st.st_uid);
    const std::string name = owner != nullptr ? owner->pw_name : std::to_string(st.st_uid);
    return name == "root" ? "only root may read it"
                          : "only its owner, " + name + ", or root may read it";
}

TEST(ToolFailureReasons, ADriveThatMayNotBeOpenedGetsTheGroupHintEitherWay) {
    std::vector<std::string> tool = {TEMPVMGI_TOOL_PATH};
    const bool root = ::geteuid() == 0;
    if (root) {
        if (::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root, and setpriv to run the tool as nobody is missing";
        tool.insert(tool.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const std::string device = UnreadableBlockDevice(root);
    if (device.empty())
        GTEST_SKIP() << "no block device here that the tool may not open";
    TempFolder folder;
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"its own commands", {"info", device}},
        {"the block device", {"info", device, "--no-sgio"}},
        {"image through the block device", {"image", device, folder.File("copy.img"), "--no-sgio"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = tool;
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ToolResult r = RunProgram(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tempvmgi: cannot open " + device + ": permission denied (" +
                             WhoMayRead(device) + ")\n");
    }
}

}  // namespace
