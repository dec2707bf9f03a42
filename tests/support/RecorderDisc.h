#pragma once
// Builds a recorder's unfinalised disc from a short description: the temporary VMGI with its
// VTS and title records, placed where the recorder puts it (behind an anchor, at a fall-back
// sector or 16 sectors before a track's end), on a FakeMedium or in an image file. Tests, fuzz
// seeds and the command-line tool's tests all make their discs here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin/TarnBlockAccess.h"
#include "tests/support/FakeMedium.h"

namespace recorder {

// One title set as its VTS record describes it. Sectors are absolute, lengths in sectors.
struct TitleSet {
    uint32_t ifoStartSector = 0;
    uint16_t ifoSectors = 0;
    uint32_t bupStartSector = 0;
    uint32_t titleVobStartSector = 0;
    uint32_t titleVobSectors = 0;
    uint8_t menuVobPresent = 0;
    uint32_t menuVobStartSector = 0;
    uint32_t menuVobSectors = 0;
    // Record bytes 64-127 (menu and title attributes and what follows), copied as they stand.
    std::array<uint8_t, 64> attributes{};

    // The recorder's own layout: IFO, menu VOB (when menuSectors > 0), title VOBs and BUP back
    // to back from firstSector on.
    static TitleSet BackToBack(uint32_t firstSector, uint16_t ifoSectors, uint32_t menuSectors,
                               uint32_t titleSectors);
    // Sectors from ifoStartSector to the end of the backup in the back-to-back layout.
    uint32_t EndSector() const { return bupStartSector + ifoSectors; }
};

struct Title {
    uint8_t vtsNumber = 1;
    uint8_t vtsTitleNumber = 1;
    uint8_t playbackType = 0x3C;
    uint16_t chapterCount = 1;
};

enum class Placement {
    Anchor704,  // anchor record at 704 naming the record (anchor medium type)
    Anchor736,  // anchor record at 736 (nothing at 704)
    FallBack,   // no anchor; the record at a fall-back sector (anchor medium type)
    TrackEnd,   // 16 sectors before the end of the last track (medium type 0)
};

struct Disc {
    std::vector<TitleSet> titleSets;
    std::vector<Title> titles;

    Placement placement = Placement::TrackEnd;
    // Anchor and fall-back placements: the record's sector (a fall-back sector for FallBack).
    uint32_t recordSector = 1248;
    // The anchor's second sector; the record is written there too when secondCopy is set.
    uint32_t secondRecordSector = 1280;
    bool secondCopy = false;
    // Sectors of the one track; 0: 16 sectors beyond the last sector anything else uses.
    int64_t trackSectors = 0;

    // Header overrides for damaged or odd records; unset: what the lists hold.
    std::optional<uint8_t> vtsCount;
    std::optional<uint8_t> titleCount;
    std::optional<uint32_t> lastByteOffset;
    std::optional<uint32_t> vtsTableOffset;    // default 512
    std::optional<uint32_t> titleTableOffset;  // default: right behind the VTS records
};

// The temporary VMGI's bytes (header, VTS records, title records), lastByteOffset + 1 long
// unless overridden; never shorter than the tables it describes.
std::vector<uint8_t> RecordBytes(const Disc& disc);

// The sector the record starts at, for the disc's placement and track.
uint32_t RecordStartSector(const Disc& disc);

// Sectors of the track the disc is laid out on.
int64_t TrackSectors(const Disc& disc);

// Lays the disc out on a fresh medium: one 2048-byte track, the medium type of the placement,
// the anchor and the record; every other sector holds the FakeMedium pattern, so a file's bytes
// show which sectors they came from.
void LayOut(const Disc& disc, FakeMedium& medium);

// Lays the disc out and writes its track to an image file (sector i at byte i × 2048).
// Returns false when the file cannot be written.
bool WriteImage(const Disc& disc, const std::string& path);

// A small ordinary disc: two title sets (the first with a menu and two titles), three titles.
Disc TwoTitleSets();

// A hostile record on a medium of trackSectors (at least 3016): title set 1 starts on the
// medium and claims every sector a record can name; title sets 2 to 255 lie far behind the
// medium's end. Unbounded, that is two million files and terabytes.
Disc HostileRecord(int64_t trackSectors);

// One entry of the tree that the plug-in presents for a disc.
struct ExpectedEntry {
    std::string path;  // "VIDEO_TS/VTS_01_1.VOB"
    bool folder = false;
    bool inMemory = false;  // the Video Manager's files, whose size is the synthesiser's
    uint64_t size = 0;      // disc-mapped files; 0 for folders and files in memory
    uint64_t startSector = kTarnNoSector;  // disc-mapped files only
};

// The largest piece of a title video object: just under 1 GiB of whole sectors.
constexpr uint64_t kTitlePieceSectors = 524287;

// The tree of the disc in the order our host lists it (folders before their contents, siblings
// by name): AUDIO_TS, VIDEO_TS, the Video Manager's two files, and for every title set its
// information file and backup, its menu video object when the record says it has one, and its
// title video objects cut into pieces of at most kTitlePieceSectors.
std::vector<ExpectedEntry> ExpectedTree(const Disc& disc);

}  // namespace recorder
