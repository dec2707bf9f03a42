#pragma once
// extract's report: what a run leaves in its destination for the user besides the disc's files
// (recovery-report.txt, or none; SHA256SUMS with --checksums), and what it finds there that is
// not the disc's.

#include <string>
#include <vector>

#include "cli/Checksums.h"
#include "cli/ExtractPlan.h"
#include "host/salvage/RecoveryReport.h"

namespace tool {

// The recovery report of a run on the disc: the failed reads of its record, then the bytes
// written as zeros, then the files that the record places past the end of the medium.
RecoveryReport ReportOf(const DiscSession& disc, std::vector<FileLoss> zeroed,
                        std::vector<std::string> leftOut = {});

// Writes the report's text as the destination's recovery-report.txt, complete or not at all,
// replacing an earlier run's.
void WriteReport(Destination& destination, const std::string& text);
// Removes an earlier run's recovery-report.txt from the destination (a regular file only).
void RemoveReport(Destination& destination);

// Before the copy: what becomes of the destination's SHA256SUMS of an earlier run, for the files
// the plan writes (SettleEarlierChecksums; --resume may replace it too, since the new list names
// the kept files as well); a killed run's unfinished list goes.
void SettleChecksums(const ExtractPlan& plan, const std::string& image,
                     const ExtractSettings& settings);
// Once every file is complete: the destination's SHA256SUMS, the files in the order of the copy.
void WriteChecksums(Destination& destination, const std::vector<FileChecksum>& files);

// After a complete run: with force, removes the DVD-Video names in VIDEO_TS that the disc does
// not have (an earlier disc's files, which would contradict this one's Video Manager), never the
// image itself. Returns what is left in the disc's folders that is not the disc's
// ("VIDEO_TS/notes.txt"), sorted.
std::vector<std::string> LeftBeside(const ExtractPlan& plan, bool force);

}  // namespace tool
