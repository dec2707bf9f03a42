// A title's cells read as one stream through the plug-in, on a recorder's disc with unreadable
// sectors: what the stream leaves out, and how its notes of the lost sectors join runs, name the
// stretch of the title they played and where in the stream they lie.
#include "host/titles/TitleStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/medium/ImageBlockAccess.h"
#include "plugin/PluginExports.h"
#include "tests/host/TempImage.h"
#include "tests/support/RecorderDisc.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

// TwoTitleSets through the plug-in, from an image: VTS_01_1.VOB is sectors 2005 to 2044 of the
// medium, VTS_02_1.VOB sectors 2102 to 2126. The title is made here, cell by cell.
class TitleStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = folder.File("disc.img");
        ASSERT_TRUE(recorder::WriteImage(recorder::TwoTitleSets(), path));
        std::ifstream in(path, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), {});
        medium = std::make_unique<ImageBlockAccess>(path);
        medium->SetMediumType(0);
        driver.reset(TarnFileSystemDriver_Create(medium.get(), 0));
        ASSERT_TRUE(driver && driver->GetVolumeCount() == 1);
        tree = WalkTree(driver->GetVolume(0)->GetRootEntry());
        vob1 = FindNode(tree, "VIDEO_TS/VTS_01_1.VOB");
        vob2 = FindNode(tree, "VIDEO_TS/VTS_02_1.VOB");
        ASSERT_TRUE(vob1 != nullptr && vob2 != nullptr);
        ASSERT_EQ(vob1->startSector, 2005u);
        ASSERT_EQ(vob2->startSector, 2102u);
        title.row.number = 1;
    }
    // A cell playing seconds from startMs on, over pieces {file, first sector, sectors}.
    void AddCell(uint64_t startMs, unsigned seconds,
                 const std::vector<std::tuple<const TreeNode*, uint64_t, uint64_t>>& pieces) {
        cells.emplace_back();
        cells.back().startMs = startMs;
        cells.back().playbackTime.seconds = seconds;
        CellPieces cell;
        for (const auto& [file, first, sectors] : pieces)
            cell.pieces.push_back({file, first * kSector, sectors * kSector});
        title.cells.push_back(cell);
    }
    // The cells point into cells, which is complete once every cell is added.
    void Finish() {
        for (size_t i = 0; i < cells.size(); ++i)
            title.cells[i].cell = &cells[i];
    }
    // The bytes of a file's sectors [first, first + count) as the image holds them.
    std::string Sectors(const TreeNode* file, uint64_t first, uint64_t count) const {
        return image.substr((file->startSector + first) * kSector, count * kSector);
    }
    // The whole stream, read in pieces that do not line up with the sectors.
    static std::string ReadAll(TitleStream& stream) {
        std::string all;
        std::vector<uint8_t> buffer(3 * kSector + 100);
        while (const size_t n = stream.Read(buffer.data(), buffer.size()))
            all.append(reinterpret_cast<const char*>(buffer.data()), n);
        return all;
    }

    TempFolder folder;
    std::string image;
    std::unique_ptr<ImageBlockAccess> medium;
    TarnPtr<ITarnMediumDriver> driver;
    std::vector<TreeNode> tree;
    const TreeNode* vob1 = nullptr;
    const TreeNode* vob2 = nullptr;
    std::deque<dvdtitles::Cell> cells;
    DiscTitle title;
};

TEST_F(TitleStreamTest, LostSectorsAreLeftOutAndNotedRunByRun) {
    // One second a sector in every cell.
    AddCell(0, 10, {{vob1, 0, 10}});                    // A
    AddCell(10000, 5, {{vob2, 0, 5}});                  // B
    AddCell(15000, 10, {{vob1, 10, 10}});               // C, where A left off in the file
    AddCell(25000, 8, {{vob1, 36, 4}, {vob2, 20, 4}});  // D, across two files
    Finish();
    // A's last sector and C's first; three in the middle of C; the last of D in each file.
    medium->SetUnreadable({{2014, 2016}, {2019, 2022}, {2044, 2045}, {2122, 2123}});

    TitleStream stream(*medium, title, true);
    // As they are given up on, a sector or the part of one that a read reached at a time.
    struct Told {
        const TreeNode* file;
        uint64_t first, end;
    };
    std::vector<Told> told;
    stream.TellLost(
        [&](const TreeNode& file, uint64_t first, uint64_t end, const std::string& cause) {
            EXPECT_EQ(cause, "marked unreadable");
            told.push_back({&file, first, end});
        });
    EXPECT_EQ(stream.Total(), 33 * kSector);
    const std::string expected = Sectors(vob1, 0, 9) + Sectors(vob2, 0, 5) + Sectors(vob1, 11, 3) +
                                 Sectors(vob1, 17, 3) + Sectors(vob1, 36, 3) + Sectors(vob2, 21, 3);
    EXPECT_TRUE(ReadAll(stream) == expected);
    EXPECT_EQ(stream.Consumed(), 33 * kSector);

    const struct {
        const TreeNode* file;
        uint64_t firstSector, sectors, streamSectors, fromMs, toMs;
    } notes[] = {
        // Back to back in the file: one run, though B plays between them.
        {vob1, 9, 2, 9, 9000, 16000},
        {vob1, 14, 3, 17, 19000, 22000},
        // Back to back in the stream, in two files: two runs at one stream position.
        {vob1, 39, 1, 23, 28000, 29000},
        {vob2, 20, 1, 23, 29000, 30000},
    };
    const std::vector<LostSectors> lost = stream.Lost();
    // Every byte noted was told once, within the run it belongs to.
    uint64_t toldBytes = 0, lostBytes = 0;
    for (const Told& t : told) {
        toldBytes += t.end - t.first;
        EXPECT_TRUE(std::any_of(lost.begin(), lost.end(),
                                [&](const LostSectors& l) {
                                    return l.file == t.file && l.firstByte <= t.first &&
                                           t.end <= l.firstByte + l.bytes;
                                }))
            << t.file->path << " bytes " << t.first << "-" << t.end;
    }
    for (const LostSectors& l : lost)
        lostBytes += l.bytes;
    EXPECT_EQ(toldBytes, lostBytes);
    ASSERT_EQ(lost.size(), std::size(notes));
    for (size_t i = 0; i < lost.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lost[i].file, notes[i].file);
        EXPECT_EQ(lost[i].firstByte, notes[i].firstSector * kSector);
        EXPECT_EQ(lost[i].bytes, notes[i].sectors * kSector);
        EXPECT_EQ(lost[i].streamPosition, notes[i].streamSectors * kSector);
        EXPECT_EQ(lost[i].fromMs, notes[i].fromMs);
        EXPECT_EQ(lost[i].toMs, notes[i].toMs);
        // Each cause once, for a run that two reads gave up on too.
        EXPECT_EQ(lost[i].causes, std::vector<std::string>{"marked unreadable"});
    }
}

TEST_F(TitleStreamTest, WithoutSkipErrorsTheFirstLostSectorEndsTheStream) {
    AddCell(0, 10, {{vob1, 0, 10}});
    Finish();
    medium->SetUnreadable({{2009, 2010}});
    TitleStream stream(*medium, title, false);
    std::vector<uint8_t> buffer(10 * kSector);
    try {
        stream.Read(buffer.data(), buffer.size());
        ADD_FAILURE() << "no failure";
    } catch (const FileReadError& e) {
        EXPECT_STREQ(e.what(),
                     "cannot read VIDEO_TS/VTS_01_1.VOB at sector 2009: the sector is marked "
                     "unreadable");
    }
    EXPECT_TRUE(stream.Lost().empty());
}

TEST_F(TitleStreamTest, ACellPastItsFilesEndIsAnErrorAlsoWhenSkipping) {
    AddCell(0, 4, {{vob1, 38, 4}});  // VTS_01_1.VOB has 40 sectors
    Finish();
    TitleStream stream(*medium, title, true);
    try {
        ReadAll(stream);
        ADD_FAILURE() << "no failure";
    } catch (const FileReadError& e) {
        EXPECT_STREQ(e.what(),
                     "VIDEO_TS/VTS_01_1.VOB ends at byte 81920, before the end of the cells of "
                     "title 1");
    }
    EXPECT_TRUE(stream.Lost().empty());
}

}  // namespace
