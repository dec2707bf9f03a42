// A record that places files past the end of its medium, through the tool with the real plug-in:
// info and extract say what was left out or cut, and extract writes no more than the medium
// holds.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"
#include "tests/support/RecorderDisc.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;
constexpr int64_t kMediumSectors = 4000;

// Bytes of the regular files below path, folders included.
uint64_t BytesBelow(const std::string& path) {
    uint64_t total = 0;
    for (const std::string& name : FolderNames(path)) {
        const std::string child = path + "/" + name;
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0)
            continue;
        total += S_ISDIR(st.st_mode) ? BytesBelow(child) : static_cast<uint64_t>(st.st_size);
    }
    return total;
}

class ToolBounds : public ::testing::Test {
protected:
    std::string MakeImage(const recorder::Disc& disc) {
        const std::string path = folder.File("disc.img");
        EXPECT_TRUE(recorder::WriteImage(disc, path)) << path;
        return path;
    }
    ToolResult Run(std::vector<std::string> args) { return RunWithPlugin(std::move(args)); }

    TempFolder folder;
};

const char* const kCut =
    "VIDEO_TS/VTS_01_1.VOB cut to 8192000 bytes of the 1073739776 the record "
    "gives: no file is larger than the medium (4000 sectors)";
const char* const kPieces =
    "VIDEO_TS/VTS_01_2.VOB to VTS_01_8193.VOB left out: they would lie "
    "past the end of the medium (sector 526487 of 4000)";
const char* const kSecondSet =
    "title set 2 left out: its files would lie past the end of the "
    "medium (sector 268435457 of 4000)";

TEST_F(ToolBounds, InfoListsWhatTheMediumHoldsAndSaysWhatWasLeftOut) {
    const std::string image = MakeImage(recorder::HostileRecord(kMediumSectors));
    const ToolResult r = Run({"info", image, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    // The Video Manager's two files and title set 1's four, none longer than the medium.
    ASSERT_EQ(j["files"].size(), 6u) << j["files"].dump();
    for (const nlohmann::json& f : j["files"])
        EXPECT_LE(f["size"].get<uint64_t>(), kMediumSectors * kSector) << f.dump();
    EXPECT_NE(r.err.find("tempvmgi: warning: " + std::string(kCut) + "\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tempvmgi: warning: " + std::string(kPieces) + "\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tempvmgi: warning: " + std::string(kSecondSet) + "\n"), std::string::npos)
        << r.err;
    // Four files cut, the pieces and 254 title sets left out: twenty lines, then how many more.
    EXPECT_NE(r.err.find("tempvmgi: warning: and 239 more title sets or files that the record "
                         "places past the end of the medium\n"),
              std::string::npos)
        << r.err;
}

TEST_F(ToolBounds, ExtractWritesNoMoreThanTheMediumHoldsAndReportsTheRest) {
    const std::string image = MakeImage(recorder::HostileRecord(kMediumSectors));
    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out, "--skip-errors", "--allow-overlap"});
    ASSERT_EQ(r.status, 4) << r.err;
    // Four files of at most the medium's size each; the Video Manager's files and the report
    // take some hundred kilobytes for 255 title sets.
    EXPECT_LE(BytesBelow(out), 4 * kMediumSectors * kSector + (1u << 20));
    const std::string report = ReadFileBytes(out + "/recovery-report.txt");
    EXPECT_NE(report.find("Files that the record places past the end of the medium, left out or "
                          "cut:\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  " + std::string(kPieces) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  title set 255 left out: its files would lie past the end of the "
                          "medium (sector 268435710 of 4000)\n"),
              std::string::npos)
        << report;
}

// An image that ends between two title sets: the first is extracted whole, the second is said
// to be missing rather than failing its first read.
TEST_F(ToolBounds, ImageEndingBetweenTitleSetsExtractsTheFirstAndNamesTheSecond) {
    recorder::Disc disc = recorder::TwoTitleSets();
    disc.placement = recorder::Placement::Anchor704;
    const std::string image = MakeImage(disc);
    const uint64_t end = disc.titleSets[0].EndSector();
    ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>(end * kSector)), 0);
    const std::string note =
        "title set 2 left out: its files would lie past the end of the "
        "medium (sector 2100 of " +
        std::to_string(end) + ")";

    const ToolResult info = Run({"info", image});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "tempvmgi: warning: " + note + "\n");

    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out});
    EXPECT_EQ(r.status, 4) << r.err;
    // The summary, then what is missing.
    const size_t summaryEnd = r.err.find('\n');
    ASSERT_NE(summaryEnd, std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("tempvmgi: extracted 6 files, ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(summaryEnd + 1),
              "tempvmgi: warning: " + note +
                  "\ntempvmgi: completed without the files that the record places past "
                  "the end of the medium\n");
    EXPECT_EQ(FolderNames(out + "/VIDEO_TS"),
              (std::vector<std::string>{"VIDEO_TS.BUP", "VIDEO_TS.IFO", "VTS_01_0.BUP",
                                        "VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_1.VOB"}));
    EXPECT_EQ(ReadFileBytes(out + "/VIDEO_TS/VTS_01_1.VOB").size(),
              uint64_t{disc.titleSets[0].titleVobSectors} * kSector);
}

// Three title sets, the first two on the same sectors, the third apart.
recorder::Disc OverlappingTitleSets() {
    recorder::Disc disc;
    disc.placement = recorder::Placement::Anchor704;
    disc.titleSets.push_back(recorder::TitleSet::BackToBack(2000, 3, 2, 40));
    disc.titleSets.push_back(recorder::TitleSet::BackToBack(2000, 2, 0, 25));
    disc.titleSets.push_back(recorder::TitleSet::BackToBack(2100, 2, 0, 25));
    disc.titles = {{1, 1, 0x3C, 1}, {2, 1, 0x3C, 1}, {3, 1, 0x3C, 1}};
    return disc;
}

const char* const kOverlap = "title sets 1 and 2 lie on the same sectors 2000-2028";

TEST_F(ToolBounds, InfoWarnsOfTitleSetsOnTheSameSectors) {
    const std::string image = MakeImage(OverlappingTitleSets());
    const ToolResult r = Run({"info", image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tempvmgi: warning: " + std::string(kOverlap) + "\n");
}

// The JSON names the title table's VTS_SA start_sector and the disc sector of the set's files
// disc_sector, and sums the titles up.
TEST_F(ToolBounds, InfoJsonGivesTheDiscSectorAndASummary) {
    const std::string image = MakeImage(OverlappingTitleSets());
    const ToolResult r = Run({"info", image, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["summary"], nlohmann::json::parse(R"({"titles": 3, "total_seconds": 0})"));
    ASSERT_EQ(j["titles"].size(), 3u);
    const uint64_t disc[] = {2000, 2000, 2100};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(j["titles"][i]["disc_sector"], disc[i]) << j["titles"][i].dump();
    EXPECT_NE(j["titles"][0]["start_sector"], j["titles"][0]["disc_sector"]);
}

// info's text begins with what the disc holds and the commands that copy it out, the medium's
// path quoted for a shell where it needs to be.
TEST_F(ToolBounds, InfoBeginsWithASummaryAndTheNextSteps) {
    const struct {
        std::string name;
        std::string word;  // the path as the commands give it
    } cases[] = {
        {"disc.img", folder.File("disc.img")},
        {"it's a disc.img", "'" + folder.File("it'\\''s a disc.img") + "'"},
    };
    for (const auto& c : cases) {
        const std::string image = folder.File(c.name);
        ASSERT_TRUE(recorder::WriteImage(OverlappingTitleSets(), image)) << image;
        const ToolResult r = Run({"info", image});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string exportCommand = "tempvmgi export " + c.word + " DIR";
        const std::string extractCommand = "tempvmgi extract " + c.word + " DIR";
        EXPECT_EQ(r.out.substr(0, r.out.find("plug-in ")),
                  "summary   3 recordings (titles), 0:00:00 in total (3 of unknown length)\n"
                  "next      " +
                      exportCommand + "   the recordings as video files\n" + "          " +
                      extractCommand + "  the disc as a DVD-Video folder\n")
            << r.out;
        EXPECT_NE(r.out.find("  title  title set  title in set  chapters   disc sector"),
                  std::string::npos)
            << r.out;
    }
}

// extract and iso refuse such a record before they write anything, naming the overlap.
TEST_F(ToolBounds, CommandsThatExtractRefuseOverlappingTitleSets) {
    const std::string image = MakeImage(OverlappingTitleSets());
    const std::string refusal = "the record's " + std::string(kOverlap) +
                                ", so their files would be written more than once; use "
                                "--allow-overlap to extract anyway";
    const struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"extract", image, folder.File("out")}, folder.File("out")},
        {{"extract", image, folder.File("out"), "--skip-errors"}, folder.File("out")},
        {{"iso", image, folder.File("disc.iso")}, folder.File("disc.iso")},
        {{"iso", image, folder.File("disc.iso"), "--no-mount"}, folder.File("disc.iso")},
    };
    for (const auto& c : cases) {
        const ToolResult r = Run(c.args);
        EXPECT_NE(r.status, 0) << c.args[0];
        EXPECT_EQ(r.err, "tempvmgi: " + refusal + "\n") << c.args[0];
        struct stat st {};
        EXPECT_NE(::lstat(c.output.c_str(), &st), 0) << c.output;
        EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"disc.img"});
    }
}

TEST_F(ToolBounds, ExtractGoesOnOverOverlappingTitleSetsWhenAllowed) {
    const std::string image = MakeImage(OverlappingTitleSets());
    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out, "--allow-overlap"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(out + "/VIDEO_TS/VTS_02_1.VOB").size(), 25 * kSector);
    EXPECT_EQ(ReadFileBytes(out + "/VIDEO_TS/VTS_01_1.VOB").size(), 40 * kSector);
}

// A record whose files repeat sectors within one title set adds up to more than the medium.
TEST_F(ToolBounds, ExtractRefusesFilesAddingUpToMoreThanTheMedium) {
    const std::string image = MakeImage(recorder::HostileRecord(kMediumSectors));
    const std::string out = folder.File("out");
    const ToolResult r = Run({"extract", image, out, "--skip-errors"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "tempvmgi: the record's files add up to 13.1 MiB, more than the 7.8 MiB of the "
              "medium: they lie on the same sectors more than once; use --allow-overlap to "
              "extract anyway\n");
    struct stat st {};
    EXPECT_NE(::lstat(out.c_str(), &st), 0);
}

}  // namespace
