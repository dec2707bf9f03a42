// Narrowing a failed read of many sectors down to the first bad one.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "host/medium/NarrowedRead.h"

namespace {

using Attempts = std::vector<std::pair<uint64_t, uint64_t>>;  // (first, n) in order

// One pattern of bad sectors, with the exact requests it must lead to. Sector numbers count from
// the start of the request.
struct NarrowCase {
    const char* name;
    uint64_t count;
    std::set<uint64_t> bad;
    bool partial;  // the device delivers the sectors before a bad one; else none of the request
    uint64_t delivered;
    Attempts attempts;
};

// In BadInTheSecondBlock the 64 sectors fail, so blocks of 16 are tried: the one at 0 succeeds,
// the one at 16 fails, and single sectors from 16 on stop at 20. Sector 21 is bad too but is not
// asked for. In LastSectorBad the second block is cut to the 4 sectors that remain of 20.
const NarrowCase kCases[] = {
    {"NothingBad", 64, {}, false, 64, {{0, 64}}},
    {"FirstSectorBad", 64, {0}, false, 0, {{0, 64}, {0, 16}, {0, 1}}},
    {"BadInTheSecondBlock",
     64,
     {20, 21},
     false,
     20,
     {{0, 64}, {0, 16}, {16, 16}, {16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 1}}},
    {"PartialDeliveryNarrowsFromWhereItStopped", 64, {20}, true, 20, {{0, 64}, {20, 16}, {20, 1}}},
    {"LastSectorBad",
     20,
     {19},
     false,
     19,
     {{0, 20}, {0, 16}, {16, 4}, {16, 1}, {17, 1}, {18, 1}, {19, 1}}},
};

class NarrowedRead : public testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowedRead, DeliversUpToTheFirstBadSectorWithFewAttempts) {
    const NarrowCase& c = GetParam();
    Attempts made;
    int error = 0;
    const uint64_t delivered = ReadNarrowed(
        c.count,
        [&](uint64_t first, uint64_t n) {
            // Noted before the outcome is known, so failed attempts are in the list too.
            made.emplace_back(first, n);
            // The lowest bad sector in the request decides. With sector 20 bad and partial
            // delivery, the request (0, 64) delivers 20, and the next one starts there.
            for (uint64_t s = first; s < first + n; ++s)
                if (c.bad.count(s) != 0)
                    return SectorAttempt{c.partial ? s - first : 0, EIO};
            return SectorAttempt{n, 0};
        },
        &error);
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(error, c.bad.empty() ? 0 : EIO);
    EXPECT_EQ(made, c.attempts);
}

INSTANTIATE_TEST_SUITE_P(Cases, NarrowedRead, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<NarrowCase>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so the cases' names have no spaces.
                             return std::string(info.param.name);
                         });

}  // namespace
