// The tool as a user meets it day to day: extract reads the disc forward, the progress bar fits
// the terminal and the summary is said without it, cat keeps binary off a terminal, disc paths
// in any case, the wording of counts and ranges, and a disc that is finalised already.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
