#pragma once
// What the search for the recorder's record read and found, in the tool's words: the record's
// place as info shows it, and the lines that --verbose prints for every command that reads a
// disc.

#include <optional>
#include <string>
#include <vector>

#include "host/session/SearchReport.h"

namespace tool {

// "sector 1248, 3072 bytes, secondary sector 1280" (or "secondary sector none"), or "the
// plug-in does not say where".
std::string RecordText(const std::optional<RecordPlace>& record);

// "offer 1, search auto: kept", "offer 2, search anchor with the record's first copy out of
// sight: declined (no unfinalised recording found ...)".
std::string OfferText(size_t number, const SearchOffer& offer);

// One line for each offer, then how the record was found (DescribeSearch), where it lies, the
// reads the medium refused and the first copy passed over, each without a prefix.
std::vector<std::string> SearchLines(const SearchReport& report);

}  // namespace tool
