// --quiet and --verbose on every command: quiet leaves nothing on standard error but the error,
// verbose adds what the search read and found, the drive's retries, the sectors given up on and
// image's failed reads; standard output and the exit status are the same at every level. On the
// sample disc with bytes past its last sector, which every command that reads it warns of, and
// on the stand-in drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/Files.h"
#include "tests/cli/MountSupport.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;
const std::string kSearchFound = "tempvmgi: search: found by anchor at sector 704\n";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ToolVerbosity : public ::testing::Test {
protected:
    void SetUp() override {
        std::string bytes = ReadFileBytes(TEMPVMGI_SAMPLE_DIR "/sample-anchor.img");
        ASSERT_FALSE(bytes.empty());
        sectors = bytes.size() / kSector;
        bytes += std::string(100, 'x');
        this->bytes = bytes.size();
        image = folder.Write("disc.img", std::vector<uint8_t>(bytes.begin(), bytes.end()));
        blank = folder.Write("blank.img", std::vector<uint8_t>(4096 * kSector, 0));
        trailing = "tempvmgi: warning: " + image +
                   " ends with 100 bytes that do not fill a 2048-byte sector; they are ignored\n";
    }

    // Runs the tool with the built plug-in for the commands that load one.
    static ToolResult Run(std::vector<std::string> args) {
        if (args[0] != "image" && args[0] != "umount")
            return RunWithPlugin(std::move(args));
        return RunTool(args);
    }

    // The first sector of a file of the disc, from info --json.
    uint64_t StartSector(const std::string& path) {
        const ToolResult r = Run({"info", image, "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        const nlohmann::json info = nlohmann::json::parse(r.out);
        for (const auto& f : info["files"])
            if (f["path"] == path)
                return f["start_sector"].get<uint64_t>();
        ADD_FAILURE() << path << " is not on the disc";
        return 0;
    }

    // A mapfile of the disc with the sectors [first, end) not rescued.
    std::string Mapfile(uint64_t first, uint64_t end) {
        std::ostringstream text;
        text << std::hex << "# Mapfile\n0x0 + 1\n0x0 0x" << first * kSector << " +\n0x"
             << first * kSector << " 0x" << (end - first) * kSector << " -\n0x" << end * kSector
             << " 0x" << bytes - end * kSector << " +\n";
        const std::string s = text.str();
        return folder.Write("disc.map", std::vector<uint8_t>(s.begin(), s.end()));
    }

    TempFolder folder;
    std::string image, blank, trailing;
    uint64_t sectors = 0;
    uint64_t bytes = 0;  // of the image, the bytes past its last sector too
};

// Every command at the three levels, on success and on failure. IMAGE, BLANK and OUT in an
// argument stand for the disc, an image without a recording and an output of the run's own.
TEST_F(ToolVerbosity, QuietLeavesOnlyErrorsAndVerboseAddsTheSearch) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> failing;
        bool readsRecord;  // the search and the warning of the trailing bytes
        bool data;         // the command's output on standard output
    } cases[] = {
        {"info", {"info", "IMAGE"}, {"info", "BLANK"}, true, true},
        {"info --json", {"info", "IMAGE", "--json"}, {"info", "BLANK", "--json"}, true, true},
        {"ls", {"ls", "-l", "IMAGE"}, {"ls", "BLANK"}, true, true},
        {"cat",
         {"cat", "IMAGE", "VIDEO_TS/VIDEO_TS.IFO"},
         {"cat", "IMAGE", "VIDEO_TS/NONE"},
         true,
         true},
        {"extract",
         {"extract", "IMAGE", "OUT", "--progress", "always"},
         {"extract", "BLANK", "OUT"},
         true,
         false},
        {"iso",
         {"iso", "IMAGE", "OUT.iso", "--progress", "always"},
         {"iso", "BLANK", "OUT.iso"},
         true,
         false},
        {"iso --no-mount",
         {"iso", "IMAGE", "OUT.iso", "--no-mount", "--progress", "always"},
         {"iso", "BLANK", "OUT.iso", "--no-mount"},
         true,
         false},
        {"export",
         {"export", "IMAGE", "OUT", "--format", "mpg", "--progress", "always"},
         {"export", "BLANK", "OUT", "--format", "mpg"},
         true,
         false},
        {"thumbnails",
         {"thumbnails", "IMAGE", "OUT.png"},
         {"thumbnails", "BLANK", "OUT.png"},
         true,
         false},
        // image reads no record: it copies the sectors.
        {"image",
         {"image", "IMAGE", "OUT.img", "--progress", "always"},
         {"image", "IMAGE", "BLANK"},
         false,
         false},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto with = [&](std::vector<std::string> args, const char* level) {
            const std::string out = folder.File("out" + std::to_string(++run));
            for (std::string& a : args) {
                if (a == "IMAGE")
                    a = image;
                else if (a == "BLANK")
                    a = blank;
                else if (a.rfind("OUT", 0) == 0)
                    a = out + a.substr(3);
            }
            if (*level != 0)
                args.push_back(level);
            return Run(args);
        };
        const ToolResult normal = with(c.args, "");
        const ToolResult quiet = with(c.args, "--quiet");
        const ToolResult verbose = with(c.args, "-v");
        ASSERT_EQ(normal.status, 0) << normal.err;
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(verbose.status, 0);
        EXPECT_EQ(quiet.err, "");
        // There was something to leave out: the warning, the progress, the summary.
        EXPECT_NE(normal.err, "");
        if (c.data) {
            EXPECT_NE(normal.out, "");
            EXPECT_EQ(quiet.out, normal.out);
            EXPECT_EQ(verbose.out, normal.out);
        }
        if (c.readsRecord) {
            EXPECT_TRUE(Contains(normal.err, trailing)) << normal.err;
            EXPECT_FALSE(Contains(normal.err, "search:")) << normal.err;
            EXPECT_TRUE(Contains(verbose.err, trailing)) << verbose.err;
            EXPECT_TRUE(Contains(verbose.err,
                                 "tempvmgi: search: offer 1, search auto: kept\n" + kSearchFound))
                << verbose.err;
            EXPECT_TRUE(Contains(verbose.err, "tempvmgi: search: record at sector "))
                << verbose.err;
        } else {
            EXPECT_TRUE(Contains(verbose.err, " of recorded sectors in 1 track, 0 unreadable"))
                << verbose.err;
        }

        const ToolResult failed = with(c.failing, "");
        const ToolResult failedQuiet = with(c.failing, "-q");
        const ToolResult failedVerbose = with(c.failing, "--verbose");
        ASSERT_NE(failed.status, 0) << failed.err;
        EXPECT_EQ(failedQuiet.status, failed.status);
        EXPECT_EQ(failedVerbose.status, failed.status);
        // The error alone, as the run at the default level says it.
        ASSERT_TRUE(Contains(failed.err, "tempvmgi: ")) << failed.err;
        EXPECT_EQ(failedQuiet.err, failed.err.substr(failed.err.rfind("tempvmgi: ")));
        EXPECT_TRUE(Contains(failedVerbose.err, failedQuiet.err)) << failedVerbose.err;
    }
}

// Two sectors of the first title's video that the mapfile marks bad, gone past with
// --skip-errors: quiet keeps the one error line, verbose tells each sector as it is given up on.
TEST_F(ToolVerbosity, QuietKeepsOnlyTheErrorOfARunThatCompletedWithUnreadableSectors) {
    const uint64_t vob = StartSector("VIDEO_TS/VTS_01_1.VOB");
    const std::string map = Mapfile(vob + 3, vob + 5);
    const bool mounts = mounttest::FuseUnusableReason().empty();
    const struct {
        const char* name;
        std::vector<std::string> args;  // OUT: the run's output
        std::string error;              // OUT: the same
        std::string report;             // the report's heading, as the default level prints it
        const char* how;                // what became of the bytes given up on
    } cases[] = {
        {"extract",
         {"extract", "OUT"},
         "completed with unreadable sectors; listed in OUT/recovery-report.txt",
         "unreadable sectors, written as zeros",
         "written as zeros"},
        {"export",
         {"export", "OUT", "--format", "mpg"},
         "completed with unreadable sectors left out; listed in OUT/export-report.txt",
         "titles chosen for the export",
         "left out"},
        {"iso --no-mount",
         {"iso", "OUT.iso", "--no-mount"},
         "completed with unreadable sectors, written as zeros; listed in "
         "OUT.iso.recovery-report.txt",
         "unreadable sectors, written as zeros",
         "written as zeros"},
        {"iso from the mount",
         {"iso", "OUT.iso"},
         "completed with unreadable sectors, written as zeros; listed in "
         "OUT.iso.recovery-report.txt",
         "unreadable sectors, written as zeros",
         "written as zeros"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "iso from the mount" && !mounts)
            continue;  // iso copies the files out instead, as the case before it
        const auto with = [&](const char* level) {
            const std::string out = folder.File("out" + std::to_string(++run));
            std::vector<std::string> args{c.args[0], image};
            for (size_t i = 1; i < c.args.size(); ++i)
                args.push_back(c.args[i].rfind("OUT", 0) == 0 ? out + c.args[i].substr(3)
                                                              : c.args[i]);
            for (const char* a : {"--mapfile", map.c_str(), "--skip-errors", level})
                if (*a != 0)
                    args.push_back(a);
            ToolResult r = Run(args);
            r.out = out;  // what OUT stood for
            return r;
        };
        const auto errorOf = [&](const ToolResult& r) {
            std::string error = c.error;
            return "tempvmgi: " + error.replace(error.find("OUT"), 3, r.out) + "\n";
        };
        const ToolResult quiet = with("-q");
        EXPECT_EQ(quiet.status, 4);
        EXPECT_EQ(quiet.err, errorOf(quiet));

        const ToolResult normal = with("");
        EXPECT_EQ(normal.status, 4);
        EXPECT_TRUE(Contains(normal.err, "tempvmgi: " + c.report)) << normal.err;
        EXPECT_TRUE(Contains(normal.err, errorOf(normal))) << normal.err;
        EXPECT_FALSE(Contains(normal.err, "given up on")) << normal.err;

        const ToolResult verbose = with("-v");
        EXPECT_EQ(verbose.status, 4);
        for (uint64_t s = 3; s < 5; ++s)
            EXPECT_TRUE(Contains(
                verbose.err,
                "tempvmgi: VIDEO_TS/VTS_01_1.VOB: bytes " + std::to_string(s * kSector) + "-" +
                    std::to_string((s + 1) * kSector - 1) + " (sector " + std::to_string(vob + s) +
                    ") given up on, " + c.how + ": marked unreadable\n"))
                << verbose.err;
        EXPECT_TRUE(Contains(verbose.err, errorOf(verbose))) << verbose.err;
    }
}

TEST_F(ToolVerbosity, QuietAndVerboseExcludeEachOther) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", image, "-q", "-v"},
          std::vector<std::string>{"info", image, "--verbose", "--quiet"},
          std::vector<std::string>{"info", image, "-qv"}}) {
        const ToolResult r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Contains(r.err, " cannot be given together\nTry 'tempvmgi info --help'.\n"))
            << r.err;
    }
}

TEST_F(ToolVerbosity, EverySubcommandsHelpListsThem) {
    for (const char* command : {"info", "ls", "extract", "export", "thumbnails", "cat", "mount",
                                "umount", "iso", "image"}) {
        SCOPED_TRACE(command);
        const ToolResult r = RunTool({"help", command});
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t group = r.out.find("\nOutput options (every subcommand):\n");
        ASSERT_NE(group, std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  -q, --quiet", group), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  -v, --verbose", group), std::string::npos) << r.out;
        // Not among the medium options, which come before it.
        EXPECT_EQ(r.out.find("--quiet"), r.out.find("--quiet", group)) << r.out;
    }
}

// A drive whose sector of the first title's video fails: verbose tells each retry and the
// sector given up on; image tells each failed read and counts the bad sectors by cause.
TEST_F(ToolVerbosity, VerboseTellsTheRetriesOfADrive) {
    const uint64_t bad = StartSector("VIDEO_TS/VTS_01_1.VOB") + 2;
    const std::string drive = folder.File("disc.drive");
    std::ofstream(drive) << "image " << image << "\nprofile 0x12\ncapacity " << sectors - 1
                         << "\ntrack 0 " << sectors << " 0 - -\nmedium-error " << bad << "\n";
    const std::string medium = "fakedrive:" + drive;
    const std::string failure =
        "READ of sector " + std::to_string(bad) + ": sense 03/11/00 (unrecovered read error); ";
    const auto tool = [](std::vector<std::string> args) {
        args.insert(args.begin(), TEMPVMGI_FAKE_DRIVE_TOOL_PATH);
        args.push_back("--plugin");
        args.push_back(TEMPVMGI_PLUGIN_PATH);
        return RunProgram(args);
    };

    const ToolResult verbose = tool({"extract", medium, folder.File("out"), "--skip-errors",
                                     "--retries", "1", "-v", "--progress", "always"});
    EXPECT_EQ(verbose.status, 4) << verbose.err;
    EXPECT_TRUE(Contains(verbose.err, kSearchFound)) << verbose.err;
    // Each line of its own, below the bar.
    EXPECT_TRUE(Contains(verbose.err, "\ntempvmgi: " + failure + "retry 1 of 1\ntempvmgi: " +
                                          failure + "given up on after 1 retry\n"))
        << verbose.err;
    EXPECT_TRUE(Contains(verbose.err, "(sector " + std::to_string(bad) +
                                          ") given up on, written as zeros: sense 03/11/00"))
        << verbose.err;
    const ToolResult normal = tool({"extract", medium, folder.File("out2"), "--skip-errors"});
    EXPECT_EQ(normal.status, 4);
    EXPECT_FALSE(Contains(normal.err, "retry")) << normal.err;

    // image has no plug-in to load: the drive's path alone.
    const auto image = [&](const std::string& copy, const char* level) {
        std::vector<std::string> args{TEMPVMGI_FAKE_DRIVE_TOOL_PATH,
                                      "image",
                                      medium,
                                      copy,
                                      "--retries",
                                      "1",
                                      "--progress",
                                      "always"};
        if (*level != 0)
            args.push_back(level);
        return RunProgram(args);
    };
    const std::string sector =
        "sector " + std::to_string(bad) + " not read: sense 03/11/00 (unrecovered read error)\n";
    const ToolResult copied = image(folder.File("v.img"), "-v");
    EXPECT_EQ(copied.status, 4);
    // A large read, then the sector alone when trimmed, then its one retry.
    EXPECT_TRUE(Contains(copied.err, "\ntempvmgi: trimming: " + sector)) << copied.err;
    EXPECT_TRUE(Contains(copied.err, "\ntempvmgi: retrying: " + sector)) << copied.err;
    EXPECT_TRUE(
        Contains(copied.err, "tempvmgi:   1 sector: sense 03/11/00 (unrecovered read error)\n"))
        << copied.err;
    const ToolResult quiet = image(folder.File("q.img"), "-q");
    EXPECT_EQ(quiet.status, 4);
    EXPECT_EQ(quiet.err,
              "tempvmgi: 1 sector could not be read; run the command again to retry them, or GNU "
              "ddrescue with -r on the same image and mapfile\n");
}

TEST_F(ToolVerbosity, AQuietMountSaysNothingAndAVerboseOneTheSearch) {
    const std::string why = mounttest::FuseUnusableReason();
    if (!why.empty())
        GTEST_SKIP() << why;
    for (const char* level : {"-q", "-v"}) {
        SCOPED_TRACE(level);
        const std::string at = folder.File(std::string("mnt") + level);
        ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
        const ToolResult r = Run({"mount", image, at, level});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(mounttest::IsMounted(at));
        const bool quiet = std::string(level) == "-q";
        if (quiet) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(Contains(r.out, "mounted read-only at " + at)) << r.out;
            EXPECT_TRUE(Contains(r.err, kSearchFound)) << r.err;
        }
        const ToolResult down = Run({"umount", at, level});
        EXPECT_EQ(down.status, 0) << down.err;
        if (quiet) {
            EXPECT_EQ(down.err, "");
        }
        mounttest::Unmount(at);
    }
}

}  // namespace
