#pragma once
// One sequential pass over every sector of a medium's 2048-byte tracks, looking only at what
// each sector begins with: the information files of title sets ("DVDVIDEO-VTS", an IFO or its
// backup) and the navigation packs that begin every VOBU. What it finds is all it keeps, so a
// whole disc costs a few megabytes; sectors the medium cannot deliver are skipped and counted.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "DVDVideoStructures/DVDVideo/HighLevel/VTSI_MAT.h"
#include "host/medium/HostBlockAccess.h"
#include "host/scan/NavPack.h"

// A sector that begins with "DVDVIDEO-VTS", and its management table as it stands there.
struct InformationFileCandidate {
    uint64_t sector = 0;
    DVDVideo::VTSI_MATImage mat{};
};

struct MediumScan {
    uint64_t sectorsScanned = 0;  // of the 2048-byte tracks, readable or not
    // Runs of sectors [first, end) that could not be read, in order, neighbours merged.
    std::vector<std::pair<uint64_t, uint64_t>> unreadable;
    std::vector<InformationFileCandidate> informationFiles;  // in sector order
    std::vector<NavPackRecord> navPacks;                     // in sector order
    // Sectors that begin as the recorder's record does (its signature and separator), the first
    // kMaxRecordSignatures of them: where a record lies that the plug-in's search passed by.
    std::vector<uint64_t> recordSignatures;
    // Navigation packs found past kMaxNavPacks, counted but not kept.
    uint64_t navPacksNotKept = 0;

    uint64_t UnreadableSectors() const;
    // The navigation pack kept at sector, or null.
    const NavPackRecord* NavPackAt(uint64_t sector) const;
};

// A disc's VOBUs are a few sectors to a few hundred long: a DVD of 4.7 GB holds well under a
// million. More than this many is no disc's, and keeping them would cost more than 32 MiB.
constexpr size_t kMaxNavPacks = size_t{1} << 20;

constexpr size_t kMaxRecordSignatures = 16;

struct ScanOptions {
    uint64_t chunkSectors = 512;  // sectors per read: 1 MiB
    // Only the sectors [firstSector, endSector) are read: a scan of what lies behind the title
    // sets, a stretch at a time.
    uint64_t firstSector = 0;
    uint64_t endSector = UINT64_MAX;
    // Called after every read with the sectors done and the sectors the scan will take.
    std::function<void(uint64_t done, uint64_t total)> progress;
};

// Scans every track of the medium whose sectors are 2048 bytes, in track order. A read that
// fails goes on sector by sector over the stretch it covered, skipping each sector that cannot
// be read; sectors the medium is known not to deliver (a mapfile's bad areas, sectors past an
// image's end) are skipped without reading. Never throws for a failed read.
MediumScan ScanMedium(HostBlockAccess& medium, const ScanOptions& options = {});

// Where the sectors of the medium's 2048-byte tracks end: past the last of them, or at the end
// of what the medium holds when that comes first.
uint64_t RecordedEnd(const HostBlockAccess& medium);

// The sectors of the tracks that ScanMedium reads, those of [firstSector, endSector).
uint64_t ScannedSectors(const HostBlockAccess& medium, uint64_t firstSector = 0,
                        uint64_t endSector = UINT64_MAX);
