// The ddrescue mapfile that image writes and resumes from: blocks split and merged as statuses
// change, and files that are not a contiguous map refused with the line named.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/medium/RescueMap.h"
#include "tests/host/TempImage.h"

namespace {

// Writes each block as position+size followed by its status and a space, so "0+100+ " is 100
// finished bytes at 0. Comparing these strings also catches neighbours of equal status that were
// left unmerged.
std::string Blocks(const RescueMap& map) {
    std::string out;
    for (const RescueMap::Block& b : map.Blocks())
        out += std::to_string(b.position) + "+" + std::to_string(b.size) + b.status + " ";
    return out;
}

TEST(RescueMap, SettingARangeSplitsAndMergesBlocks) {
    struct Step {
        uint64_t position, size;
        char status;
        const char* blocks;  // after the step
    };
    // The steps build on one another. Setting 500 bytes at 505 would end at 1005, so it is cut to
    // 495, and the bad block keeps only its first 5 bytes. Setting 400 bytes at 150 then covers
    // those as well and leaves finished bytes from 550 on.
    const Step steps[] = {
        {0, 100, '+', "0+100+ 100+900? "},
        {100, 100, '+', "0+200+ 200+800? "},  // merges with its neighbour
        {500, 10, '-', "0+200+ 200+300? 500+10- 510+490? "},
        {505, 500, '+', "0+200+ 200+300? 500+5- 505+495+ "},  // cut at the end
        {150, 400, '?', "0+150+ 150+400? 550+450+ "},         // over the bad block too
        {0, 1000, '+', "0+1000+ "},
        {2000, 10, '-', "0+1000+ "},  // past the end: nothing
    };
    // A new map is a single block of status '?', as the rest of the first step's result shows.
    RescueMap map(1000);
    for (const Step& s : steps) {
        map.Set(s.position, s.size, s.status);
        EXPECT_EQ(Blocks(map), s.blocks) << s.position << "+" << s.size << s.status;
    }
    // 999 is the last position of a map of 1000.
    EXPECT_EQ(map.StatusAt(999), '+');
}

TEST(RescueMap, WrittenAndReadBack) {
    TempFolder folder;
    // The map becomes 2048 bytes not tried, 2048 bad and 4096 finished.
    RescueMap map(8192);
    map.Set(2048, 2048, RescueMap::kBad);
    map.Set(4096, 4096, RescueMap::kFinished);
    map.SetCurrent(4096, RescueMap::kNonTried);
    // The command line in its comment names paths, which may be long.
    for (const std::string& output : {std::string("disc.img"), std::string(3000, 'd') + ".img"}) {
        SCOPED_TRACE(output.size());
        // Both rounds use the same path, so the second Write has to replace the first one's file.
        map.Write(folder.File("disc.map"), "tempvmgi image /dev/sr0 " + output);
        const RescueMap back = RescueMap::Read(folder.File("disc.map"));
        EXPECT_EQ(Blocks(back), Blocks(map));
        // The format has no field for the size, which follows from the end of the last block: 4096
        // + 4096.
        EXPECT_EQ(back.Size(), 8192u);
        EXPECT_EQ(back.Total(RescueMap::kBad), 2048u);
    }
}

TEST(RescueMap, FilesThatAreNotAContiguousMapAreRefusedWithTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"0 +\n0 100 +\n50 100 -\n", ":3: the block overlaps the one before it"},
        {"0 +\n0 100 +\n200 100 -\n", ":3: the block leaves a gap"},
        {"0 +\n0 100 x\n", ":2: expected a block line"},
        {"# only comments\n", "holds no status line"},
        {"0 +\n0 1 +\n1 0xFFFFFFFFFFFFFFFF +\n", ":3: the block runs past the largest position"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        const std::string path = folder.File("bad.map");
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before Read opens it.
        std::ofstream(path) << c.text;
        try {
            RescueMap::Read(path);
            ADD_FAILURE() << c.text << ": read";
        } catch (const MapfileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                << c.text << ": " << e.what();
        }
    }
}

// The range runs from its first position up to but not including its end, and the block found is
// cut to it. The map holds '+' at 100-200 and 600-700, '-' at 300-350 and '?' elsewhere. So '+'
// from 150 gives 150+50, '+' within 200-600 gives nothing because both blocks only touch the
// range, and an end past the map's own counts as 1000.
TEST(RescueMap, FirstAndLastOfAStatusInARange) {
    RescueMap map(1000);
    map.Set(100, 100, '+');
    map.Set(300, 50, '-');
    map.Set(600, 100, '+');
    struct Case {
        char status;
        uint64_t from, end;
        bool last;
        const char* found;  // "position+size", or "" for none
    } cases[] = {
        {'+', 0, 1000, false, "100+100"}, {'+', 150, 1000, false, "150+50"},
        {'+', 200, 600, false, ""},       {'+', 0, 1000, true, "600+100"},
        {'+', 0, 650, true, "600+50"},    {'?', 120, 640, false, "200+100"},
        {'?', 120, 640, true, "350+250"}, {'-', 0, 300, false, ""},
        {'-', 310, 2000, true, "310+40"}, {'?', 900, 5000, true, "900+100"},
        {'+', 700, 700, false, ""},
    };
    for (const Case& c : cases) {
        const auto b =
            c.last ? map.LastOf(c.status, c.from, c.end) : map.FirstOf(c.status, c.from, c.end);
        const std::string found =
            b ? std::to_string(b->position) + "+" + std::to_string(b->size) : "";
        EXPECT_EQ(found, c.found) << c.status << " " << c.from << "-" << c.end << " "
                                  << (c.last ? "last" : "first");
    }
}

// A badly scratched disc's map: 85,000 blocks, every other sector rescued. Setting, reading and
// writing it keeps every block, and filling the gaps one by one merges them back into one.
TEST(RescueMap, AMapOfEightyFiveThousandBlocks) {
    constexpr uint64_t kBlocks = 85000;
    constexpr uint64_t kSector = 2048;
    RescueMap map(kBlocks * kSector);
    // Finishes the odd sectors, 42,500 of them. None touches another, so every sector stays a
    // block of its own.
    for (uint64_t i = 1; i < kBlocks; i += 2)
        map.Set(i * kSector, kSector, RescueMap::kFinished);
    ASSERT_EQ(map.Blocks().size(), kBlocks);
    EXPECT_EQ(map.Total(RescueMap::kFinished), kBlocks / 2 * kSector);
    EXPECT_EQ(map.Total(RescueMap::kNonTried), (kBlocks - kBlocks / 2) * kSector);

    TempFolder folder;
    map.Write(folder.File("scratched.map"), "tempvmgi image /dev/sr0 scratched.img");
    // Not const: the gaps are filled in the map read back, so a map from a file must take changes
    // just as a new one does.
    RescueMap back = RescueMap::Read(folder.File("scratched.map"));
    EXPECT_EQ(Blocks(back), Blocks(map));
    EXPECT_EQ(back.Total(RescueMap::kFinished), map.Total(RescueMap::kFinished));

    for (uint64_t i = 0; i < kBlocks; i += 2) {
        // Checked before each change, so a merge that swallowed a later gap is caught at the
        // sector where it happened.
        ASSERT_EQ(back.StatusAt(i * kSector), RescueMap::kNonTried) << i;
        back.Set(i * kSector, kSector, RescueMap::kFinished);
    }
    EXPECT_EQ(Blocks(back), "0+" + std::to_string(kBlocks * kSector) + "+ ");
    // The totals have to follow the merges too, not just the blocks.
    EXPECT_EQ(back.Total(RescueMap::kFinished), kBlocks * kSector);
    EXPECT_EQ(back.Total(RescueMap::kNonTried), 0u);
}

}  // namespace
