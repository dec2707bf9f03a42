// The tool as a user meets it: usage, help, version, and one clear line with the right exit
// status for every image it cannot work with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

// An error is exactly one line on standard error, in the tool's name, and nothing on stdout.
void ExpectOneErrorLine(const ToolResult& r, const std::string& words) {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("tempvmgi: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(words), std::string::npos) << "expected \"" << words << "\" in: " << r.err;
}

TEST(ToolUsage, HelpAndVersion) {
    const ToolResult version = RunTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("tempvmgi ") + TEMPVMGI_VERSION + "\n");

    const ToolResult top = RunTool({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char* sub : {"info", "ls", "extract", "cat"})
        EXPECT_NE(top.out.find(sub), std::string::npos) << sub << " missing from:\n" << top.out;

    const struct {
        const char* sub;
        std::vector<const char*> words;
    } subs[] = {
        {"info", {"Usage: tempvmgi info", "IMAGE", "--json", "--medium", "--track", "--plugin"}},
        {"ls", {"Usage: tempvmgi ls", "IMAGE", "-l"}},
        {"extract", {"Usage: tempvmgi extract", "IMAGE", "DIR", "--force", "--progress"}},
        {"cat", {"Usage: tempvmgi cat", "IMAGE", "PATH"}},
    };
    for (const auto& s : subs) {
        const ToolResult help = RunTool({s.sub, "--help"});
        EXPECT_EQ(help.status, 0) << s.sub;
        for (const char* w : s.words)
            EXPECT_NE(help.out.find(w), std::string::npos) << w << " missing from:\n" << help.out;
    }
}

TEST(ToolUsage, WrongUsageIsStatus2) {
    TempFolder folder;
    const std::string image = folder.Write("blank.img", std::vector<uint8_t>(64 * kSector));
    const struct {
        std::vector<std::string> args;
        std::string words;
    } cases[] = {
        {{}, "subcommand is required"},
        {{"frobnicate", image}, "unknown subcommand 'frobnicate'"},
        {{"info"}, "IMAGE is required"},
        {{"extract", image}, "DIR is required"},
        {{"cat", image}, "PATH is required"},
        {{"info", image, "--colour"}, "--colour"},
        {{"info", image, "--medium", "dvd"}, "dvd"},
        {{"extract", image, folder.File("out"), "--progress", "sometimes"}, "sometimes"},
        {{"info", image, "--track", "12"}, "--track 12: wrong number of fields"},
        {{"info", image, "--track", "0:10:2048:1"}, "--track 0:10:2048:1: wrong number"},
        {{"info", image, "--track", "x:10"}, "FIRST is not a sector number"},
        {{"info", image, "--track", "-1:10"}, "FIRST is not a sector number"},
        {{"info", image, "--track", "0:0"}, "COUNT is not a positive number"},
        {{"info", image, "--track", "0:10:0"}, "BLOCKSIZE must lie between 1 and 65536"},
        {{"info", image, "--track", "0:10:70000"}, "BLOCKSIZE must lie between 1 and 65536"},
        {{"info", image, "--track", "9999999999999999:1"}, "lies beyond any image"},
        // The image holds 64 sectors of 2048 bytes.
        {{"info", image, "--track", "0:65"},
         "--track: track 0:65 lies past the end of the image (" + image + " holds 131072 bytes)"},
        {{"info", image, "--track", "10:54:2352"}, "track 10:54:2352 lies past the end"},
        {{"info", image, "--track", "0:40", "--track", "30:10"},
         "--track: tracks 0:40 and 30:10 overlap (" + image + " holds 131072 bytes)"},
        {{"info", image, "--track", "0:10:2352", "--track", "11:10"},
         "tracks 0:10:2352 and 11:10 "
         "overlap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.status, 2);
        ExpectOneErrorLine(r, c.words);
    }
}

TEST(ToolUsage, ImagesItCannotOpenAreStatus1WithTheirOwnMessage) {
    TempFolder folder;
    ASSERT_EQ(::mkdir(folder.File("dir").c_str(), 0755), 0);
    const struct {
        std::string path;
        const char* words;
    } cases[] = {
        {folder.File("missing.img"), "missing.img: no such file"},
        {folder.File("dir"), "dir is a directory, not a disc image or a drive"},
        {folder.Write("empty.img", {}), "empty.img is empty"},
        {folder.Write("short.img", std::vector<uint8_t>(100)), "smaller than one 2048-byte sector"},
    };
    for (const auto& c : cases) {
        for (const char* sub : {"info", "ls"}) {
            SCOPED_TRACE(std::string(sub) + " " + c.path);
            const ToolResult r = RunTool({sub, c.path});
            EXPECT_EQ(r.status, 1);
            ExpectOneErrorLine(r, c.words);
        }
    }
}

TEST(ToolUsage, UnreadableImageIsStatus1) {
    TempFolder folder;
    const std::string image = folder.Write("locked.img", std::vector<uint8_t>(64 * kSector));
    ASSERT_EQ(::chmod(image.c_str(), 0), 0);
    if (::access(image.c_str(), R_OK) == 0)
        GTEST_SKIP() << "running as root (or with CAP_DAC_OVERRIDE): mode 000 does not stop "
                        "reading, so there is no unreadable file to test with";
    const ToolResult r = RunTool({"info", image});
    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "cannot open " + image + " for reading: Permission denied");
}

TEST(ToolUsage, NoRecordIsStatus3NamingTheSearches) {
    TempFolder folder;
    const std::string image = folder.Write("blank.img", std::vector<uint8_t>(2000 * kSector));
    const struct {
        const char* medium;
        bool anchor;
        bool trackEnd;
    } cases[] = {
        {"auto", true, true},
        {"anchor", true, false},
        {"track-end", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.medium);
        const ToolResult r = RunTool({"info", image, "--medium", c.medium});
        EXPECT_EQ(r.status, 3);
        ExpectOneErrorLine(r, "no unfinalised recording found on " + image);
        EXPECT_EQ(r.err.find("anchor search") != std::string::npos, c.anchor) << r.err;
        EXPECT_EQ(r.err.find("track-end search") != std::string::npos, c.trackEnd) << r.err;
    }
    // Every subcommand says the same, and extract writes nothing.
    const std::string out = folder.File("out");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", image},
                                                 {"cat", image, "VIDEO_TS/VIDEO_TS.IFO"},
                                                 {"extract", image, out},
                                                 {"info", image, "--json"}}) {
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 3) << args[0];
        ExpectOneErrorLine(r, "no unfinalised recording found");
    }
    EXPECT_NE(::access(out.c_str(), F_OK), 0) << "extract created its folder without a record";
}

TEST(ToolUsage, PartialTrailingSectorIsAWarning) {
    TempFolder folder;
    const std::string image = folder.Write("odd.img", std::vector<uint8_t>(2000 * kSector + 300));
    const ToolResult r = RunTool({"info", image});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("tempvmgi: warning: " + image +
                         " ends with 300 bytes that do not fill a 2048-byte sector"),
              std::string::npos)
        << r.err;
    // With tracks given, the image's end is not the default track's business.
    const ToolResult tracks = RunTool({"info", image, "--track", "0:2000"});
    EXPECT_EQ(tracks.status, 3);
    EXPECT_EQ(tracks.err.find("warning"), std::string::npos) << tracks.err;
}

TEST(ToolUsage, PluginThatCannotBeLoadedIsNamed) {
    TempFolder folder;
    const std::string image = folder.Write("blank.img", std::vector<uint8_t>(64 * kSector));
    const std::string notALibrary = folder.Write("libfake.so", std::vector<uint8_t>(100, 'x'));
    for (const std::string& plugin : {folder.File("libnone.so"), notALibrary}) {
        const ToolResult r = RunTool({"info", image, "--plugin", plugin});
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, "cannot load the plug-in " + plugin);
    }
    // A library that is not the plug-in: the loader asks for the exports by name.
    const ToolResult other = RunTool({"info", image, "--plugin", "libm.so.6"});
    EXPECT_EQ(other.status, 1);
    ExpectOneErrorLine(other, "libm.so.6 does not export TARN_PLUGIN_GetVersion");
}

}  // namespace
