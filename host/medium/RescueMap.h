#pragma once
// A GNU ddrescue mapfile, read and written in its own format, so that ddrescue can go on where
// our image command stopped (and the other way round): a status line, then blocks that cover the
// image from byte 0 on, contiguous and in order, each with its status. Held as an ordered map of
// blocks by position, so that a change costs the logarithm of their number, however scattered a
// badly scratched disc leaves them.

#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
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

private:
    struct Entry {
        uint64_t size;
        char status;
        int line;
    };
    using Entries = std::map<uint64_t, Entry>;

public:
    // The blocks in order, each as a Block value; valid until the map changes.
    class BlockRange {
    public:
        class Iterator {
        public:
            using iterator_category = std::bidirectional_iterator_tag;
            using value_type = Block;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = Block;

            explicit Iterator(Entries::const_iterator at) : m_at(at) {}
            Block operator*() const {
                return {m_at->first, m_at->second.size, m_at->second.status, m_at->second.line};
            }
            Iterator& operator++() {
                ++m_at;
                return *this;
            }
            Iterator& operator--() {
                --m_at;
                return *this;
            }
            bool operator==(const Iterator& other) const { return m_at == other.m_at; }
            bool operator!=(const Iterator& other) const { return m_at != other.m_at; }

        private:
            Entries::const_iterator m_at;
        };

        explicit BlockRange(const Entries& entries) : m_entries(entries) {}
        Iterator begin() const { return Iterator(m_entries.begin()); }
        Iterator end() const { return Iterator(m_entries.end()); }
        bool empty() const { return m_entries.empty(); }
        size_t size() const { return m_entries.size(); }
        Block front() const { return *begin(); }
        Block back() const { return *--end(); }

    private:
        const Entries& m_entries;
    };

    // Bytes covered.
    uint64_t Size() const { return m_size; }
    BlockRange Blocks() const { return BlockRange(m_blocks); }
    // The status of the byte at position (position < Size()).
    char StatusAt(uint64_t position) const;
    // Bytes of a status.
    uint64_t Total(char status) const;
    // The first bytes of the status in [from, end), as far as they go there: a block cut to the
    // range; null when none lie there.
    std::optional<Block> FirstOf(char status, uint64_t from, uint64_t end) const;
    // The last bytes of the status in [from, end), likewise.
    std::optional<Block> LastOf(char status, uint64_t from, uint64_t end) const;

    // Gives [position, position + size) the status (one of ?*/-+), splitting and merging
    // blocks; the range is cut to Size().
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
    // Makes position the start of a block (when it lies inside one).
    void SplitAt(uint64_t position);
    // Merges the block at it with its neighbours of the same status.
    void MergeAround(Entries::iterator it);

    uint64_t m_size;
    Entries m_blocks;
    std::array<uint64_t, 5> m_totals{};  // by status, in the order of "?*/-+"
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
