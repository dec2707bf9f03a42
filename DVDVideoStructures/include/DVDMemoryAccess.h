#pragma once
// A stream that delivers the bytes of a block of memory, so that tables can be parsed from a
// file image. It never reads outside the block: a read or skip past its end delivers only what
// is left. It accepts no writes.

#include <cstddef>
#include <cstdint>

#include "DVDVideoStructures/include/DVDAccess.h"

class CDVDMemoryAccess final : public IDVDAccess {
public:
    // The block must outlive the stream; it is never written.
    CDVDMemoryAccess(const void* data, std::size_t size)
        : m_data(static_cast<const uint8_t*>(data)), m_size(data != nullptr ? size : 0) {}

    uint32_t Read(void* buffer, uint32_t count) override;
    uint32_t Write(const void*, uint32_t) override { return 0; }

    // Offset of the next byte to deliver.
    std::size_t Position() const { return m_position; }
    std::size_t Remaining() const { return m_size - m_position; }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};
