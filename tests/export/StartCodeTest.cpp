// The start-code search, each of its vector forms that the processor has against a byte-by-byte
// search.
#include "export/StartCode.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The vector searches look at 64 bytes at a time: each must find what a byte-by-byte search finds,
// for every start and end, with and without slices, without reading a byte at or past the end.
// Bytes of 0, 1 and a few codes give prefixes, near-prefixes (00 01, 00 00 00 01) and pairs of
// zeros everywhere, across every block boundary.
TEST(StartCodeSearch, EqualsAByteByByteSearch) {
    const auto naive = [](const Bytes& data, size_t from, size_t end, bool skipSlices) {
        for (size_t at = from; at + 4 <= end; ++at)
            if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 &&
                !(skipSlices && data[at + 3] >= 0x01 && data[at + 3] <= 0xAF))
                return at;
        return programstream::kNone;
    };
    const uint8_t kOthers[] = {0x01, 0xAF, 0xB0, 0xB3, 0xFF, 0x80};
    using programstream::Search;
    std::vector<Search> searches;
    for (const Search search : {Search::Scalar, Search::Sse2, Search::Avx2})
        if (programstream::SearchAvailable(search))
            searches.push_back(search);
    std::mt19937 random(7);
    // One prefix alone at every position, among bytes that hold no pair of zeros: a search
    // that steps over a position misses it.
    for (size_t at = 0; at + 4 <= 200; ++at) {
        for (const uint8_t code : {uint8_t{0xB3}, uint8_t{0x05}}) {
            Bytes data(200);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = i % 3 == 0 ? 0 : 0xFF;
            data[at] = data[at + 1] = 0;
            data[at + 2] = 1;
            data[at + 3] = code;
            if (at + 4 < data.size())
                data[at + 4] = 0xFF;
            if (at > 0)
                data[at - 1] = 0xFF;
            for (const Search search : searches)
                for (const bool skipSlices : {false, true})
                    ASSERT_EQ(programstream::FindStartCodeBy(search, data.data(), 0, data.size(),
                                                             skipSlices),
                              naive(data, 0, data.size(), skipSlices))
                        << "search " << static_cast<int>(search) << ", prefix at " << at;
        }
    }
    for (const int zeros : {98, 90, 50}) {  // in 100: prefixes dense to rare
        Bytes data(300);
        for (uint8_t& byte : data) {
            const int roll = static_cast<int>(random() % 100);
            byte = roll < zeros ? 0 : roll < (zeros + 100) / 2 ? 1 : kOthers[random() % 6];
        }
        for (size_t end = 0; end <= data.size(); ++end) {
            // Exactly end bytes of their own, so that a read past them is caught by the
            // address sanitizer.
            const Bytes held(data.begin(), data.begin() + static_cast<ptrdiff_t>(end));
            for (size_t from = 0; from <= end; ++from)
                for (const bool skipSlices : {false, true})
                    for (const Search search : searches)
                        ASSERT_EQ(programstream::FindStartCodeBy(search, held.data(), from, end,
                                                                 skipSlices),
                                  naive(data, from, end, skipSlices))
                            << "search " << static_cast<int>(search) << ", zeros " << zeros
                            << ", from " << from << ", end " << end
                            << (skipSlices ? ", slices passed over" : "");
        }
    }
}

}  // namespace
