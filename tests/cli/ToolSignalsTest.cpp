// The tool's signals in a long run: a signal that it was started with ignored (SIGHUP under
// nohup) stays ignored, and the others still stop the run cleanly.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

TEST(ToolSignals, UnderNohupAHangUpIsIgnoredAndATerminationStillStops) {
    const struct {
        int signal;
        int status;
        bool complete;  // the image is whole at the end
    } cases[] = {
        {SIGHUP, 0, true},
        {SIGTERM, 128 + SIGTERM, false},
    };
    TempFolder folder;
    // A slow drive: 1024 sectors in reads of at most 32 (the fake drive's transfer limit), 50 ms
    // each.
    constexpr uint64_t kSectors = 1024;
    const std::vector<uint8_t> bytes = PatternImage(kSectors * kSector);
    const std::string disc = folder.Write("disc.img", bytes);
    const std::string drive = folder.File("slow.drive");
    std::ofstream(drive) << "image " << disc << "\nprofile 0x12\ncapacity " << kSectors - 1
                         << "\ntrack 0 " << kSectors << " 0 - -\nsleep-per-read 50\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        const std::string copy = folder.File("copy" + std::to_string(c.signal) + ".img");
        const std::string map = folder.File("copy" + std::to_string(c.signal) + ".map");
        ToolProcess process =
            SpawnProgram({"nohup", TEMPVMGI_TOOL_PATH, "image", "fakedrive:" + drive, copy});
        ASSERT_GT(process.pid, 0);
        for (int i = 0; i < 400 && ReadFileBytes(map).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::kill(process.pid, c.signal);
        const ToolResult r = FinishTool(process);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.complete) {
            EXPECT_TRUE(ReadFileBytes(copy) == std::string(bytes.begin(), bytes.end()))
                << "the image differs from the disc";
        } else {
            EXPECT_NE(r.err.find("run the same command again to go on"), std::string::npos)
                << r.err;
        }
    }
}

}  // namespace
