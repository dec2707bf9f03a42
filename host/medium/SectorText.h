#pragma once
// Sectors as every message and report of ours names them.

#include <cstdint>
#include <string>

// "1 sector", "12 sectors".
inline std::string SectorCount(uint64_t sectors) {
    return std::to_string(sectors) + (sectors == 1 ? " sector" : " sectors");
}

// "sector 2001" for one, "sectors 2001-2005" for more.
inline std::string SectorRange(uint64_t first, uint64_t last) {
    if (first == last)
        return "sector " + std::to_string(first);
    return "sectors " + std::to_string(first) + "-" + std::to_string(last);
}
