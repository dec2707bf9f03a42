#pragma once
// extract's work on a session that is open already, for iso to copy the files out through its
// own session.

#include <string>
#include <vector>

#include "host/salvage/RecoveryReport.h"
#include "host/session/DiscSession.h"

namespace tool {

// The bar: on a terminal (Auto), always or never; the summary at the end is said in every case
// unless the settings leave it to the caller.
enum class ProgressMode { Auto, Always, Never };

struct ExtractSettings {
    std::string directory;
    bool force = false;
    // Keep files of the destination that already hold what the disc has (an interrupted run's);
    // with force the others are replaced, without it they are an error.
    bool resume = false;
    bool skipErrors = false;
    // Extract even where the record places title sets on the same sectors, or its files add up
    // to more than the medium holds.
    bool allowOverlap = false;
    // Write DIR/SHA256SUMS of every file of the disc once all are complete.
    bool checksums = false;
    ProgressMode progress = ProgressMode::Auto;
    // False for an extraction that is only a step of another command's work (iso's), which ends
    // with a summary of its own.
    bool summarise = true;
    // For a caller that reports what could not be read itself (iso, whose report lies beside
    // the image it makes): the bytes written as zeros go here, and no report is written or
    // printed.
    std::vector<FileLoss>* unreadable = nullptr;
};

// Copies every file of the disc's tree under settings.directory, each complete or not at all.
// Returns kExitOk, or kExitUnreadable when skipErrors wrote unreadable sectors as zeros; throws
// ToolError, FileReadError or Interrupted.
int ExtractTree(DiscSession& disc, const ExtractSettings& settings);

}  // namespace tool
