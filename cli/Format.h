#pragma once
// Values as the tool shows them.

#include <cstdint>
#include <string>

#include "host/medium/SectorText.h"
#include "support/TarnFSTime.h"

namespace tool {

// "2026-12-22 16:57:10", or "-" for a record that holds no date.
std::string FormatTime(const TarnFSTime& time);
// "1.5 GiB", "512 B".
std::string FormatBytes(uint64_t bytes);
// "1 sector", "12 sectors"; "sector 2001", "sectors 2001-2005": the host's own wording.
using ::SectorCount;
using ::SectorRange;

}  // namespace tool
