// extract --rebuild on the sample disc with a recording appended behind its title sets: the
// volume's files as extract gives them, and the recordings authored by dvdauthor into
// REBUILT/VIDEO_TS with their frames as they lie; what becomes of a REBUILT that is there
// already; a disc without such recordings; dvdauthor missing or failing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/AppendedDisc.h"
#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"

namespace {

using appended::Damage;
using appended::DamageName;
using appended::Disc;
using appended::kSample;
using appended::Layout;
using appended::MakeDisc;
using appended::VideoFrames;
using appended::WriteMapOfOneBadSector;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

ToolResult Rebuild(const std::string& image, const std::string& dir,
                   std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"extract", "--rebuild", image, dir, "--progress", "never"};
    args.insert(args.end(), more.begin(), more.end());
    return RunWithPlugin(args);
}

// The volume's files as a plain extract writes them, REBUILT/VIDEO_TS beside them with a title
// set for each recording, whose title video objects hold the recording's frames.
class ToolRebuild : public testing::TestWithParam<Damage> {};

TEST_P(ToolRebuild, AuthorsEachRecordingBesideTheVolumesFiles) {
    if (RunProgram({"sh", "-c", "command -v ffmpeg && command -v dvdauthor"}).status != 0)
        GTEST_SKIP() << "ffmpeg or dvdauthor is not installed";
    TempFolder folder;
    const Disc disc = MakeDisc(folder, GetParam());
    const std::string out = folder.File("out");
    const ToolResult r = Rebuild(disc.image, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("rebuilt 2 unlisted recordings as a DVD-Video folder of 2 titles, " + out +
                         "/REBUILT/VIDEO_TS"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"AUDIO_TS", "REBUILT", "VIDEO_TS"}));
    EXPECT_EQ(
        FolderNames(out + "/REBUILT/VIDEO_TS"),
        (std::vector<std::string>{"VIDEO_TS.BUP", "VIDEO_TS.IFO", "VTS_01_0.BUP", "VTS_01_0.IFO",
                                  "VTS_01_1.VOB", "VTS_02_0.BUP", "VTS_02_0.IFO", "VTS_02_1.VOB"}));

    // The volume's files are extract's, byte for byte.
    const std::string plain = folder.File("plain");
    const ToolResult p = RunWithPlugin({"extract", disc.image, plain, "--progress", "never"});
    ASSERT_EQ(p.status, 0) << p.err;
    const std::vector<std::string> files = FolderNames(plain + "/VIDEO_TS");
    ASSERT_EQ(FolderNames(out + "/VIDEO_TS"), files);
    for (const std::string& f : files)
        EXPECT_TRUE(ReadFileBytes(out + "/VIDEO_TS/" + f) ==
                    ReadFileBytes(plain + "/VIDEO_TS/" + f))
            << f;

    // Each title's frames are its recording's, as export writes its program stream.
    const std::string mpg = folder.File("mpg");
    const ToolResult e = RunWithPlugin(
        {"export", disc.image, mpg, "--format", "mpg", "--unlisted", "1,2", "--progress", "never"});
    ASSERT_EQ(e.status, 0) << e.err;
    for (const char* n : {"1", "2"}) {
        const std::vector<std::string> want =
            VideoFrames(mpg + "/Unlisted 0" + std::string(n) + ".mpg");
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(VideoFrames(out + "/REBUILT/VIDEO_TS/VTS_0" + std::string(n) + "_1.VOB"), want)
            << "Unlisted 0" << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, ToolRebuild,
                         testing::Values(Damage::None, Damage::NoRecord, Damage::Torn), DamageName);

// A REBUILT that is there: an error before anything is written, replaced with --force, kept
// with --resume; what a killed run left in its working folder is replaced.
TEST(ToolRebuildTarget, WhatIsThereAlready) {
    if (RunProgram({"sh", "-c", "command -v dvdauthor"}).status != 0)
        GTEST_SKIP() << "dvdauthor is not installed";
    TempFolder folder;
    const Disc disc = MakeDisc(folder, Damage::None);
    struct Case {
        const char* name;
        const char* before;  // what is there: "REBUILT" or ".REBUILT.partial"
        std::vector<std::string> options;
        int status;
        const char* said;
        bool extracted;  // the volume's files written
        bool kept;       // the REBUILT that was there left as it was
    };
    const Case cases[] = {
        {"no option",
         "REBUILT",
         {},
         1,
         "/REBUILT exists already; --force replaces it, --resume "
         "keeps it",
         false,
         true},
        {"--force", "REBUILT", {"--force"}, 0, "rebuilt 2 unlisted recordings", true, false},
        {"--resume",
         "REBUILT",
         {"--resume"},
         0,
         "/REBUILT as an earlier run completed it; "
         "--force authors it again",
         true,
         true},
        {"--resume --force",
         "REBUILT",
         {"--resume", "--force"},
         0,
         "rebuilt 2 unlisted",
         true,
         false},
        {"a killed run's folder", ".REBUILT.partial", {}, 0, "rebuilt 2 unlisted", true, false},
    };
    for (const Case& c : cases) {
        const std::string out = folder.File(std::string("out ") + c.name);
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        const std::string before = out + "/" + c.before;
        ASSERT_EQ(::mkdir(before.c_str(), 0755), 0);
        std::ofstream(before + "/mark") << "an earlier run's";
        const ToolResult r = Rebuild(disc.image, out, c.options);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(Exists(out + "/VIDEO_TS/VTS_01_0.IFO"), c.extracted) << c.name;
        EXPECT_EQ(Exists(out + "/REBUILT/mark"), c.kept) << c.name;
        EXPECT_EQ(Exists(out + "/REBUILT/VIDEO_TS/VIDEO_TS.IFO"), c.status == 0 && !c.kept)
            << c.name;
        EXPECT_FALSE(Exists(out + "/.REBUILT.partial")) << c.name;
    }
}

// Without a recording that no file names: extract's work and a warning, status 0.
TEST(ToolRebuildTarget, NothingToRebuild) {
    TempFolder folder;
    const std::string out = folder.File("out");
    const ToolResult r = Rebuild(kSample + "/" + Layout()["image"].get<std::string>(), out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: nothing to rebuild: the disc has no unlisted recordings"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(Exists(out + "/VIDEO_TS/VIDEO_TS.IFO"));
    EXPECT_FALSE(Exists(out + "/REBUILT"));
    EXPECT_FALSE(Exists(out + "/.REBUILT.partial"));
}

// An unreadable sector of a recording: the rebuild fails in one sentence, the volume's files
// written; with --skip-errors the sector is left out of the recording dvdauthor is given, said,
// and the run ends with status 4.
TEST(ToolRebuildTarget, UnreadableSectorsOfARecording) {
    if (RunProgram({"sh", "-c", "command -v dvdauthor"}).status != 0)
        GTEST_SKIP() << "dvdauthor is not installed";
    TempFolder folder;
    const Disc disc = MakeDisc(folder, Damage::None);
    const uint64_t bad = disc.appendedAt + 159;
    const uint64_t size = ReadFileBytes(disc.image).size();
    // One sector of Unlisted 01 bad, everything else read.
    WriteMapOfOneBadSector(folder.File("disc.map"), bad, size);
    struct Case {
        bool skipErrors;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {false, 1,
         "cannot read UNLISTED/Unlisted 01.VOB at sector " + std::to_string(bad) +
             ": the sector is marked unreadable; run the command again with --skip-errors "
             "--resume to rebuild the recordings without such sectors\n"},
        {true, 4, "warning: Unlisted 01 rebuilt without 1 sector that could not be read\n"},
    };
    for (const Case& c : cases) {
        const std::string out = folder.File(c.skipErrors ? "skipped" : "failed");
        std::vector<std::string> more = {"--mapfile", folder.File("disc.map")};
        if (c.skipErrors)
            more.push_back("--skip-errors");
        const ToolResult r = Rebuild(disc.image, out, more);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_TRUE(Exists(out + "/VIDEO_TS/VTS_01_0.IFO"));
        EXPECT_EQ(Exists(out + "/REBUILT/VIDEO_TS/VTS_01_1.VOB"), c.skipErrors);
        EXPECT_FALSE(Exists(out + "/.REBUILT.partial"));
    }
    // As the failure says: the volume's files kept, the recordings rebuilt without the sector.
    const ToolResult resumed =
        Rebuild(disc.image, folder.File("failed"),
                {"--mapfile", folder.File("disc.map"), "--skip-errors", "--resume"});
    EXPECT_EQ(resumed.status, 4) << resumed.err;
    const size_t files = FolderNames(folder.File("failed/VIDEO_TS")).size();
    EXPECT_NE(resumed.err.find("; kept " + std::to_string(files) + " complete files"),
              std::string::npos)
        << resumed.err;
    EXPECT_TRUE(Exists(folder.File("failed/REBUILT/VIDEO_TS/VTS_01_1.VOB")));
}

// dvdauthor missing or failing: one sentence naming it, the volume's files written, neither
// REBUILT nor the working folder left.
TEST(ToolRebuildTarget, DvdauthorMissingOrFailing) {
    TempFolder folder;
    const Disc disc = MakeDisc(folder, Damage::None);
    const std::string bin = folder.File("bin");
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    struct Case {
        const char* name;
        const char* script;  // bin/dvdauthor; nullptr: none on PATH
        const char* said;
    };
    const Case cases[] = {
        {"missing", nullptr,
         "tempvmgi: cannot run dvdauthor: No such file or directory (extract --rebuild "
         "authors the DVD with it: install the dvdauthor package)\n"},
        {"failing", "#!/bin/sh\necho 'STAT: VOBU 1'\necho 'ERR:  no VOBUs found.' >&2\nexit 1\n",
         "tempvmgi: dvdauthor failed with status 1 while authoring the rebuilt DVD: no "
         "VOBUs found.\n"},
        {"killed", "#!/bin/sh\nkill -KILL $$\n",
         "tempvmgi: dvdauthor ended by signal 9 while authoring the rebuilt DVD\n"},
    };
    for (const Case& c : cases) {
        const std::string program = bin + "/dvdauthor";
        ::unlink(program.c_str());
        if (c.script != nullptr) {
            std::ofstream(program) << c.script;
            ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        }
        const std::string out = folder.File(std::string("out ") + c.name);
        // Only bin on PATH: the tool runs nothing else.
        const ToolResult r =
            RunProgram({"env", "PATH=" + bin, TEMPVMGI_TOOL_PATH, "extract", "--rebuild",
                        disc.image, out, "--progress", "never", "--plugin", TEMPVMGI_PLUGIN_PATH});
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
        EXPECT_TRUE(Exists(out + "/VIDEO_TS/VTS_01_0.IFO")) << c.name;
        EXPECT_FALSE(Exists(out + "/REBUILT")) << c.name;
        EXPECT_FALSE(Exists(out + "/.REBUILT.partial")) << c.name;
    }
}

}  // namespace
