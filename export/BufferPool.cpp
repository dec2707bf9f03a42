#include "export/BufferPool.h"

#include <algorithm>
#include <utility>

namespace programstream {

namespace {

// The smallest k with 2^k >= n, and the largest with 2^k <= n (n > 0).
size_t CeilLog2(size_t n) {
    size_t k = 0;
    while (k + 1 < BufferPool::kClasses && (size_t{1} << k) < n)
        ++k;
    return k;
}
size_t FloorLog2(size_t n) {
    size_t k = 0;
    while (k + 1 < BufferPool::kClasses && (size_t{2} << k) <= n)
        ++k;
    return k;
}

}  // namespace

std::vector<uint8_t> BufferPool::Take(size_t capacity) {
    const size_t wanted = CeilLog2(std::max<size_t>(capacity, 1));
    std::vector<uint8_t> buffer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A buffer of the class asked for, or of the next larger ones: one much larger would
        // hold memory that units of its own size then allocate afresh.
        for (size_t k = wanted; k < wanted + 3 && k < kClasses && buffer.capacity() == 0; ++k) {
            if (!m_free[k].empty()) {
                buffer = std::move(m_free[k].back());
                m_free[k].pop_back();
            }
        }
    }
    buffer.clear();
    if (buffer.capacity() < capacity)
        buffer.reserve(std::max(capacity, size_t{1} << wanted));  // whole class: reused as such
    return buffer;
}

void BufferPool::Give(std::vector<uint8_t>&& buffer) noexcept {
    if (buffer.capacity() == 0)
        return;
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free[FloorLog2(buffer.capacity())].push_back(std::move(buffer));
    } catch (...) {
        // No room to keep it: it is freed, as it would be without a pool.
    }
}

}  // namespace programstream
