// The tool as a user meets it: usage, help, version, and one clear line with the right exit
// status for every image it cannot work with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"

namespace {

// Runs the command-line tool as a separate program and compares its exit status, standard output
// and standard error with literal expected text. Each test builds its own arguments and, where
// files are needed, its own TempFolder, so the tests share no state and need no order. Failures of
// one line go through ExpectOneErrorLine; where the position of a line matters, Lines splits the
// text first. The statuses expected here are 0 for help and version, 1 for an image or plug-in
// that cannot be opened, 2 for a wrong command line and 3 when the search finds no recording. The
// images are zero-filled, so no test gets as far as a successful read.
constexpr uint64_t kSector = kTarnSectorSize;

// An error is exactly one line on standard error, in the tool's name, and nothing on stdout.
void ExpectOneErrorLine(const ToolResult& r, const std::string& words) {
    EXPECT_EQ(r.out, "");
    // Counting newlines also checks that the message ends with one: an unterminated line counts 0,
    // and a warning printed before the error makes 2. Callers that expect a warning as well
    // therefore cannot use this helper.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // rfind with position 0 can match only at the very start, so this is a prefix test that does
    // not scan the whole text.
    EXPECT_EQ(r.err.rfind("tempvmgi: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(words), std::string::npos) << "expected \"" << words << "\" in: " << r.err;
}

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
    // A final newline ends the last line and does not start an empty one: "a\nb\n" and "a\nb" both
    // give two lines, and an empty text gives none. Blank lines in the middle are kept as empty
    // strings, so indexes match the printed lines.
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        // Text without a final newline: the rest is taken as the last line, and from then becomes
        // size + 1, which ends the loop.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// The command line as --help renders it, with COLUMNS set (the tests' output is no terminal).
ToolResult RunWithColumns(const std::string& columns, const std::vector<std::string>& args) {
    // env sets the variable for the started tool only, so the test process and the tests after it
    // keep their own environment. The tool's path must follow the assignment, because env runs the
    // first word that is not one.
    std::vector<std::string> all{"env", "COLUMNS=" + columns, TEMPVMGI_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all);
}

TEST(ToolUsage, VersionHasCopyrightAndLicence) {
    const ToolResult version = RunTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    const std::vector<std::string> lines = Lines(version.out);
    // ASSERT and not EXPECT, because lines[0] to lines[2] are read below and a shorter output
    // would be indexed past its end.
    ASSERT_GE(lines.size(), 3u) << version.out;
    EXPECT_EQ(lines[0], std::string("tempvmgi ") + TEMPVMGI_VERSION);
    // Only the start of the line is fixed, so the year and the holder can change without touching
    // this test.
    EXPECT_EQ(lines[1].rfind("Copyright (C) ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "License MIT: <https://opensource.org/licenses/MIT>.");
    EXPECT_NE(version.out.find("There is NO WARRANTY"), std::string::npos) << version.out;
}

TEST(ToolUsage, HelpOfTheToolAndOfEverySubcommand) {
    const ToolResult top = RunTool({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char* word : {"info", "ls", "extract", "export", "cat", "mount", "umount", "iso",
                             "image", "Exit status:", "Examples:", "tempvmgi help SUBCOMMAND"})
        EXPECT_NE(top.out.find(word), std::string::npos) << word << " missing from:\n" << top.out;
    EXPECT_EQ(RunTool({"help"}).out, top.out);
    EXPECT_EQ(RunTool({"-h"}).out, top.out);

    // The usage strings end in a newline so that the whole rest of the line is compared: an extra
    // argument after IMAGE would break the match, which a bare prefix would let through.
    const struct {
        const char* sub;
        std::vector<const char*> words;
    } subs[] = {
        {"info",
         {"Usage: tempvmgi info [OPTION]... IMAGE\n", "--json", "--medium auto|anchor|track-end",
          "--track FIRST:COUNT[:BLOCKSIZE]", "--plugin FILE", "--mapfile FILE", "--retries N"}},
        {"ls", {"Usage: tempvmgi ls [OPTION]... IMAGE [PATH]\n", "-l, --long"}},
        {"extract",
         {"Usage: tempvmgi extract [OPTION]... IMAGE DIR\n", "--force",
          "--progress auto|always|never"}},
        {"cat", {"Usage: tempvmgi cat [OPTION]... IMAGE PATH\n", "--force"}},
        {"export",
         {"Usage: tempvmgi export [OPTION]... IMAGE OUTDIR\n", "--titles", "--format mkv|mpg",
          "--force", "--skip-errors", "--progress auto|always|never"}},
        {"mount", {"Usage: tempvmgi mount [OPTION]... IMAGE DIR\n", "-o OPTIONS", "nonempty"}},
        {"umount", {"Usage: tempvmgi umount [OPTION]... DIR\n"}},
        {"iso",
         {"Usage: tempvmgi iso [OPTION]... IMAGE FILE\n", "-V, --volume-label LABEL",
          "--progress auto|always|never"}},
        {"image", {"Usage: tempvmgi image [OPTION]... DRIVE IMAGE\n", "--mapfile FILE"}},
    };
    for (const auto& s : subs) {
        SCOPED_TRACE(s.sub);
        const ToolResult help = RunTool({s.sub, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        for (const char* w : s.words)
            EXPECT_NE(help.out.find(w), std::string::npos) << w << " missing from:\n" << help.out;
        for (const char* w : {"Examples:", "Exit status:"})
            EXPECT_NE(help.out.find(w), std::string::npos) << w << " missing from:\n" << help.out;
        // CLI11's type names are no placeholders for a user.
        for (const char* w : {"TEXT", "UINT", "REQUIRED"})
            EXPECT_EQ(help.out.find(w), std::string::npos) << w << " in:\n" << help.out;
        // help SUBCOMMAND and SUBCOMMAND --help (wherever it stands) say the same.
        EXPECT_EQ(RunTool({"help", s.sub}).out, help.out);
        // The test creates no disc.img, so this passes only if -h is acted on before the image is
        // opened, even when it comes after the positional argument.
        EXPECT_EQ(RunTool({s.sub, "disc.img", "-h"}).out, help.out);
    }
}

TEST(ToolUsage, HelpIsWrappedToTheWidthOfTheTerminal) {
    for (const char* columns : {"40", "60", "80", "132"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--help"}, {"info", "--help"}, {"mount", "--help"}}) {
            SCOPED_TRACE(std::string("COLUMNS=") + columns + " " + args[0]);
            const ToolResult r = RunWithColumns(columns, args);
            EXPECT_EQ(r.status, 0);
            // Tracks the longest line, because the limit above alone would also pass if help were
            // wrapped far too narrowly. The bound below is three quarters of the width in whole
            // numbers: for 132 columns it is 99, so some line must have at least 100 characters.
            size_t widest = 0;
            for (const std::string& line : Lines(r.out)) {
                // Only an option's names may stand wider, alone on their line.
                if (line.size() > std::stoul(columns)) {
                    // The search starts at 2 to step over the indent before an option's names. Two
                    // blanks after that mean either a description beside the names or a more
                    // deeply indented text line, and neither may exceed the width.
                    EXPECT_EQ(line.find("  ", 2), std::string::npos) << line;
                }
                widest = std::max(widest, line.size());
            }
            // Wide terminals get wide lines (where the text has them).
            EXPECT_GT(widest, std::stoul(columns) * 3 / 4);
        }
    }
    // Not a terminal and no COLUMNS: 80.
    const ToolResult plain = RunProgram({"env", "-u", "COLUMNS", TEMPVMGI_TOOL_PATH, "--help"});
    // COLUMNS is removed with env -u for the plain run, since a value inherited from the shell
    // that started the tests would otherwise decide the width.
    EXPECT_EQ(plain.out, RunWithColumns("80", {"--help"}).out);
}

// The message for a --track that cannot be parsed.
std::string Track(const std::string& value, const std::string& why) {
    return "--track " + value + ": " + why +
           " (expected FIRST:COUNT[:BLOCKSIZE], e.g. 0:2295104 or 0:1000:2352)";
}

// A wrong command line: the first line says what is wrong, the second where to read more, and
// the exit status is 2; nothing goes to standard output.
TEST(ToolUsage, WrongUsageIsStatus2AndPointsToTheSubcommandsHelp) {
    TempFolder folder;
    // 64 zeroed sectors of 2048 bytes make the 131072 bytes that the messages about tracks past
    // the end quote. Changing the size means changing those messages and the track numbers chosen
    // around it.
    const std::string image = folder.Write("blank.img", std::vector<uint8_t>(64 * kSector));
    const std::string out = folder.File("out");
    // The track cases at the end are measured in bytes, not sector numbers. 10:54:2352 ends at
    // sector 64, which would just fit, but 54 sectors of 2352 bytes after the start run past
    // 131072. Likewise 0:10:2352 fills 23520 bytes while 11:10 starts at 11 * 2048 = 22528, so
    // they overlap although sectors 0-9 and 11-20 do not.
    const struct {
        std::vector<std::string> args;
        std::string first;  // the first line of standard error, after "tempvmgi: "
        const char* help;   // the subcommand whose help the second line names, or ""
    } cases[] = {
        {{},
         "missing subcommand (info, ls, extract, export, thumbnails, cat, mount, umount, iso or "
         "image)",
         ""},
        {{"frobnicate", image},
         "unknown subcommand 'frobnicate' (expected info, ls, extract, export, thumbnails, cat, "
         "mount, umount, iso or image)",
         ""},
        {{"-V"}, "unknown option '-V'", ""},
        {{"--verbose", "info"}, "unknown option '--verbose'", ""},
        {{"help", "frobnicate"}, "help: unknown subcommand 'frobnicate'", ""},
        {{"info"}, "missing IMAGE", "info"},
        {{"extract", image}, "missing DIR", "extract"},
        {{"cat", image}, "missing PATH", "cat"},
        {{"export", image}, "missing OUTDIR", "export"},
        {{"thumbnails", image}, "missing OUT", "thumbnails"},
        {{"export", image, out, "--format", "avi"},
         "--format: invalid value 'avi' (expected mkv|mpg)",
         "export"},
        {{"umount"}, "missing DIR", "umount"},
        {{"info", image, "extra"}, "unexpected argument 'extra'", "info"},
        {{"info", image, "-x"}, "unknown option '-x'", "info"},
        {{"ls", image, "-lx"}, "unknown option '-x'", "ls"},
        {{"info", image, "--colour"}, "unknown option '--colour'", "info"},
        {{"info", image, "--med", "anchor"},
         "unknown option '--med'; did you mean '--medium'?",
         "info"},
        {{"info", image, "--mediun=anchor"},
         "unknown option '--mediun'; did you mean '--medium'?",
         "info"},
        {{"ls", image, "--json"}, "ls has no option '--json' (info has)", "ls"},
        {{"info", image, "--track"},
         "option '--track' requires an argument (FIRST:COUNT[:BLOCKSIZE])",
         "info"},
        {{"info", image, "--medium", "dvd"},
         "--medium: invalid value 'dvd' (expected auto|anchor|track-end)",
         "info"},
        {{"info", image, "--retries", "500"}, "--retries: '500' is not between 0 and 100", "info"},
        {{"extract", image, out, "--progress", "sometimes"},
         "--progress: invalid value 'sometimes' (expected auto|always|never)",
         "extract"},
        {{"extract", image, ""}, "DIR is an empty name", "extract"},
        {{"info", ""}, "IMAGE is an empty name", "info"},
        {{"info", image, "--plugin", ""}, "--plugin is an empty name", "info"},
        {{"info", image, "--mapfile", ""}, "--mapfile is an empty name", "info"},
        {{"image", image, folder.File("x.img"), "--mapfile", ""},
         "--mapfile is an empty name",
         "image"},
        {{"info", image, "--track", "12"}, Track("12", "wrong number of fields"), "info"},
        {{"info", image, "--track", "0:10:2048:1"},
         Track("0:10:2048:1", "wrong number of fields"),
         "info"},
        {{"info", image, "--track", "x:10"}, Track("x:10", "FIRST is not a sector number"), "info"},
        {{"info", image, "--track", "-1:10"},
         Track("-1:10", "FIRST is not a sector number"),
         "info"},
        {{"info", image, "--track", "0:0"}, Track("0:0", "COUNT is not a positive number"), "info"},
        {{"info", image, "--track", "0:10:0"},
         Track("0:10:0", "BLOCKSIZE must lie between 1 and 65536"),
         "info"},
        {{"info", image, "--track", "0:10:70000"},
         Track("0:10:70000", "BLOCKSIZE must lie between 1 and 65536"),
         "info"},
        {{"info", image, "--track", "9999999999999999:1"},
         Track("9999999999999999:1", "the track lies beyond any image"),
         "info"},
        {{"iso", image, folder.File("x.iso"), "-V", ""}, "-V: the volume label is empty", "iso"},
        {{"iso", image, folder.File("x.iso"), "-V", "   "}, "-V: the volume label is empty", "iso"},
        // The image holds 64 sectors of 2048 bytes.
        {{"info", image, "--track", "0:65"},
         "--track: track 0:65 lies past the end of the image (" + image + " holds 131072 bytes)",
         "info"},
        {{"info", image, "--track", "10:54:2352"},
         "--track: track 10:54:2352 lies past the end of the image (" + image +
             " holds 131072 bytes)",
         "info"},
        {{"info", image, "--track", "0:40", "--track", "30:10"},
         "--track: tracks 0:40 and 30:10 overlap (" + image + " holds 131072 bytes)",
         "info"},
        {{"info", image, "--track", "0:10:2352", "--track", "11:10"},
         "--track: tracks 0:10:2352 and 11:10 overlap (" + image + " holds 131072 bytes)",
         "info"},
    };
    for (const auto& c : cases) {
        // The arguments are quoted in the trace so that an empty one, or one of blanks only, can
        // be seen in a failure.
        std::string shown;
        for (const std::string& a : c.args)
            shown += " '" + a + "'";
        SCOPED_TRACE("tempvmgi" + shown);
        const ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> lines = Lines(r.err);
        // Both lines are indexed next, so a wrong count has to stop the test here; the cases after
        // it are then not run.
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0], "tempvmgi: " + c.first);
        EXPECT_EQ(lines[1],
                  std::string("Try 'tempvmgi ") + c.help + (*c.help ? " " : "") + "--help'.");
    }
    // Checked once after all cases, since several of them pass this path as their output. It was
    // only named, never created by the test, so its existence would mean that a command wrote
    // before its arguments were fully checked.
    EXPECT_NE(::access(out.c_str(), F_OK), 0) << "a wrong command line created a folder";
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
        // Two subcommands run on each path, to show that the message does not depend on which one
        // opens the image.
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
    // Asked after the chmod and before the tool runs: a privileged user can still read a file of
    // mode 0, and the expected "Permission denied" would then not come.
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
        // Comparing two booleans checks both directions: a search that was run must be named, and
        // one that --medium ruled out must not be.
        EXPECT_EQ(r.err.find("anchor search") != std::string::npos, c.anchor) << r.err;
        EXPECT_EQ(r.err.find("track-end search") != std::string::npos, c.trackEnd) << r.err;
    }
    // Every subcommand says the same, and extract writes nothing.
    const std::string out = folder.File("out");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", image},
                                                 {"cat", image, "VIDEO_TS/VIDEO_TS.IFO"},
                                                 {"extract", image, out}}) {
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 3) << args[0];
        ExpectOneErrorLine(r, "no unfinalised recording found");
    }
    // info --json says it on standard error and as an object for scripts.
    const ToolResult json = RunTool({"info", image, "--json"});
    // ExpectOneErrorLine does not fit here, because it demands an empty standard output and --json
    // prints its object there even on failure.
    EXPECT_EQ(json.status, 3);
    EXPECT_NE(json.err.find("no unfinalised recording found"), std::string::npos) << json.err;
    EXPECT_NE(json.out.find("\"status\": 3"), std::string::npos) << json.out;
    EXPECT_NE(::access(out.c_str(), F_OK), 0) << "extract created its folder without a record";

    // A track of raw 2352-byte sectors: every sector the tool looks at itself (a finalised
    // disc's file system) is read in its own size.
    const std::string raw = folder.Write("raw.img", std::vector<uint8_t>(3000 * 2352));
    // The 7056000 bytes are 640 more than a multiple of 2048, so the single line expected below
    // also shows that a track given by hand brings no warning about trailing bytes.
    const ToolResult r = RunTool({"info", raw, "--track", "0:3000:2352"});
    EXPECT_EQ(r.status, 3) << r.err;
    ExpectOneErrorLine(r, "no unfinalised recording found on " + raw);
}

TEST(ToolUsage, PartialTrailingSectorIsAWarning) {
    TempFolder folder;
    const std::string image = folder.Write("odd.img", std::vector<uint8_t>(2000 * kSector + 300));
    const ToolResult r = RunTool({"info", image});
    // The warning does not change the outcome: the search still runs over the 2000 whole sectors,
    // finds nothing and gives status 3.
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
    // One path does not exist and the other is a file of 100 letters that is no shared library, so
    // the loader refuses them for different reasons under the same heading.
    for (const std::string& plugin : {folder.File("libnone.so"), notALibrary}) {
        const ToolResult r = RunTool({"info", image, "--plugin", plugin});
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, "tempvmgi: " + plugin + ": cannot load the plug-in: ");
        // The loader's message begins with the path too: it is said once.
        EXPECT_EQ(r.err.find(plugin), r.err.rfind(plugin)) << r.err;
    }
    // A library that is not the plug-in: the loader asks for the exports by name.
    const ToolResult other = RunTool({"info", image, "--plugin", "libm.so.6"});
    // Unlike the two files above, this library does load, so the failure comes from the later
    // lookup of the exports and has its own message.
    EXPECT_EQ(other.status, 1);
    ExpectOneErrorLine(other, "libm.so.6 does not export TARN_PLUGIN_GetVersion");
}

}  // namespace
