/*
 * Puts a finished search report into words: names for roles and ways, a phrase for each refused
 * read, and one for how the record was found. The functions only read what they are handed and do
 * no search of their own, so the text is as consistent as the report's path and record are with
 * each other.
 */
#include "host/session/SearchReport.h"

#include <algorithm>

#include "host/medium/ReadFailure.h"
#include "tempvmgi/RecordLayout.h"

std::string RoleName(SearchRole role) {
    switch (role) {
        case SearchRole::Anchor:
            return "the anchor";
        case SearchRole::Record:
            return "the record";
        case SearchRole::SecondCopy:
            return "the record's second copy";
        case SearchRole::FirstCopy:
            return "the record's first copy";
        case SearchRole::FixedSector:
            return "a fixed sector where the record may lie";
        case SearchRole::TrackEnd:
            return std::to_string(kTempVMGITrackEndDistance) +
                   " sectors before a track's end, where the record may lie";
        // Leaves the switch for the general text below, which also serves a value outside the
        // enumeration.
        case SearchRole::Other:
            break;
    }
    return "read by the search";
}

std::string DescribeDamage(const SearchDamage& damage) {
    return "sector " + std::to_string(damage.failure.sector) + " (" + RoleName(damage.role) +
           "): " + FailureReason(damage.failure);
}

std::string DescribeDamage(const std::vector<SearchDamage>& damage) {
    std::string list;
    // The separator goes before each entry but the first, so an empty list gives an empty text.
    for (const SearchDamage& d : damage)
        list += (list.empty() ? "" : "; ") + DescribeDamage(d);
    return list;
}

uint64_t RecordPlace::Sectors() const {
    // Rounds up without adding to bytes first, which could overflow near the top of the range. One
    // byte more than a full sector counts as 2 sectors, and 0 bytes still count as 1.
    return std::max<uint64_t>(1, bytes / kTarnSectorSize + (bytes % kTarnSectorSize != 0 ? 1 : 0));
}

const char* WayName(SearchPath::Way way) {
    switch (way) {
        case SearchPath::Way::Anchor:
            return "anchor";
        case SearchPath::Way::FallBack:
            return "fall-back";
        case SearchPath::Way::Scan:
            return "scan";
        case SearchPath::Way::TrackEnd:
            break;
    }
    return "track-end";
}

std::string DescribeSearch(const SearchReport& report) {
    const SearchPath& path = report.path;
    // The fall-back and second-copy texts print this number, so a report that came either way
    // needs its record set.
    const uint64_t start = report.record ? report.record->first : kTarnNoSector;
    if (path.way == SearchPath::Way::FallBack) {
        std::string why;
        if (path.lastAnchor) {
            const AnchorCopies& copies = path.lastAnchor->copies;
            why = "the anchor at sector " + std::to_string(path.lastAnchor->sector) +
                  " names sectors " + std::to_string(copies.first) + " and " +
                  std::to_string(copies.second) + ", which hold no record";
        } else {
            why = "no anchor record at sector " + std::to_string(kTempVMGIAnchorSectors[0]) +
                  " or " + std::to_string(kTempVMGIAnchorSectors[1]);
        }
        return "fall-back sector " + std::to_string(start) + " (" + why + ")";
    }
    if (path.way == SearchPath::Way::Scan)
        return "no record; a scan found the title sets by their information files";
    // An anchor search whose anchor is not known gives the bare word "anchor".
    if (path.way == SearchPath::Way::TrackEnd || !path.anchorSector)
        return WayName(path.way);
    std::string text = "anchor at sector " + std::to_string(*path.anchorSector);
    // The record in use is then the second copy, so start is the second copy's sector.
    // firstCopyUnreadable is looked at only here and has no effect unless firstCopyEmpty is set.
    if (path.firstCopyEmpty)
        text += std::string(" (the first copy it names ") +
                (path.firstCopyUnreadable ? "could not be read" : "holds no record") +
                "; the second, at sector " + std::to_string(start) + ", was used)";
    return text;
}
