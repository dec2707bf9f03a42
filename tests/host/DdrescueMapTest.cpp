// Reading GNU ddrescue mapfiles: which sectors of an image hold rescued data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/medium/RescueMap.h"
#include "tests/host/TempImage.h"

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// One mapfile and the ranges a reader should get from it. The name becomes the test's suffix, so
// it must be unique and hold only letters and digits.
struct MapCase {
    const char* name;
    const char* text;
    uint64_t imageBytes;
    // Byte ranges with the end exclusive, in rising order: a block at 0x5000 of size 0x1000 gives
    // {0x5000, 0x6000}.
    Ranges unreadable;
};

// Every status here but '+' counts as unreadable, and blocks that touch come back as one range: 0
// to 4096 '*' and 4096 to 8192 '/' give {0, 8192}. Ranges are cut at the image's end: 8192 + 8192
// = 16384 becomes 10240.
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
     "0x0 0x5000 +\n"
     "0x5000 0x1000 -\n"
     "0x6000 0x3000 +\n"
     "0x9000 0x800 ?\n"
     "0x9800 0x1800 +\n",
     22 * 2048,
     {{0x5000, 0x6000}, {0x9000, 0x9800}}},
    {"NonScrapedAndNonTrimmedCount",
     "0 + \n0 4096 *\n4096 4096 /\n8192 4096 +\n",
     6 * 2048,
     {{0, 8192}}},
    // Bytes, not sectors: the block access decides which sectors of a track they spoil.
    {"PartOfASector", "0x0 +\n0x0 0x1400 +\n0x1400 0xC00 -\n", 0x2000, {{0x1400, 0x2000}}},
    // ddrescue's domain reaches past an image that it has filled only so far.
    {"DomainPastTheImageUnrescued", "0 +\n0 8192 +\n8192 8192 ?\n", 10 * 1024, {{8192, 10240}}},
};

class DdrescueMap : public testing::TestWithParam<MapCase> {};

TEST_P(DdrescueMap, UnrescuedSectorsAreUnreadable) {
    TempFolder folder;
    const std::string text = GetParam().text;
    const std::string path =
        folder.Write("disc.map", std::vector<uint8_t>(text.begin(), text.end()));
    // The whole vectors are compared, so a range split in two or in another order fails too.
    EXPECT_EQ(ReadDdrescueMap(path, GetParam().imageBytes), GetParam().unreadable);
}

INSTANTIATE_TEST_SUITE_P(Maps, DdrescueMap, testing::ValuesIn(kMapCases),
                         [](const testing::TestParamInfo<MapCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DdrescueMapErrors, NameTheFileAndLine) {
    TempFolder folder;
    // Each text is read against an image of 4096 bytes. The block at 0xFFFFFFFFFFFFF000 of size
    // 0x2000 would end beyond 64 bits and wrap round to 0x1000. A rescued block past the image is
    // refused (2048 + 4096 = 6144), while an unrescued one is merely cut.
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
        // Blocks that contradict each other: the same bytes rescued and bad, or out of order.
        {"0 +\n0 4096 +\n0 4096 -\n", ":3: the block overlaps the one before it"},
        {"0 +\n2048 2048 +\n0 2048 +\n", ":2: the block leaves a gap"},
        // A size that disagrees with the image's.
        {"0 +\n0 2048 +\n", ":2: the mapfile covers 2048 bytes, but the image holds 4096"},
        {"0x0 ?\n", ":1: the mapfile covers 0 bytes"},
        {"0 +\n0 2048 +\n2048 4096 +\n",
         ":3: marks bytes up to 6144 rescued, but the image "
         "ends at byte 4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        const std::string path =
            folder.Write("bad.map", std::vector<uint8_t>(text.begin(), text.end()));
        try {
            ReadDdrescueMap(path, 4096);
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const MapfileError& e) {
            // Matched as a part of the message, which leaves the text around it free to change.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A file that isn't there throws the same type as a malformed one, so one handler serves both.
    EXPECT_THROW(ReadDdrescueMap(folder.File("missing.map"), 4096), MapfileError);
}

TEST(DdrescueMapErrors, AHugeLineIsRefusedWithoutBeingHeld) {
    TempFolder folder;
    // 50 << 20 is 52428800 digits with no newline, so the file is a single line far over the limit
    // of 1023.
    std::vector<uint8_t> text(50u << 20, '0');
    const std::string path = folder.Write("huge.map", text);
    try {
        ReadDdrescueMap(path, 4096);
        ADD_FAILURE() << "accepted";
    } catch (const MapfileError& e) {
        EXPECT_NE(std::string(e.what()).find(":1: a line longer than 1023 characters"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
