#pragma once
// Everything that info shows of a disc, gathered from its session: the plug-in, the medium and
// the drive's account of it, the search, a map of the medium, the titles, the files, and the
// warnings and the damage that end the report. The tool renders it as text and as JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/drive/Drive.h"
#include "host/session/DiscSession.h"
#include "host/titles/TitleInfo.h"
#include "host/titles/UnlistedTitles.h"

// One line over the medium's sectors: where each title set's files and the record lie.
struct DiscMap {
    // One mark per perCell sectors: 'R' the record (and its second copy where that holds one),
    // '1' to '9' and 'a' to 'z' title sets 1 to 35, '+' a later one, '?' a file of no title
    // set, '.' anything else. Empty when the medium has no sectors.
    std::string cells;
    uint64_t sectors = 0;  // the end of the last track
    uint64_t perCell = 0;
};

// Two title sets whose files lie, in part, on the same sectors of the medium: a record that
// names the same sectors again and again makes an extraction write them as often.
struct TitleSetOverlap {
    unsigned first = 0;  // title set numbers, first < second
    unsigned second = 0;
    uint64_t firstSector = 0;  // the span of the sectors both use
    uint64_t lastSector = 0;
};

// Every pair of title sets (by their VTS_nn_ file names) whose files share sectors, in order
// of the pair.
std::vector<TitleSetOverlap> OverlappingTitleSets(const std::vector<TreeNode>& tree);

// "title sets 2 and 3 lie on the same sectors 2000-2500"
std::string DescribeOverlap(const TitleSetOverlap& overlap);

// The bytes of the files that lie within the first mediumBytes of the medium, each file's part
// there (those held in memory left out): more than mediumBytes only where files share sectors.
uint64_t BytesWithinMedium(const std::vector<TreeNode>& tree, uint64_t mediumBytes);

// The bytes of the medium's sectors, to the end of its last track.
uint64_t MediumBytes(const HostBlockAccess& medium);

struct InfoReport {
    std::string pluginName;
    int32_t pluginVersion = 0;  // major << 16 | minor

    std::string path;  // the medium's
    uint64_t sizeBytes = 0;
    std::vector<MediumTrack> tracks;     // as offered to the plug-in
    std::string tracksFrom;              // the track layout file they came from, or empty
    const DriveLayout* drive = nullptr;  // the drive's account of the disc; null for an image

    SearchReport search;
    std::string searchName;         // "anchor" or "track-end": the search that found the record
    std::string searchDescription;  // DescribeSearch

    // The session's tree, which the titles point into.
    const std::vector<TreeNode>* tree = nullptr;
    // Unknown when VIDEO_TS.IFO holds no readable title table, which is not the same as none.
    std::optional<DiscTitles> titles;
    DiscMap map;
    std::vector<TitleSetOverlap> overlaps;

    // The runs of a file's sectors that the medium cannot deliver, known without reading them
    // (a truncated image, a mapfile's bad areas), file after file in tree order.
    struct FileGap {
        const TreeNode* file;
        uint64_t firstByte;  // of the file
        uint64_t endByte;    // past the last byte of the file in the run
        HostBlockAccess::Gap sectors;
    };
    std::vector<FileGap> gaps;
    // What the record places past the end of the medium (OutOfMediumNotes).
    std::vector<std::string> leftOut;
    // DiscSession::DamageSummary: empty when the search read everything it asked for.
    std::string damage;

    // The scan, when the session made one (no record, or info --scan); else null.
    const ScanFindings* scan = nullptr;
    bool foundByScan = false;  // the title sets come from the scan, there being no record
    // What the scan and the record say differently (ScanNotes), when both are there.
    std::vector<std::string> scanNotes;
    // The recordings that no file of the volume holds (FindUnlistedTitles).
    UnlistedTitles unlisted;
};

// Where a scan and the record differ: one sentence per title set the scan found that the
// record does not name, and per title set of the record that the scan did not find, in sector
// order. Empty when the disc has no record or was not scanned.
std::vector<std::string> ScanNotes(DiscSession& disc);

// Walks the tree, reads the titles, traces the search and reads what the map and the
// out-of-medium notes need. Throws TreeError and FileReadError (VIDEO_TS.IFO); the report
// points into disc, which must outlive it.
InfoReport GatherInfo(DiscSession& disc);
