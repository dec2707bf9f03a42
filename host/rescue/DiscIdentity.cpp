/*
 * Builds, stores and compares a short list of sector hashes by which an image's disc is known
 * again. ExtendFingerprint hashes rescued sectors out of the image, WriteFingerprint and
 * ReadFingerprint move the list to and from a text file, and CheckFingerprint reads the listed
 * sectors off the medium and compares. The file holds no blank flag: it is worked out again from
 * the hash as a line is read, so that a list read back can be extended under the same two limits.
 */
#include "host/rescue/DiscIdentity.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "host/io/PosixIo.h"
#include "host/io/TextLines.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;
// Rescued sectors looked at for a fingerprint in one go: a disc of blank sectors does not have a
// save read the whole image.
constexpr uint64_t kMostLooked = 4096;

bool OneByteRepeated(const uint8_t* bytes) {
    return std::all_of(bytes, bytes + kSector, [bytes](uint8_t b) { return b == bytes[0]; });
}

size_t Count(const std::vector<SectorPrint>& prints, bool blank) {
    return static_cast<size_t>(std::count_if(
        prints.begin(), prints.end(), [blank](const SectorPrint& p) { return p.blank == blank; }));
}

}  // namespace

// Looks the hash up among those of the 256 sectors that repeat one byte value. The table is filled
// at the first call and kept.
bool IsBlankHash(uint64_t hash) {
    static const std::array<uint64_t, 256> blanks = [] {
        std::array<uint64_t, 256> hashes{};
        std::vector<uint8_t> sector(kSector);
        for (size_t value = 0; value < hashes.size(); ++value) {
            std::fill(sector.begin(), sector.end(), static_cast<uint8_t>(value));
            hashes[value] = SectorHash(sector.data());
        }
        return hashes;
    }();
    return std::find(blanks.begin(), blanks.end(), hash) != blanks.end();
}

// The result is stored in files that later runs compare with: other constants, or multiplying
// before the XOR, would make stored fingerprints mismatch.
uint64_t SectorHash(const uint8_t* bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < kSector; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::optional<std::vector<SectorPrint>> ReadFingerprint(const std::string& path) {
    std::vector<SectorPrint> prints;
    constexpr size_t kMaxLine = 255;
    const bool found = ReadLinesOf(path, "", kMaxLine, [&](int number, const std::string& line) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        std::istringstream words(line);
        std::string word, sector, value, rest;
        words >> word;
        SectorPrint print;
        char* end = nullptr;
        // Exactly three words. A leading minus is refused here because strtoull would take "-1"
        // and wrap it to the largest value.
        bool valid = word == "sector" && (words >> sector >> value) && !(words >> rest) &&
                     !sector.empty() && !value.empty() && sector[0] != '-' && value[0] != '-';
        if (valid) {
            // strtoull sets errno on overflow but does not clear it on success, so an older error
            // would make a good number look bad.
            errno = 0;
            print.sector = std::strtoull(sector.c_str(), &end, 10);
            valid = errno == 0 && *end == '\0';
        }
        if (valid) {
            print.hash = std::strtoull(value.c_str(), &end, 16);
            valid = errno == 0 && *end == '\0';
            print.blank = IsBlankHash(print.hash);
        }
        if (!valid)
            throw std::runtime_error(where + "expected 'sector NUMBER HASH'");
        if (prints.size() == kFingerprintSectors)
            throw std::runtime_error(where + "more than " + std::to_string(kFingerprintSectors) +
                                     " sectors");
        prints.push_back(print);
    });
    if (!found)
        return std::nullopt;
    return prints;
}

void WriteFingerprint(const std::string& path, const std::vector<SectorPrint>& prints) {
    std::string text =
        "# The disc the image was read from, known again by these sectors: tempvmgi image\n"
        "# reads them before it resumes. sector NUMBER FNV-1a-HASH\n";
    for (const SectorPrint& p : prints) {
        // The longest line is 7 + 20 + 1 + 16 + 1 = 45 characters and the terminator, so 64 bytes
        // hold it.
        char line[64];
        std::snprintf(line, sizeof line, "sector %" PRIu64 " %016" PRIx64 "\n", p.sector, p.hash);
        text += line;
    }
    if (const int error = ReplaceFile(path, text))
        throw std::runtime_error("cannot write " + path + ": " + Reason(error));
}

bool ExtendFingerprint(std::vector<SectorPrint>& prints, uint64_t* looked, const RescueMap& map,
                       const std::vector<MediumTrack>& tracks, int imageFd) {
    bool added = false;
    std::vector<uint8_t> bytes(kSector);
    uint64_t seen = 0;
    size_t blank = Count(prints, true), data = Count(prints, false);
    const auto full = [&] { return blank >= kFingerprintBlank && data >= kFingerprintData; };
    for (const MediumTrack& t : tracks) {
        const uint64_t end = static_cast<uint64_t>(t.firstSector + t.sectorCount);
        uint64_t at = std::max(*looked, static_cast<uint64_t>(t.firstSector));
        while (!full() && seen < kMostLooked && at < end) {
            const auto b = map.FirstOf(RescueMap::kFinished, at * kSector, end * kSector);
            if (!b)
                break;
            // Whole sectors of the block only.
            const uint64_t first = (b->position + kSector - 1) / kSector;
            // The start is rounded up and the end down: a block of bytes 1000 to 5000 gives first
            // 1 and last 2, so just sector 1 is taken.
            const uint64_t last = (b->position + b->size) / kSector;
            at = std::max(at, first);
            for (; at < last && !full() && seen < kMostLooked; ++at, ++seen) {
                size_t got = 0;
                // A sector that cannot be read back whole is passed over, yet counts towards
                // kMostLooked.
                if (PreadAll(imageFd, bytes.data(), kSector, at * kSector, &got) != 0 ||
                    got != kSector)
                    continue;
                const bool isBlank = OneByteRepeated(bytes.data());
                // Each kind has its own limit: after 16 blank sectors further blank ones are
                // skipped while the search for data goes on.
                if ((isBlank ? blank : data) >= (isBlank ? kFingerprintBlank : kFingerprintData))
                    continue;
                ++(isBlank ? blank : data);
                prints.push_back({at, SectorHash(bytes.data()), isBlank});
                added = true;
            }
            // Rounded up to get past a partly rescued last sector: for a block ending at byte 5000
            // this gives 3, where staying at 2 would find the same remainder again without end.
            at = std::max(at, (b->position + b->size + kSector - 1) / kSector);
        }
        *looked = std::max(*looked, at);
    }
    return added;
}

// One readable sector that matches is enough for Same, and the first mismatch decides for Other
// whatever matched before it. Unreadable sectors are skipped.
IdentityCheck CheckFingerprint(const std::vector<SectorPrint>& prints, HostBlockAccess& medium) {
    IdentityCheck check;
    std::vector<uint8_t> bytes(kSector);
    for (const SectorPrint& p : prints) {
        uint64_t read = 0;
        if (medium.ReadSectors(bytes.data(), p.sector, 1, &read) != 0 || read != 1)
            continue;
        if (SectorHash(bytes.data()) != p.hash)
            return {Identity::Other, p.sector};
        check.identity = Identity::Same;
    }
    return check;
}
