#pragma once
// extract's report: what a run leaves in its destination for the user besides the disc's files
// (recovery-report.txt, or none), and what it finds there that is not the disc's.

#include <string>
#include <vector>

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

// After a complete run: with force, removes the DVD-Video names in VIDEO_TS that the disc does
// not have (an earlier disc's files, which would contradict this one's Video Manager), never the
// image itself. Returns what is left in the disc's folders that is not the disc's
// ("VIDEO_TS/notes.txt"), sorted.
std::vector<std::string> LeftBeside(const ExtractPlan& plan, bool force);

}  // namespace tool
