#pragma once
// extract's work on a session that is open already, for iso to copy the files out through its
// own session.

#include <string>

#include "host/DiscSession.h"

namespace tool {

enum class ProgressMode { Auto, Always, Never };

struct ExtractSettings {
    std::string directory;
    bool force = false;
    // Keep files of the destination that already hold what the disc has (an interrupted run's);
    // with force the others are replaced, without it they are an error.
    bool resume = false;
    bool skipErrors = false;
    ProgressMode progress = ProgressMode::Auto;
};

// Copies every file of the disc's tree under settings.directory, each complete or not at all.
// Returns kExitOk, or kExitUnreadable when skipErrors wrote unreadable sectors as zeros; throws
// ToolError, FileReadError or Interrupted.
int ExtractTree(DiscSession& disc, const ExtractSettings& settings);

}  // namespace tool
