/*
 * Turns the text of a list option into the numbers a command works on, and reads the disc's titles
 * that those numbers count. ChosenTitles and ParseTitleList both end in ParseNumberList, which
 * splits the text at its commas, checks each item against the count and gathers the numbers. A bad
 * item refuses the whole list, so a caller never sees part of one.
 */
#include "cli/TitleList.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "cli/Diagnostics.h"

namespace tool {

DiscTitles KnownTitles(DiscSession& disc) {
    std::optional<DiscTitles> titles = ReadDiscTitles(disc);
    if (!titles)
        throw ToolError(
            "the disc's titles are not known: VIDEO_TS.IFO holds no readable title table");
    return std::move(*titles);
}

std::vector<unsigned> ParseTitleList(const std::string& text, size_t count) {
    return ParseNumberList(text, count, {"--titles", "title", "titles"});
}

std::vector<unsigned> ParseNumberList(const std::string& text, size_t count,
                                      const ListWords& words) {
    const std::string option = words.option;
    const std::string one = words.one;
    const std::string many = words.many;
    const auto usage = [&](const std::string& why) {
        return ToolError(option + " " + text + ": " + why, kExitUsage);
    };
    const std::string range = count == 0 ? "the disc has no " + many
                              : count == 1
                                  ? "the disc has " + one + " 1 only"
                                  : "the disc has " + many + " 1 to " + std::to_string(count);
    // A number is digits only; one too long for any disc is kept as its text, and is no title.
    const auto number = [](const std::string& digits, uint64_t& value) {
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // Up to 18 digits fit a uint64_t, so stoull cannot throw here. Anything longer becomes the
        // largest value, which the check against count then refuses.
        value = digits.size() > 18 ? UINT64_MAX : std::stoull(digits);
        return true;
    };
    // The set both sorts the numbers and drops repeats: "3-5,1,4" gives 1, 3, 4, 5.
    std::set<unsigned> numbers;
    size_t at = 0;
    // The <= allows a pass at the very end of the text, where the item is empty: that is how "1,"
    // and an empty text are refused. After the last item, at is size + 1 and the loop ends.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const size_t dash = item.find('-');
        const std::string firstText = item.substr(0, dash);
        // A single number is a range of itself. Only the first dash splits, so "1-2-3" leaves
        // "2-3" as the last number and is refused, as is "-5" with its empty first one.
        const std::string lastText = dash == std::string::npos ? firstText : item.substr(dash + 1);
        uint64_t first = 0, last = 0;
        if (!number(firstText, first) || !number(lastText, last))
            throw usage("expected " + one + " numbers and ranges such as 1,3-5");
        if (last < first)
            throw usage("the range " + item + " runs backwards");
        if (first == 0)
            throw usage("no " + one + " 0; " + range);
        // Must come before the loop below: it bounds the number of rounds and keeps n within the
        // disc's count before the cast to unsigned.
        if (last > count)
            throw usage("no " + one + " " + lastText + "; " + range);
        for (uint64_t n = first; n <= last; ++n)
            numbers.insert(static_cast<unsigned>(n));
        at = comma + 1;
    }
    return {numbers.begin(), numbers.end()};
}

std::vector<unsigned> ChosenTitles(const std::string& text, size_t count) {
    return text.empty() ? ParseTitleList("1-" + std::to_string(count), count)
                        : ParseTitleList(text, count);
}

}  // namespace tool
