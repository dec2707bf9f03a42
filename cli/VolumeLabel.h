#pragma once
// The volume label of a finalised image: ISO 9660 allows up to 32 characters in its volume id,
// and players show it as the disc's name.

#include <string>

#include "support/TarnFSTime.h"

namespace tool {

constexpr size_t kMaxVolumeLabel = 32;

// UTF-8 text with the letters of the Latin alphabets that carry marks written without them
// (Ö -> O, é -> e, ß -> ss, Æ -> AE; combining marks dropped); other characters outside ASCII
// become '?'. Invalid UTF-8 bytes become '?' too.
std::string Transliterated(const std::string& utf8);

// The label for an image file: its base name without the extension, transliterated, in
// capitals, with every character but A-Z, 0-9 and _ as _, cut to 32 characters. For a device
// (a drive or a loop device), whose name says nothing about the disc: DVD_YYYYMMDD from the
// newest time on the disc, or DVD_VIDEO when the disc has no time at all.
std::string DefaultVolumeLabel(const std::string& image, bool isDevice, const TarnFSTime& newest);

// A label the user gave, transliterated. Throws ToolError (usage) unless it has 1 to 32
// printable ASCII characters of which one at least is not a space.
std::string CheckedVolumeLabel(const std::string& label);

}  // namespace tool
