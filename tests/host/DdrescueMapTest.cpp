// Reading GNU ddrescue mapfiles: which sectors of an image hold rescued data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/DdrescueMap.h"
#include "tests/host/TempImage.h"

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

struct MapCase {
    const char* name;
    const char* text;
    uint64_t imageBytes;
    Ranges unreadable;
};

const MapCase kMapCases[] = {
    {"AllRescued",
     "# Mapfile. Created by GNU ddrescue version 1.27\n"
     "# current_pos  current_status  current_pass\n"
     "0x00000000     +               1\n"
     "#      pos        size  status\n"
     "0x00000000  0x00A00000  +\n",
     0xA00000,
     {}},
    {"BadAndUntriedBlocks",
     "0x0 ? 1\n"
     "0x0 0x5000 +\n"      // sectors 0-9
     "0x5000 0x1000 -\n"   // 10-11 bad
     "0x6000 0x3000 +\n"   // 12-17
     "0x9000 0x800 ?\n"    // 18 untried
     "0x9800 0x1800 +\n",  // 19-21
     22 * 2048,
     {{10, 12}, {18, 19}}},
    {"NonScrapedAndNonTrimmedCount",
     "0 + \n0 4096 *\n4096 4096 /\n8192 4096 +\n",
     6 * 2048,
     {{0, 4}}},
    {"SectorOnlyPartlyRescued",
     "0x0 +\n0x0 0x1400 +\n0x1400 0xC00 -\n",  // bytes 0-5119 rescued: sector 2 only in part
     3 * 2048,
     {{2, 3}}},
    {"MapEndsBeforeTheImage", "0 +\n0 8192 +\n", 10 * 2048, {{4, 10}}},
    {"OverlappingAndUnsortedBlocks", "0 +\n8192 8192 +\n0 10240 +\n", 8 * 2048, {}},
    {"StatusLineOnly", "0x0 ?\n", 2 * 2048, {{0, 2}}},
};

class DdrescueMap : public testing::TestWithParam<MapCase> {};

TEST_P(DdrescueMap, UnrescuedSectorsAreUnreadable) {
    TempFolder folder;
    const std::string text = GetParam().text;
    const std::string path =
        folder.Write("disc.map", std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(ReadDdrescueMap(path, GetParam().imageBytes), GetParam().unreadable);
}

INSTANTIATE_TEST_SUITE_P(Maps, DdrescueMap, testing::ValuesIn(kMapCases),
                         [](const testing::TestParamInfo<MapCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DdrescueMapErrors, NameTheFileAndLine) {
    TempFolder folder;
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "holds no status line"},
        {"# only comments\n", "holds no status line"},
        {"hello world\n", ":1: expected the status line"},
        {"0 +\n0 4096 +\n0 -4096 +\n", ":3: expected a block line"},
        {"0 +\n0 4096 x\n", ":2: expected a block line"},
        {"0 +\n0xFFFFFFFFFFFFF000 0x2000 +\n", ":2: the block runs past"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        const std::string path =
            folder.Write("bad.map", std::vector<uint8_t>(text.begin(), text.end()));
        try {
            ReadDdrescueMap(path, 4096);
            ADD_FAILURE() << "accepted";
        } catch (const MapfileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(ReadDdrescueMap(folder.File("missing.map"), 4096), MapfileError);
}

}  // namespace
