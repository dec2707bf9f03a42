/*
 * Collects what is known of a disc into one InfoReport, mostly by walking the session's file tree
 * and comparing sector ranges. GatherInfo takes the tree, the medium and the search result from
 * the session and passes them to the helpers that build the map, the overlaps, the gaps and the
 * scan notes. The map, the overlaps and the gaps treat a file as a run of whole sectors, and each
 * walk leaves out folders and nodes without a start sector. The report keeps pointers into the
 * session's tree, not copies.
 */
#include "host/report/InfoReport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

#include "host/drive/DriveBlockAccess.h"
#include "host/session/MediumBounds.h"
#include "tempvmgi/RecordLayout.h"

namespace {

// Rounds up, so a partly filled last sector counts: 2049 bytes take 2 sectors of 2048, and 0 bytes
// take none.
uint64_t SectorsOf(uint64_t bytes) {
    return (bytes + kTarnSectorSize - 1) / kTarnSectorSize;
}

// The title set of a file named VTS_nn_k.EXT, or 0.
unsigned TitleSetOf(const std::string& name) {
    unsigned n = 0;
    char rest = 0;
    // Both conversions must succeed: "VTS_02_1.VOB" gives 2, while "VTS_02" stops before the %c
    // and gives 0. What follows that character is not looked at.
    if (std::sscanf(name.c_str(), "VTS_%u_%c", &n, &rest) == 2)
        return n;
    return 0;
}

char TitleSetMark(unsigned n) {
    if (n == 0)
        return '?';
    if (n <= 9)
        return static_cast<char>('0' + n);
    if (n <= 35)
        return static_cast<char>('a' + (n - 10));
    return '+';
}

// A sector that cannot be read counts as holding no record.
bool HoldsRecord(HostBlockAccess& medium, uint64_t sector) {
    std::vector<uint8_t> bytes;
    return ReadDataSectors(medium, sector, 1, bytes) &&
           std::memcmp(bytes.data(), kTempVMGISignature, sizeof kTempVMGISignature) == 0;
}

DiscMap MapOf(HostBlockAccess& medium, const std::vector<TreeNode>& tree,
              const std::optional<RecordPlace>& record) {
    constexpr size_t kWidth = 64;
    DiscMap map;
    for (const auto& t : medium.Tracks())
        map.sectors = std::max(map.sectors, static_cast<uint64_t>(t.firstSector + t.sectorCount));
    if (map.sectors == 0)
        return map;
    // Rounding up keeps the line within kWidth cells, though it may be much shorter: 65 sectors
    // give 2 per cell and 33 cells, the last standing for a single sector.
    map.perCell = (map.sectors + kWidth - 1) / kWidth;
    const size_t width = static_cast<size_t>((map.sectors + map.perCell - 1) / map.perCell);
    map.cells.assign(width, '.');
    // Marks each cell the run touches, even by one sector, and cuts the run at the medium's end. A
    // later call overwrites an earlier mark, so the order of the calls decides what a shared cell
    // shows.
    auto paint = [&](uint64_t first, uint64_t count, char mark) {
        if (first >= map.sectors || count == 0)
            return;
        const uint64_t last = std::min(map.sectors - 1, first + count - 1);
        for (uint64_t c = first / map.perCell; c <= last / map.perCell; ++c)
            map.cells[static_cast<size_t>(c)] = mark;
    };
    for (const TreeNode& node : tree) {
        if (node.folder || node.startSector == kTarnNoSector)
            continue;
        paint(node.startSector, SectorsOf(node.size), TitleSetMark(TitleSetOf(node.name)));
    }
    // Painted after the files, so that 'R' wins in a cell the record shares with them.
    if (record) {
        const uint64_t recordSectors = SectorsOf(record->bytes);
        // The anchor's second copy only where it holds one.
        if (record->second != kTarnNoSector && HoldsRecord(medium, record->second))
            paint(record->second, recordSectors, 'R');
        paint(record->first, recordSectors, 'R');
    }
    return map;
}

std::vector<InfoReport::FileGap> GapsOf(const HostBlockAccess& medium,
                                        const std::vector<TreeNode>& tree) {
    std::vector<InfoReport::FileGap> gaps;
    for (const TreeNode& node : tree) {
        if (node.folder || node.startSector == kTarnNoSector || node.size == 0)
            continue;
        // Gaps come as sectors of the medium and are turned into byte offsets in the file. The end
        // is cut to the file's size because its last sector may be partly filled: in a file of
        // 3000 bytes, a gap over its second sector is bytes 2048 to 3000.
        for (const HostBlockAccess::Gap& g :
             medium.KnownGaps(node.startSector, SectorsOf(node.size)))
            gaps.push_back({&node, (g.first - node.startSector) * kTarnSectorSize,
                            std::min(node.size, (g.end - node.startSector) * kTarnSectorSize), g});
    }
    return gaps;
}

}  // namespace

std::vector<TitleSetOverlap> OverlappingTitleSets(const std::vector<TreeNode>& tree) {
    struct Run {
        uint64_t first, end;
    };
    // The map's order makes a->first smaller than b->first below, and gives the pairs in ascending
    // order.
    std::map<unsigned, std::vector<Run>> sets;
    for (const TreeNode& node : tree) {
        const unsigned set = TitleSetOf(node.name);
        if (node.folder || set == 0 || node.startSector == kTarnNoSector || node.size == 0)
            continue;
        sets[set].push_back({node.startSector, node.startSector + SectorsOf(node.size)});
    }
    std::vector<TitleSetOverlap> overlaps;
    for (auto a = sets.begin(); a != sets.end(); ++a) {
        for (auto b = std::next(a); b != sets.end(); ++b) {
            std::optional<TitleSetOverlap> found;
            for (const Run& x : a->second) {
                for (const Run& y : b->second) {
                    const uint64_t first = std::max(x.first, y.first);
                    const uint64_t end = std::min(x.end, y.end);
                    // Ends are exclusive, so runs that merely touch share nothing.
                    if (first >= end)
                        continue;
                    if (!found)
                        found = TitleSetOverlap{a->first, b->first, first, end - 1};
                    // Widens one span over all that the pair shares: common sectors 100-109 and
                    // 300-319 are reported as 100-319, although those between need not be shared.
                    found->firstSector = std::min(found->firstSector, first);
                    found->lastSector = std::max(found->lastSector, end - 1);
                }
            }
            if (found)
                overlaps.push_back(*found);
        }
    }
    return overlaps;
}

std::string DescribeOverlap(const TitleSetOverlap& overlap) {
    return "title sets " + std::to_string(overlap.first) + " and " +
           std::to_string(overlap.second) + " lie on the same sectors " +
           std::to_string(overlap.firstSector) + "-" + std::to_string(overlap.lastSector);
}

uint64_t BytesWithinMedium(const std::vector<TreeNode>& tree, uint64_t mediumBytes) {
    const uint64_t sectors = mediumBytes / kTarnSectorSize;
    uint64_t total = 0;
    for (const TreeNode& node : tree) {
        // A file starting at or past the end must be skipped here, as the subtraction below would
        // wrap around for it.
        if (node.folder || node.startSector == kTarnNoSector || node.startSector >= sectors)
            continue;
        total += std::min(node.size, (sectors - node.startSector) * kTarnSectorSize);
    }
    return total;
}

uint64_t MediumBytes(const HostBlockAccess& medium) {
    // Takes the furthest track end, not the sum of the lengths, so gaps between tracks are
    // included. Without tracks the result is 0.
    uint64_t sectors = 0;
    for (const auto& t : medium.Tracks())
        sectors = std::max(sectors, static_cast<uint64_t>(t.firstSector + t.sectorCount));
    return sectors * kTarnSectorSize;
}

InfoReport GatherInfo(DiscSession& disc) {
    InfoReport report;
    HostBlockAccess& medium = disc.Medium();
    report.tree = &disc.Tree();
    report.titles = ReadDiscTitles(disc);
    report.pluginName = disc.Plugin().Name();
    report.pluginVersion = disc.Plugin().GetVersion();
    report.path = medium.Path();
    report.sizeBytes = medium.SizeBytes();
    report.tracks = medium.Tracks();
    report.tracksFrom = disc.TracksFrom();
    // The cast tells a drive from other media; for those the pointer keeps its null default.
    if (const auto* drive = dynamic_cast<const DriveBlockAccess*>(&medium))
        report.drive = &drive->Layout();
    report.map = MapOf(medium, *report.tree, disc.Search().record);
    report.search = disc.Search();
    report.searchName = disc.Offer().SearchName();
    report.searchDescription = DescribeSearch(report.search);
    report.overlaps = OverlappingTitleSets(*report.tree);
    report.gaps = GapsOf(medium, *report.tree);
    report.leftOut = OutOfMediumNotes(disc);
    report.damage = disc.DamageSummary();
    report.scan = disc.Scanned();
    report.foundByScan = disc.FoundByScan();
    report.scanNotes = ScanNotes(disc);
    report.unlisted = FindUnlistedTitles(disc);
    return report;
}

std::vector<std::string> ScanNotes(DiscSession& disc) {
    const ScanFindings* scan = disc.Scanned();
    // When the title sets themselves come from the scan, there is no record to compare it with.
    if (scan == nullptr || disc.FoundByScan())
        return {};
    // The title sets the record names, by the sector of their information files.
    std::vector<std::pair<uint64_t, std::string>> named;
    for (const TreeNode& node : disc.Tree()) {
        const std::string& p = node.path;
        // Matches paths such as VIDEO_TS/VTS_01_0.IFO. The length test has to come before the
        // second compare, whose start would wrap around for a shorter path.
        const bool information = p.compare(0, 13, "VIDEO_TS/VTS_") == 0 && p.size() >= 6 &&
                                 p.compare(p.size() - 6, 6, "_0.IFO") == 0;
        if (node.folder || node.startSector == kTarnNoSector || !information)
            continue;
        named.emplace_back(node.startSector, p);
    }
    std::vector<std::pair<uint64_t, std::string>> notes;
    for (const FoundTitleSet& set : scan->finds.titleSets) {
        // A record that names the set's backup sector still names the set, so no note is due here.
        // The loop over named below accepts the first sector alone: for a set at 500 with its
        // backup at 900, a record pointing to 900 gets just the note that 900 is not a start.
        const bool listed = std::any_of(named.begin(), named.end(), [&](const auto& n) {
            return n.first == set.firstSector || n.first == set.backupSector;
        });
        if (!listed)
            notes.emplace_back(set.firstSector, "the scan found a title set at sectors " +
                                                    std::to_string(set.firstSector) + "-" +
                                                    std::to_string(set.EndSector() - 1) + " (" +
                                                    std::to_string(set.chapters.size()) + " title" +
                                                    (set.chapters.size() == 1 ? "" : "s") +
                                                    ") that the record does not name");
    }
    for (const auto& n : named) {
        const bool found =
            std::any_of(scan->finds.titleSets.begin(), scan->finds.titleSets.end(),
                        [&](const FoundTitleSet& s) { return n.first == s.firstSector; });
        if (!found)
            notes.emplace_back(n.first, "the record's " + n.second + " at sector " +
                                            std::to_string(n.first) +
                                            " is not the start of a title set the scan found");
    }
    // Merges the two kinds of notes into sector order; notes on the same sector stay in the order
    // they were added.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& n : notes)
        out.push_back(std::move(n.second));
    return out;
}
