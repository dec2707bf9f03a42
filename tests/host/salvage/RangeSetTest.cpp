// The range set of what reads gave up on: ranges added in any order come out sorted, and those
// that overlap, touch or contain one another come out as one.
#include "host/salvage/RangeSet.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// Copies the set out in iteration order, so a comparison with the expected list checks the sorting
// as well as the bounds.
Ranges Of(const RangeSet& set) {
    return Ranges(set.begin(), set.end());
}

// Ranges are half-open. {0, 10} and {10, 20} share no byte but touch, so they become {0, 20},
// while {0, 10} and {11, 20} leave byte 10 uncovered and stay apart. A range whose end is not
// above its start, such as {5, 5} or {9, 3}, adds nothing.
TEST(RangeSet, MergesWhatOverlapsTouchesOrContains) {
    const struct {
        const char* what;
        Ranges added;  // in this order
        Ranges expected;
    } cases[] = {
        {"nothing", {}, {}},
        {"an empty range adds nothing", {{5, 5}, {9, 3}}, {}},
        {"apart, added backwards, come out sorted", {{30, 40}, {0, 10}}, {{0, 10}, {30, 40}}},
        {"touching behind", {{0, 10}, {10, 20}}, {{0, 20}}},
        {"touching before", {{10, 20}, {0, 10}}, {{0, 20}}},
        {"one byte apart stay apart", {{0, 10}, {11, 20}}, {{0, 10}, {11, 20}}},
        {"overlapping", {{0, 10}, {5, 15}}, {{0, 15}}},
        {"contained", {{0, 20}, {5, 10}}, {{0, 20}}},
        {"containing", {{5, 10}, {0, 20}}, {{0, 20}}},
        {"the same twice", {{4, 8}, {4, 8}}, {{4, 8}}},
        {"bridging two", {{0, 10}, {20, 30}, {10, 20}}, {{0, 30}}},
        {"swallowing several", {{2, 3}, {5, 6}, {8, 9}, {20, 21}, {1, 10}}, {{1, 10}, {20, 21}}},
        {"reaching into the next", {{0, 4}, {10, 14}, {3, 11}}, {{0, 14}}},
        {"sector by sector", {{0, 2048}, {2048, 4096}, {4096, 6144}}, {{0, 6144}}},
        {"at the top of the range of positions",
         {{UINT64_MAX - 10, UINT64_MAX}, {UINT64_MAX - 20, UINT64_MAX - 10}},
         {{UINT64_MAX - 20, UINT64_MAX}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new set for each case, since ranges left from the case before would merge with this
        // one's.
        RangeSet set;
        for (const auto& [first, end] : c.added)
            set.Add(first, end);
        EXPECT_EQ(Of(set), c.expected);
        // Size counts the merged ranges, not the calls of Add: "swallowing several" adds five and
        // expects 2.
        EXPECT_EQ(set.Size(), c.expected.size());
        EXPECT_EQ(set.Empty(), c.expected.empty());
    }
}

}  // namespace
