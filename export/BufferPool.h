#pragma once
// Byte buffers given back once their units are written, for the next units to fill: a remux
// holds a few hundred units at a time, and fresh memory for each costs more than their bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace programstream {

// Buffers are kept by their size's power of two, so that a picture's finds one of a picture's
// size and an audio frame's one of its own. The splitter may take on one thread while the
// muxer gives back on another.
class BufferPool {
public:
    static constexpr size_t kClasses = 8 * sizeof(size_t);

    // An empty buffer with room for at least capacity bytes.
    std::vector<uint8_t> Take(size_t capacity);
    // Keeps the buffer for a later Take; one without room is dropped. Never throws: the
    // muxer gives back from C code.
    void Give(std::vector<uint8_t>&& buffer) noexcept;

private:
    std::mutex m_mutex;
    std::array<std::vector<std::vector<uint8_t>>, kClasses> m_free;
};

}  // namespace programstream
