// export title by title: a title that cannot be exported is said and the next one exported,
// export-report.txt tells what became of every title and an earlier run's report does not
// outlive the files it speaks of, --name gives the files' names; and through a stand-in plug-in,
// cells past the end of a cut image and the backup information file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"
#include "tests/support/RecorderDisc.h"
#include "tests/support/TitleSetImage.h"
#include "tests/support/VideoManagerImage.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;
const std::string kSample = std::string(TEMPVMGI_SAMPLE_DIR) + "/sample-trackend.img";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A run of sectors of the disc.
struct Extent {
    uint64_t firstSector = 0;
    uint64_t sectors = 0;
};

// The sample disc: three titles, 1 and 2 in title set 1, 3 in title set 2; each title plays one
// run of sectors.
class ToolExportTitles : public ::testing::Test {
protected:
    void SetUp() override {
        const ToolResult r = RunWithPlugin({"info", kSample, "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json info = nlohmann::json::parse(r.out);
        for (const nlohmann::json& t : info["titles"]) {
            ASSERT_EQ(t["extents"].size(), 1u) << t.dump();
            const nlohmann::json& e = t["extents"][0];
            extents.push_back(
                {e["first_sector"].get<uint64_t>(), e["bytes"].get<uint64_t>() / kSector});
        }
        ASSERT_EQ(extents.size(), 3u);
        image = ReadFileBytes(kSample);
    }
    // The sample disc with title 2's sectors zeroed: a title the export module cannot read.
    std::string ZeroedSecondTitle() {
        std::string bytes = image;
        std::fill_n(bytes.begin() + static_cast<long>(extents[1].firstSector * kSector),
                    extents[1].sectors * kSector, '\0');
        return folder.Write("zeroed.img", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    // A GNU ddrescue mapfile of the sample disc that marks ten sectors of the title unrescued,
    // near its end (away from the sectors where the search looks for the record).
    std::string HoleIn(size_t title) {
        const uint64_t first = extents[title - 1].firstSector + extents[title - 1].sectors - 20;
        hole = {first, 10};
        const uint64_t size = image.size();
        char text[256];
        std::snprintf(text, sizeof text,
                      "0x00000000  +  1\n0x00000000  0x%08llX  +\n0x%08llX  0x%08llX  -\n"
                      "0x%08llX  0x%08llX  +\n",
                      static_cast<unsigned long long>(first * kSector),
                      static_cast<unsigned long long>(first * kSector),
                      static_cast<unsigned long long>(10 * kSector),
                      static_cast<unsigned long long>((first + 10) * kSector),
                      static_cast<unsigned long long>(size - (first + 10) * kSector));
        const std::string path = folder.File("hole" + std::to_string(title) + ".map");
        std::ofstream(path) << text;
        return path;
    }
    // The title's sectors as the disc holds them.
    std::string TitleBytes(size_t title) const {
        const Extent& e = extents[title - 1];
        return image.substr(e.firstSector * kSector, e.sectors * kSector);
    }
    ToolResult Export(const std::string& disc, const std::string& out,
                      std::vector<std::string> more) {
        std::vector<std::string> args = {"export", disc, out, "--progress", "never"};
        args.insert(args.end(), more.begin(), more.end());
        return RunWithPlugin(args);
    }

    TempFolder folder;
    std::vector<Extent> extents;
    std::string image;
    Extent hole;
};

TEST_F(ToolExportTitles, ATitleThatFailsLeavesTheOthersExportedAndReported) {
    const std::string zeroed = ZeroedSecondTitle();
    const std::string hole1 = HoleIn(1);
    const Extent hole1Sectors = hole;
    const std::string hole2 = HoleIn(2);
    const std::string read2 =
        "cannot read VIDEO_TS/VTS_01_1.VOB at sector " + std::to_string(hole.firstSector);
    const struct {
        const char* name;
        std::string disc;
        std::vector<std::string> args;
        std::vector<std::string> files;
        std::string failure;              // how the line of title 2's failure begins
        std::vector<std::string> report;  // lines of export-report.txt; none: no report
    } cases[] = {
        {"the module cannot read title 2",
         zeroed,
         {},
         {"Title 01.mkv", "Title 03.mkv"},
         "tempvmgi: cannot export title 2 into Title 02.mkv: ",
         {}},
        {"an unreadable sector in title 2",
         kSample,
         {"--format", "mpg", "--mapfile", hole2, "--checksums"},
         {"SHA256SUMS", "Title 01.mpg", "Title 03.mpg"},
         "tempvmgi: cannot export title 2 into Title 02.mpg: " + read2,
         {}},
        // A later title's failure does not hide the losses of an earlier one.
        {"--skip-errors, a hole in title 1 and title 2 unreadable",
         zeroed,
         {"--skip-errors", "--mapfile", hole1},
         {"Title 01.mkv", "Title 03.mkv", "export-report.txt"},
         "tempvmgi: cannot export title 2 into Title 02.mkv: ",
         {"Titles chosen for the export (3):\n",
          "  Title 01.mkv  title 1  written without 10 unreadable sectors\n",
          "  Title 02.mkv  title 2  not written: ", "  Title 03.mkv  title 3  written complete\n",
          "Unreadable sectors, left out of the exported titles (10 sectors):\n"
          "  Title 01.mkv  title 1  about ",
          "(disc sectors " + std::to_string(hole1Sectors.firstSector) + "-" +
              std::to_string(hole1Sectors.firstSector + 9) + "): marked unreadable\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder.File("out");
        ASSERT_EQ(std::system(("rm -rf '" + out + "'").c_str()), 0);
        const ToolResult r = Export(c.disc, out, c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(FolderNames(out), c.files);
        EXPECT_NE(r.err.find(c.failure), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tempvmgi: exported 2 of 3 titles, "), std::string::npos) << r.err;
        const std::string last =
            "tempvmgi: title 2 was not exported, the others were" +
            (c.report.empty() ? "" : "; listed in " + out + "/export-report.txt") + "\n";
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), last.size())), last) << r.err;
        if (c.args.size() > 1 && c.args[1] == "mpg") {
            EXPECT_TRUE(ReadFileBytes(out + "/Title 01.mpg") == TitleBytes(1));
            EXPECT_TRUE(ReadFileBytes(out + "/Title 03.mpg") == TitleBytes(3));
            // The checksums are of the titles written.
            const ToolResult check = FinishTool(SpawnProgram(
                {"sh", "-c", "cd \"$0\" && sha256sum -c SHA256SUMS && wc -l < SHA256SUMS", out}));
            EXPECT_EQ(check.status, 0) << check.err;
            EXPECT_EQ(check.out, "Title 01.mpg: OK\nTitle 03.mpg: OK\n2\n");
        }
        const std::string report = ReadFileBytes(out + "/export-report.txt");
        for (const std::string& line : c.report)
            EXPECT_NE(report.find(line), std::string::npos) << line << " not in:\n" << report;
    }
}

// The sample disc cut short inside title 1 (its record lies near the start): title 1 is
// exported as far as the image goes, title 2 lies wholly past its end and title 3's title set
// has no information file left; what cannot be exported is said, and a run that has nothing to
// export refuses as it always did.
TEST_F(ToolExportTitles, AnImageCutShortGivesWhatItHolds) {
    const std::string sample = std::string(TEMPVMGI_SAMPLE_DIR) + "/sample-anchor.img";
    const ToolResult info = RunWithPlugin({"info", sample, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json j = nlohmann::json::parse(info.out);
    const uint64_t first = j["titles"][0]["extents"][0]["first_sector"].get<uint64_t>();
    const uint64_t sectors = j["titles"][0]["extents"][0]["bytes"].get<uint64_t>() / kSector;
    const std::string bytes = ReadFileBytes(sample).substr(0, (first + sectors / 2) * kSector);
    const std::string cut =
        folder.Write("cut.img", std::vector<uint8_t>(bytes.begin(), bytes.end()));

    const std::string out = folder.File("out");
    ToolResult r = Export(cut, out, {"--skip-errors"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"Title 01.mkv", "export-report.txt"}));
    const std::string report = ReadFileBytes(out + "/export-report.txt");
    const std::string lines[] = {
        "  Title 01.mkv  title 1  written without " + std::to_string(sectors - sectors / 2) +
            " unreadable sectors\n",
        "  Title 02.mkv  title 2  not written: none of its " +
            std::to_string(j["titles"][1]["extents"][0]["bytes"].get<uint64_t>() / kSector) +
            " sectors could be read\n",
        "  Title 03.mkv  title 3  not written: VIDEO_TS/VTS_02_0.IFO is not on the disc, and "
        "VIDEO_TS/VTS_02_0.BUP is not on the disc\n",
    };
    for (const std::string& line : lines)
        EXPECT_NE(report.find(line), std::string::npos) << line << " not in:\n" << report;
    EXPECT_NE(r.err.find("tempvmgi: titles 2 and 3 were not exported, the others were; listed in "),
              std::string::npos)
        << r.err;

    r = Export(cut, folder.File("none"), {"--skip-errors", "--titles", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tempvmgi: title 3 cannot be exported: VIDEO_TS/VTS_02_0.IFO is not on the disc, and "
              "VIDEO_TS/VTS_02_0.BUP is not on the disc; --titles can leave it out\n");
    EXPECT_FALSE(Exists(folder.File("none")));
}

// With --force, a report of an earlier run goes when it speaks of a file the run writes anew;
// one that speaks only of other files stays.
TEST_F(ToolExportTitles, AnEarlierReportDoesNotOutliveTheFilesItSpeaksOf) {
    const std::string out = folder.File("out");
    ToolResult r =
        Export(kSample, out, {"--format", "mpg", "--skip-errors", "--mapfile", HoleIn(1)});
    ASSERT_EQ(r.status, 4) << r.err;
    const std::string earlier = ReadFileBytes(out + "/export-report.txt");
    ASSERT_NE(earlier.find("  Title 01.mpg  title 1  written without 10 unreadable sectors\n"),
              std::string::npos)
        << earlier;
    // The lines of one title, in the form of the report and in the earlier form without the
    // titles' outcomes.
    const std::string first = earlier.substr(0, earlier.find("  Title 02.mpg"));
    const std::string loss =
        "Unreadable sectors, left out of the exported titles (1 sector):\n"
        "  Title 01.mpg  title 1  about 0:00:01.000 to 0:00:01.040  VIDEO_TS/VTS_01_1.VOB "
        "sector 5\n";
    const struct {
        const char* name;
        std::string report;
        std::vector<std::string> args;
        bool kept;
    } cases[] = {
        {"it tells of losses in a title written", earlier, {"--force"}, false},
        {"the same, --skip-errors", earlier, {"--force", "--skip-errors"}, false},
        {"the same, in the earlier form", loss, {"--force", "--titles", "1"}, false},
        {"it tells of losses in a title left out", first, {"--force", "--titles", "2"}, true},
        {"the same, in the earlier form", loss, {"--force", "--titles", "2-3"}, true},
        // What it says of title 2 is as true as before.
        {"it tells of a title written complete", earlier, {"--force", "--titles", "2"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(out + "/export-report.txt", std::ios::trunc) << c.report;
        std::vector<std::string> args = {"--format", "mpg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = Export(kSample, out, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Exists(out + "/export-report.txt"), c.kept);
        if (c.kept) {
            EXPECT_EQ(ReadFileBytes(out + "/export-report.txt"), c.report);
        }
        EXPECT_TRUE(ReadFileBytes(out + "/Title 02.mpg") == TitleBytes(2));
    }
}

TEST_F(ToolExportTitles, NameGivesTheFilesNamesFromThePattern) {
    // Title 1 plays 6 s, title 2 3 s, both in title set 1; title 3 plays 4 s in title set 2.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> files;
    } cases[] = {
        {"the default", {}, {"Title 01.mpg", "Title 02.mpg", "Title 03.mpg"}},
        {"the default spelled out",
         {"--name", "Title %n"},
         {"Title 01.mpg", "Title 02.mpg", "Title 03.mpg"}},
        {"title set and number", {"--name", "%s-%n"}, {"01-01.mpg", "01-02.mpg", "02-03.mpg"}},
        {"duration",
         {"--name", "Holiday %n (%d)"},
         {"Holiday 01 (0h00m06s).mpg", "Holiday 02 (0h00m03s).mpg", "Holiday 03 (0h00m04s).mpg"}},
        {"a percent sign", {"--name", "100%% %n"}, {"100% 01.mpg", "100% 02.mpg", "100% 03.mpg"}},
        {"the title set alone, each set once",
         {"--name", "set %s", "--titles", "2-3"},
         {"set 01.mpg", "set 02.mpg"}},
        {"pictures beside them",
         {"--name", "%s-%n", "--thumbnails", "--titles", "3"},
         {"02-03.mpg", "02-03.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder.File("out");
        ASSERT_EQ(std::system(("rm -rf '" + out + "'").c_str()), 0);
        std::vector<std::string> args = {"--format", "mpg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolResult r = Export(kSample, out, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(FolderNames(out), c.files);
    }
    EXPECT_TRUE(ReadFileBytes(folder.File("out/02-03.mpg")) == TitleBytes(3));
}

TEST_F(ToolExportTitles, NameRefusesAPatternThatGivesNoFileOrOneForTwoTitles) {
    const std::string placeholders =
        "; the placeholders are %n (the title's number), %s (its title set), %d (its duration) "
        "and %% (a percent sign)";
    const struct {
        std::string pattern;
        std::string error;
    } cases[] = {
        {"", "--name \"\": the pattern is empty; the default is \"Title %n\""},
        {"films/%n",
         "--name films/%n: a file name cannot hold a '/'; the titles are written into "
         "OUTDIR"},
        {"%s", "--name %s: titles 1 and 2 would both be named \"01\"; %n tells them apart"},
        {"Holiday",
         "--name Holiday: titles 1 and 2 would both be named \"Holiday\"; %n tells "
         "them apart"},
        {"%n %t", "--name %n %t: %t is no placeholder" + placeholders},
        {"%n%", "--name %n%: a % ends it" + placeholders},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string out = folder.File("refused");
        const ToolResult r = Export(kSample, out, {"--format", "mpg", "--name", c.pattern});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tempvmgi: " + c.error + "\nTry 'tempvmgi export --help'.\n");
        EXPECT_FALSE(Exists(out));
    }
}

// A stand-in plug-in's disc of one title of two cells over VTS_01_1.VOB (3 sectors, at sector
// 40) and VTS_01_2.VOB (2 sectors, at 50); cell 2 plays sectors 2 to 4, or to 5 in a copy of
// the information file made for an image cut short.
class ToolExportCutShort : public ::testing::Test {
protected:
    static titlesetimage::Bytes InformationFile(uint32_t lastSector) {
        titlesetimage::TitleSetLayout layout;
        layout.titles = {{{1, 1}, {1, 2}}};
        layout.chains = {{0x00000350, {1, 2}, {{0x00000150, 0, 1}, {0x00000240, 2, lastSector}}}};
        return titlesetimage::Make(layout);
    }
    // The disc with the information file (cell 2 to ifoLast), and its backup when bupLast is
    // not 0.
    std::string MakeImage(uint32_t ifoLast, uint32_t bupLast) {
        const titlesetimage::Bytes ifo = InformationFile(ifoLast);
        std::string manifest =
            "FAKE-TARN-PLUGIN\n"
            "search track-end\n"
            "location 10 none 4000\n"
            "dir VIDEO_TS\n"
            "mem VIDEO_TS.IFO 20 6144\n"
            "file VTS_01_0.IFO 30 " +
            std::to_string(ifo.size()) +
            "\n"
            "file VTS_01_1.VOB 40 6144\n"
            "file VTS_01_2.VOB 50 4096\n";
        if (bupLast != 0)
            manifest += "file VTS_01_0.BUP 60 " + std::to_string(ifo.size()) + "\n";
        manifest += "end\n";
        image = PatternImage(64 * kSector);
        std::fill(image.begin(), image.begin() + kSector, 0);
        std::copy(manifest.begin(), manifest.end(), image.begin());
        const auto put = [&](uint64_t sector, const std::vector<uint8_t>& bytes) {
            std::copy(bytes.begin(), bytes.end(), image.begin() + sector * kSector);
        };
        put(20, VideoManagerBytes({Title(1, 1, 2, 30)}));
        put(30, ifo);
        if (bupLast != 0)
            put(60, InformationFile(bupLast));
        return folder.Write("disc.img", image);
    }
    // The image's bytes of sectors [first, first + count).
    std::string Sectors(uint64_t first, uint64_t count) const {
        return std::string(image.begin() + first * kSector,
                           image.begin() + (first + count) * kSector);
    }
    ToolResult Export(const std::string& disc, const std::string& out,
                      std::vector<std::string> more) {
        std::vector<std::string> args = {"export", disc, out, "--format", "mpg"};
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {"--plugin", TEMPVMGI_FAKE_PLUGIN_PATH});
        return RunTool(args);
    }

    TempFolder folder;
    std::vector<uint8_t> image;
};

const char* const kCellBeyond =
    "its cell 2 of program chain 1 ends at sector 5, beyond the 5 sectors of the title set's "
    "title video objects";

TEST_F(ToolExportCutShort, CellsOnTheFilesAreExportedUnderSkipErrorsAndTheRestReported) {
    const std::string disc = MakeImage(5, 0);
    const std::string out = folder.File("out");
    ToolResult r = Export(disc, out, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tempvmgi: title 1 cannot be exported: VIDEO_TS/VTS_01_0.IFO: " +
                         std::string(kCellBeyond) +
                         "; --skip-errors exports the cells that lie on the files, --titles can "
                         "leave the title out\n");
    EXPECT_FALSE(Exists(out));

    r = Export(disc, out, {"--skip-errors"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"Title 01.mpg", "export-report.txt"}));
    EXPECT_TRUE(ReadFileBytes(out + "/Title 01.mpg") == Sectors(40, 3) + Sectors(50, 2));
    const std::string report = ReadFileBytes(out + "/export-report.txt");
    EXPECT_EQ(report,
              "Titles chosen for the export (1):\n"
              "  Title 01.mpg  title 1  written without 1 cell past the end of the title set's "
              "files\n"
              "Cells past the end of the title set's files (an image cut short), left out:\n"
              "  Title 01.mpg  title 1  about 0:00:02.900 to 0:00:03.400  cell 2 of program "
              "chain 1, 1 sector\n");
    const std::string last =
        "tempvmgi: completed with unreadable sectors or cells past the end of the files left "
        "out; listed in " +
        out + "/export-report.txt\n";
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), last.size())), last) << r.err;
}

// An information file whose cell runs past the title video objects, beside a whole backup: the
// backup gives the title, and the export says so.
TEST_F(ToolExportCutShort, TheBackupGivesTheTitleWhenTheInformationFileDoesNotFitTheFiles) {
    const std::string disc = MakeImage(5, 4);
    const std::string out = folder.File("out");
    const ToolResult r = Export(disc, out, {"--progress", "never"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("tempvmgi: warning: title set 1 read from VIDEO_TS/VTS_01_0.BUP: "
                          "VTS_01_0.IFO does not fit the title set's files (title 1: " +
                              std::string(kCellBeyond) + ")\n",
                          0),
              0u)
        << r.err;
    EXPECT_TRUE(ReadFileBytes(out + "/Title 01.mpg") == Sectors(40, 3) + Sectors(50, 2));
}

// A recorder's title set that claims more sectors than an image cut at 4000 holds, through the
// real plug-in: its title video object stops at the medium's size, and the title's second cell
// ends beyond it. The cells and sectors that lie on the image are exported, the sectors of the
// file past the image's end and the part of the cell past the file's end are reported.
TEST(ToolExportCutImage, TheCellsOnTheImageAreExportedAndTheRestReported) {
    TempFolder folder;
    recorder::Disc disc;
    disc.placement = recorder::Placement::Anchor704;
    disc.trackSectors = 4000;
    disc.titleSets.push_back(recorder::TitleSet::BackToBack(2000, 3, 0, 10000));
    disc.titles = {{1, 1, 0x3C, 2}};
    const std::string image = folder.File("disc.img");
    ASSERT_TRUE(recorder::WriteImage(disc, image));
    // The title video object from sector 2003; cell 1 plays its sectors 0-99 in 1 s, cell 2
    // sectors 100-4999 in 49 s.
    titlesetimage::TitleSetLayout layout;
    layout.titles = {{{1, 1}, {1, 2}}};
    layout.chains = {{0x00005040, {1, 2}, {{0x00000140, 0, 99}, {0x00004940, 100, 4999}}}};
    const titlesetimage::Bytes ifo = titlesetimage::Make(layout);
    ASSERT_LE(ifo.size(), 3 * kSector);
    {
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(2000 * kSector);
        file.write(reinterpret_cast<const char*>(ifo.data()), static_cast<long>(ifo.size()));
    }
    const std::string bytes = ReadFileBytes(image);

    const std::string out = folder.File("out");
    ToolResult r = RunWithPlugin({"export", image, out, "--format", "mpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tempvmgi: title 1 cannot be exported: VIDEO_TS/VTS_01_0.IFO: its cell 2 "
                         "of program chain 1 ends at sector 4999, beyond the 4000 sectors of the "
                         "title set's title video objects; --skip-errors exports the cells that "
                         "lie on the files, --titles can leave the title out\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(Exists(out));

    r = RunWithPlugin({"export", image, out, "--format", "mpg", "--skip-errors"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_TRUE(ReadFileBytes(out + "/Title 01.mpg") == bytes.substr(2003 * kSector));
    const std::string report = ReadFileBytes(out + "/export-report.txt");
    EXPECT_EQ(report,
              "Titles chosen for the export (1):\n"
              "  Title 01.mpg  title 1  written without 2003 unreadable sectors and 1 cell past "
              "the end of the title set's files\n"
              "Unreadable sectors, left out of the exported titles (2003 sectors):\n"
              "  Title 01.mpg  title 1  about 0:00:19.970 to 0:00:40.000  VIDEO_TS/VTS_01_1.VOB "
              "sectors 1997-3999 (disc sectors 4000-6002): outside the medium\n"
              "Cells past the end of the title set's files (an image cut short), left out:\n"
              "  Title 01.mpg  title 1  about 0:00:40.000 to 0:00:50.000  cell 2 of program "
              "chain 1, 1000 sectors\n");
}

// Ctrl-C still ends the whole run at once: the title being written is removed and the next is
// not begun.
TEST(ToolExportInterrupted, AnInterruptionEndsTheRunNotOnlyTheTitle) {
    TempFolder folder;
    // Two titles of 4 MiB each, read slowly: the first takes several chunks' time.
    const uint32_t sectors = (4u << 20) / kSector;
    titlesetimage::TitleSetLayout layout;
    layout.titles = {{{1, 1}}, {{2, 1}}};
    layout.chains = {{0x00000140, {1}, {{0x00000140, 0, sectors - 1}}, 1},
                     {0x00000140, {1}, {{0x00000140, sectors, 2 * sectors - 1}}, 2}};
    const titlesetimage::Bytes ifo = titlesetimage::Make(layout);
    const std::string manifest =
        "FAKE-TARN-PLUGIN\nslow 150\nsearch track-end\n"
        "location 10 none 4000\ndir VIDEO_TS\nmem VIDEO_TS.IFO 20 6144\n"
        "file VTS_01_0.IFO 30 " +
        std::to_string(ifo.size()) + "\nfile VTS_01_1.VOB 40 " +
        std::to_string(2 * sectors * kSector) + "\nend\n";
    std::vector<uint8_t> image = PatternImage((40 + 2 * sectors) * kSector);
    std::fill(image.begin(), image.begin() + kSector, 0);
    std::copy(manifest.begin(), manifest.end(), image.begin());
    const std::vector<uint8_t> vmg = VideoManagerBytes({Title(1, 1, 1, 30), Title(1, 2, 1, 30)});
    std::copy(vmg.begin(), vmg.end(), image.begin() + 20 * kSector);
    std::copy(ifo.begin(), ifo.end(), image.begin() + 30 * kSector);
    const std::string disc = folder.Write("disc.img", image);

    const std::string out = folder.File("out");
    ToolProcess process = SpawnTool({"export", disc, out, "--format", "mpg", "--skip-errors",
                                     "--plugin", TEMPVMGI_FAKE_PLUGIN_PATH});
    ASSERT_GT(process.pid, 0);
    bool writing = false;
    for (int i = 0; i < 400 && !writing; ++i) {
        for (const std::string& name : FolderNames(out))
            writing = writing || name.rfind(".Title 01.mpg.part-", 0) == 0;
        if (!writing)
            ::usleep(25000);
    }
    ASSERT_TRUE(writing) << "the export never started";
    ::kill(process.pid, SIGINT);
    const ToolResult r = FinishTool(process);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_EQ(r.err, "tempvmgi: interrupted; removed the unfinished " + out + "/Title 01.mpg\n");
    EXPECT_TRUE(FolderNames(out).empty());
}

}  // namespace
