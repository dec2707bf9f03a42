#pragma once
// Sorted, merged half-open ranges [first, end) of positions: the bytes of a file or of a stream
// that reads gave up on. Ranges that overlap or touch become one, so that the same bytes given up
// on twice (the kernel asks a mount for them again) or sector after sector in a bad area are
// one range.

#include <cstddef>
#include <cstdint>
#include <map>

class RangeSet {
public:
    // first -> end, in order; no two overlap or touch.
    using Ranges = std::map<uint64_t, uint64_t>;

    // Adds [first, end), merged with every range it overlaps or touches. An empty range (end <=
    // first) adds nothing.
    void Add(uint64_t first, uint64_t end);

    bool Empty() const { return m_ranges.empty(); }
    size_t Size() const { return m_ranges.size(); }
    Ranges::const_iterator begin() const { return m_ranges.begin(); }
    Ranges::const_iterator end() const { return m_ranges.end(); }
    bool operator==(const RangeSet& other) const { return m_ranges == other.m_ranges; }

private:
    Ranges m_ranges;
};
