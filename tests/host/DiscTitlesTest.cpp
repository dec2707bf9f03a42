// The disc's titles read through a stand-in plug-in whose tree the test writes into the image:
// which copy of a title set's information file is used when the other is missing, garbled or
// places cells beyond the title video objects, and what of such cells lies on the files.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/medium/ImageBlockAccess.h"
#include "host/session/DiscSession.h"
#include "host/titles/TitleInfo.h"
#include "tests/host/TempImage.h"
#include "tests/support/TitleSetImage.h"
#include "tests/support/VideoManagerImage.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

// One title of two cells (1 s 10 frames and 2 s at 25 fps) over the title video objects
// VTS_01_1.VOB (3 sectors) and VTS_01_2.VOB (2 sectors): cell 1 plays sectors 0-1, cell 2
// sectors 2 to lastSector.
titlesetimage::Bytes InformationFile(uint32_t firstSector = 2, uint32_t lastSector = 4) {
    titlesetimage::TitleSetLayout layout;
    layout.titles = {{{1, 1}, {1, 2}}};
    layout.chains = {
        {0x00000350, {1, 2}, {{0x00000150, 0, 1}, {0x00000240, firstSector, lastSector}}}};
    return titlesetimage::Make(layout);
}

// A copy of the information file: its bytes, or the disc's pattern where they should be
// (nullopt bytes, present), or no such file at all.
struct Copy {
    std::optional<titlesetimage::Bytes> bytes;
    bool present = true;
};

const Copy kWhole{InformationFile()};
const Copy kBeyond{InformationFile(2, 5)};  // cell 2 one sector past the files
const Copy kGarbled{};
const Copy kMissing{std::nullopt, false};

class DiscTitlesTest : public ::testing::Test {
protected:
    // The disc with the information file at sector 30 and its backup at 60, as the copies say.
    DiscTitles Read(const Copy& ifo, const Copy& bup) {
        const size_t ifoBytes = InformationFile().size();
        std::string manifest =
            "FAKE-TARN-PLUGIN\n"
            "search track-end\n"
            "location 10 none 4000\n"
            "dir VIDEO_TS\n"
            "mem VIDEO_TS.IFO 20 6144\n"
            "file VTS_01_1.VOB 40 6144\n"
            "file VTS_01_2.VOB 50 4096\n";
        if (ifo.present)
            manifest += "file VTS_01_0.IFO 30 " + std::to_string(ifoBytes) + "\n";
        if (bup.present)
            manifest += "file VTS_01_0.BUP 60 " + std::to_string(ifoBytes) + "\n";
        manifest += "end\n";
        std::vector<uint8_t> image = PatternImage(64 * kSector);
        std::fill(image.begin(), image.begin() + kSector, 0);
        std::copy(manifest.begin(), manifest.end(), image.begin());
        const auto put = [&](uint64_t sector, const std::vector<uint8_t>& bytes) {
            std::copy(bytes.begin(), bytes.end(), image.begin() + sector * kSector);
        };
        put(20, VideoManagerBytes({Title(1, 1, 2, 30)}));
        if (ifo.bytes)
            put(30, *ifo.bytes);
        if (bup.bytes)
            put(60, *bup.bytes);
        SessionOptions options;
        options.plugin = TEMPVMGI_FAKE_PLUGIN_PATH;
        disc = std::make_unique<DiscSession>(
            std::make_unique<ImageBlockAccess>(folder.Write("disc.img", image)), options);
        std::optional<DiscTitles> titles = ReadDiscTitles(*disc);
        EXPECT_TRUE(titles.has_value());
        return titles ? std::move(*titles) : DiscTitles();
    }

    TempFolder folder;
    std::unique_ptr<DiscSession> disc;
};

const std::string kIfo = "VIDEO_TS/VTS_01_0.IFO";
const std::string kBup = "VIDEO_TS/VTS_01_0.BUP";
const std::string kCellBeyond =
    "its cell 2 of program chain 1 ends at sector 5, beyond the 5 sectors of the title set's "
    "title video objects";
const std::string kDoesNotFit = "does not fit the title set's files (title 1: " + kCellBeyond + ")";
const std::string kNoTitles =
    "does not give the titles (title set 1: its information file does not begin with "
    "DVDVIDEO-VTS)";

TEST_F(DiscTitlesTest, TheBackupStandsInForAnInformationFileThatFailsAnyCheck) {
    const struct {
        const char* name;
        Copy ifo, bup;
        std::string used;        // informationFile
        std::string ifoProblem;  // why the IFO was not used
        std::string error;       // the title's; empty when its details are known
    } cases[] = {
        {"whole", kWhole, kMissing, kIfo, "", ""},
        {"garbled, backup whole", kGarbled, kWhole, kBup, kNoTitles, ""},
        {"cell beyond the files, backup whole", kBeyond, kWhole, kBup, kDoesNotFit, ""},
        // No copy fits the files: the one that decodes is used, the information file first,
        // and the title says which cell lies beyond them.
        {"cell beyond, no backup", kBeyond, kMissing, kIfo, "", kIfo + ": " + kCellBeyond},
        {"cell beyond in both", kBeyond, kBeyond, kIfo, "", kIfo + ": " + kCellBeyond},
        {"cell beyond, backup garbled", kBeyond, kGarbled, kIfo, "", kIfo + ": " + kCellBeyond},
        {"garbled, backup's cell beyond", kGarbled, kBeyond, kBup, kNoTitles,
         kBup + ": " + kCellBeyond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DiscTitles titles = Read(c.ifo, c.bup);
        ASSERT_EQ(titles.titleSets.size(), 1u);
        ASSERT_EQ(titles.titles.size(), 1u);
        const TitleSetInfo& set = titles.titleSets[0];
        const DiscTitle& title = titles.titles[0];
        EXPECT_EQ(set.informationFile, c.used);
        EXPECT_EQ(set.ifoProblem, c.ifoProblem);
        EXPECT_EQ(set.error, "");
        EXPECT_EQ(title.error, c.error);
        EXPECT_EQ(title.details != nullptr, c.error.empty());
        if (title.details != nullptr) {
            EXPECT_EQ(title.details->durationMs, 3400u);
            EXPECT_EQ(title.Bytes(), 5 * kSector);
        }
    }

    const DiscTitles neither = Read(kGarbled, kMissing);
    EXPECT_EQ(neither.titleSets.at(0).error,
              kIfo + " " + kNoTitles + ", and " + kBup + " is not on the disc");
    EXPECT_EQ(neither.titles.at(0).detailsOnFiles, nullptr);
}

// An image cut short: the cells are placed as far as the files go, for a caller that takes what
// there is; a cell wrong in another way leaves no details at all.
TEST_F(DiscTitlesTest, CellsBeyondTheFilesKeepWhatLiesOnThem) {
    struct Piece {
        const char* file;
        uint64_t firstByte, bytes;
    };
    const struct {
        const char* name;
        uint32_t firstSector, lastSector;  // of cell 2
        bool onFiles;                      // detailsOnFiles set
        std::vector<Piece> pieces;         // of cell 2
        uint64_t beyondSectors;
        uint64_t fromMs;  // where the part beyond starts; it ends with the cell at 3400
    } cases[] = {
        {"one sector beyond",
         2,
         5,
         true,
         {{"VIDEO_TS/VTS_01_1.VOB", 2 * kSector, kSector},
          {"VIDEO_TS/VTS_01_2.VOB", 0, 2 * kSector}},
         1,
         1400 + 2000 * 3 / 4},
        {"wholly beyond", 5, 7, true, {}, 3, 1400},
        {"ends before its start", 4, 3, false, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DiscTitles titles = Read({InformationFile(c.firstSector, c.lastSector)}, kMissing);
        const DiscTitle& title = titles.titles.at(0);
        ASSERT_EQ(title.details, nullptr);
        ASSERT_EQ(title.detailsOnFiles != nullptr, c.onFiles) << title.error;
        if (!c.onFiles) {
            EXPECT_TRUE(title.cells.empty());
            EXPECT_TRUE(title.Beyond().empty());
            continue;
        }
        EXPECT_EQ(title.detailsOnFiles->durationMs, 3400u);
        ASSERT_EQ(title.cells.size(), 2u);
        EXPECT_EQ(title.cells[0].bytesBeyond, 0u);
        EXPECT_EQ(title.cells[0].pieces.size(), 1u);
        const CellPieces& cell = title.cells[1];
        ASSERT_EQ(cell.pieces.size(), c.pieces.size());
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(cell.pieces[i].file->path, c.pieces[i].file);
            EXPECT_EQ(cell.pieces[i].firstByte, c.pieces[i].firstByte);
            EXPECT_EQ(cell.pieces[i].bytes, c.pieces[i].bytes);
        }
        EXPECT_EQ(cell.bytesBeyond, c.beyondSectors * kSector);
        const std::vector<CellBeyond> beyond = title.Beyond();
        ASSERT_EQ(beyond.size(), 1u);
        EXPECT_EQ(beyond[0].cell, cell.cell);
        EXPECT_EQ(beyond[0].bytes, c.beyondSectors * kSector);
        EXPECT_EQ(beyond[0].fromMs, c.fromMs);
        EXPECT_EQ(beyond[0].toMs, 3400u);
    }
}

}  // namespace
