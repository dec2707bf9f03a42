// extract --checksums and export --checksums: the SHA256SUMS they write is what sha256sum -c
// checks, names every file in the order written, holds what the folder holds (files that
// --resume kept, zeros that --skip-errors wrote), and fails on a changed byte; a list of an
// earlier run is rewritten or removed once a file it names is written again, never left to
// contradict the files. The tool runs with the real plug-in on recorder discs made by the test,
// and export on the sample disc with the export module.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"
#include "tests/support/RecorderDisc.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;
const std::string kSampleImage = std::string(TEMPVMGI_SAMPLE_DIR) + "/sample-anchor.img";

// The paths of a list in sha256sum's format, in order; a line of any other form fails the test.
std::vector<std::string> ListedPaths(const std::string& list) {
    static const std::regex line("[0-9a-f]{64}  ([^\n]+)");
    std::vector<std::string> paths;
    std::istringstream lines(list);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(text, match, line)) << text;
        paths.push_back(match[1]);
    }
    EXPECT_TRUE(list.empty() || list.back() == '\n');
    return paths;
}

// sha256sum -c SHA256SUMS run in the folder.
ToolResult CheckList(const std::string& dir) {
    return RunProgram({"sh", "-c", "cd \"$1\" && exec sha256sum -c SHA256SUMS", "sh", dir});
}

// Expects sha256sum -c to pass in the folder with a line "PATH: OK" for every listed path.
void ExpectChecks(const std::string& dir) {
    const std::vector<std::string> paths = ListedPaths(ReadFileBytes(dir + "/SHA256SUMS"));
    EXPECT_FALSE(paths.empty());
    const ToolResult check = CheckList(dir);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    std::string expected;
    for (const std::string& path : paths)
        expected += path + ": OK\n";
    EXPECT_EQ(check.out, expected);
}

// Changes one byte of a file at an offset from its start.
void Flip(const std::string& path, int64_t at) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at);
    const char c = static_cast<char>(f.get() ^ 0x5a);
    f.seekp(at);
    f.put(c);
}

// The help of a command as one line: its words with single spaces between them.
std::string HelpOf(const std::string& command) {
    const ToolResult help = RunTool({command, "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    std::istringstream words(help.out);
    std::string text;
    for (std::string word; words >> word;)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The PID of a process that has just ended: no process has it.
long DeadPid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        _exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Two title sets behind an anchor; title set 1's title object (sectors 2005-2604) is larger
// than --resume compares whole.
recorder::Disc Disc() {
    recorder::Disc disc = recorder::TwoTitleSets();
    disc.placement = recorder::Placement::Anchor704;
    disc.titleSets[0] = recorder::TitleSet::BackToBack(2000, 3, 2, 600);
    disc.titleSets[1] = recorder::TitleSet::BackToBack(2700, 2, 0, 25);
    return disc;
}

// The disc's files in the order extract writes them: those in memory (the Video Manager's)
// first, then those on the disc by their first sector.
std::vector<std::string> FilesInDiscOrder(const recorder::Disc& disc) {
    std::vector<recorder::ExpectedEntry> files;
    for (const recorder::ExpectedEntry& e : recorder::ExpectedTree(disc))
        if (!e.folder)
            files.push_back(e);
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return std::make_pair(!a.inMemory, a.inMemory ? 0 : a.startSector) <
               std::make_pair(!b.inMemory, b.inMemory ? 0 : b.startSector);
    });
    std::vector<std::string> paths;
    for (const recorder::ExpectedEntry& e : files)
        paths.push_back(e.path);
    return paths;
}

class ToolChecksums : public ::testing::Test {
protected:
    void SetUp() override {
        disc = Disc();
        image = folder.File("disc.img");
        ASSERT_TRUE(recorder::WriteImage(disc, image));
    }
    ToolResult Run(std::vector<std::string> args) { return RunWithPlugin(std::move(args)); }
    // A GNU ddrescue mapfile of the image whose bad areas are the sector ranges [first, end).
    std::string MapFile(const std::vector<std::pair<uint64_t, uint64_t>>& bad) {
        struct stat st {};
        ::stat(image.c_str(), &st);
        const uint64_t sectors = static_cast<uint64_t>(st.st_size) / kSector;
        std::string text = "# Mapfile. Created by GNU ddrescue version 1.27\n0x0 + 1\n";
        uint64_t next = 0;
        const auto area = [&](uint64_t first, uint64_t end, char mark) {
            text += "0x" + Hex(first * kSector) + " 0x" + Hex((end - first) * kSector) + " " +
                    mark + "\n";
        };
        for (const auto& [first, end] : bad) {
            area(next, first, '+');
            area(first, end, '-');
            next = end;
        }
        area(next, sectors, '+');
        return folder.Write("disc.map", std::vector<uint8_t>(text.begin(), text.end()));
    }
    static std::string Hex(uint64_t value) {
        std::ostringstream text;
        text << std::hex << value;
        return text.str();
    }

    TempFolder folder;
    recorder::Disc disc;
    std::string image;
};

TEST_F(ToolChecksums, ExtractListsEveryFileInTheOrderWrittenAndSha256sumChecksThem) {
    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out, "--checksums"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ListedPaths(ReadFileBytes(out + "/SHA256SUMS")), FilesInDiscOrder(disc));
    ExpectChecks(out);

    // One byte changed in the middle of a title object: that file fails, the others pass.
    Flip(out + "/VIDEO_TS/VTS_01_1.VOB", 300 * kSector + 5);
    const ToolResult changed = CheckList(out);
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.out.find("VIDEO_TS/VTS_01_1.VOB: FAILED\n"), std::string::npos)
        << changed.out;
    EXPECT_NE(changed.out.find("VIDEO_TS/VTS_01_0.IFO: OK\n"), std::string::npos) << changed.out;
    EXPECT_NE(changed.err.find("1 computed checksum did NOT match"), std::string::npos)
        << changed.err;

    const std::string help = HelpOf("extract");
    EXPECT_NE(help.find("--checksums Once every file is written, write DIR/SHA256SUMS"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("\"sha256sum -c SHA256SUMS\" in DIR"), std::string::npos) << help;
}

// Matroska is hashed by reading back the finished file (its muxer goes back to fill in sizes
// and cues), the program stream as it is written; a choice of titles lists those only.
TEST_F(ToolChecksums, ExportListsEachTitleFileAndSha256sumChecksThem) {
    const struct {
        const char* format;
        std::vector<std::string> titles;  // --titles, or every title
        std::vector<std::string> listed;
    } cases[] = {
        {"mkv", {}, {"Title 01.mkv", "Title 02.mkv", "Title 03.mkv"}},
        {"mpg", {}, {"Title 01.mpg", "Title 02.mpg", "Title 03.mpg"}},
        {"mkv", {"--titles", "3,1"}, {"Title 01.mkv", "Title 03.mkv"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format + (c.titles.empty() ? std::string() : " " + c.titles[1]));
        const std::string out = folder.File("titles-" + std::to_string(++n));
        std::vector<std::string> args{"export",   kSampleImage, out,
                                      "--format", c.format,     "--checksums"};
        args.insert(args.end(), c.titles.begin(), c.titles.end());
        const ToolResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ListedPaths(ReadFileBytes(out + "/SHA256SUMS")), c.listed);
        ExpectChecks(out);
        Flip(out + "/" + c.listed.back(), 1000);
        const ToolResult changed = CheckList(out);
        EXPECT_EQ(changed.status, 1);
        EXPECT_NE(changed.out.find(c.listed.back() + ": FAILED\n"), std::string::npos)
            << changed.out;
    }
    const std::string help = HelpOf("export");
    EXPECT_NE(help.find("--checksums Once every title is written, write OUTDIR/SHA256SUMS"),
              std::string::npos)
        << help;
}

// The files that --resume keeps were not written by this run: their checksums are of what the
// destination holds, read back, even where that differs from the disc in a byte that the
// comparison of first and last sectors does not look at.
TEST_F(ToolChecksums, ResumeListsTheKeptFilesAsTheDestinationHoldsThem) {
    const std::string out = folder.File("out");
    ASSERT_EQ(Run({"extract", image, out}).status, 0);
    ASSERT_EQ(::unlink((out + "/VIDEO_TS/VTS_02_1.VOB").c_str()), 0);
    Flip(out + "/VIDEO_TS/VTS_01_1.VOB", 300 * kSector + 5);
    const std::string kept = ReadFileBytes(out + "/VIDEO_TS/VTS_01_1.VOB");

    const ToolResult r = Run({"extract", image, out, "--resume", "--checksums"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("extracted 1 file, "), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFileBytes(out + "/VIDEO_TS/VTS_01_1.VOB") == kept);
    EXPECT_EQ(ListedPaths(ReadFileBytes(out + "/SHA256SUMS")), FilesInDiscOrder(disc));
    ExpectChecks(out);
}

// The list says what the copy holds: sectors written as zeros are hashed as zeros (the report
// names them), and the report itself is not listed.
TEST_F(ToolChecksums, SkipErrorsListsTheZerosAsWritten) {
    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out, "--skip-errors", "--checksums", "--mapfile",
                              MapFile({{2010, 2012}})});
    ASSERT_EQ(r.status, 4) << r.err;
    const std::string vob = ReadFileBytes(out + "/VIDEO_TS/VTS_01_1.VOB");
    ASSERT_EQ(vob.size(), 600 * kSector);
    EXPECT_TRUE(vob.substr(5 * kSector, 2 * kSector) == std::string(2 * kSector, '\0'));
    EXPECT_FALSE(ReadFileBytes(out + "/recovery-report.txt").empty());
    EXPECT_EQ(ListedPaths(ReadFileBytes(out + "/SHA256SUMS")), FilesInDiscOrder(disc));
    ExpectChecks(out);
    EXPECT_NE(HelpOf("extract").find("unreadable sectors are hashed as the zeros written for "
                                     "them, which recovery-report.txt names"),
              std::string::npos);
}

// What a run left of the list of an earlier --checksums run in its destination.
enum class List { Unchanged, Removed, Checks };

// Judges a run into out against what it should have said and left: its status, error (OUT
// standing for out) and the list, which is as it was (before), gone, or lists listed and passes
// sha256sum -c.
void ExpectRunAndList(const ToolResult& r, int status, std::string error, const std::string& out,
                      List list, const std::string& before,
                      const std::vector<std::string>& listed) {
    EXPECT_EQ(r.status, status) << r.err;
    if (!error.empty()) {
        error.replace(error.find("OUT"), 3, out);
        EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    }
    switch (list) {
        case List::Unchanged:
            EXPECT_EQ(ReadFileBytes(out + "/SHA256SUMS"), before);
            break;
        case List::Removed:
            EXPECT_FALSE(Exists(out + "/SHA256SUMS"));
            break;
        case List::Checks:
            EXPECT_EQ(ListedPaths(ReadFileBytes(out + "/SHA256SUMS")), listed);
            ExpectChecks(out);
            break;
    }
}

// What a run does with the list of an earlier --checksums run in its destination.
TEST_F(ToolChecksums, AnEarlierRunsListIsRewrittenOrRemovedNeverLeftStale) {
    const std::string otherImage = folder.File("other.img");
    {
        recorder::Disc other = Disc();
        other.titleSets[1] = recorder::TitleSet::BackToBack(2800, 2, 0, 25);
        ASSERT_TRUE(recorder::WriteImage(other, otherImage));
    }
    const std::string badMap = MapFile({{2710, 2711}});  // in VTS_02_1.VOB, late in the copy
    const struct {
        const char* name;
        std::function<void(const std::string& out)> prepare;
        std::vector<std::string> args;  // after extract IMAGE OUT
        int status;
        std::string error;  // a line of standard error, OUT for the destination
        List list;
    } cases[] = {
        {"--force", {}, {"--force"}, 0, "", List::Removed},
        {"--force, another disc", {}, {"--force", "--image-is-other"}, 0, "", List::Removed},
        {"--force --checksums", {}, {"--force", "--checksums"}, 0, "", List::Checks},
        {"--resume, nothing to write", {}, {"--resume"}, 0, "", List::Unchanged},
        {"--resume, a file it names to write",
         [](const std::string& out) { ::unlink((out + "/VIDEO_TS/VTS_02_1.VOB").c_str()); },
         {"--resume"},
         1,
         "tempvmgi: OUT/SHA256SUMS of an earlier run lists VIDEO_TS/VTS_02_1.VOB, which this run "
         "writes, and would no longer match it; use --force to remove the list, or --checksums "
         "--force to write a new one\n",
         List::Unchanged},
        {"--resume --checksums, a file to write",
         [](const std::string& out) { ::unlink((out + "/VIDEO_TS/VTS_02_1.VOB").c_str()); },
         {"--resume", "--checksums"},
         0,
         "",
         List::Checks},
        {"--checksums, only the list left",
         [](const std::string& out) {
             std::system(("rm -r '" + out + "/VIDEO_TS' '" + out + "/AUDIO_TS'").c_str());
         },
         {"--checksums"},
         1,
         "tempvmgi: OUT/SHA256SUMS already exists; use --force to overwrite it\n",
         List::Unchanged},
        {"a list that names none of the disc's files",
         [](const std::string& out) {
             std::system(("rm -r '" + out + "/VIDEO_TS' '" + out + "/AUDIO_TS'").c_str());
             WriteText(out + "/SHA256SUMS", std::string(64, '0') + "  notes.txt\n");
         },
         {},
         0,
         "",
         List::Unchanged},
        // A run that does not complete leaves no list rather than the earlier one.
        {"--force --checksums, failing on a bad sector",
         {},
         {"--force", "--checksums", "--mapfile", badMap},
         1,
         "",
         List::Removed},
        {"--force, failing on a bad sector",
         {},
         {"--force", "--mapfile", badMap},
         1,
         "",
         List::Removed},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder.File("out-" + std::to_string(++n));
        ASSERT_EQ(Run({"extract", image, out, "--checksums"}).status, 0);
        if (c.prepare)
            c.prepare(out);
        const std::string before = ReadFileBytes(out + "/SHA256SUMS");
        std::vector<std::string> args{"extract", image, out};
        for (const std::string& a : c.args) {
            if (a == "--image-is-other")
                args[1] = otherImage;
            else
                args.push_back(a);
        }
        ExpectRunAndList(Run(args), c.status, c.error, out, c.list, before, FilesInDiscOrder(disc));
    }
}

// export's list names the titles a run wrote; it goes with --force once a run writes a title it
// names, and one that names other titles stays.
TEST_F(ToolChecksums, AnEarlierExportsListIsReplacedOrRemovedNeverLeftStale) {
    const struct {
        const char* name;
        std::vector<std::string> first;  // the earlier run's --titles
        std::function<void(const std::string& out)> prepare;
        std::vector<std::string> args;  // after export IMAGE OUT --format mpg
        int status;
        std::string error;
        List list;
        std::vector<std::string> listed;  // with List::Checks
    } cases[] = {
        {"--force, a title it names",
         {},
         {},
         {"--titles", "2", "--force"},
         0,
         "",
         List::Removed,
         {}},
        {"another title", {"--titles", "1"}, {}, {"--titles", "2"}, 0, "", List::Unchanged, {}},
        {"a title it names, without --force",
         {},
         [](const std::string& out) { ::unlink((out + "/Title 02.mpg").c_str()); },
         {"--titles", "2"},
         1,
         "tempvmgi: OUT/SHA256SUMS of an earlier run lists Title 02.mpg, which this run writes, "
         "and would no longer match it; use --force to remove the list, or --checksums --force "
         "to write a new one\n",
         List::Unchanged,
         {}},
        {"--checksums without --force",
         {"--titles", "1"},
         {},
         {"--titles", "2", "--checksums"},
         1,
         "tempvmgi: OUT/SHA256SUMS already exists; use --force to overwrite it\n",
         List::Unchanged,
         {}},
        {"--checksums --force",
         {},
         {},
         {"--titles", "2-3", "--checksums", "--force"},
         0,
         "",
         List::Checks,
         {"Title 02.mpg", "Title 03.mpg"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder.File("titles-" + std::to_string(++n));
        std::vector<std::string> first{"export",   kSampleImage, out,
                                       "--format", "mpg",        "--checksums"};
        first.insert(first.end(), c.first.begin(), c.first.end());
        ASSERT_EQ(Run(first).status, 0);
        if (c.prepare)
            c.prepare(out);
        const std::string before = ReadFileBytes(out + "/SHA256SUMS");
        std::vector<std::string> args{"export", kSampleImage, out, "--format", "mpg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ExpectRunAndList(Run(args), c.status, c.error, out, c.list, before, c.listed);
    }
}

// The disc image by the list's name in the folder is never replaced or removed; a killed run's
// unfinished list goes with the next run, a live run's stays.
TEST_F(ToolChecksums, TheImageByTheListsNameStaysAndAKilledRunsListGoes) {
    const struct {
        const char* command;
        std::string image;
    } commands[] = {{"extract", image}, {"export", kSampleImage}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        const std::string out = folder.File(std::string(c.command) + "-out");
        ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
        const std::string named = out + "/SHA256SUMS";
        ASSERT_EQ(::link(c.image.c_str(), named.c_str()), 0);
        const std::string bytes = ReadFileBytes(c.image);

        const ToolResult refused = Run({c.command, named, out, "--checksums", "--force"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(named + " is the disc image " + named + " itself"),
                  std::string::npos)
            << refused.err;
        const ToolResult forced = Run({c.command, named, out, "--force"});
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_TRUE(ReadFileBytes(named) == bytes);
        ASSERT_EQ(::unlink(named.c_str()), 0);

        const std::string dead = out + "/.SHA256SUMS.part-" + std::to_string(DeadPid());
        const std::string live = out + "/.SHA256SUMS.part-" + std::to_string(::getpid());
        WriteText(dead, "partial");
        WriteText(live, "partial");
        const ToolResult again = Run({c.command, c.image, out, "--checksums", "--force"});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_FALSE(Exists(dead));
        EXPECT_TRUE(Exists(live));
        ExpectChecks(out);
    }
}

}  // namespace
