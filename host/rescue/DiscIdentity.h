#pragma once
// How an image knows the disc it was read from again, so that a resumed run refuses a drive that
// holds another disc before a sector of that one lands in the image: the track layout beside the
// image (IMAGE.tracks) and a fingerprint of its first rescued sectors (IMAGE.id), one line per
// sector, "sector NUMBER HASH" with the FNV-1a hash of its 2048 bytes in hexadecimal. The
// fingerprint takes the first blank sectors (one byte value repeated: a disc with data there is
// another) and the first that hold data (blank areas tell no two recordings apart), so that it
// tells discs apart even when a run stopped before it came past a blank start.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/medium/HostBlockAccess.h"
#include "host/medium/MediumTracks.h"
#include "host/medium/RescueMap.h"

struct SectorPrint {
    uint64_t sector = 0;
    uint64_t hash = 0;
    bool blank = false;  // the sector holds one byte value repeated
};
// Sectors a fingerprint holds at most: blank ones, and ones that hold data.
constexpr size_t kFingerprintBlank = 16;
constexpr size_t kFingerprintData = 16;
constexpr size_t kFingerprintSectors = kFingerprintBlank + kFingerprintData;

// FNV-1a, 64 bits, of one sector's kTarnSectorSize bytes.
uint64_t SectorHash(const uint8_t* bytes);
// Whether the hash is that of a blank sector.
bool IsBlankHash(uint64_t hash);

// The sectors the file lists; null when there is no such file. Throws std::runtime_error naming
// the file and the line when it holds anything else.
std::optional<std::vector<SectorPrint>> ReadFingerprint(const std::string& path);
// Writes the file under a temporary name and renames it. Throws std::runtime_error.
void WriteFingerprint(const std::string& path, const std::vector<SectorPrint>& prints);

// Adds to prints sectors of the tracks after those looked at before (from *looked on, which it
// advances) that the map shows rescued, whole, up to kFingerprintBlank blank ones and
// kFingerprintData others, hashing their bytes in the image (imageFd, readable). Returns whether
// it added any.
bool ExtendFingerprint(std::vector<SectorPrint>& prints, uint64_t* looked, const RescueMap& map,
                       const std::vector<MediumTrack>& tracks, int imageFd);

// What the medium's sectors say of the prints: Same when each that can be read hashes as
// printed, Other at the first that does not, Unknown when none can be read (or there is none).
enum class Identity { Same, Other, Unknown };
struct IdentityCheck {
    Identity identity = Identity::Unknown;
    uint64_t sector = 0;  // Other: the sector that differs
};
IdentityCheck CheckFingerprint(const std::vector<SectorPrint>& prints, HostBlockAccess& medium);
