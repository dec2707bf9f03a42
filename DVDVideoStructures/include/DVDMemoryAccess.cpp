/*
 * Copies or skips bytes of a memory block, clamping each request to what is left before the
 * position moves.
 */
#include "DVDVideoStructures/include/DVDMemoryAccess.h"

#include <cstring>

uint32_t CDVDMemoryAccess::Read(void* buffer, uint32_t count) {
    const std::size_t remaining = Remaining();
    const uint32_t k = count < remaining ? count : static_cast<uint32_t>(remaining);
    if (buffer != nullptr && k != 0) {
        std::memcpy(buffer, m_data + m_position, k);
    }
    m_position += k;
    return k;
}
