// The ddrescue mapfile that image writes and resumes from: blocks split and merged as statuses
// change, and files that are not a contiguous map refused with the line named.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/medium/RescueMap.h"
#include "tests/host/TempImage.h"

namespace {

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
    const Step steps[] = {
        {0, 100, '+', "0+100+ 100+900? "},
        {100, 100, '+', "0+200+ 200+800? "},  // merges with its neighbour
        {500, 10, '-', "0+200+ 200+300? 500+10- 510+490? "},
        {505, 500, '+', "0+200+ 200+300? 500+5- 505+495+ "},  // cut at the end
        {150, 400, '?', "0+150+ 150+400? 550+450+ "},         // over the bad block too
        {0, 1000, '+', "0+1000+ "},
        {2000, 10, '-', "0+1000+ "},  // past the end: nothing
    };
    RescueMap map(1000);
    for (const Step& s : steps) {
        map.Set(s.position, s.size, s.status);
        EXPECT_EQ(Blocks(map), s.blocks) << s.position << "+" << s.size << s.status;
    }
    EXPECT_EQ(map.StatusAt(999), '+');
}

TEST(RescueMap, WrittenAndReadBack) {
    TempFolder folder;
    RescueMap map(8192);
    map.Set(2048, 2048, RescueMap::kBad);
    map.Set(4096, 4096, RescueMap::kFinished);
    map.SetCurrent(4096, RescueMap::kNonTried);
    // The command line in its comment names paths, which may be long.
    for (const std::string& output : {std::string("disc.img"), std::string(3000, 'd') + ".img"}) {
        SCOPED_TRACE(output.size());
        map.Write(folder.File("disc.map"), "tempvmgi image /dev/sr0 " + output);
        const RescueMap back = RescueMap::Read(folder.File("disc.map"));
        EXPECT_EQ(Blocks(back), Blocks(map));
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

}  // namespace
