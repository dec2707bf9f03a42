#pragma once
// The recovery report, written where extract (DIR/recovery-report.txt) or iso
// (FILE.recovery-report.txt) put what they could not read in full, and read back by extract
// --resume, which must not take a file with zeros in it for complete. Writer and reader are kept
// together so that the format stays one:
//
//   Reads of the recorder's record that failed (title sets and titles it describes there are
//   missing):
//     sector 1249 (the record): the sector is marked unreadable
//   Unreadable sectors, written as zeros (3 sectors):
//     VIDEO_TS/VTS_01_1.VOB  bytes 10240-14335  sectors 2010-2011: the sector is marked unreadable
//     VIDEO_TS/VTS_01_1.VOB  bytes 51200-53247  sector 2030: sense 03/11/00 (unrecovered read ...)
//   Files that the record places past the end of the medium, left out or cut:
//     title set 3 left out: ...
//
// Each section only when it has a line; every line ends in a newline.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/salvage/RangeSet.h"
#include "host/tree/TreeWalk.h"

// The report's name in the folder that extract writes.
constexpr const char* kRecoveryReportName = "recovery-report.txt";

// The bytes of one file that were written as zeros, and why. The file is held by value: the
// report outlives the order the files were read in.
struct FileLoss {
    TreeNode file;
    RangeSet bytes;
    // What the medium said of each read given up on, by the first byte it gave up on.
    std::map<uint64_t, std::string> causes;

    void Add(uint64_t first, uint64_t end, const std::string& cause) {
        bytes.Add(first, end);
        causes.emplace(first, cause);
    }
};

struct RecoveryReport {
    // The failed reads of the record, each as DescribeDamage words it.
    std::vector<std::string> damage;
    // The files with bytes written as zeros, in the order they are listed.
    std::vector<FileLoss> zeroed;
    // The files that the record places past the end of the medium, as OutOfMediumNotes words
    // them.
    std::vector<std::string> leftOut;
};

// Sectors of the files that the ranges of zeroed touch, a sector counted once per range.
uint64_t ZeroedSectors(const std::vector<FileLoss>& zeroed);

// The report's text; empty when it has nothing to say.
std::string ReportText(const RecoveryReport& report);

// The files that a report's text lists with bytes written as zeros.
std::set<std::string> ZeroedFiles(const std::string& text);

// The same of kRecoveryReportName in the folder open at folderFd (never through a symbolic
// link); none when there is no report to read.
std::set<std::string> ReadZeroedFiles(int folderFd);
