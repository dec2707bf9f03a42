// The tool as a user meets it day to day: extract reads the disc forward, the progress bar fits
// the terminal and the summary is said without it, cat keeps binary off a terminal, disc paths
// in any case, the wording of counts and ranges, and a disc that is finalised already.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"
#include "tests/support/RecorderDisc.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

// What a program printed on a terminal of the given width, standard output and error together,
// and how it ended.
struct TerminalRun {
    int status = -1;
    std::string screen;
};

TerminalRun RunInTerminal(std::vector<std::string> argv, unsigned short columns) {
    TerminalRun run;
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0)
        return run;
    if (pid == 0) {
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    char buffer[4096];
    ssize_t n = 0;
    // Once the program has ended, reading the terminal fails with EIO.
    while ((n = ::read(terminal, buffer, sizeof buffer)) > 0)
        run.screen.append(buffer, static_cast<size_t>(n));
    ::close(terminal);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

// The pieces of text between carriage returns and newlines, with the erase-line sequence taken
// out: each is what one redraw of the bar, or one line, puts on the screen.
std::vector<std::string> Drawn(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\033[K") == 0) {
            i += 2;
        } else if (text[i] == '\r' || text[i] == '\n') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
        } else {
            piece += text[i];
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class ToolPolish : public ::testing::Test {
protected:
    void SetUp() override {
        disc = recorder::TwoTitleSets();
        image = folder.File("disc.img");
        ASSERT_TRUE(recorder::WriteImage(disc, image));
    }

    TempFolder folder;
    recorder::Disc disc;
    std::string image;
};

// A drive that answers every READ and logs it: sector after sector across the files, never back.
TEST_F(ToolPolish, ExtractReadsTheFilesInDiscOrder) {
    const std::string log = folder.File("reads.log");
    const std::string description = folder.File("ram.drive");
    const int64_t sectors = recorder::TrackSectors(disc);
    std::ofstream(description) << "image " << image << "\nprofile 0x12\ncapacity " << sectors - 1
                               << "\ntrack 0 " << sectors << " 0 - -\nlog-reads " << log << "\n";
    const ToolResult r =
        RunProgram({TEMPVMGI_FAKE_DRIVE_TOOL_PATH, "extract", "fakedrive:" + description,
                    folder.File("out"), "--progress", "never"});
    ASSERT_EQ(r.status, 0) << r.err;

    // The files lie from sector 2000 up to the record, which the search read before.
    const uint64_t first = disc.titleSets.front().ifoStartSector;
    const uint64_t record = recorder::RecordStartSector(disc);
    std::istringstream lines(ReadFileBytes(log));
    std::vector<uint64_t> starts;
    uint64_t lba = 0, blocks = 0;
    std::string outcome;
    while (lines >> lba >> blocks >> outcome)
        if (lba >= first && lba < record)
            starts.push_back(lba);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), first) << "VTS_01_0.IFO, the first file on the disc, comes first";
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GT(starts[i], starts[i - 1]) << "read " << i << " goes back on the disc";
    // Every file came, in whatever order: the same bytes as from the image.
    const ToolResult reference = RunTool({"extract", image, folder.File("ref")});
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (const std::string& name : FolderNames(folder.File("ref/VIDEO_TS")))
        EXPECT_EQ(ReadFileBytes(folder.File("out/VIDEO_TS/" + name)),
                  ReadFileBytes(folder.File("ref/VIDEO_TS/" + name)))
            << name;
}

// The bar never runs into the terminal's last column, however narrow; wide terminals get all of it.
TEST_F(ToolPolish, TheProgressBarFitsTheTerminal) {
    for (const unsigned short columns : {20, 40, 60, 80, 132}) {
        SCOPED_TRACE(columns);
        const std::string out = folder.File("out" + std::to_string(columns));
        const TerminalRun run = RunInTerminal({TEMPVMGI_TOOL_PATH, "extract", image, out}, columns);
        ASSERT_EQ(run.status, 0) << run.screen;
        bool bar = false;
        for (const std::string& piece : Drawn(run.screen)) {
            if (piece.rfind("tempvmgi: ", 0) == 0)
                continue;  // the summary: a line like any other, wrapped by the terminal
            EXPECT_LT(piece.size(), columns) << piece;
            bar = bar || piece.find('%') != std::string::npos;
            if (columns >= 80) {
                EXPECT_NE(piece.find("left"), std::string::npos) << piece;
            }
            if (columns >= 132) {
                EXPECT_EQ(piece.find(']'), piece.find('[') + 25) << "a bar of 24: " << piece;
            }
        }
        EXPECT_TRUE(bar) << run.screen;
        EXPECT_NE(run.screen.find("tempvmgi: extracted 9 files, "), std::string::npos)
            << run.screen;
    }
    // No terminal to ask: COLUMNS, else 80.
    for (const std::pair<const char*, size_t>& width :
         {std::pair<const char*, size_t>{"COLUMNS=50", 50}, {"COLUMNS=", 80}, {"COLUMNS=x", 80}}) {
        SCOPED_TRACE(width.first);
        const ToolResult r =
            RunProgram({"env", width.first, TEMPVMGI_TOOL_PATH, "extract", image,
                        folder.File(std::string("p") + width.first), "--progress", "always"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& piece : Drawn(r.err)) {
            if (piece.rfind("tempvmgi: ", 0) != 0) {
                EXPECT_LT(piece.size(), width.second) << piece;
            }
        }
    }
}

// image's bar ends on a complete frame before its summary, and a second run over the complete
// map says that there was nothing left to read, without a bar.
TEST_F(ToolPolish, ImageEndsItsBarCompleteAndSaysWhenNothingIsLeft) {
    const std::string copy = folder.File("copy.img");
    const TerminalRun first = RunInTerminal({TEMPVMGI_TOOL_PATH, "image", image, copy}, 100);
    ASSERT_EQ(first.status, 0) << first.screen;
    const std::vector<std::string> pieces = Drawn(first.screen);
    ASSERT_GE(pieces.size(), 2u) << first.screen;
    const std::string& last = pieces[pieces.size() - 2];
    EXPECT_EQ(last.rfind("done ", 0), 0u) << last;
    EXPECT_NE(last.find(" [########################] 100%  "), std::string::npos) << last;
    EXPECT_NE(last.find(" 0:00 left"), std::string::npos) << last;
    const std::string summary = "tempvmgi: " + copy + ": ";
    EXPECT_EQ(pieces.back().rfind(summary, 0), 0u) << pieces.back();
    EXPECT_TRUE(ReadFileBytes(copy) == ReadFileBytes(image));

    const std::string nothing = "tempvmgi: nothing left to read: every recorded sector of " +
                                image + " is in " + copy + " already";
    const TerminalRun again = RunInTerminal({TEMPVMGI_TOOL_PATH, "image", image, copy}, 100);
    ASSERT_EQ(again.status, 0) << again.screen;
    EXPECT_EQ(Drawn(again.screen), (std::vector<std::string>{nothing, pieces.back()}));
    const ToolResult plain = RunTool({"image", image, copy, "--progress", "always"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, nothing + "\n" + pieces.back() + "\n");
}

// Without the bar the summary is still said, as one line on standard error.
TEST_F(ToolPolish, TheSummaryIsSaidWithoutTheBar) {
    for (const char* progress : {"auto", "never"}) {
        SCOPED_TRACE(progress);
        const std::string out = folder.File(std::string("out-") + progress);
        const ToolResult r = RunTool({"extract", image, out, "--progress", progress});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind("tempvmgi: extracted 9 files, ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(" KiB, into " + out + " in "), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "/s)") << lines[0];
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a bar was drawn";
    }
}

// Like gzip, cat keeps binary data off a terminal unless told otherwise.
TEST_F(ToolPolish, CatRefusesToWriteBinaryToATerminal) {
    const TerminalRun refused =
        RunInTerminal({TEMPVMGI_TOOL_PATH, "cat", image, "VIDEO_TS/VIDEO_TS.IFO"}, 80);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.screen,
              "tempvmgi: cat: refusing to write binary data to a terminal; use --force or "
              "redirect\r\n");
    const TerminalRun forced =
        RunInTerminal({TEMPVMGI_TOOL_PATH, "cat", image, "VIDEO_TS/VIDEO_TS.IFO", "--force"}, 80);
    EXPECT_EQ(forced.status, 0) << forced.screen;
    EXPECT_EQ(forced.screen.rfind("DVDVIDEO-VMG", 0), 0u);
    // Redirected, it needs no --force.
    const ToolResult piped = RunTool({"cat", image, "VIDEO_TS/VIDEO_TS.IFO"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("DVDVIDEO-VMG", 0), 0u);
}

// A disc of the stand-in plug-in: the manifest in sector 0, the pattern in every other sector.
std::string FakeDisc(const TempFolder& folder, const std::string& manifest) {
    std::vector<uint8_t> bytes = PatternImage(16 * kSector);
    const std::string text = "FAKE-TARN-PLUGIN\n" + manifest;
    std::fill(bytes.begin(), bytes.begin() + kSector, 0);
    std::copy(text.begin(), text.end(), bytes.begin());
    return folder.Write("fake.img", bytes);
}

std::string PatternAt(uint64_t sector, uint64_t size) {
    const std::vector<uint8_t> bytes = PatternImage((sector + 1) * kSector);
    return std::string(bytes.begin() + sector * kSector, bytes.begin() + sector * kSector + size);
}

// DVD names are upper case; a user types them in any case. An exact name wins, letters fold in
// ASCII only, and a name that folds onto two entries is refused.
TEST_F(ToolPolish, CatFindsDiscPathsInAnyCase) {
    const std::string fake = FakeDisc(folder,
                                      "dir VIDEO_TS\nfile VTS_01_1.VOB 1 100\nfile A.VOB 2 100\n"
                                      "file a.vob 3 100\nend\n");
    const struct {
        const char* path;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"VIDEO_TS/VTS_01_1.VOB", 0, PatternAt(1, 100), ""},
        {"video_ts/vts_01_1.vob", 0, PatternAt(1, 100), ""},
        {"/Video_TS/Vts_01_1.Vob", 0, PatternAt(1, 100), ""},
        {"VIDEO_TS/A.VOB", 0, PatternAt(2, 100), ""},
        {"VIDEO_TS/a.vob", 0, PatternAt(3, 100), ""},
        {"video_ts/a.VOB", 1, "",
         "tempvmgi: " + fake +
             ": video_ts/a.VOB names both VIDEO_TS/A.VOB and VIDEO_TS/a.vob on the disc; "
             "give the name in its exact case\n"},
        // Folding is ASCII's: no dotless i for I.
        {"v\xc4\xb1"
         "deo_ts/VTS_01_1.VOB",
         1, "",
         "tempvmgi: " + fake +
             ": no v\xc4\xb1"
             "deo_ts/VTS_01_1.VOB on the disc (see tempvmgi ls)\n"},
        {"video_ts", 1, "",
         "tempvmgi: " + fake + ": VIDEO_TS is a folder on the disc, not a file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ToolResult r = RunTool({"cat", fake, c.path, "--plugin", TEMPVMGI_FAKE_PLUGIN_PATH});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes";
        EXPECT_EQ(r.err, c.err);
    }
    // The real plug-in's tree, in lower case.
    const ToolResult lower = RunTool({"cat", image, "video_ts/video_ts.ifo"});
    EXPECT_EQ(lower.status, 0) << lower.err;
    EXPECT_EQ(lower.out, RunTool({"cat", image, "VIDEO_TS/VIDEO_TS.IFO"}).out);
}

// A finalised DVD-Video disc has no record to find, and needs none: it is said so.
TEST_F(ToolPolish, AFinalisedDiscIsToldApart) {
    if (RunProgram({"genisoimage", "-version"}).status != 0)
        GTEST_SKIP() << "genisoimage is not installed (scripts/install-deps.sh installs it)";
    // genisoimage reads the information files, so the files must be a real DVD-Video's.
    const std::string files = folder.File("files");
    const std::string sample = std::string(TEMPVMGI_SAMPLE_DIR) + "/sample-anchor.img";
    ASSERT_EQ(RunTool({"extract", sample, files}).status, 0) << sample;
    const std::string finalised = folder.File("finalised.iso");
    const ToolResult made =
        RunProgram({"genisoimage", "-quiet", "-dvd-video", "-o", finalised, files});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info", finalised},
                                                 {"ls", finalised},
                                                 {"cat", finalised, "VIDEO_TS/VIDEO_TS.IFO"},
                                                 {"extract", finalised, folder.File("out")}}) {
        SCOPED_TRACE(args[0]);
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "tempvmgi: no unfinalised recording found on " + finalised +
                             ": this is already a finalised DVD-Video disc; read it with any DVD "
                             "software\n");
    }
    // ISO 9660 images that are no DVD-Video: no VIDEO_TS folder, or one without VIDEO_TS.IFO.
    // Their title sets are still found by their own information files.
    ASSERT_EQ(::unlink((files + "/VIDEO_TS/VIDEO_TS.IFO").c_str()), 0);
    const std::string noIfo = folder.File("no-ifo.iso");
    ASSERT_EQ(RunProgram({"genisoimage", "-quiet", "-o", noIfo, files}).status, 0);
    const std::string noVideoTs = folder.File("no-video-ts.iso");
    ASSERT_EQ(RunProgram({"genisoimage", "-quiet", "-o", noVideoTs, files + "/VIDEO_TS"}).status,
              0);
    for (const std::string& iso : {noIfo, noVideoTs}) {
        SCOPED_TRACE(iso);
        const ToolResult r = RunTool({"info", iso});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("already a finalised"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the recorder's record was not found on " + iso +
                             "; 2 title sets found by their information files"),
                  std::string::npos)
            << r.err;
    }
    // An ISO 9660 image of no title set's files at all.
    ASSERT_EQ(std::system(("rm -r '" + files + "/VIDEO_TS'").c_str()), 0);
    const std::string plain = folder.File("plain.iso");
    ASSERT_EQ(RunProgram({"genisoimage", "-quiet", "-o", plain, files}).status, 0);
    const ToolResult r = RunTool({"info", plain});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.find("already a finalised"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no unfinalised recording found on " + plain + " (searched with"),
              std::string::npos)
        << r.err;
}

// One sector is "1 sector" and "sector N", in the report of extract and in info's warnings.
TEST_F(ToolPolish, OneSectorIsSaidInTheSingular) {
    const uint64_t bad = 2010;  // in VTS_01_1.VOB, which starts at 2005
    const uint64_t end = static_cast<uint64_t>(recorder::TrackSectors(disc)) * kSector;
    char map[256];
    std::snprintf(map, sizeof map, "0x0 +\n0x0 0x%llx +\n0x%llx 0x800 -\n0x%llx 0x%llx +\n",
                  static_cast<unsigned long long>(bad * kSector),
                  static_cast<unsigned long long>(bad * kSector),
                  static_cast<unsigned long long>((bad + 1) * kSector),
                  static_cast<unsigned long long>(end - (bad + 1) * kSector));
    const std::string mapfile = folder.File("disc.map");
    std::ofstream(mapfile) << map;

    const ToolResult extract =
        RunTool({"extract", image, folder.File("out"), "--mapfile", mapfile, "--skip-errors"});
    EXPECT_EQ(extract.status, 4) << extract.err;
    const std::string report = ReadFileBytes(folder.File("out/recovery-report.txt"));
    EXPECT_EQ(report,
              "Unreadable sectors, written as zeros (1 sector):\n"
              "  VIDEO_TS/VTS_01_1.VOB  bytes 10240-12287  sector 2010: marked unreadable\n");
    // On standard error as the tool's own lines read.
    EXPECT_NE(extract.err.find("tempvmgi: u" + report.substr(1)), std::string::npos) << extract.err;

    const ToolResult info = RunTool({"info", image, "--mapfile", mapfile});
    EXPECT_NE(info.err.find("VIDEO_TS/VTS_01_1.VOB: bytes 10240-12287 (sector 2010) lie in"),
              std::string::npos)
        << info.err;
}

}  // namespace
