#pragma once
// Values as the tool shows them.

#include <cstdint>
#include <string>

#include "support/TarnFSTime.h"

namespace tool {

// "2026-12-22 16:57:10", or "-" for a record that holds no date.
std::string FormatTime(const TarnFSTime& time);
// "1.5 GiB", "512 B".
std::string FormatBytes(uint64_t bytes);
// "1 sector", "12 sectors".
std::string SectorCount(uint64_t sectors);
// "sector 2001" for one, "sectors 2001-2005" for more.
std::string SectorRange(uint64_t first, uint64_t last);

}  // namespace tool
