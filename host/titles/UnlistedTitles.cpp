#include "host/titles/UnlistedTitles.h"

#include <algorithm>
#include <cstdio>

namespace {

// Enough of a recording's start to meet every stream it carries: a few VOBUs.
constexpr uint64_t kStreamLookSectors = 1024;

// The recording's first sectors, as far as they can be read.
std::vector<uint8_t> FirstSectors(HostBlockAccess& medium, const UnlistedRecording& r) {
    const uint64_t count = std::min<uint64_t>(r.Sectors(), kStreamLookSectors);
    std::vector<uint8_t> bytes(count * kTarnSectorSize);
    uint64_t got = 0;
    medium.ReadSectors(bytes.data(), r.firstSector, count, &got);
    bytes.resize(std::min(got, count) * kTarnSectorSize);
    return bytes;
}

// A stretch of this many sectors without a navigation pack ends the recordings behind the title
// sets: a VOBU is a few hundred sectors at most, and a rewritable disc's track runs on over the
// whole empty rest of the disc, which is not to be read for every command.
constexpr uint64_t kEmptyStretch = 4096;

// The navigation packs behind the last of the listed runs, where a recording cut off before
// its title set's files were written lies: read a stretch at a time, up to the first stretch
// without one.
MediumScan ScanBehind(HostBlockAccess& medium, const std::vector<SectorRun>& listed, uint64_t end) {
    uint64_t at = 0;
    for (const SectorRun& run : listed)
        at = std::max(at, run.second);
    MediumScan all;
    while (at < end) {
        ScanOptions options;
        options.firstSector = at;
        options.endSector = std::min(end, at + kEmptyStretch);
        MediumScan part = ScanMedium(medium, options);
        all.sectorsScanned += part.sectorsScanned;
        all.unreadable.insert(all.unreadable.end(), part.unreadable.begin(), part.unreadable.end());
        all.navPacks.insert(all.navPacks.end(), part.navPacks.begin(), part.navPacks.end());
        if (part.navPacks.empty())
            break;
        at = options.endSector;
    }
    return all;
}

void MakeTitle(UnlistedTitle& t, HostBlockAccess& medium) {
    const UnlistedRecording& r = t.recording;
    t.name = UnlistedName(t.number);
    t.details = TitleOfRecording(r, LookAtStreams(FirstSectors(medium, r)), t.number);
    t.file.path = "UNLISTED/" + t.name + ".VOB";
    t.file.name = t.name + ".VOB";
    t.file.depth = 1;
    t.file.size = uint64_t{r.Sectors()} * kTarnSectorSize;
    t.file.startSector = r.firstSector;
    t.title.row.number = t.number;
    t.title.row.chapters = static_cast<uint32_t>(t.details.chapters.size());
    t.title.row.startSector = r.firstSector;
    t.title.details = &t.details;
    for (const dvdtitles::Cell& cell : t.details.cells) {
        CellPieces pieces;
        pieces.cell = &cell;
        FilePiece piece;
        piece.file = &t.file;
        piece.firstByte = uint64_t{cell.firstSector} * kTarnSectorSize;
        piece.bytes = (uint64_t{cell.lastSector} - cell.firstSector + 1) * kTarnSectorSize;
        pieces.pieces.push_back(piece);
        t.title.cells.push_back(std::move(pieces));
    }
}

}  // namespace

std::string UnlistedName(unsigned number) {
    char text[16];
    std::snprintf(text, sizeof text, "Unlisted %02u", number);
    return text;
}

std::vector<SectorRun> FileRuns(const std::vector<TreeNode>& tree) {
    std::vector<SectorRun> runs;
    for (const TreeNode& node : tree)
        if (!node.folder && node.startSector != kTarnNoSector && node.size > 0)
            runs.emplace_back(
                node.startSector,
                node.startSector + (node.size + kTarnSectorSize - 1) / kTarnSectorSize);
    std::sort(runs.begin(), runs.end());
    return runs;
}

UnlistedTitles FindUnlistedTitles(DiscSession& disc) {
    UnlistedTitles found;
    HostBlockAccess& medium = disc.Medium();
    const std::vector<SectorRun> listed = FileRuns(disc.Tree());
    std::vector<UnlistedRecording> recordings;
    const uint64_t end = RecordedEnd(medium);
    if (const ScanFindings* scanned = disc.Scanned()) {
        found.wholeMedium = true;
        found.sectorsScanned = scanned->scan.sectorsScanned;
        recordings = GroupUnlisted(scanned->scan.navPacks, listed, end, scanned->scan.unreadable);
    } else {
        const MediumScan scan = ScanBehind(medium, listed, end);
        found.sectorsScanned = scan.sectorsScanned;
        recordings = GroupUnlisted(scan.navPacks, listed, end, scan.unreadable);
    }
    for (UnlistedRecording& r : recordings) {
        auto title = std::make_unique<UnlistedTitle>();
        title->number = static_cast<unsigned>(found.recordings.size() + 1);
        title->recording = std::move(r);
        MakeTitle(*title, medium);
        found.recordings.push_back(std::move(title));
    }
    return found;
}
