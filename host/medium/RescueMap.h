#pragma once
// A GNU ddrescue mapfile, read and written in its own format, so that ddrescue can go on where
// our image command stopped (and the other way round): a status line, then blocks that cover the
// image from byte 0 on, contiguous and in order, each with its status.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/io/HostError.h"

// A mapfile that cannot be read, or is not the mapfile of the image it is given with.
class MapfileError : public HostError {
public:
    using HostError::HostError;
};

class RescueMap {
public:
    // ddrescue's block statuses.
    static constexpr char kNonTried = '?';
    static constexpr char kNonTrimmed = '*';
    static constexpr char kNonScraped = '/';
    static constexpr char kBad = '-';
    static constexpr char kFinished = '+';

    struct Block {
        uint64_t position;
        uint64_t size;
        char status;
        int line = 0;  // the line of the mapfile it was read from (its last one, when merged)
    };

    // size bytes, all not tried yet.
    explicit RescueMap(uint64_t size);

    // Throws MapfileError naming the file and the line: a line that is not a status or block
    // line (or is longer than any ddrescue writes), blocks that are not contiguous from 0 (a
    // gap, an overlap or a wrong order: two blocks for the same bytes contradict each other),
    // a size past the largest position. Reads line by line, keeping one line at a time.
    static RescueMap Read(const std::string& path);

    // Bytes covered.
    uint64_t Size() const { return m_size; }
    const std::vector<Block>& Blocks() const { return m_blocks; }
    // The status of the byte at position (position < Size()).
    char StatusAt(uint64_t position) const;
    // Bytes of a status.
    uint64_t Total(char status) const;

    // Gives [position, position + size) the status, splitting and merging blocks; the range is
    // cut to Size().
    void Set(uint64_t position, uint64_t size, char status);

    // The status line's values: where the work stands and what it is doing ('?' copying, '-'
    // retrying, '+' finished).
    void SetCurrent(uint64_t position, char status) {
        m_currentPosition = position;
        m_currentStatus = status;
    }

    // Writes the mapfile under a temporary name beside path and renames it, so that an
    // interruption leaves the old or the new one, never half of one. commandLine goes into the
    // header comment. Throws MapfileError.
    void Write(const std::string& path, const std::string& commandLine) const;

private:
    uint64_t m_size;
    std::vector<Block> m_blocks;
    uint64_t m_currentPosition = 0;
    char m_currentStatus = kNonTried;
};

// The bytes of an image of imageBytes bytes that the mapfile at path does not show as rescued
// ('+'), as sorted half-open ranges [first, end). Throws MapfileError naming the file and line
// when it cannot be read or is not a ddrescue mapfile (see RescueMap::Read), and when its size
// disagrees with the image: it covers fewer bytes than the image holds, or marks bytes rescued
// that lie past the image's end.
std::vector<std::pair<uint64_t, uint64_t>> ReadDdrescueMap(const std::string& path,
                                                           uint64_t imageBytes);
