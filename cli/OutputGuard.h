#pragma once
// Outputs that must not be written: the disc image itself (by any of its names), and folders
// inside a mount of it.

#include <string>

namespace tool {

// Throws ToolError when output, existing or to be made, is the medium at image (the same file,
// also through links), or lies inside a mount of that medium; what names the output in the
// message ("the ISO", "the destination").
void RefuseOutputOnMedium(const std::string& output, const std::string& image,
                          const std::string& what);

}  // namespace tool
