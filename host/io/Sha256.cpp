/*
 * Computes SHA-256 digests of data that arrives in pieces of any size. Update compresses whole
 * 64-byte blocks and keeps the rest in m_block; Finish pads that rest, writes out the state and
 * resets the object for the next message. The constructor picks one of two compression functions,
 * portable or on the processor's SHA extensions, which share a signature and give the same state.
 * The choice holds for the object's life.
 */
#include "host/io/Sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Says that the compiler can build the accelerated path; whether the processor can run it is asked
// at run time.
#define TEMPVMGI_SHA256_NI 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must be 1 to 31, since a shift by 32 is undefined; the calls below use 2 to 25.
inline uint32_t Rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline uint32_t LoadBigEndian(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Advances state by count consecutive 64-byte blocks. Blocks may lie at any address, as their
// words are put together byte by byte.
void CompressPortable(uint32_t state[8], const uint8_t* blocks, size_t count) {
    for (; count > 0; --count, blocks += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBigEndian(blocks + 4 * i);
        // Extends the 16 words of the block to 64, each from four earlier ones: w[16] comes from
        // w[0], w[1], w[9] and w[14].
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            // All sums wrap modulo 2^32, as the algorithm wants and unsigned arithmetic gives.
            const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) +
                                ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const uint32_t t2 =
                (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The state from before the block is added back in, which chains each block to those
        // before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef TEMPVMGI_SHA256_NI
// The compression on the processor's SHA extensions. Each sha256rnds2 runs two rounds on the
// state held as the halves ABEF and CDGH; the message schedule of each group of four words
// comes from the four groups before it (sha256msg1, sha256msg2).
__attribute__((target("sha,sse4.1"))) void CompressShaNi(uint32_t state[8], const uint8_t* blocks,
                                                         size_t count) {
    // Each 32-bit word of a block is big-endian.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Swaps the words within each half, so that from the highest lane down they read C, D, A, B.
    __m128i cdab =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    // Despite its name this holds E, F, G, H, from the highest lane down, until the blend below.
    __m128i cdgh =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    // Joins A, B from the upper part of one register's words with E, F from the other; the blend
    // then puts C, D above G, H. This must come first, as the blend overwrites E and F.
    __m128i abef = _mm_alignr_epi8(cdab, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, cdab, 0xF0);
    for (; count > 0; --count, blocks += 64) {
        // Kept for the addition after the 64 rounds.
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i m0 =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks)), byteOrder);
        __m128i m1 = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), byteOrder);
        __m128i m2 = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), byteOrder);
        __m128i m3 = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), byteOrder);
        for (int group = 0; group < 16; ++group) {
            if (group >= 4) {
                // W[t..t+3] from W[t-16..t-13] (m0), W[t-15..t-12], W[t-7..t-4] and W[t-2],
                // W[t-1] (m3); the groups then move down by one.
                __m128i next = _mm_sha256msg1_epu32(m0, m1);
                // The shift by one word picks W[t-7] to W[t-4] out of two neighbouring groups: the
                // last three words of m2 and the first of m3.
                next = _mm_add_epi32(next, _mm_alignr_epi8(m3, m2, 4));
                next = _mm_sha256msg2_epu32(next, m3);
                m0 = m1;
                m1 = m2;
                m2 = m3;
                m3 = next;
            }
            // The first four groups use the block's own words. From the fifth on, the group just
            // computed is in m3.
            const __m128i words = group < 4 ? (group == 0   ? m0
                                               : group == 1 ? m1
                                               : group == 2 ? m2
                                                            : m3)
                                            : m3;
            // The aligned load relies on kRound being aligned to 16 bytes; each group starts 16
            // bytes after the last.
            __m128i k = _mm_add_epi32(
                words, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * group)));
            // The instruction returns the new ABEF, and the old ABEF serves as the new CDGH. The
            // variables thus swap roles here and swap back in the second call, so the names are
            // right again after each group.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            // The instruction reads its two round inputs from the low half, so the upper two words
            // move down for rounds three and four.
            k = _mm_shuffle_epi32(k, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the shuffles made on entry, so that state is again A to H in memory order, as the
    // portable version keeps it.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool HasShaExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return false;
    // The byte shuffle and the align need SSSE3 and the blend needs SSE4.1, so the SHA bit alone
    // would not do.
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (!ssse3 || !sse41 || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
        return false;
    return (b & (1u << 29)) != 0;
}
#endif

}  // namespace

bool Sha256::Accelerated() {
#ifdef TEMPVMGI_SHA256_NI
    // The processor is asked once, on the first call; the initialization of a local static is
    // thread-safe.
    static const bool has = HasShaExtensions();
    return has;
#else
    return false;
#endif
}

// portableOnly forces the portable version even where the extensions exist; the digests are the
// same.
Sha256::Sha256(bool portableOnly) : m_compress(CompressPortable) {
#ifdef TEMPVMGI_SHA256_NI
    if (!portableOnly && Accelerated())
        m_compress = CompressShaNi;
#else
    (void)portableOnly;
#endif
    Reset();
}

void Sha256::Reset() {
    std::memcpy(m_state, kInitial, sizeof m_state);
    m_filled = 0;
    m_bytes = 0;
}

void Sha256::Update(const uint8_t* data, size_t size) {
    m_bytes += size;
    if (m_filled > 0) {
        // Tops up the block begun earlier. With 60 bytes held and 10 new ones, 4 complete the
        // block and 6 go on below.
        const size_t take = std::min(size, sizeof m_block - m_filled);
        std::memcpy(m_block + m_filled, data, take);
        m_filled += take;
        data += take;
        size -= take;
        // Still short of a block: all the new bytes are stored already, and going on would reset
        // m_filled wrongly.
        if (m_filled < sizeof m_block)
            return;
        m_compress(m_state, m_block, 1);
        m_filled = 0;
    }
    // Whole blocks straight from the caller's bytes.
    const size_t whole = size / sizeof m_block;
    if (whole > 0)
        m_compress(m_state, data, whole);
    data += whole * sizeof m_block;
    size -= whole * sizeof m_block;
    // Fewer than 64 bytes are left here, so they fit into the block, which is empty at this point.
    std::memcpy(m_block, data, size);
    m_filled = size;
}

Sha256::Digest Sha256::Finish() {
    // The bytes, a 1 bit, zeros to 56 bytes past a block's start, the length in bits.
    const uint64_t bits = m_bytes * 8;
    uint8_t tail[128] = {0x80};
    // Distance from the bytes held to the length field. With 3 held it is 53, and the 61 bytes of
    // tail fill one block. With 56 held the length no longer fits, so it is 64, and the 72 bytes
    // run to the end of a second block.
    const size_t pad = m_filled < 56 ? 56 - m_filled : 120 - m_filled;
    for (int i = 0; i < 8; ++i)
        tail[pad + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    // Ends exactly on a block boundary, so Update compresses everything and m_state is final.
    Update(tail, pad + 8);
    Digest digest;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(m_state[i] >> (24 - 8 * j));
    Reset();
    return digest;
}

std::string Sha256::Hex(const Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const uint8_t byte : digest) {
        // The high half of the byte comes first and a leading zero is kept: 0x0a gives "0a", so
        // the text is always twice as long as the digest.
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}
