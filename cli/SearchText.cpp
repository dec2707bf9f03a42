/*
 * Words a search report as lines of text and leaves the printing to the caller. SearchLines sets
 * the order, taking each offer's line from OfferText and the record's place from RecordText.
 */
#include "cli/SearchText.h"

namespace tool {

namespace {

// Auto breaks out to the last return, which also answers for a value outside the enumeration.
const char* ModeName(SearchMode mode) {
    switch (mode) {
        case SearchMode::Anchor:
            return "anchor";
        case SearchMode::TrackEnd:
            return "track-end";
        case SearchMode::Auto:
            break;
    }
    return "auto";
}

// These words follow "offer N, search MODE: " and may be followed by a problem in brackets, so
// they must read well between the two.
const char* OutcomeName(SearchOffer::Outcome outcome) {
    switch (outcome) {
        case SearchOffer::Outcome::Replaced:
            return "gave way to the record's second copy";
        case SearchOffer::Outcome::Declined:
            return "declined";
        case SearchOffer::Outcome::Failed:
            return "failed";
        case SearchOffer::Outcome::Dropped:
            return "dropped (reads failed again, or it found another record)";
        case SearchOffer::Outcome::Kept:
            break;
    }
    return "kept";
}

}  // namespace

std::string RecordText(const std::optional<RecordPlace>& record) {
    if (!record)
        return "the plug-in does not say where";
    // The marker for no sector becomes a word, since printed as a number it would pass for a real
    // sector.
    return "sector " + std::to_string(record->first) + ", " + std::to_string(record->bytes) +
           " bytes, secondary sector " +
           (record->second == kTarnNoSector ? std::string("none") : std::to_string(record->second));
}

std::string OfferText(size_t number, const SearchOffer& offer) {
    std::string text = "offer " + std::to_string(number) + ", search " + ModeName(offer.search);
    if (offer.firstCopyHidden)
        text += " with the record's first copy out of sight";
    text += std::string(": ") + OutcomeName(offer.outcome);
    if (!offer.problem.empty())
        text += " (" + offer.problem + ")";
    return text;
}

std::vector<std::string> SearchLines(const SearchReport& report) {
    std::vector<std::string> lines;
    // Readers count from 1: offers[0] is shown as "offer 1".
    for (size_t i = 0; i < report.offers.size(); ++i)
        lines.push_back(OfferText(i + 1, report.offers[i]));
    lines.push_back("found by " + DescribeSearch(report));
    lines.push_back("record at " + RecordText(report.record));
    for (const SearchDamage& d : report.damage)
        lines.push_back("could not read " + DescribeDamage(d));
    // The sector is meaningful only when it is not the marker. A copy passed over with no damage
    // listed adds no line.
    if (report.passedOver != kTarnNoSector)
        for (const SearchDamage& d : report.passedOverDamage)
            lines.push_back("passed over the first copy at sector " +
                            std::to_string(report.passedOver) + ": " + DescribeDamage(d));
    return lines;
}

}  // namespace tool
