#include "host/DdrescueMap.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/PosixIo.h"
#include "plugin/TarnBlockAccess.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

bool ParseNumber(const std::string& text, uint64_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);  // ddrescue writes 0x...
    if (errno != 0 || end == nullptr || *end != 0)
        return false;
    value = v;
    return true;
}

}  // namespace

std::vector<std::pair<uint64_t, uint64_t>> ReadDdrescueMap(const std::string& path,
                                                           uint64_t imageBytes) {
    std::ifstream in(path);
    if (!in)
        throw MapfileError("cannot read the mapfile " + path + ": " + Reason(errno));

    // Rescued byte ranges [begin, end).
    std::vector<std::pair<uint64_t, uint64_t>> rescued;
    bool statusLineSeen = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const auto fail = [&](const std::string& why) {
            return MapfileError(path + ":" + std::to_string(number) + ": " + why +
                                " (is it a GNU ddrescue mapfile?)");
        };
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::vector<std::string> tokens;
        for (std::string t; fields >> t;)
            tokens.push_back(t);
        if (tokens.empty())
            continue;
        if (!statusLineSeen) {
            // current_pos current_status [current_pass]
            uint64_t position = 0;
            if (tokens.size() < 2 || tokens.size() > 3 || !ParseNumber(tokens[0], position) ||
                tokens[1].size() != 1)
                throw fail("expected the status line 'position status [pass]'");
            statusLineSeen = true;
            continue;
        }
        uint64_t position = 0, size = 0;
        if (tokens.size() != 3 || !ParseNumber(tokens[0], position) ||
            !ParseNumber(tokens[1], size) || tokens[2].size() != 1 ||
            std::strchr("?*/-+", tokens[2][0]) == nullptr)
            throw fail("expected a block line 'position size status'");
        if (size > UINT64_MAX - position)
            throw fail("the block runs past the largest position");
        if (tokens[2][0] == '+' && size > 0)
            rescued.emplace_back(position, position + size);
    }
    if (!statusLineSeen)
        throw MapfileError(path + " holds no status line: it is not a GNU ddrescue mapfile");

    std::sort(rescued.begin(), rescued.end());
    // A sector is readable only when rescued bytes cover all of it; the rest, up to the image's
    // last whole sector, is not.
    const uint64_t sectors = imageBytes / kSector;
    std::vector<std::pair<uint64_t, uint64_t>> unreadable;
    uint64_t next = 0;  // first sector not yet known readable
    auto addGap = [&](uint64_t end) {
        end = std::min(end, sectors);
        if (end > next)
            unreadable.emplace_back(next, end);
    };
    for (size_t i = 0; i < rescued.size();) {
        uint64_t begin = rescued[i].first, end = rescued[i].second;
        // Merge touching and overlapping blocks.
        for (++i; i < rescued.size() && rescued[i].first <= end; ++i)
            end = std::max(end, rescued[i].second);
        const uint64_t firstWhole = (begin + kSector - 1) / kSector;
        const uint64_t endWhole = end / kSector;
        if (endWhole <= firstWhole)
            continue;
        addGap(firstWhole);
        next = std::max(next, endWhole);
    }
    addGap(sectors);
    return unreadable;
}
