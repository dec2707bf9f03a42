#include "host/medium/RescueMap.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "host/io/PosixIo.h"
#include "host/io/TextLines.h"

namespace {

constexpr char kStatuses[] = "?*/-+";

bool IsStatus(char c) {
    return std::strchr(kStatuses, c) != nullptr && c != '\0';
}

// Where m_totals keeps a status's bytes.
size_t StatusIndex(char status) {
    return static_cast<size_t>(std::strchr(kStatuses, status) - kStatuses);
}

bool ParseNumber(const std::string& text, uint64_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != 0)
        return false;
    value = v;
    return true;
}

std::string Now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace

RescueMap::RescueMap(uint64_t size) : m_size(size) {
    if (size > 0) {
        m_blocks.emplace(0, Entry{size, kNonTried, 0});
        m_totals[StatusIndex(kNonTried)] = size;
    }
}

char RescueMap::StatusAt(uint64_t position) const {
    auto it = m_blocks.upper_bound(position);
    if (it == m_blocks.begin())
        return kNonTried;
    --it;
    return position < it->first + it->second.size ? it->second.status : kNonTried;
}

uint64_t RescueMap::Total(char status) const {
    return IsStatus(status) ? m_totals[StatusIndex(status)] : 0;
}

std::optional<RescueMap::Block> RescueMap::FirstOf(char status, uint64_t from, uint64_t end) const {
    end = std::min(end, m_size);
    if (from >= end)
        return std::nullopt;
    auto it = m_blocks.upper_bound(from);
    if (it != m_blocks.begin())
        --it;
    for (; it != m_blocks.end() && it->first < end; ++it) {
        if (it->second.status != status)
            continue;
        const uint64_t first = std::max(from, it->first);
        const uint64_t last = std::min(end, it->first + it->second.size);
        if (first < last)
            return Block{first, last - first, status, it->second.line};
    }
    return std::nullopt;
}

std::optional<RescueMap::Block> RescueMap::LastOf(char status, uint64_t from, uint64_t end) const {
    end = std::min(end, m_size);
    if (from >= end)
        return std::nullopt;
    auto it = m_blocks.lower_bound(end);  // the first block at or after end
    while (it != m_blocks.begin()) {
        --it;
        if (it->first + it->second.size <= from)
            break;
        if (it->second.status != status)
            continue;
        const uint64_t first = std::max(from, it->first);
        const uint64_t last = std::min(end, it->first + it->second.size);
        if (first < last)
            return Block{first, last - first, status, it->second.line};
    }
    return std::nullopt;
}

void RescueMap::SplitAt(uint64_t position) {
    if (position == 0 || position >= m_size)
        return;
    auto it = m_blocks.upper_bound(position);
    --it;  // a block starts at 0, so one starts at or before position
    if (it->first == position)
        return;
    Entry& entry = it->second;
    const uint64_t end = it->first + entry.size;
    entry.size = position - it->first;
    m_blocks.emplace_hint(std::next(it), position, Entry{end - position, entry.status, entry.line});
}

void RescueMap::MergeAround(Entries::iterator it) {
    if (it != m_blocks.begin()) {
        auto before = std::prev(it);
        if (before->second.status == it->second.status) {
            before->second.size += it->second.size;
            before->second.line = std::max(before->second.line, it->second.line);
            m_blocks.erase(it);
            it = before;
        }
    }
    auto after = std::next(it);
    if (after != m_blocks.end() && after->second.status == it->second.status) {
        it->second.size += after->second.size;
        it->second.line = std::max(it->second.line, after->second.line);
        m_blocks.erase(after);
    }
}

void RescueMap::Set(uint64_t position, uint64_t size, char status) {
    if (position >= m_size || size == 0 || !IsStatus(status))
        return;
    const uint64_t end = position + std::min(size, m_size - position);
    SplitAt(position);
    SplitAt(end);
    auto first = m_blocks.find(position);
    auto last = first;
    for (; last != m_blocks.end() && last->first < end; ++last)
        m_totals[StatusIndex(last->second.status)] -= last->second.size;
    m_blocks.erase(first, last);
    auto placed = m_blocks.emplace_hint(last, position, Entry{end - position, status, 0});
    m_totals[StatusIndex(status)] += end - position;
    MergeAround(placed);
}

RescueMap RescueMap::Read(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw MapfileError("cannot read the mapfile " + path + ": " + Reason(errno));
    RescueMap map(0);
    bool statusLineSeen = false;
    // Lines of ddrescue are short; a longer one is not part of a mapfile, and is never held.
    constexpr size_t kMaxLine = 1023;
    std::string line;
    for (int number = 1;; ++number) {
        const auto fail = [&](const std::string& why) {
            return MapfileError(path + ":" + std::to_string(number) + ": " + why);
        };
        const LineRead got = ReadLine(in, line, kMaxLine);
        if (got == LineRead::End)
            break;
        if (got == LineRead::TooLong)
            throw fail("a line longer than " + std::to_string(kMaxLine) +
                       " characters (is it a GNU ddrescue mapfile?)");
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::vector<std::string> tokens;
        for (std::string t; fields >> t && tokens.size() < 4;)
            tokens.push_back(t);
        if (tokens.empty())
            continue;
        if (!statusLineSeen) {
            uint64_t position = 0;
            if (tokens.size() < 2 || tokens.size() > 3 || !ParseNumber(tokens[0], position) ||
                tokens[1].size() != 1)
                throw fail(
                    "expected the status line 'position status [pass]' (is it a GNU ddrescue "
                    "mapfile?)");
            map.m_currentPosition = position;
            map.m_currentStatus = tokens[1][0];
            statusLineSeen = true;
            continue;
        }
        uint64_t position = 0, size = 0;
        if (tokens.size() != 3 || !ParseNumber(tokens[0], position) ||
            !ParseNumber(tokens[1], size) || tokens[2].size() != 1 || !IsStatus(tokens[2][0]))
            throw fail(
                "expected a block line 'position size status' with a status of ?*/-+ (is it a "
                "GNU ddrescue mapfile?)");
        if (size > UINT64_MAX - position)
            throw fail("the block runs past the largest position");
        if (position != map.m_size)
            throw fail(position < map.m_size
                           ? "the block overlaps the one before it (it starts at " +
                                 std::to_string(position) +
                                 ", which the blocks before cover "
                                 "up to " +
                                 std::to_string(map.m_size) + ")"
                           : "the block leaves a gap after the one before it (it starts at " +
                                 std::to_string(position) + ", not at " +
                                 std::to_string(map.m_size) + ")");
        if (size == 0)
            continue;
        // Neighbours of one status are merged, as ddrescue itself writes them.
        const char status = tokens[2][0];
        if (!map.m_blocks.empty() && std::prev(map.m_blocks.end())->second.status == status) {
            Entry& last = std::prev(map.m_blocks.end())->second;
            last.size += size;
            last.line = number;
        } else {
            map.m_blocks.emplace_hint(map.m_blocks.end(), position, Entry{size, status, number});
        }
        map.m_totals[StatusIndex(status)] += size;
        map.m_size = position + size;
    }
    if (!statusLineSeen)
        throw MapfileError(path + " holds no status line: it is not a GNU ddrescue mapfile");
    return map;
}

void RescueMap::Write(const std::string& path, const std::string& commandLine) const {
    std::string text;
    char line[96];
    text += "# Mapfile. Created by tempvmgi image\n";
    text += "# Command line: " + commandLine + "\n";
    text += "# Current time: " + Now() + "\n";
    text += "# current_pos  current_status  current_pass\n";
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               1\n", m_currentPosition,
                  m_currentStatus);
    text += line;
    text += "#      pos        size  status\n";
    for (const Block b : Blocks()) {
        std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", b.position,
                      b.size, b.status);
        text += line;
    }

    if (const int error = ReplaceFile(path, text))
        throw MapfileError("cannot write the mapfile " + path + ": " + Reason(error));
}

std::vector<std::pair<uint64_t, uint64_t>> ReadDdrescueMap(const std::string& path,
                                                           uint64_t imageBytes) {
    const RescueMap map = RescueMap::Read(path);
    const auto where = [&](int line) { return path + ":" + std::to_string(line) + ": "; };
    if (map.Size() < imageBytes) {
        const int line = map.Blocks().empty() ? 1 : map.Blocks().back().line;
        throw MapfileError(where(line) + "the mapfile covers " + std::to_string(map.Size()) +
                           " bytes, but the image holds " + std::to_string(imageBytes) +
                           " (is it the mapfile of this image?)");
    }
    std::vector<std::pair<uint64_t, uint64_t>> unrescued;
    for (const RescueMap::Block b : map.Blocks()) {
        const uint64_t end = b.position + b.size;
        if (b.status == RescueMap::kFinished) {
            // ddrescue's domain may reach past an image it has not filled yet, but what it
            // rescued is in the image.
            if (end > imageBytes)
                throw MapfileError(where(b.line) + "marks bytes up to " + std::to_string(end) +
                                   " rescued, but the image ends at byte " +
                                   std::to_string(imageBytes) +
                                   " (is the image truncated, or the mapfile another's?)");
            continue;
        }
        if (b.position >= imageBytes)
            continue;
        if (!unrescued.empty() && unrescued.back().second == b.position)
            unrescued.back().second = std::min(end, imageBytes);  // '-' after '?' and the like
        else
            unrescued.emplace_back(b.position, std::min(end, imageBytes));
    }
    return unrescued;
}
