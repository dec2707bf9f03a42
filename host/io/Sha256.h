#pragma once
// SHA-256 (FIPS 180-4) of bytes fed in pieces of any size, for the manifests that extract and
// export write. Standard library only; on x86-64 processors with the SHA extensions the
// compression runs on them (the same digest, several times faster), chosen at run time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    using Digest = std::array<uint8_t, 32>;

    // portableOnly keeps to the plain C++ compression whatever the processor offers, so that
    // both can be checked against each other.
    explicit Sha256(bool portableOnly = false);

    // Whether this processor runs the compression on its SHA extensions.
    static bool Accelerated();

    void Update(const uint8_t* data, size_t size);
    // The digest of every byte fed since construction or the last Finish(), which starts over.
    Digest Finish();

    // The digest as sha256sum prints it: 64 lower-case hexadecimal digits.
    static std::string Hex(const Digest& digest);

private:
    using Compress = void (*)(uint32_t state[8], const uint8_t* blocks, size_t count);
    void Reset();

    Compress m_compress;
    uint32_t m_state[8];
    uint8_t m_block[64];
    size_t m_filled = 0;   // bytes waiting in m_block
    uint64_t m_bytes = 0;  // bytes fed since the start
};
