#pragma once
// The search for MPEG start codes (00 00 01 and the code's byte), the one loop through every byte
// of the program stream. Coded pictures hold a prefix every few hundred bytes, one for each
// slice, and runs of zeros: a search that stops at each costs more than the bytes between, so
// the vector unit looks at 64 bytes at a time, with SSE2 or (told at run time) AVX2.

#include <cstddef>
#include <cstdint>

namespace programstream {

constexpr size_t kNone = SIZE_MAX;

// Whether a start code prefix (00 00 01) begins at p, which holds three bytes at least.
inline bool StartCodeAt(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// Whether a start code's byte is a slice's (01 to AF).
inline bool IsSlice(uint8_t code) {
    return code >= 0x01 && code <= 0xAF;
}

// The first start code prefix (00 00 01) at or after from whose fourth byte lies before end,
// or kNone. With skipSlices, prefixes of slices (codes 01 to AF) are passed over. It uses the
// fastest of the searches below that the processor has.
size_t FindStartCode(const uint8_t* data, size_t from, size_t end, bool skipSlices = false);

// The searches themselves, for the tests to check each that the processor has.
enum class Search { Scalar, Sse2, Avx2 };
bool SearchAvailable(Search search);
size_t FindStartCodeBy(Search search, const uint8_t* data, size_t from, size_t end,
                       bool skipSlices);

}  // namespace programstream
