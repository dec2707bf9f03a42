#pragma once
// The subcommands. Each returns the exit status, or throws ToolError.

#include <string>

#include "cli/Disc.h"

namespace tool {

enum class ProgressMode { Auto, Always, Never };

struct ExtractOptions {
    std::string directory;
    bool force = false;
    bool skipErrors = false;
    ProgressMode progress = ProgressMode::Auto;
};

int RunInfo(const MediumOptions& medium, bool json);
int RunList(const MediumOptions& medium, bool longFormat);
int RunCat(const MediumOptions& medium, const std::string& path);
int RunExtract(const MediumOptions& medium, const ExtractOptions& options);

}  // namespace tool
