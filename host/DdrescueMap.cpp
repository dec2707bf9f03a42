/*
 * Turns a ddrescue mapfile into the list of byte ranges for which the image holds no rescued data.
 * RescueMap::Read parses the file, then its blocks are held against the image's size in their own
 * order. A mapfile that cannot belong to the image ends in a MapfileError instead of a list.
 */
#include "host/DdrescueMap.h"

#include <algorithm>

#include "host/RescueMap.h"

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
    for (const RescueMap::Block& b : map.Blocks()) {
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
        // With an image of 4096 bytes, '?' over 0 to 2048 and '-' over 2048 to 8192 become the one
        // range [0, 4096).
        if (!unrescued.empty() && unrescued.back().second == b.position)
            unrescued.back().second = std::min(end, imageBytes);  // '-' after '?' and the like
        else
            unrescued.emplace_back(b.position, std::min(end, imageBytes));
    }
    return unrescued;
}
