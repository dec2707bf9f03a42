/*
 * Finds the first start code prefix with one of three interchangeable searches. The vector
 * searches turn a block of 64 bytes into three bit masks, Hits joins them into a mask of prefix
 * positions, and its lowest set bit is the first match. Fewer than 64 remaining bytes go to
 * ScalarSearch, which reads one position at a time. FindStartCode chooses the search on its first
 * call and keeps to it.
 */
#include "export/StartCode.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace programstream {

// The search looks at 64 bytes at once, for 61 positions: the bytes that are 0, that are 1
// and (for skipSlices) that are no slice's code, as bit masks shifted onto each other, give
// the prefixes. Where the vector unit is missing, byte by byte.
namespace {

// The masks' last position whose fourth byte lies within the 64.
constexpr uint64_t kPositions = (uint64_t{1} << 61) - 1;

// Bit i of a mask stands for byte i of the block, so a right shift by k brings byte i + k onto bit
// i. With 00 00 01 B3 at bytes 5 to 8, zeros has bits 5 and 6, ones bit 7 and others bit 8, and
// all of them meet on bit 5.
uint64_t Hits(uint64_t zeros, uint64_t ones, uint64_t others, bool skipSlices) {
    // Position 61 could match on its three prefix bytes, but its fourth byte lies in the next
    // block; kPositions drops it, and the next block finds it again.
    uint64_t hits = zeros & (zeros >> 1) & (ones >> 2) & kPositions;
    return skipSlices ? hits & (others >> 3) : hits;
}

size_t ScalarSearch(const uint8_t* data, size_t at, size_t end, bool skipSlices) {
    // The bound keeps the fourth byte inside the range even when skipSlices is off, so a prefix in
    // the last three bytes is not reported. Testing for the 1 first rejects a position within a
    // run of zeros after a single comparison.
    for (; at + 4 <= end; ++at)
        if (data[at + 2] == 1 && data[at + 1] == 0 && data[at] == 0 &&
            !(skipSlices && IsSlice(data[at + 3])))
            return at;
    return kNone;
}

#if defined(__SSE2__)
size_t Sse2Search(const uint8_t* data, size_t at, size_t end, bool skipSlices) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    // SSE2 compares bytes for order only as signed, so "at most AF" is tested as min(byte, AF) ==
    // byte: 40 stays 40 and passes, B3 becomes AF and fails.
    const __m128i lastSlice = _mm_set1_epi8(static_cast<char>(0xAF));
    while (at + 64 <= end) {
        uint64_t zeros = 0, ones = 0, others = 0;
        for (int shift = 0; shift < 64; shift += 16) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + shift));
            const __m128i isZero = _mm_cmpeq_epi8(bytes, zero);
            // a slice's code: 01 to AF, that is not zero and no more than AF
            const __m128i slice =
                _mm_andnot_si128(isZero, _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastSlice), bytes));
            zeros |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(isZero))} << shift;
            ones |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, one)))}
                    << shift;
            // The inversion also sets the upper half of the int; the cast to 16 bits drops it, or
            // it would spill into the bits of the following 16 bytes.
            others |= uint64_t{static_cast<uint16_t>(~_mm_movemask_epi8(slice))} << shift;
        }
        // The count of trailing zeros is undefined for 0, so it is taken only when there is a hit.
        if (const uint64_t hits = Hits(zeros, ones, others, skipSlices))
            return at + static_cast<size_t>(__builtin_ctzll(hits));
        // Blocks overlap by three bytes: one at 0 answers for positions 0 to 60 and the next
        // starts at 61. A step of 64 would miss prefixes that straddle two blocks.
        at += 61;
    }
    return ScalarSearch(data, at, end, skipSlices);
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TEMPVMGI_AVX2_SEARCH 1
// The same with 32 bytes to a register, for the processors that have AVX2 (told at run time).
__attribute__((target("avx2"))) size_t Avx2Search(const uint8_t* data, size_t at, size_t end,
                                                  bool skipSlices) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i lastSlice = _mm256_set1_epi8(static_cast<char>(0xAF));
    while (at + 64 <= end) {
        uint64_t zeros = 0, ones = 0, others = 0;
        for (int shift = 0; shift < 64; shift += 32) {
            const __m256i bytes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + shift));
            const __m256i isZero = _mm256_cmpeq_epi8(bytes, zero);
            const __m256i slice = _mm256_andnot_si256(
                isZero, _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, lastSlice), bytes));
            // The mask fills all 32 bits, the int's sign included; without the cast to unsigned,
            // widening would copy the sign into the upper half.
            zeros |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(isZero))} << shift;
            ones |=
                uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, one)))}
                << shift;
            others |= uint64_t{~static_cast<uint32_t>(_mm256_movemask_epi8(slice))} << shift;
        }
        if (const uint64_t hits = Hits(zeros, ones, others, skipSlices))
            return at + static_cast<size_t>(__builtin_ctzll(hits));
        at += 61;
    }
    return ScalarSearch(data, at, end, skipSlices);
}
#endif

}  // namespace

bool SearchAvailable(Search search) {
    switch (search) {
        case Search::Scalar:
            return true;
        case Search::Sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case Search::Avx2:
#if defined(TEMPVMGI_AVX2_SEARCH)
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

// The processor is not checked here: ask SearchAvailable first, since AVX2 instructions fault
// where they are missing. A search that was not compiled in falls to the scalar one.
size_t FindStartCodeBy(Search search, const uint8_t* data, size_t from, size_t end,
                       bool skipSlices) {
    switch (search) {
#if defined(TEMPVMGI_AVX2_SEARCH)
        case Search::Avx2:
            return Avx2Search(data, from, end, skipSlices);
#endif
#if defined(__SSE2__)
        case Search::Sse2:
            return Sse2Search(data, from, end, skipSlices);
#endif
        default:
            return ScalarSearch(data, from, end, skipSlices);
    }
}

size_t FindStartCode(const uint8_t* data, size_t from, size_t end, bool skipSlices) {
    static const Search best = SearchAvailable(Search::Avx2)   ? Search::Avx2
                               : SearchAvailable(Search::Sse2) ? Search::Sse2
                                                               : Search::Scalar;
    return FindStartCodeBy(best, data, from, end, skipSlices);
}

}  // namespace programstream
