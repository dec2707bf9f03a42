#include "host/session/FinalisedDisc.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/medium/HostBlockAccess.h"

namespace {

constexpr uint64_t kVolumeDescriptorSector = 16;
// A DVD-Video disc's root and VIDEO_TS hold a handful of entries; a folder far larger is not
// one to walk here.
constexpr uint32_t kMaxFolderSectors = 64;

uint32_t Little32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct Extent {
    uint32_t sector = 0;
    uint32_t bytes = 0;
};

bool Read(ITarnBlockAccess& medium, uint64_t first, uint64_t count, std::vector<uint8_t>& out) {
    return ReadDataSectors(medium, first, count, out);
}

// The extent of the entry of a folder whose name, without a ";1" version, is name; folder says
// whether it must be a folder or a file.
std::optional<Extent> FindEntry(ITarnBlockAccess& medium, const Extent& dir, const char* name,
                                bool folder) {
    const uint64_t sectors = (uint64_t{dir.bytes} + kTarnSectorSize - 1) / kTarnSectorSize;
    if (sectors == 0 || sectors > kMaxFolderSectors)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    if (!Read(medium, dir.sector, sectors, bytes))
        return std::nullopt;
    const size_t wanted = std::strlen(name);
    size_t at = 0;
    while (at < dir.bytes && at < bytes.size()) {
        const uint8_t length = bytes[at];
        if (length == 0) {
            // Records do not cross sectors: the rest of this one is padding.
            at = (at / kTarnSectorSize + 1) * kTarnSectorSize;
            continue;
        }
        if (length < 34 || at + length > bytes.size())
            return std::nullopt;
        const uint8_t* record = bytes.data() + at;
        const bool isFolder = (record[25] & 0x02) != 0;
        const uint8_t nameLength = record[32];
        if (33u + nameLength <= length && isFolder == folder) {
            const std::string entry(reinterpret_cast<const char*>(record + 33), nameLength);
            if (entry.compare(0, wanted, name) == 0 &&
                (entry.size() == wanted || entry[wanted] == ';'))
                return Extent{Little32(record + 2), Little32(record + 10)};
        }
        at += length;
    }
    return std::nullopt;
}

}  // namespace

bool HoldsFinalisedDvdVideo(ITarnBlockAccess& medium) {
    std::vector<uint8_t> descriptor;
    if (!Read(medium, kVolumeDescriptorSector, 1, descriptor))
        return false;
    if (descriptor[0] != 1 || std::memcmp(descriptor.data() + 1, "CD001", 5) != 0)
        return false;
    // The root's directory record lies at byte 156 of the primary volume descriptor.
    const uint8_t* root = descriptor.data() + 156;
    const Extent rootExtent{Little32(root + 2), Little32(root + 10)};
    const std::optional<Extent> videoTs = FindEntry(medium, rootExtent, "VIDEO_TS", true);
    return videoTs && FindEntry(medium, *videoTs, "VIDEO_TS.IFO", false).has_value();
}
