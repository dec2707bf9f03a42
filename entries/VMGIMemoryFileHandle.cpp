/*
 * Reads and seeks in a private buffer, with the position kept from 0 to the size. Read relies on
 * that range when it subtracts the position, Seek when it adds to it.
 */
#include "entries/VMGIMemoryFileHandle.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "entries/ByteCopy.h"

// The size is clamped first because the copy uses the member; the declaration order in the class
// guarantees this.
CVMGIMemoryFileHandle::CVMGIMemoryFileHandle(const void* bytes, int64_t size)
    : m_size(size > 0 ? size : 0), m_data(CopyBytes(bytes, m_size)) {}

int64_t CVMGIMemoryFileHandle::Read(void* buffer, int64_t count) {
    // Comes before the argument checks, so a null buffer at the end still reports end of file.
    if (m_position >= m_size) {
        m_lastError = kTarnFSEndOfFile;
        return -1;
    }
    if (count < 0 || buffer == nullptr) {
        m_lastError = kTarnFSInvalidArgument;
        return -1;
    }
    // With size 10, position 8 and count 5 this gives 2, a short read that counts as success.
    const int64_t n = std::min(count, m_size - m_position);
    std::memcpy(buffer, m_data.get() + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

int64_t CVMGIMemoryFileHandle::Seek(int64_t offset, int32_t origin) {
    int64_t base = m_position;
    if (origin == kTarnFSSeekSet)
        base = 0;
    else if (origin == kTarnFSSeekEnd)
        base = m_size;
    else if (origin != kTarnFSSeekCurrent)
        offset = 0;
    // base lies in [0, size]: only a sum above the largest value can overflow, and it would be
    // beyond the end anyway.
    const bool beyond = offset > std::numeric_limits<int64_t>::max() - base;
    const int64_t target = beyond ? 0 : base + offset;
    if (beyond || target < 0 || target > m_size) {
        m_lastError = kTarnFSInvalidArgument;
        return -1;
    }
    m_position = target;
    return target;
}
