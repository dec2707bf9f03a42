#pragma once
// The title list, read back from the VIDEO_TS.IFO that the plug-in synthesised.

#include <cstdint>
#include <optional>
#include <vector>

#include "DVDVideoStructures/DVDVideo/HighLevel/TT_SRPT.h"

struct TitleRow {
    uint32_t number = 0;       // title number on the disc, from 1
    uint32_t titleSet = 0;     // VTS number
    uint32_t titleInSet = 0;   // VTS_TTN
    uint32_t chapters = 0;     // PTT count
    uint64_t startSector = 0;  // the title set's first sector
};

// Reads TT_SRPT through VMGI_MAT of the Video Manager bytes with the project's DVD-Video table
// library. Returns nullopt when the bytes do not hold a readable title table; the caller reports
// the titles as unavailable then, never as empty.
std::optional<std::vector<TitleRow>> ReadTitles(const std::vector<uint8_t>& videoManager);

// The same table as its records, title 1 first, for reading the title sets it points into.
std::optional<std::vector<DVDVideo::TT_SRP>> ReadTitleTable(
    const std::vector<uint8_t>& videoManager);
