#include "host/salvage/RangeSet.h"

#include <algorithm>
#include <iterator>

void RangeSet::Add(uint64_t first, uint64_t end) {
    if (end <= first)
        return;
    // The range before the first one that starts behind first: merged when it reaches first.
    auto at = m_ranges.upper_bound(first);
    if (at != m_ranges.begin() && std::prev(at)->second >= first) {
        --at;
        first = at->first;
        end = std::max(end, at->second);
        at = m_ranges.erase(at);
    }
    // Every range that starts at or before end.
    while (at != m_ranges.end() && at->first <= end) {
        end = std::max(end, at->second);
        at = m_ranges.erase(at);
    }
    m_ranges.emplace_hint(at, first, end);
}
