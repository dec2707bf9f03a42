// The recovery report: its text for the damage, the zeros and what the record places past the
// medium's end, and the files that --resume reads back from it.
#include "host/salvage/RecoveryReport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "host/io/UniqueFd.h"
#include "tests/host/TempImage.h"

namespace {

// Sets only the path, the name and the start sector. The name is what follows the last slash; for
// a path without one, rfind gives npos, and adding 1 wraps to 0, so the whole path becomes the
// name.
TreeNode File(const std::string& path, uint64_t startSector) {
    TreeNode node;
    node.path = path;
    node.name = path.substr(path.rfind('/') + 1);
    node.startSector = startSector;
    return node;
}

// Fills the byte ranges directly and records no cause, so the expected lines for these losses end
// after the sectors, or after the bytes, with no colon and sentence behind them.
FileLoss Loss(const TreeNode& file, const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    FileLoss loss{file, {}, {}};
    for (const auto& [first, end] : ranges)
        loss.bytes.Add(first, end);
    return loss;
}

// The losses of one file as the reads met them: each range given up on with its cause.
FileLoss Met(const TreeNode& file,
             const std::vector<std::tuple<uint64_t, uint64_t, std::string>>& reads) {
    FileLoss loss{file, {}, {}};
    // Goes through FileLoss::Add, which takes the cause along with the range. Three adjoining
    // reads from 10240 to 16384 are expected as one line, with the cause that two of them share
    // named once.
    for (const auto& [first, end, cause] : reads)
        loss.Add(first, end, cause);
    return loss;
}

// The ranges put in are half-open, but the text names the last byte and sector included. For a
// file starting at sector 2000, {10240, 14336} prints as bytes 10240-14335; 10240 / 2048 is 5 and
// 14335 / 2048 is 6, hence sectors 2005-2006. A partly lost sector counts whole: {4000, 4200}
// touches sectors 2001 and 2002.
TEST(RecoveryReport, SaysEachSectionItHasLinesFor) {
    const TreeNode vob = File("VIDEO_TS/VTS_01_1.VOB", 2000);
    // With kTarnNoSector as its start, the file's line stops after the bytes, yet its loss still
    // counts in the heading: 2048 bytes make "1 sector".
    const TreeNode ifo = File("VIDEO_TS/VIDEO_TS.IFO", kTarnNoSector);  // in memory
    const struct {
        const char* what;
        // The braces fill, in order, the failed reads of the record, the losses by file, and the
        // files placed past the medium's end.
        RecoveryReport report;
        std::string text;
    } cases[] = {
        {"nothing to say", {}, ""},
        {"sectors of a file on the disc, one range and a run of two",
         {{}, {Loss(vob, {{10240, 14336}, {51200, 53248}})}, {}},
         "Unreadable sectors, written as zeros (3 sectors):\n"
         "  VIDEO_TS/VTS_01_1.VOB  bytes 10240-14335  sectors 2005-2006\n"
         "  VIDEO_TS/VTS_01_1.VOB  bytes 51200-53247  sector 2025\n"},
        {"bytes within one sector and across two",
         {{}, {Loss(vob, {{100, 200}, {4000, 4200}})}, {}},
         "Unreadable sectors, written as zeros (3 sectors):\n"
         "  VIDEO_TS/VTS_01_1.VOB  bytes 100-199  sector 2000\n"
         "  VIDEO_TS/VTS_01_1.VOB  bytes 4000-4199  sectors 2001-2002\n"},
        {"each range with the causes of the reads in it, each once",
         {{},
          {Met(vob, {{10240, 12288, "sense 03/11/00 (unrecovered read error)"},
                     {12288, 14336, "sense 03/11/00 (unrecovered read error)"},
                     {14336, 16384, "marked unreadable"},
                     {51200, 53248, "Input/output error"}})},
          {}},
         "Unreadable sectors, written as zeros (4 sectors):\n"
         "  VIDEO_TS/VTS_01_1.VOB  bytes 10240-16383  sectors 2005-2007: sense 03/11/00 "
         "(unrecovered read error); marked unreadable\n"
         "  VIDEO_TS/VTS_01_1.VOB  bytes 51200-53247  sector 2025: Input/output error\n"},
        {"a file in memory has no sectors to name",
         {{}, {Loss(ifo, {{0, 2048}})}, {}},
         "Unreadable sectors, written as zeros (1 sector):\n"
         "  VIDEO_TS/VIDEO_TS.IFO  bytes 0-2047\n"},
        {"every section, in order",
         {{"sector 1249 (the record): the sector is marked unreadable"},
          {Loss(vob, {{0, 2048}}), Loss(ifo, {{2048, 4096}})},
          {"title set 3 left out: its files would lie past the end of the medium"}},
         "Reads of the recorder's record that failed (title sets and titles it describes there "
         "are missing):\n"
         "  sector 1249 (the record): the sector is marked unreadable\n"
         "Unreadable sectors, written as zeros (2 sectors):\n"
         "  VIDEO_TS/VTS_01_1.VOB  bytes 0-2047  sector 2000\n"
         "  VIDEO_TS/VIDEO_TS.IFO  bytes 2048-4095\n"
         "Files that the record places past the end of the medium, left out or cut:\n"
         "  title set 3 left out: its files would lie past the end of the medium\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares the whole text, so a heading printed for a section without lines would fail the
        // case too.
        EXPECT_EQ(ReportText(c.report), c.text);
    }
}

TEST(RecoveryReport, ReadsBackTheFilesWithZerosAndNothingElse) {
    // All three sections are filled so that reading back has lines to pass over. VTS_02_1.VOB
    // appears only as cut, not as zeroed, and must not come back.
    const RecoveryReport report{
        {"sector 1249 (the record): the sector is marked unreadable"},
        {Loss(File("VIDEO_TS/VTS_01_1.VOB", 2000), {{0, 2048}, {8192, 10240}}),
         Loss(File("VIDEO_TS/VIDEO_TS.IFO", kTarnNoSector), {{0, 100}})},
        {"VIDEO_TS/VTS_02_1.VOB cut to 2150 sectors: it would run 10 bytes past the end"}};
    // VTS_01_1.VOB has two ranges and so two lines in the text, but comes back once.
    EXPECT_EQ(ZeroedFiles(ReportText(report)),
              (std::set<std::string>{"VIDEO_TS/VTS_01_1.VOB", "VIDEO_TS/VIDEO_TS.IFO"}));
    EXPECT_TRUE(ZeroedFiles("").empty());
    // A last line without its newline still counts; lines not of the zeroed kind do not.
    EXPECT_EQ(ZeroedFiles("  a.VOB  bytes 0-1\nbytes 0-1\n    bytes 0-1\n  b.VOB  bytes 2-3"),
              (std::set<std::string>{"a.VOB", "b.VOB"}));

    TempFolder folder;
    // ReadZeroedFiles takes a descriptor of the folder and finds the report in it by name, so this
    // one descriptor serves before the report exists, once it is written, and after it is
    // replaced.
    const UniqueFd fd(::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    EXPECT_TRUE(ReadZeroedFiles(fd.Get()).empty()) << "no report";
    const std::string text = ReportText(report);
    folder.Write(kRecoveryReportName, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(ReadZeroedFiles(fd.Get()), ZeroedFiles(text));
    // Never through a link.
    ASSERT_EQ(::rename(folder.File(kRecoveryReportName).c_str(), folder.File("other").c_str()), 0);
    // The target is relative and names the report just renamed in the same folder, so the link
    // leads to a readable report. The empty result below therefore comes from refusing the link,
    // not from a missing file.
    ASSERT_EQ(::symlink("other", folder.File(kRecoveryReportName).c_str()), 0);
    EXPECT_TRUE(ReadZeroedFiles(fd.Get()).empty());
}

}  // namespace
