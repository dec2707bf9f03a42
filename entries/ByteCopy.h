#pragma once
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

// A private copy of size bytes; null when size is not greater than 0. A null source gives zeros
// rather than a read through null. A size the platform cannot address raises the standard
// allocation exception, as any other failed allocation does.
inline std::unique_ptr<uint8_t[]> CopyBytes(const void* bytes, int64_t size) {
    if (size <= 0)
        return nullptr;
    if (static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max())
        throw std::bad_alloc();
    const auto n = static_cast<size_t>(size);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
    if (bytes != nullptr)
        std::memcpy(copy.get(), bytes, n);
    else
        std::memset(copy.get(), 0, n);
    return copy;
}
