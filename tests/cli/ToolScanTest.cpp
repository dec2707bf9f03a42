// The tool on sample discs whose record is gone: info says that a scan found the title sets,
// extract gives the same files as from the disc with its record, and a medium with nothing on
// it still ends with status 3, saying what was searched.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"

namespace {

// Runs the built tool on temporary disc images and checks its exit status, its messages and the
// files it writes. The expected values come from the manifest beside the sample images, so sector
// numbers and image names follow the samples. The parameterized tests wipe a copy's record and
// compare the scan's results with an untouched image or with fixed counts. The remaining tests
// damage one further sector, use a blank image, or shorten the record's counts while leaving the
// title sets in place. Damage goes into copies or a mapfile, so the samples stay usable by other
// tests.
const std::string kSample = TEMPVMGI_SAMPLE_DIR;

nlohmann::json Layout(const char* kind) {
    std::ifstream in(kSample + "/manifest.json");
    // The indexed value is copied into the return value before the parsed document is destroyed. A
    // missing or malformed manifest makes parse throw, which fails the calling test.
    return nlohmann::json::parse(in)["layouts"][kind];
}

void ZeroSector(const std::string& path, uint64_t sector) {
    // Opening for both reading and writing keeps the existing contents; an output-only stream
    // would truncate the image to nothing.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(sector * kTarnSectorSize));
    const std::string zeros(kTarnSectorSize, '\0');
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// A copy of the layout's sample image in folder with the record, its copies and its anchor
// zeroed.
std::string WithoutRecord(const TempFolder& folder, const nlohmann::json& layout) {
    const std::string path = folder.File("norecord.img");
    const std::string bytes = ReadFileBytes(kSample + "/" + layout["image"].get<std::string>());
    // The unnamed stream closes at the end of this statement, so the whole copy is on disk before
    // ZeroSector reopens it.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    for (const auto& copy : layout["record"]["copies"])
        ZeroSector(path, copy.get<uint64_t>());
    // The manifest must hold an anchor key even for a layout without one, with null as its value,
    // because indexing a const json object by a missing key is undefined.
    if (!layout["anchor"].is_null())
        ZeroSector(path, layout["anchor"]["sector"].get<uint64_t>());
    return path;
}

// Every file of the two VIDEO_TS folders, byte for byte.
void ExpectSameFolders(const std::string& got, const std::string& want, const std::string& what) {
    const std::vector<std::string> names = FolderNames(want);
    // Two empty lists would compare equal and the loop would check nothing. A failed ASSERT
    // returns only from this helper; the calling test goes on.
    ASSERT_FALSE(names.empty()) << want;
    EXPECT_EQ(FolderNames(got), names) << what;
    for (const std::string& name : names)
        EXPECT_TRUE(ReadFileBytes(got + "/" + name) == ReadFileBytes(want + "/" + name))
            << what << ": " << name << " differs";
}

// The parameter is a layout's key in the manifest, passed to Layout.
class ToolScan : public testing::TestWithParam<const char*> {};

TEST_P(ToolScan, ExtractGivesWhatTheDiscWithItsRecordGives) {
    TempFolder folder;
    const nlohmann::json layout = Layout(GetParam());
    const std::string image = WithoutRecord(folder, layout);
    const ToolResult scanned = RunWithPlugin({"extract", image, folder.File("scanned")});
    ASSERT_EQ(scanned.status, 0) << scanned.err;
    // Proves that the scan was used; if the tool had still found a record, the folder comparison
    // alone would pass.
    EXPECT_NE(scanned.err.find("2 title sets found by their information files"), std::string::npos)
        << scanned.err;
    const ToolResult intact = RunWithPlugin(
        {"extract", kSample + "/" + layout["image"].get<std::string>(), folder.File("intact")});
    ASSERT_EQ(intact.status, 0) << intact.err;
    // The Video Manager too: written from the same title sets and titles.
    ExpectSameFolders(folder.File("scanned/VIDEO_TS"), folder.File("intact/VIDEO_TS"), GetParam());
}

TEST_P(ToolScan, InfoSaysWhichPathFoundWhat) {
    TempFolder folder;
    const std::string image = WithoutRecord(folder, Layout(GetParam()));
    const ToolResult text = RunWithPlugin({"info", image});
    ASSERT_EQ(text.status, 0) << text.err;
    // The leading newline ties the text to the start of an output line, and the match stops before
    // the scanned amount, which depends on the image.
    EXPECT_NE(text.out.find("\nsearch    no record; 2 title sets found by their information "
                            "files in a scan of "),
              std::string::npos)
        << text.out;

    const ToolResult json = RunWithPlugin({"info", "--json", image});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json out = nlohmann::json::parse(json.out);
    EXPECT_EQ(out["found_by"], "information files");
    EXPECT_EQ(out["search_detail"]["method"], "scan");
    // Stops here on a wrong count, since the loop below would pass without checking anything on an
    // empty list.
    ASSERT_EQ(out["scan"]["title_sets"].size(), 2u);
    for (const auto& set : out["scan"]["title_sets"])
        EXPECT_EQ(set["found_by"], "information files");
    // Two titles in the first set and one in the second, the same split that
    // InfoScanNamesWhatTheRecordLeavesOut relies on.
    EXPECT_EQ(out["titles"].size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ToolScan, testing::Values("trackend", "anchor"));

TEST(ToolScanDamage, BackupStandsInForAnUnreadableInformationFile) {
    TempFolder folder;
    const nlohmann::json layout = Layout("trackend");
    const std::string image = WithoutRecord(folder, layout);
    const uint64_t ifo = layout["title_sets"][0]["ifo_start_sector"].get<uint64_t>();
    // The mapfile's three ranges must meet without a gap and end at this size. With ifo 10 they
    // would start at 0x0, 0x5000 and 0x5800, the middle one being 0x800 bytes long. std::hex stays
    // in force for the rest of the stream, so each computed number gets its 0x prefix by hand.
    const uint64_t size = layout["image_sectors"].get<uint64_t>() * kTarnSectorSize;
    // A ddrescue mapfile: the information file's first sector bad, everything else read.
    std::ofstream(folder.File("disc.map"))
        << "# mapfile\n0x0 +\n0x0 " << std::hex << "0x" << ifo * kTarnSectorSize << " +\n0x"
        << ifo * kTarnSectorSize << " 0x800 -\n0x" << (ifo + 1) * kTarnSectorSize << " 0x"
        << size - (ifo + 1) * kTarnSectorSize << " +\n";
    const ToolResult r =
        RunWithPlugin({"extract", image, folder.File("out"), "--mapfile", folder.File("disc.map")});
    // A bad sector that the backup makes good is no failure: the status stays 0 without
    // --skip-errors.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("its backup at sector " +
                         std::to_string(layout["title_sets"][0]["bup_start_sector"].get<int>()) +
                         " stands in for it"),
              std::string::npos)
        << r.err;
    const ToolResult info =
        RunWithPlugin({"info", "--json", image, "--mapfile", folder.File("disc.map")});
    ASSERT_EQ(info.status, 0) << info.err;
    const nlohmann::json scan = nlohmann::json::parse(info.out)["scan"];
    // Comparing the whole array also rules out further unreadable ranges.
    EXPECT_EQ(
        scan["unreadable"],
        nlohmann::json::parse("[{\"first_sector\": " + std::to_string(ifo) + ", \"sectors\": 1}]"));
    // The reported sector is the one the information was really read from, hence the backup's.
    EXPECT_EQ(scan["title_sets"][0]["information_sector"],
              layout["title_sets"][0]["bup_start_sector"]);
    EXPECT_FALSE(scan["title_sets"][0]["information_file_problem"].is_null());
    // Every title set file as dvdauthor wrote it, the information file from its backup.
    for (const std::string& name : FolderNames(kSample + "/reference/VIDEO_TS")) {
        // With position 0, rfind can match only at the start of the name, so this skips names
        // without the VTS_ prefix, such as VIDEO_TS.IFO.
        if (name.rfind("VTS_", 0) != 0)
            continue;
        EXPECT_TRUE(ReadFileBytes(folder.File("out/VIDEO_TS/" + name)) ==
                    ReadFileBytes(kSample + "/reference/VIDEO_TS/" + name))
            << name;
    }
}

TEST(ToolScanDamage, NothingFoundEndsWithStatusThreeAndWhatWasSearched) {
    TempFolder folder;
    // 3000 sectors of 2048 zero bytes; the same 3000 must appear in the message checked below.
    const std::string image = folder.Write("blank.img", std::vector<uint8_t>(3000 * 2048, 0));
    const ToolResult r = RunWithPlugin({"info", image});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("no unfinalised recording found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the track-end search"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a scan of all 3000 sectors found no title set's information file"),
              std::string::npos)
        << r.err;
}

TEST(ToolScanDamage, InfoScanNamesWhatTheRecordLeavesOut) {
    TempFolder folder;
    const nlohmann::json layout = Layout("trackend");
    const std::string intact = kSample + "/" + layout["image"].get<std::string>();
    const ToolResult whole = RunWithPlugin({"info", "--scan", intact});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("\nscan      2 title sets found by their information files in a "
                             "scan of "),
              std::string::npos)
        << whole.out;
    // The closing newline makes sure that nothing follows this statement on its line.
    EXPECT_NE(whole.out.find("; the record names every one\n"), std::string::npos) << whole.out;

    // The record names only the first title set and its titles: its counts say so.
    const std::string image = folder.File("short.img");
    const std::string bytes = ReadFileBytes(intact);
    std::string edited = bytes;
    // Byte offset of the record in the image; the two edits below each overwrite a single count
    // byte and leave the second title set's own sectors untouched.
    const uint64_t record = layout["record"]["sector"].get<uint64_t>() * kTarnSectorSize;
    edited[record + 36] = 1;  // title sets
    edited[record + 37] = 2;  // titles
    std::ofstream(image, std::ios::binary)
        .write(edited.data(), static_cast<std::streamsize>(edited.size()));
    const ToolResult part = RunWithPlugin({"info", "--scan", "--json", image});
    ASSERT_EQ(part.status, 0) << part.err;
    const nlohmann::json out = nlohmann::json::parse(part.out);
    // Shows that the shortened record was still accepted, so the note below comes from comparing
    // it with the scan.
    EXPECT_EQ(out["found_by"], "record");
    const auto& set2 = layout["title_sets"][1];
    // Exactly one note: the first title set is still named by the record and must not be reported.
    ASSERT_EQ(out["scan"]["notes"].size(), 1u) << out["scan"].dump();
    // end_sector is exclusive while the message gives the last sector: a set starting at 1000 with
    // end_sector 1500 reads 1000-1499. The one title is what remains of three after the record's
    // two.
    EXPECT_EQ(out["scan"]["notes"][0],
              "the scan found a title set at sectors " +
                  std::to_string(set2["ifo_start_sector"].get<uint64_t>()) + "-" +
                  std::to_string(set2["end_sector"].get<uint64_t>() - 1) +
                  " (1 title) that the record does not name");
}

}  // namespace
