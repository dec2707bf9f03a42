#pragma once
// extract's work on a session that is open already, for iso to copy the files out through its
// own session.

#include <string>

#include "host/DiscSession.h"

namespace tool {

// Never still says the summary at the end; Silent, for an extraction that is only a step of
// another command's work (iso's), says nothing.
enum class ProgressMode { Auto, Always, Never, Silent };

struct ExtractSettings {
    std::string directory;
    bool force = false;
    bool skipErrors = false;
    ProgressMode progress = ProgressMode::Auto;
};

// Copies every file of the disc's tree under settings.directory, each complete or not at all.
// Returns kExitOk, or kExitUnreadable when skipErrors wrote unreadable sectors as zeros; throws
// ToolError, FileReadError or Interrupted.
int ExtractTree(DiscSession& disc, const ExtractSettings& settings);

}  // namespace tool
