// What extract does with a destination that holds something already: another run's lock, an
// earlier disc's files, a killed run's temporary files, an interrupted run to resume; and what
// iso does with a killed iso run's scratch folder and image. The tool runs with the real plug-in
// on recorder discs made by the test.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "tests/cli/Files.h"
#include "tests/cli/MountSupport.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"
#include "tests/support/RecorderDisc.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSector = kTarnSectorSize;

// Every entry below root by relative path: a file's bytes, "<folder>" or "-> target".
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& at = "") {
    std::map<std::string, std::string> entries;
    for (const std::string& name : FolderNames(root + "/" + at)) {
        const std::string relative = at.empty() ? name : at + "/" + name;
        const std::string path = root + "/" + relative;
        struct stat st {};
        ::lstat(path.c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            entries[relative] = "<folder>";
            const auto below = Snapshot(root, relative);
            entries.insert(below.begin(), below.end());
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            entries[relative] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else {
            entries[relative] = ReadFileBytes(path);
        }
    }
    return entries;
}

// The PID of a process that has just ended: no process has it.
long DeadPid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        _exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Three title sets behind an anchor.
recorder::Disc ThreeSets() {
    recorder::Disc disc = recorder::TwoTitleSets();
    disc.placement = recorder::Placement::Anchor704;
    disc.titleSets.push_back(recorder::TitleSet::BackToBack(2200, 2, 0, 10));
    disc.titles.push_back({3, 1, 0x3C, 2});
    return disc;
}

// Two title sets whose files have the names and sizes of TwoTitleSets' but other sectors, so
// other bytes.
recorder::Disc OtherTwoSets() {
    recorder::Disc disc = recorder::TwoTitleSets();
    disc.placement = recorder::Placement::Anchor704;
    disc.titleSets[0] = recorder::TitleSet::BackToBack(3000, 3, 2, 40);
    disc.titleSets[1] = recorder::TitleSet::BackToBack(3100, 2, 0, 25);
    return disc;
}

class ToolDestination : public ::testing::Test {
protected:
    std::string MakeImage(const recorder::Disc& disc, const std::string& name) {
        const std::string path = folder.File(name);
        EXPECT_TRUE(recorder::WriteImage(disc, path)) << path;
        return path;
    }
    ToolResult Run(std::vector<std::string> args) { return RunWithPlugin(std::move(args)); }
    // The files of a disc as extract writes them into a fresh folder: relative path -> bytes.
    std::map<std::string, std::string> Extracted(const std::string& image) {
        const std::string out = folder.File("reference-" + std::to_string(++m_references));
        const ToolResult r = Run({"extract", image, out});
        EXPECT_EQ(r.status, 0) << r.err;
        return Snapshot(out);
    }

    TempFolder folder;
    int m_references = 0;
};

// A process that holds the lock on a folder as another run would, with a command line that
// holds what a terminal must not be sent.
class LockHolder {
public:
    explicit LockHolder(const std::string& dir) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                _exit(1);
            char arg0[] = "held\x1b]0;title\x07\nby me";
            char arg1[] = "30";
            char* argv[] = {arg0, arg1, nullptr};
            (void)!::write(ready[1], "x", 1);
            ::execv("/bin/sleep", argv);
            _exit(1);
        }
        ::close(ready[1]);
        char c = 0;
        m_locked = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        // The lock is taken before the byte is sent; the command line is sleep's once it runs.
        mounttest::WaitUntil(
            [&] {
                return ReadFileBytes("/proc/" + std::to_string(m_pid) + "/cmdline")
                           .rfind("held", 0) == 0;
            },
            5s);
    }
    ~LockHolder() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }
    bool Locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    bool m_locked = false;
};

TEST_F(ToolDestination, ALockedDestinationIsRefusedNamingItsHolderAndNothingIsWritten) {
    const std::string first = MakeImage(ThreeSets(), "first.img");
    const std::string second = MakeImage(OtherTwoSets(), "second.img");
    const std::string out = folder.File("out");
    ASSERT_EQ(Run({"extract", first, out}).status, 0);
    // A killed run's temporary file, which an unlocked run would remove.
    WriteText(out + "/VIDEO_TS/.VTS_01_1.VOB.part-" + std::to_string(DeadPid()), "partial");
    const auto before = Snapshot(out);

    {
        LockHolder holder(out);
        ASSERT_TRUE(holder.Locked());
        for (const char* option : {"--force", "--resume"}) {
            SCOPED_TRACE(option);
            const ToolResult r = Run({"extract", second, out, option});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err, "tempvmgi: " + out +
                                 ": another run is writing into this folder (PID " +
                                 std::to_string(holder.Pid()) +
                                 ": held?]0;title??by me 30); wait until it has ended, or write "
                                 "elsewhere\n");
            EXPECT_TRUE(Snapshot(out) == before) << "the destination changed";
        }
    }
    // The holder is gone, and so is its lock.
    const ToolResult after = Run({"extract", second, out, "--force"});
    EXPECT_EQ(after.status, 0) << after.err;
}

// --force of one disc over another's files: what the first disc had and the second has not goes
// once the second is complete, the report of the first's damage too; everything else stays and
// is named.
TEST_F(ToolDestination, ForceRemovesTheNamesAnotherDiscLeftAndNamesWhatItLeaves) {
    const recorder::Disc firstDisc = ThreeSets();
    const std::string first = MakeImage(firstDisc, "first.img");
    // The first disc's image ends inside its last file: a damaged run that leaves a report.
    const uint64_t lastBup = firstDisc.titleSets[2].bupStartSector;
    ASSERT_EQ(::truncate(first.c_str(), static_cast<off_t>((lastBup + 1) * kSector)), 0);
    const std::string second = MakeImage(OtherTwoSets(), "second.img");
    const auto secondFiles = Extracted(second);

    const struct {
        const char* name;
        bool force;
        // Removed from the first disc's folder before the run, so that a run without --force
        // does not stop at a name both discs have.
        std::vector<std::string> removed;
        std::string warning;  // the whole of standard error
    } cases[] = {
        {"force",
         true,
         {},
         "5 files in OUT that this disc does not have left as they are (AUDIO_TS/notes.txt, "
         "VIDEO_TS/.VTS_01_1.VOB.part-LIVE, ...)"},
        {"without force",
         false,
         {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VIDEO_TS.BUP", "VIDEO_TS/VTS_01_0.IFO",
          "VIDEO_TS/VTS_01_0.BUP", "VIDEO_TS/VTS_01_0.VOB", "VIDEO_TS/VTS_01_1.VOB",
          "VIDEO_TS/VTS_02_0.IFO", "VIDEO_TS/VTS_02_0.BUP", "VIDEO_TS/VTS_02_1.VOB",
          "recovery-report.txt"},
         "8 files in OUT that this disc does not have left as they are (AUDIO_TS/notes.txt, "
         "VIDEO_TS/.VTS_01_1.VOB.part-LIVE, ...); --force removes the DVD-Video ones"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder.File(c.name);
        const ToolResult damaged = Run({"extract", first, out, "--skip-errors"});
        ASSERT_EQ(damaged.status, 4) << damaged.err;
        ASSERT_FALSE(ReadFileBytes(out + "/recovery-report.txt").empty());
        for (const std::string& path : c.removed)
            ASSERT_EQ(::unlink((out + "/" + path).c_str()), 0) << path;
        // What is not the tool's to remove: other names, names in other cases, a DVD-Video name
        // that is not a file, a temporary file of a live process, a file beside the folders.
        const std::string live = ".VTS_01_1.VOB.part-" + std::to_string(::getpid());
        WriteText(out + "/AUDIO_TS/notes.txt", "mine");
        WriteText(out + "/VIDEO_TS/vts_03_1.vob", "mine");
        WriteText(out + "/VIDEO_TS/VTS_03_1.IFO", "mine");
        WriteText(out + "/VIDEO_TS/" + live, "mine");
        ASSERT_EQ(::mkdir((out + "/VIDEO_TS/VTS_04_1.VOB").c_str(), 0777), 0);
        WriteText(out + "/notes.txt", "mine");
        const auto before = Snapshot(out);

        std::vector<std::string> args{"extract", second, out};
        if (c.force)
            args.push_back("--force");
        const ToolResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string warning = c.warning;
        warning.replace(warning.find("OUT"), 3, out);
        warning.replace(warning.find("LIVE"), 4, std::to_string(::getpid()));
        // The summary, then the warning.
        const size_t summaryEnd = r.err.find('\n');
        ASSERT_NE(summaryEnd, std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("tempvmgi: extracted ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.substr(summaryEnd + 1), "tempvmgi: warning: " + warning + "\n");

        // The second disc's files, and of the rest exactly what is not the tool's to remove;
        // without --force the first disc's third title set too.
        std::map<std::string, std::string> expected = secondFiles;
        for (const auto& [path, bytes] : before)
            if (path.find("notes.txt") != std::string::npos || path == "VIDEO_TS/vts_03_1.vob" ||
                path == "VIDEO_TS/VTS_03_1.IFO" || path == "VIDEO_TS/" + live ||
                path == "VIDEO_TS/VTS_04_1.VOB" ||
                (!c.force && path.rfind("VIDEO_TS/VTS_03_", 0) == 0))
                expected[path] = bytes;
        const auto after = Snapshot(out);
        for (const auto& [path, bytes] : after)
            EXPECT_TRUE(expected.count(path) != 0 && expected.at(path) == bytes) << path;
        for (const auto& [path, bytes] : expected)
            EXPECT_TRUE(after.count(path) != 0) << "missing " << path;
    }
}

// A --force run that fails midway has replaced the files it completed and touched nothing else:
// the first disc's files after the failure, its third title set and its report stay whole. The
// next complete run removes what the second disc does not have.
TEST_F(ToolDestination, AFailedForcedRunRemovesNothing) {
    const recorder::Disc firstDisc = ThreeSets();
    const std::string first = MakeImage(firstDisc, "first.img");
    const recorder::Disc secondDisc = OtherTwoSets();
    const std::string second = MakeImage(secondDisc, "second.img");
    const auto secondFiles = Extracted(second);
    const std::string out = folder.File("out");
    ASSERT_EQ(Run({"extract", first, out}).status, 0);
    WriteText(out + "/recovery-report.txt", "Unreadable sectors, written as zeros (1 sectors):\n");
    const auto firstFiles = Snapshot(out);

    // The second image ends inside VTS_02_1.VOB. Files are read in disc order: the Video
    // Manager's (held in memory) and those that lie before that VOB are complete, the VOB
    // fails, and the title set's backup after it is not reached.
    const std::string cut = MakeImage(secondDisc, "cut.img");
    const uint64_t cutAt = secondDisc.titleSets[1].titleVobStartSector + 5;
    ASSERT_EQ(::truncate(cut.c_str(), static_cast<off_t>(cutAt * kSector)), 0);
    const ToolResult failed = Run({"extract", cut, out, "--force"});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("VIDEO_TS/VTS_02_1.VOB"), std::string::npos) << failed.err;
    std::set<std::string> readBefore;
    for (const recorder::ExpectedEntry& e : recorder::ExpectedTree(secondDisc))
        if (!e.folder &&
            (e.inMemory || e.startSector < secondDisc.titleSets[1].titleVobStartSector))
            readBefore.insert(e.path);
    ASSERT_EQ(readBefore.count("VIDEO_TS/VTS_02_0.BUP"), 0u);
    const auto afterFailure = Snapshot(out);
    EXPECT_EQ(afterFailure.size(), firstFiles.size());
    for (const auto& [path, bytes] : firstFiles) {
        const bool replaced = readBefore.count(path) != 0;
        ASSERT_TRUE(afterFailure.count(path) != 0) << path;
        EXPECT_TRUE(afterFailure.at(path) == (replaced ? secondFiles.at(path) : bytes)) << path;
    }

    const ToolResult complete = Run({"extract", second, out, "--force"});
    EXPECT_EQ(complete.status, 0) << complete.err;
    EXPECT_EQ(complete.err.rfind("tempvmgi: extracted ", 0), 0u) << complete.err;
    EXPECT_EQ(std::count(complete.err.begin(), complete.err.end(), '\n'), 1) << complete.err;
    EXPECT_TRUE(Snapshot(out) == secondFiles);
}

// Temporary files ".NAME.part-PID" of a run that was killed go with the next run; anything that
// only looks like one, or whose process lives, stays.
TEST_F(ToolDestination, AKilledRunsTemporaryFilesAreRemovedByTheNextRun) {
    const std::string image = MakeImage(OtherTwoSets(), "disc.img");
    const std::string dead = std::to_string(DeadPid());
    const std::string live = std::to_string(::getpid());
    const struct {
        std::string path;
        bool removed;
    } cases[] = {
        {"VIDEO_TS/.VTS_01_1.VOB.part-" + dead, true},
        {"VIDEO_TS/.VIDEO_TS.IFO.part-" + dead, true},
        {"VIDEO_TS/.VTS_07_3.VOB.part-" + dead, true},  // another disc's run
        {".recovery-report.txt.part-" + dead, true},
        {"VIDEO_TS/.VTS_01_1.VOB.part-" + live, false},
        {"VIDEO_TS/.notes.txt.part-" + dead, false},
        {"VIDEO_TS/.VTS_01_1.VOB.part-0" + dead, false},
        {"VIDEO_TS/.VTS_01_1.VOB.part-" + dead + "x", false},
        {"VIDEO_TS/VTS_01_1.VOB.part-" + dead, false},
        {"VIDEO_TS/.VTS_01_1.VOB.part" + dead, false},
        {"AUDIO_TS/.VTS_01_1.VOB.part-" + dead, false},
        {".VTS_01_1.VOB.part-" + dead, false},
    };
    const std::string out = folder.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((out + "/VIDEO_TS").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((out + "/AUDIO_TS").c_str(), 0777), 0);
    for (const auto& c : cases)
        WriteText(out + "/" + c.path, "partial");
    // A link of that name is not a file of ours either.
    ASSERT_EQ(::symlink("/etc/hostname", (out + "/VIDEO_TS/.VTS_02_1.VOB.part-" + dead).c_str()),
              0);

    const ToolResult r = Run({"extract", image, out});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& c : cases) {
        struct stat st {};
        EXPECT_EQ(::lstat((out + "/" + c.path).c_str(), &st) != 0, c.removed) << c.path;
    }
    struct stat st {};
    EXPECT_EQ(::lstat((out + "/VIDEO_TS/.VTS_02_1.VOB.part-" + dead).c_str(), &st), 0);
}

// --resume after an interruption: a file that holds the disc's file is kept, anything else is
// extracted; one that differs is replaced with --force and an error without.
TEST_F(ToolDestination, ResumeKeepsCompleteFilesAndRedoesTheRest) {
    // A title object of 600 sectors, larger than the whole comparison takes.
    recorder::Disc disc = recorder::TwoTitleSets();
    disc.placement = recorder::Placement::Anchor704;
    disc.titleSets[0] = recorder::TitleSet::BackToBack(2000, 3, 2, 600);
    disc.titleSets[1] = recorder::TitleSet::BackToBack(2700, 2, 0, 25);
    const std::string image = MakeImage(disc, "disc.img");
    const auto files = Extracted(image);
    const auto others = Extracted(MakeImage(OtherTwoSets(), "other.img"));
    const size_t fileCount = 9;  // VIDEO_TS.IFO/BUP, VTS_01_0.IFO/BUP/VOB, VTS_01_1.VOB, VTS_02_*
    const std::string big = "VIDEO_TS/VTS_01_1.VOB";
    const std::string small = "VIDEO_TS/VTS_02_1.VOB";

    // Changes one byte of a file at an offset from its start (or from its end when negative).
    const auto flip = [](const std::string& path, int64_t offset) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(0, std::ios::end);
        const int64_t size = f.tellg();
        const int64_t at = offset < 0 ? size + offset : offset;
        f.seekg(at);
        const char c = static_cast<char>(f.get() ^ 0x5a);
        f.seekp(at);
        f.put(c);
    };
    const struct {
        const char* name;
        std::function<void(const std::string& out)> change;
        std::string changed;  // the file the change concerns
        bool keptWhenResumed;
        std::string whyNot;  // what the error without --force says of it
    } cases[] = {
        {"interrupted before the file",
         [&](const std::string& out) { ::unlink((out + "/" + big).c_str()); }, big, false, ""},
        {"complete", [](const std::string&) {}, big, true, ""},
        {"cut short",
         [&](const std::string& out) {
             ASSERT_EQ(::truncate((out + "/" + small).c_str(), 4096), 0);
         },
         small, false, "it holds 4096 bytes, the disc's file 51200"},
        {"last sector differs", [&](const std::string& out) { flip(out + "/" + big, -100); }, big,
         false, "its contents differ from the disc's"},
        {"first sector differs", [&](const std::string& out) { flip(out + "/" + big, 7); }, big,
         false, "its contents differ from the disc's"},
        {"one byte of an IFO",
         [&](const std::string& out) { flip(out + "/VIDEO_TS/VTS_02_0.IFO", 3000); },
         "VIDEO_TS/VTS_02_0.IFO", false, "its contents differ from the disc's"},
        {"the same size from another disc",
         [&](const std::string& out) { WriteText(out + "/" + small, others.at(small)); }, small,
         false, "its contents differ from the disc's"},
        {"listed in the report",
         [&](const std::string& out) {
             WriteText(out + "/recovery-report.txt",
                       "Unreadable sectors, written as zeros (1 sectors):\n  " + small +
                           "  bytes 0-2047  sectors 2702-2702\n");
         },
         small, false, "recovery-report.txt lists unreadable sectors in it"},
    };
    for (const auto& c : cases) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (force ? ", --force" : ""));
            const std::string out = folder.File(std::string(c.name) + (force ? "-f" : ""));
            ASSERT_EQ(Run({"extract", image, out}).status, 0);
            c.change(out);
            std::map<std::string, ino_t> inodes;
            for (const auto& [path, bytes] : files)
                inodes[path] = Inode(out + "/" + path);
            std::vector<std::string> args{"extract",  image,        out,
                                          "--resume", "--progress", "always"};
            if (force)
                args.push_back("--force");
            const ToolResult r = Run(args);
            if (!c.whyNot.empty() && !force) {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_NE(r.err.find("tempvmgi: " + out + "/" + c.changed +
                                     " exists and is not the disc's file (" + c.whyNot +
                                     "); use --force to replace it\n"),
                          std::string::npos)
                    << r.err;
                continue;
            }
            EXPECT_EQ(r.status, 0) << r.err;
            const size_t kept = c.keptWhenResumed ? fileCount : fileCount - 1;
            const size_t written = fileCount - kept;
            EXPECT_NE(r.err.find("extracted " + std::to_string(written) +
                                 (written == 1 ? " file, " : " files, ")),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("; kept " + std::to_string(kept) + " complete files"),
                      std::string::npos)
                << r.err;
            auto expected = files;
            if (c.whyNot == "recovery-report.txt lists unreadable sectors in it")
                expected.erase("recovery-report.txt");  // --force: nothing to report this time
            EXPECT_TRUE(Snapshot(out) == expected);
            for (const auto& [path, inode] : inodes) {
                if (path == "AUDIO_TS" || path == "VIDEO_TS")
                    continue;
                EXPECT_EQ(Inode(out + "/" + path) == inode, path != c.changed || c.keptWhenResumed)
                    << path;
            }
        }
    }
    const ToolResult help = RunTool({"extract", "--help"});
    EXPECT_NE(help.out.find("--resume"), std::string::npos) << help.out;
}

// image saves its mapfile and track layout under ".NAME.part-PID" names: those of a run killed
// while saving them go with the next run; a live run's stay.
TEST_F(ToolDestination, ImageRemovesTheTemporaryFilesOfAKilledRun) {
    const std::string image = MakeImage(OtherTwoSets(), "disc.img");
    const std::string out = folder.File("copies");
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    const std::string dead = std::to_string(DeadPid());
    const std::string live = std::to_string(::getpid());
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".copy.map.part-" + dead, true},
        {".copy.img.tracks.part-" + dead, true},
        {".copy.map.part-" + live, false},
        {".other.map.part-" + dead, false},
    };
    for (const auto& c : cases)
        WriteText(out + "/" + c.name, "partial");
    const ToolResult r = RunTool({"image", image, out + "/copy.img", "--progress", "never"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& c : cases)
        EXPECT_EQ(::access((out + "/" + c.name).c_str(), F_OK) != 0, c.removed) << c.name;
    EXPECT_EQ(ReadFileBytes(out + "/copy.img"), ReadFileBytes(image));
    EXPECT_EQ(::access((out + "/copy.map").c_str(), F_OK), 0);
}

// iso removes what a killed iso run left beside its output (its image under the temporary name,
// its scratch folder, mounted or not), when the names are its own.
TEST_F(ToolDestination, IsoRemovesWhatAKilledIsoRunLeft) {
    const std::string image = MakeImage(OtherTwoSets(), "disc.img");
    const std::string out = folder.File("isos");
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    const std::string dead = std::to_string(DeadPid());
    const std::string live = std::to_string(::getpid());
    const struct {
        std::string name;
        bool folder;
        bool removed;
    } cases[] = {
        {".disc.iso." + dead + ".part", false, true},
        {".disc.iso." + dead + ".tree", true, true},
        // Another output's run: both of its names are there.
        {".other.iso." + dead + ".part", false, true},
        {".other.iso." + dead + ".tree", true, true},
        // Alone, a name of another output could be anyone's.
        {".lone.iso." + dead + ".part", false, false},
        {".disc.iso." + live + ".part", false, false},
        {".disc.iso." + live + ".tree", true, false},
        {".disc.iso.0" + dead + ".part", false, false},
        {"disc.iso." + dead + ".part", false, false},
    };
    for (const auto& c : cases) {
        const std::string path = out + "/" + c.name;
        if (c.folder) {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            ASSERT_EQ(::mkdir((path + "/VIDEO_TS").c_str(), 0777), 0);
            WriteText(path + "/VIDEO_TS/VTS_01_1.VOB", "extracted");
        } else {
            WriteText(path, "unfinished");
        }
    }
    // A killed run's private mount: the mount is still there, its server gone.
    const std::string why = mounttest::FuseUnusableReason();
    const std::string mounted = out + "/.mounted.iso." + dead + ".tree";
    if (why.empty()) {
        ASSERT_EQ(::mkdir(mounted.c_str(), 0700), 0);
        WriteText(out + "/.mounted.iso." + dead + ".part", "unfinished");
        ToolProcess server =
            SpawnTool({"mount", image, mounted, "-f", "--plugin", TEMPVMGI_PLUGIN_PATH});
        ASSERT_TRUE(mounttest::WaitUntil([&] { return mounttest::IsMounted(mounted); }, 20s));
        ::kill(server.pid, SIGKILL);
        FinishTool(server);
        ASSERT_TRUE(mounttest::IsMounted(mounted));
    }

    // The fixture's title set files are no DVD-Video that genisoimage takes: the run fails
    // there, after the leftovers are gone and its own files were extracted and removed.
    const ToolResult r = Run({"iso", image, out + "/disc.iso", "--no-mount"});
    EXPECT_NE(r.err.find("genisoimage"), std::string::npos) << r.err;
    std::vector<std::string> left;
    for (const auto& c : cases)
        if (!c.removed)
            left.push_back(c.name);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(FolderNames(out), left);
    if (why.empty()) {
        EXPECT_FALSE(mounttest::IsMounted(mounted)) << "left mounted";
        mounttest::Unmount(mounted);
        struct stat st {};
        EXPECT_NE(::lstat(mounted.c_str(), &st), 0) << "left " << mounted;
    } else {
        std::printf("the mounted scratch folder was not tried: %s\n", why.c_str());
    }
}

}  // namespace
