// tempvmgi mount with the real plug-in on recorder discs made by the test: the mounted tree
// equals what extract writes, modes, sizes, times and inode numbers are what a reader expects,
// nothing can be written, the mount ends cleanly, parallel readers get the disc's own bytes and
// a failed read fails alone. Every test unmounts in its teardown, whatever happened.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/cli/Files.h"
#include "tests/cli/MountSupport.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecorderDisc.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

using namespace std::chrono_literals;
constexpr uint64_t kSector = kTarnSectorSize;

// Every entry below a folder: relative path -> is a folder.
void Collect(const std::string& root, const std::string& prefix, std::map<std::string, bool>& out) {
    // A folder that cannot be opened adds nothing and raises no error, so two unreadable trees
    // would compare as equal. A caller has to check that the result is not empty before trusting a
    // comparison.
    DIR* dir = ::opendir((root + prefix).c_str());
    if (dir == nullptr)
        return;
    // The names are gathered first and the folder closed before the recursion, so only one
    // directory handle is open at a time, however deep the tree is.
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        // lstat does not follow links, so a link to a folder counts as a file and the walk cannot
        // leave the tree. The zeroed struct makes an entry whose lstat fails count as a file too.
        struct stat st {};
        ::lstat((root + prefix + "/" + name).c_str(), &st);
        // Paths start with a slash because the root's prefix is empty: "" gives "/VIDEO_TS", and
        // that gives "/VIDEO_TS/VTS_01_1.VOB". The root itself is not in the result.
        entries.emplace_back(prefix + "/" + name, S_ISDIR(st.st_mode));
    }
    ::closedir(dir);
    for (const auto& [path, folder] : entries) {
        out[path] = folder;
        if (folder)
            Collect(root, path, out);
    }
}

// A disc whose first title set holds a title of 12 MiB: enough for large requests and for
// sixteen readers to meet in the plug-in.
recorder::Disc DiscWithLargeTitle() {
    recorder::Disc disc;
    // 6144 sectors of 2048 bytes are the 12 MiB. The second set has to start behind the end of the
    // first, so a larger title here means moving 8200 as well.
    disc.titleSets.push_back(recorder::TitleSet::BackToBack(2000, 3, 2, 6144));
    disc.titleSets.push_back(recorder::TitleSet::BackToBack(8200, 2, 0, 25));
    disc.titles = {{1, 1, 0x3C, 3}, {2, 1, 0x3C, 1}};
    return disc;
}

// Runs one foreground mount at a time on the folder mnt. MakeImage writes the disc and remembers
// its bytes, Start mounts it, and Finish unmounts it and hands back the tool's status and output.
// A test may go through Start and Finish several times, but has to call Finish before the next
// Start, because m_process holds a single process.
class ToolMount : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here also skips the test's body, but TearDown still runs, then with mnt empty and
        // no process started.
        const std::string why = mounttest::FuseUnusableReason();
        if (!why.empty())
            GTEST_SKIP() << "FUSE cannot be used here, so nothing can be mounted: " << why;
        mnt = folder.File("mnt");
        ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    }
    void TearDown() override {
        // Finish knows only the tool that Start launched. The second unmount is for a mount left
        // by a background daemon, which m_process never refers to.
        Finish();
        mounttest::Unmount(mnt);
    }

    std::string MakeImage(const recorder::Disc& disc, const std::string& name = "disc.img") {
        const std::string path = folder.File(name);
        EXPECT_TRUE(recorder::WriteImage(disc, path)) << path;
        // The copy is taken when the image is written, so ImageBytes goes on giving the full disc
        // after a test has cut the file short. Only the image made last is kept.
        m_image = ReadFileBytes(path);
        return path;
    }
    std::string ImageBytes(uint64_t byte, uint64_t size) const {
        // The position is in bytes, not sectors. A size that runs past the end of the image is cut
        // short, and a start behind the end throws std::out_of_range.
        return m_image.substr(byte, size);
    }

    // Starts tempvmgi mount -f and waits until the disc is mounted.
    ::testing::AssertionResult Start(const std::string& image,
                                     const std::vector<std::string>& extra = {}) {
        // With -f the tool stays the direct child of the test, so its pid is the one to signal and
        // its status and output can be collected at the end.
        std::vector<std::string> args{"mount", image, mnt, "-f", "--plugin", TEMPVMGI_PLUGIN_PATH};
        args.insert(args.end(), extra.begin(), extra.end());
        m_process = SpawnTool(args);
        if (m_process.pid < 0)
            return ::testing::AssertionFailure() << "cannot start the tool";
        const pid_t pid = m_process.pid;
        // Waiting also for the end of the process makes a refused mount fail at once instead of
        // after the full 20 s.
        mounttest::WaitUntil([&] { return mounttest::IsMounted(mnt) || mounttest::HasEnded(pid); },
                             20s);
        if (!mounttest::IsMounted(mnt)) {
            const ToolResult r = Finish();
            return ::testing::AssertionFailure()
                   << "not mounted; the tool ended with " << r.status << ": " << r.err;
        }
        return ::testing::AssertionSuccess();
    }

    // Unmounts if still mounted, waits for the tool (killing it after 20 s) and collects it.
    ToolResult Finish() {
        // Once the process is collected, a further call returns the same result again. That lets a
        // test call Finish for its checks and TearDown call it once more. It relies on a default
        // ToolProcess having a negative pid.
        if (m_process.pid < 0)
            return m_result;
        const pid_t pid = m_process.pid;
        mounttest::Unmount(mnt);
        // Unmounting is what makes a foreground tool end. If it hangs all the same, it is killed
        // so that collecting it below cannot block the whole test run, and the failure is
        // recorded.
        if (!mounttest::WaitUntil([&] { return mounttest::HasEnded(pid); }, 20s)) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "the tool did not end after the unmount";
        }
        m_result = FinishTool(m_process);
        // Marks the process as collected. Without this the next call would signal and wait for a
        // pid that may belong to another process by then.
        m_process = ToolProcess{};
        // A FUSE process that was killed leaves its mount point behind, dead but still in the
        // mount table, so the unmount is repeated after the process is gone.
        mounttest::Unmount(mnt);
        return m_result;
    }

    TempFolder folder;
    std::string mnt;
    std::string m_image;
    ToolProcess m_process;
    ToolResult m_result;
};

TEST_F(ToolMount, TreeEqualsExtractWithModesSizesTimesAndStableInodes) {
    // Summer time all year: a time record read back without its daylight-saving flag would be
    // an hour off.
    ScopedTimeZone zone("XST-1XDT-2,J1/0,J365/25");
    const recorder::Disc disc = recorder::TwoTitleSets();
    const std::string image = MakeImage(disc);
    const std::string out = folder.File("out");
    const ToolResult extracted = RunTool({"extract", image, out, "--plugin", TEMPVMGI_PLUGIN_PATH});
    ASSERT_EQ(extracted.status, 0) << extracted.err;

    // The two clock readings enclose the start of the mount, and the time checks below allow one
    // more second on each side.
    const time_t before = std::time(nullptr);
    ASSERT_TRUE(Start(image));
    const time_t after = std::time(nullptr);

    std::map<std::string, bool> expected, mounted;
    Collect(out, "", expected);
    Collect(mnt, "", mounted);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(mounted, expected);
    std::map<std::string, bool> described;
    // Compares the mount with the disc's description too, since a fault shared by extract and
    // mount would leave those two trees equal. The slash is added to match the paths that Collect
    // makes.
    for (const recorder::ExpectedEntry& e : recorder::ExpectedTree(disc))
        described["/" + e.path] = e.folder;
    EXPECT_EQ(mounted, described);

    std::map<std::string, ino_t> inodes;
    std::set<ino_t> distinct;
    std::map<std::string, bool> all = expected;
    // Collect leaves out the root, so it is added by hand. Its empty path makes mnt + path the
    // mount point itself, which brings the root into the mode, time and inode checks.
    all[""] = true;  // the root
    for (const auto& [path, isFolder] : all) {
        SCOPED_TRACE(path);
        struct stat st {};
        ASSERT_EQ(::stat((mnt + path).c_str(), &st), 0);
        // The whole mode is compared, type bits included, so a folder shown as a file fails here
        // as well as one with wrong permissions.
        EXPECT_EQ(st.st_mode, isFolder ? (S_IFDIR | 0555u) : (S_IFREG | 0444u));
        // The plug-in stamped its entries while the mount started.
        EXPECT_GE(st.st_mtime, before - 1);
        EXPECT_LE(st.st_mtime, after + 1);
        EXPECT_GE(st.st_ctime, before - 1);
        EXPECT_LE(st.st_ctime, after + 1);
        inodes[path] = st.st_ino;
        distinct.insert(st.st_ino);
        if (isFolder)
            continue;
        const std::string bytes = ReadFileBytes(out + path);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), bytes.size());
        EXPECT_TRUE(ReadFileBytes(mnt + path) == bytes) << "differs from the extracted file";
    }
    // The set drops duplicates while the map has one entry per path, so the sizes agree only if no
    // two paths share a number.
    EXPECT_EQ(distinct.size(), inodes.size()) << "inode numbers repeat";
    // The disc-mapped files hold their own sectors of the image.
    for (const recorder::ExpectedEntry& e : recorder::ExpectedTree(disc)) {
        // Entries held in memory have no sectors of their own in the image to compare with. The
        // comparison with the extracted files above covers them.
        if (e.folder || e.inMemory)
            continue;
        EXPECT_TRUE(ReadFileBytes(mnt + "/" + e.path) ==
                    ImageBytes(e.startSector * kSector, e.size))
            << e.path;
    }

    // The same image mounted again gives every entry the same number.
    const ToolResult first = Finish();
    EXPECT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(Start(image));
    for (const auto& [path, inode] : inodes) {
        struct stat st {};
        ASSERT_EQ(::stat((mnt + path).c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_ino, inode) << path;
    }
}

TEST_F(ToolMount, EveryChangeFailsWithReadOnlyFileSystem) {
    // Even when asked for a writable mount.
    ASSERT_TRUE(Start(MakeImage(recorder::TwoTitleSets()), {"-o", "rw"}));
    // rfind with position 0 tests whether the options begin with "ro,", which a search anywhere in
    // the text would not prove.
    EXPECT_EQ(mounttest::MountOptions(mnt).rfind("ro,", 0), 0u) << mounttest::MountOptions(mnt);
    const std::string file = mnt + "/VIDEO_TS/VTS_01_1.VOB";
    const std::string dir = mnt + "/VIDEO_TS";
    const struct {
        const char* what;
        std::function<int()> attempt;
    } cases[] = {
        {"open for writing", [&] { return ::open(file.c_str(), O_WRONLY); }},
        {"open for reading and writing", [&] { return ::open(file.c_str(), O_RDWR); }},
        {"open with truncation", [&] { return ::open(file.c_str(), O_RDONLY | O_TRUNC); }},
        {"create", [&] { return ::open((dir + "/NEW.VOB").c_str(), O_CREAT | O_WRONLY, 0644); }},
        {"mkdir", [&] { return ::mkdir((mnt + "/NEW").c_str(), 0755); }},
        {"rename", [&] { return ::rename(file.c_str(), (dir + "/X.VOB").c_str()); }},
        {"unlink", [&] { return ::unlink(file.c_str()); }},
        {"rmdir", [&] { return ::rmdir((mnt + "/AUDIO_TS").c_str()); }},
        {"chmod", [&] { return ::chmod(file.c_str(), 0666); }},
        {"truncate", [&] { return ::truncate(file.c_str(), 0); }},
        {"utimes", [&] { return ::utimes(file.c_str(), nullptr); }},
        {"symlink", [&] { return ::symlink("x", (dir + "/LINK").c_str()); }},
    };
    for (const auto& c : cases) {
        // Cleared before each attempt, so that EROFS left over from the case before cannot pass
        // for this one's.
        errno = 0;
        const int result = c.attempt();
        EXPECT_EQ(result, -1) << c.what;
        EXPECT_EQ(errno, EROFS) << c.what << ": " << std::strerror(errno);
        if (result >= 0)
            ::close(result);
    }
    // Root passes the permission bits, so for root it is the read-only mount itself that makes
    // this fail.
    EXPECT_EQ(::access(file.c_str(), W_OK), -1);
    EXPECT_EQ(ReadFileBytes(file).size(), 40 * kSector) << "the file changed";
}

TEST_F(ToolMount, OutputIntoTheMountOfTheSameImageIsRefused) {
    const std::string image = MakeImage(recorder::TwoTitleSets());
    ASSERT_TRUE(Start(image));
    for (const char* command : {"extract", "export"}) {
        SCOPED_TRACE(command);
        // With --force an existing destination is no reason to refuse, so what stops the command
        // has to be the place of the destination inside the mount.
        const ToolResult r =
            RunTool({command, image, mnt + "/copy", "--force", "--plugin", TEMPVMGI_PLUGIN_PATH});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("lies inside " + mnt + ", where " + image + " is mounted"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(ToolMount, ForegroundMountEndsCleanly) {
    const std::string image = MakeImage(recorder::TwoTitleSets());
    const struct {
        const char* how;
        int signal;     // 0: fusermount3 -u
        bool fileOpen;  // a reader still holds a file: its release never reaches the tool
    } cases[] = {{"fusermount3 -u", 0, false},
                 {"SIGINT", SIGINT, false},
                 {"SIGTERM", SIGTERM, false},
                 {"SIGTERM with a file open", SIGTERM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(Start(image));
        const pid_t pid = m_process.pid;
        const int held =
            c.fileOpen ? ::open((mnt + "/VIDEO_TS/VTS_01_1.VOB").c_str(), O_RDONLY) : -1;
        // Reading a byte proves that the mount serves the open file before the signal is sent.
        if (c.fileOpen) {
            ASSERT_GE(held, 0) << std::strerror(errno);
            char byte = 0;
            EXPECT_EQ(::read(held, &byte, 1), 1);
        }
        if (c.signal == 0) {
            const ToolResult u = mounttest::RunProgram({"fusermount3", "-u", mnt});
            EXPECT_EQ(u.status, 0) << u.err;
        } else {
            ::kill(pid, c.signal);
        }
        // These two checks have to come before Finish, which unmounts by itself and would hide a
        // mount that the tool left behind.
        EXPECT_TRUE(mounttest::WaitUntil([&] { return mounttest::HasEnded(pid); }, 20s));
        EXPECT_FALSE(mounttest::IsMounted(mnt)) << "left mounted";
        if (held >= 0)
            ::close(held);
        const ToolResult r = Finish();
        // Also what the sanitizer build's leak check says of the handles left open.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(ToolMount, RunsInTheBackgroundByDefault) {
    const std::string image = MakeImage(recorder::TwoTitleSets());
    // Returns once the disc is mounted, leaving the daemon to serve it.
    const ToolResult r = RunTool({"mount", image, mnt, "--plugin", TEMPVMGI_PLUGIN_PATH});
    ASSERT_EQ(r.status, 0) << r.err;
    // There is no waiting here on purpose: the command may return only when the mount is usable,
    // and a retry would hide one that returns too early.
    EXPECT_TRUE(mounttest::IsMounted(mnt));
    EXPECT_EQ(ReadFileBytes(mnt + "/VIDEO_TS/VTS_01_1.VOB"),
              ImageBytes(recorder::TwoTitleSets().titleSets[0].titleVobStartSector * kSector,
                         40 * kSector));
    // The daemon is not a process of the fixture, so the test takes the mount down itself. If an
    // assertion above ends the test early, TearDown does it.
    const ToolResult u = mounttest::RunProgram({"fusermount3", "-u", mnt});
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_FALSE(mounttest::IsMounted(mnt));
}

// The process that holds a file open, found through /proc; -1 if none.
pid_t HolderOf(const std::string& path) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return -1;
    pid_t found = -1;
    while (dirent* d = ::readdir(proc)) {
        const std::string pid = d->d_name;
        // Only the entries with all-digit names are processes. After the first match the loop runs
        // on without looking further, so that both folders are still closed at the end.
        if (pid.find_first_not_of("0123456789") != std::string::npos || found >= 0)
            continue;
        // This fails for processes that have just ended and for those whose descriptors the user
        // may not see. They are passed over, so the result can be -1 although such a process holds
        // the file.
        DIR* fds = ::opendir(("/proc/" + pid + "/fd").c_str());
        if (fds == nullptr)
            continue;
        while (dirent* f = ::readdir(fds)) {
            char target[4096];
            const std::string link = "/proc/" + pid + "/fd/" + f->d_name;
            // readlink does not terminate the string, so the length it returns is what counts. The
            // target is the absolute, resolved path of the file, so the path given must have that
            // form as well to match.
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == path)
                found = static_cast<pid_t>(std::stol(pid));
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

TEST_F(ToolMount, BackgroundMountOfRelativePathsEndsCleanlyOnSigterm) {
    MakeImage(recorder::TwoTitleSets());
    // Running in the background changes to "/": the mount point must still be ours at the end.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
    const ToolResult r = RunTool({"mount", "disc.img", "mnt", "--plugin", TEMPVMGI_PLUGIN_PATH});
    // The working folder belongs to the whole test process. It is restored before the tool's
    // status is checked, because a failing assertion would otherwise leave the later tests in the
    // wrong folder.
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(mounttest::IsMounted(mnt));
    // The command that was started has ended by now and its daemon is no child of the test, so the
    // daemon is found by the image it keeps open.
    const pid_t daemon = HolderOf(folder.File("disc.img"));
    ASSERT_GT(daemon, 0) << "no process holds the image open";
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    // Signal 0 sends nothing and only asks whether the process exists. Both conditions are awaited
    // together, since the process and its mount need not vanish at the same moment.
    EXPECT_TRUE(mounttest::WaitUntil(
        [&] { return ::kill(daemon, 0) != 0 && !mounttest::IsMounted(mnt); }, 20s))
        << "left mounted after the daemon ended";
}

TEST_F(ToolMount, BufferedReadsComeInRequestsOfOneMebibyteForRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may raise a mount's read-ahead";
    ASSERT_TRUE(Start(MakeImage(recorder::TwoTitleSets())));
    struct stat st {};
    // The device number must be read while the disc is mounted, or it would be that of the file
    // system below. A device 0:52 has its read-ahead in /sys/class/bdi/0:52/read_ahead_kb, in KiB,
    // hence 1024 for one MiB.
    ASSERT_EQ(::stat(mnt.c_str(), &st), 0);
    const std::string knob = "/sys/class/bdi/" + std::to_string(major(st.st_dev)) + ":" +
                             std::to_string(minor(st.st_dev)) + "/read_ahead_kb";
    EXPECT_EQ(ReadFileBytes(knob), "1024\n") << knob;
}

TEST_F(ToolMount, FuseOptionsPassThrough) {
    // Options come both in an -o of their own and joined by a comma, so both forms are covered.
    // For a user other than root, allow_other also needs user_allow_other in /etc/fuse.conf.
    ASSERT_TRUE(Start(MakeImage(recorder::TwoTitleSets()),
                      {"-o", "allow_other", "-o", "fsname=holiday,noatime"}));
    const std::string line = mounttest::MountLine(mnt);
    // The file system type is followed by the source, which fsname sets. The spaces around them
    // make sure that both fields match whole.
    EXPECT_NE(line.find(" fuse.tempvmgi holiday "), std::string::npos) << line;
    EXPECT_NE(line.find("allow_other"), std::string::npos) << line;
    EXPECT_NE(line.find("noatime"), std::string::npos) << line;
}

TEST_F(ToolMount, FileAcrossTwoTracksReadsWhole) {
    // The second track begins inside the first title: the block access serves a request up to
    // its track's end only, so a read across the boundary comes back short and must go on.
    const recorder::Disc disc = recorder::TwoTitleSets();
    const std::string image = MakeImage(disc);
    // The title's 40 sectors are divided into 17 and 23. Because 17 is odd, the boundary lies at
    // byte 34816 of the file, in the middle of a 4096-byte page, so even a read of a single page
    // crosses it.
    const uint64_t split = disc.titleSets[0].titleVobStartSector + 17;
    const uint64_t sectors = m_image.size() / kSector;
    // The two modes show a short answer differently. Through the page cache the kernel fills what
    // is missing with zeros or takes it for the end of the file, while direct_io passes the short
    // count on to the reader.
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct_io" : "page cache");
        std::vector<std::string> extra{
            "--track", "0:" + std::to_string(split), "--track",
            std::to_string(split) + ":" + std::to_string(sectors - split)};
        if (direct) {
            extra.push_back("-o");
            extra.push_back("direct_io");
        }
        ASSERT_TRUE(Start(image, extra));
        EXPECT_TRUE(ReadFileBytes(mnt + "/VIDEO_TS/VTS_01_1.VOB") ==
                    ImageBytes(disc.titleSets[0].titleVobStartSector * kSector, 40 * kSector));
        // Unmounts before the next round, which mounts at the same folder.
        const ToolResult r = Finish();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

// Needs no FUSE: the medium is refused before anything is mounted.
TEST(ToolMountRefusal, MediumWithoutRecordFailsWithStatus3BeforeMounting) {
    TempFolder folder;
    const std::string mnt = folder.File("mnt");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    const std::string image = folder.Write("blank.img", PatternImage(4000 * kSector));
    // The result of info serves as the reference: mount has to refuse the same medium with the
    // same status and the same words.
    const ToolResult info = RunTool({"info", image, "--plugin", TEMPVMGI_PLUGIN_PATH});
    ASSERT_EQ(info.status, 3);
    const ToolResult r = RunTool({"mount", image, mnt, "--plugin", TEMPVMGI_PLUGIN_PATH});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, info.err);
    EXPECT_FALSE(mounttest::IsMounted(mnt));
    mounttest::Unmount(mnt);
}

TEST_F(ToolMount, SixteenParallelReadersGetTheDiscsSectors) {
    const recorder::Disc disc = DiscWithLargeTitle();
    const std::string image = MakeImage(disc);
    // direct_io passes every read on to the tool, so the readers meet in the plug-in instead
    // of in the page cache.
    ASSERT_TRUE(Start(image, {"-o", "direct_io"}));
    const struct {
        const char* name;
        uint64_t firstSector;
        uint64_t size;
    } files[] = {
        {"VTS_01_1.VOB", disc.titleSets[0].titleVobStartSector,
         uint64_t{disc.titleSets[0].titleVobSectors} * kSector},
        {"VTS_01_0.VOB", disc.titleSets[0].menuVobStartSector,
         uint64_t{disc.titleSets[0].menuVobSectors} * kSector},
        {"VTS_02_1.VOB", disc.titleSets[1].titleVobStartSector,
         uint64_t{disc.titleSets[1].titleVobSectors} * kSector},
    };
    int shared[3];
    // The shared files are opened before any thread starts and closed only after all have been
    // joined. pread leaves the file position alone, so several threads can use one descriptor.
    for (size_t i = 0; i < 3; ++i) {
        shared[i] = ::open((mnt + "/VIDEO_TS/" + files[i].name).c_str(), O_RDONLY);
        ASSERT_GE(shared[i], 0) << files[i].name;
    }
    // The threads only count what goes wrong, and the counters are checked once after the join.
    // The image's bytes are only read meanwhile, so they need no lock.
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 16; ++r) {
        readers.emplace_back([&, r] {
            // A fixed seed for each reader, 1 for reader 0 and 7920 for reader 1, makes every run
            // ask for the same offsets and sizes. Only the interleaving of the threads varies.
            std::mt19937_64 random(static_cast<uint64_t>(r) * 7919 + 1);
            // Even readers share one open file per title (one plug-in handle that all of
            // them seek and read), odd ones open their own.
            const size_t which = static_cast<size_t>(r / 2) % 3;
            const auto& f = files[which];
            const bool own = r % 2 == 1;
            const int fd =
                own ? ::open((mnt + "/VIDEO_TS/" + f.name).c_str(), O_RDONLY) : shared[which];
            if (fd < 0) {
                ++failed;
                return;
            }
            std::string buffer;
            // Mostly small reads, whose seek and read lie close together in the plug-in, and
            // some of up to 3 MiB, which the kernel splits into several requests.
            for (int i = 0; i < 600; ++i) {
                const uint64_t offset = random() % f.size;
                const uint64_t limit = i % 20 == 0 ? (3u << 20) : 4096;
                // The size is at least 1 and ends at the end of the file at the latest, so every
                // byte asked for exists and a read that stays short is a failure. One read in
                // twenty, 30 of each reader's 600, may be large.
                const uint64_t size = std::min<uint64_t>(1 + random() % limit, f.size - offset);
                buffer.resize(size);
                uint64_t done = 0;
                // pread may return less than was asked for, which is no error, so the rest is
                // requested again. An error or an early end of the file leaves done below size and
                // is counted as failed.
                while (done < size) {
                    const ssize_t n = ::pread(fd, buffer.data() + done, size - done,
                                              static_cast<off_t>(offset + done));
                    if (n <= 0)
                        break;
                    done += static_cast<uint64_t>(n);
                }
                if (done != size)
                    ++failed;
                else if (buffer != ImageBytes(f.firstSector * kSector + offset, size))
                    ++wrong;
            }
            if (own)
                ::close(fd);
        });
    }
    for (std::thread& t : readers)
        t.join();
    for (int fd : shared)
        ::close(fd);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0) << "reads got bytes that are not the disc's";
    const ToolResult r = Finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(ToolMount, ReadErrorFailsThatReadOnlyAndNamesFileAndOffset) {
    recorder::Disc disc = DiscWithLargeTitle();
    disc.placement = recorder::Placement::Anchor704;  // the record lies before the damage
    const std::string image = MakeImage(disc);
    // The image ends 2 MiB into the title: behind that, the sectors are missing.
    const uint64_t vob = disc.titleSets[0].titleVobStartSector * kSector;
    // Cut only after MakeImage has remembered the whole disc, and before the mount starts, so the
    // tool finds an image that is already too short.
    ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>(vob + (2u << 20))), 0);
    // With direct_io the request reaches the tool as the test makes it. Read-ahead by the page
    // cache would change the offset and size that the message names, and could touch the missing
    // sectors unasked.
    ASSERT_TRUE(Start(image, {"-o", "direct_io"}));

    const int fd = ::open((mnt + "/VIDEO_TS/VTS_01_1.VOB").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string buffer(65536, '\0');
    // 5 MiB into the title is 3 MiB behind the cut. As 5242880 / 2048 is 2560, the message below
    // has to name the title's first sector plus 2560.
    const off_t bad = 5 << 20;
    errno = 0;
    EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), bad), -1);
    EXPECT_EQ(errno, EIO);
    // The mount stays up: the sectors that are there still read, through the same handle.
    ASSERT_EQ(::pread(fd, buffer.data(), buffer.size(), 4096), 65536);
    // Bytes 4096 to 69631 of the title lie well inside the 2 MiB that were kept.
    EXPECT_TRUE(buffer == ImageBytes(vob + 4096, 65536));
    ::close(fd);
    EXPECT_TRUE(mounttest::IsMounted(mnt));

    const ToolResult r = Finish();
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so the failed read must be reported exactly once and the good
    // read not at all. The status is still 0, because a failed read does not make the mount fail.
    EXPECT_EQ(r.err, "tempvmgi: cannot read VIDEO_TS/VTS_01_1.VOB at sector " +
                         std::to_string(disc.titleSets[0].titleVobStartSector + bad / kSector) +
                         ": the sector lies outside the image (is the image truncated?) (offset " +
                         std::to_string(bad) + ", 65536 bytes); read fails with EIO\n");
}

// How many mounts lie at a path, from this process's mount table.
size_t MountsAt(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    size_t count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // In mountinfo the mount point is the fifth field, after the mount's id, its parent's id,
        // the device and the root within the file system. Blanks in a path are escaped there, so
        // only a path without them can match, and it has to be absolute.
        fields >> id >> parent >> device >> root >> point;
        count += point == path ? 1 : 0;
    }
    return count;
}

TEST_F(ToolMount, AFolderWhereADiscIsMountedIsRefused) {
    const std::string image = MakeImage(recorder::TwoTitleSets());
    ASSERT_TRUE(Start(image));
    for (const bool foreground : {false, true}) {
        SCOPED_TRACE(foreground ? "-f" : "in the background");
        std::vector<std::string> args{"mount", image, mnt, "--plugin", TEMPVMGI_PLUGIN_PATH};
        if (foreground)
            args.push_back("-f");
        const ToolResult second = RunTool(args);
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.out, "");
        EXPECT_EQ(second.err, "tempvmgi: " + mnt + ": a disc is mounted here already (tempvmgi:" +
                                  image + "); 'tempvmgi umount " + mnt + "' unmounts it\n");
        // Counted, because a second mount stacked on the first would look the same to a plain
        // check whether something is mounted.
        EXPECT_EQ(MountsAt(mnt), 1u) << "a second mount was stacked";
    }
}

TEST_F(ToolMount, AFolderThatHoldsFilesIsRefusedUnlessNonempty) {
    const std::string image = MakeImage(recorder::TwoTitleSets());
    { std::ofstream(mnt + "/keep.txt") << "mine"; }
    const ToolResult refused = RunTool({"mount", image, mnt, "--plugin", TEMPVMGI_PLUGIN_PATH});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tempvmgi: " + mnt +
                               ": the folder is not empty, and the mount would hide its files; "
                               "mount at an empty folder, or add -o nonempty\n");
    EXPECT_FALSE(mounttest::IsMounted(mnt));

    // Asked for, the mount hides the folder's files until it ends, with other options beside.
    ASSERT_TRUE(Start(image, {"-o", "noatime,nonempty"}));
    EXPECT_EQ(FolderNames(mnt), (std::vector<std::string>{"AUDIO_TS", "VIDEO_TS"}));
    const ToolResult served = Finish();
    EXPECT_EQ(served.status, 0) << served.err;
    // This can only be read after Finish has unmounted the disc, since the mount covers the
    // folder's own files.
    EXPECT_EQ(ReadFileBytes(mnt + "/keep.txt"), "mine");
}

TEST_F(ToolMount, SaysWhereItMountedAndUmountTakesTheMountDown) {
    const std::string image = MakeImage(recorder::TwoTitleSets());
    const ToolResult r = RunTool({"mount", image, mnt, "--plugin", TEMPVMGI_PLUGIN_PATH});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, image + " mounted read-only at " + mnt + "; 'tempvmgi umount " + mnt +
                         "' unmounts it\n");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(mounttest::IsMounted(mnt));

    const ToolResult u = RunTool({"umount", mnt});
    EXPECT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.out + u.err, "");
    EXPECT_FALSE(mounttest::IsMounted(mnt));

    // In the foreground Ctrl-C unmounts too; a relative path names the same mount.
    ASSERT_TRUE(Start(image));
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
    // Tests a relative path and a trailing slash in one go. Both have to be resolved to the
    // absolute mount point before it can be found in the mount table.
    const ToolResult relative = RunTool({"umount", "mnt/"});
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(relative.status, 0) << relative.err;
    // The tool has been told to end by the umount command already. Finish here collects its status
    // and the line it printed at the start.
    const ToolResult served = Finish();
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_EQ(served.out, image + " mounted read-only at " + mnt + "; Ctrl-C or 'tempvmgi umount " +
                              mnt + "' unmounts it\n");
}

TEST_F(ToolMount, UmountRefusesWhatIsNotOurMount) {
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {mnt, mnt + ": not a mount point"},
        {folder.File("missing"), folder.File("missing") + ": not a mount point"},
        {"/proc",
         "/proc: not a disc that tempvmgi mounted (proc proc); umount(8) unmounts other "
         "file systems"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ToolResult r = RunTool({"umount", c.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tempvmgi: " + c.message + "\n");
    }
    // The test may run as root, who could really unmount /proc, so the refusal is also checked by
    // its effect.
    EXPECT_TRUE(mounttest::IsMounted("/proc"));
}

TEST_F(ToolMount, UmaskShowsNoWritePermissionOnTheReadOnlyMount) {
    ASSERT_TRUE(Start(MakeImage(recorder::TwoTitleSets()), {"-o", "umask=0"}));
    for (const std::string& path : {mnt, mnt + "/VIDEO_TS", mnt + "/VIDEO_TS/VTS_01_1.VOB"}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // umask=0 asks for every permission that can be had: all but writing.
        EXPECT_EQ(st.st_mode & 07777, 0555u) << path;
    }
}

}  // namespace
