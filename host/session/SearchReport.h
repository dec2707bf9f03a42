#pragma once
// What the plug-in's search read and found on a medium that a session holds: the offers made,
// where the record lies, how the anchors led to it, and the reads that the medium refused, each
// named by what the sector is to the search. The plug-in reports none of this itself; the host
// keeps account while the plug-in searches, and reads the anchors itself where it must.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/medium/HostBlockAccess.h"
#include "host/session/MediumSession.h"

// What a sector is to the search.
enum class SearchRole {
    Anchor,       // one of the anchor records
    Record,       // the record the plug-in read
    SecondCopy,   // the second copy of it that the anchor names
    FirstCopy,    // the first copy the anchor names, passed over for the second
    FixedSector,  // a fixed sector of the anchor search
    TrackEnd,     // the sector of the track-end search in some track
    Other,        // anything else the search read
};

// The role in the words of the damage: "the anchor", "the record", "the record's second copy",
// "the record's first copy", "a fixed sector where the record may lie", "16 sectors before a
// track's end, where the record may lie", "read by the search".
std::string RoleName(SearchRole role);

// A read of the plug-in's search or of its record that the medium refused. The plug-in goes on
// without the sector and reports nothing: an anchor it cannot read sends it elsewhere, and a
// record read in part gives fewer title sets and titles, so the host keeps account itself.
struct SearchDamage {
    SectorFailure failure;  // the first sector not delivered, and why
    SearchRole role;
};

// "sector 1249 (the record): the sector is marked unreadable"
std::string DescribeDamage(const SearchDamage& damage);
// The damage described one after the other, separated by "; ".
std::string DescribeDamage(const std::vector<SearchDamage>& damage);

// Where the plug-in's location extension places the record.
struct RecordPlace {
    uint64_t first = kTarnNoSector;
    uint64_t bytes = 0;
    uint64_t second = kTarnNoSector;  // the second copy the anchor names, or kTarnNoSector

    // The sectors the record covers, at least 1.
    uint64_t Sectors() const;
};

// One offer of the medium to the plug-in.
struct SearchOffer {
    enum class Outcome {
        Kept,      // the session holds the volume it gave
        Replaced,  // its volume gave way to the one read from the record's second copy
        Declined,  // no search found a record
        Failed,    // the offer failed otherwise, the plug-in accepting the medium or not
        Dropped,   // accepted, but reads failed again or it found another record
    };
    SearchMode search = SearchMode::Auto;  // as offered
    bool firstCopyHidden = false;  // offered again with the record's first copy out of sight
    Outcome outcome = Outcome::Kept;
    std::string problem;  // Declined and Failed: the sentence the offer ended with
};

// The two record sectors that an anchor record names.
struct AnchorCopies {
    uint64_t first;
    uint64_t second;
};

// How the search came to the record that the session holds, as the host reads the anchors.
struct SearchPath {
    enum class Way {
        Anchor,    // an anchor named the record (or the plug-in does not say where it lies)
        FallBack,  // no anchor led to it: it lies at a fixed sector
        TrackEnd,  // the track-end search found it
        Scan,      // no search found one: a scan found the title sets by their own files
    };
    Way way = Way::TrackEnd;
    // Anchor: the anchor record that named the record; none when the plug-in does not say
    // where the record lies.
    std::optional<uint64_t> anchorSector;
    // Anchor: the record lay at the anchor's second copy, its first copy holding no record;
    // firstCopyUnreadable when that copy cannot be read at all.
    bool firstCopyEmpty = false;
    bool firstCopyUnreadable = false;
    // FallBack: the last anchor record read, whose copies hold no record; none when neither
    // anchor sector holds one.
    struct Anchor {
        uint64_t sector;
        AnchorCopies copies;
    };
    std::optional<Anchor> lastAnchor;
};

// "anchor", "fall-back", "track-end" or "scan"
const char* WayName(SearchPath::Way way);

struct SearchReport {
    std::vector<SearchOffer> offers;  // in the order made; the first one found a record
    // Where the record of the offer kept lies; none when the plug-in does not say.
    std::optional<RecordPlace> record;
    SearchPath path;
    // The reads of the offer kept that the medium refused, in the order made; empty when the
    // plug-in read everything it asked for (also when it did so from the second copy).
    std::vector<SearchDamage> damage;
    // When the plug-in read the record's second copy because it could not read the first: the
    // first copy's sector and what failed there, which cost nothing.
    uint64_t passedOver = kTarnNoSector;
    std::vector<SearchDamage> passedOverDamage;
};

// How the record was found, in the words of the search: "anchor at sector 704", "anchor at
// sector 736 (the first copy it names could not be read; the second, at sector 1280, was
// used)", "fall-back sector 1248 (no anchor record at sector 704 or 736)", "track-end", "no
// record; a scan found the title sets by their information files".
std::string DescribeSearch(const SearchReport& report);
