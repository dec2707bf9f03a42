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

struct IsoOptions {
    std::string output;
    std::string label;  // empty: DefaultVolumeLabel of the image
    bool force = false;
    bool mount = true;  // false: read the files from a temporary extraction
};

int RunInfo(const MediumOptions& medium, bool json);
int RunList(const MediumOptions& medium, bool longFormat);
int RunCat(const MediumOptions& medium, const std::string& path);
int RunExtract(const MediumOptions& medium, const ExtractOptions& options);
int RunIso(const MediumOptions& medium, const IsoOptions& options);

// The image's base name without its extension, in the characters a volume id allows
// (A-Z, 0-9, _; others become _), at most 32 of them.
std::string DefaultVolumeLabel(const std::string& image);
// Throws ToolError (usage) unless the label has 1 to 32 printable ASCII characters.
void CheckVolumeLabel(const std::string& label);

}  // namespace tool
