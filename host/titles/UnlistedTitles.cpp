#include "host/titles/UnlistedTitles.h"

#include <algorithm>
#include <cstdio>

namespace {

// Enough of a recording's start to meet every stream it carries: a few VOBUs.
constexpr uint64_t kStreamLookSectors = 1024;

uint64_t RecordedEnd(const HostBlockAccess& medium) {
    uint64_t end = 0;
    for (const MediumTrack& t : medium.Tracks())
        if (t.blockSize == kTarnSectorSize && t.sectorCount > 0)
            end = std::max(end, static_cast<uint64_t>(t.firstSector + t.sectorCount));
    return std::min(end, medium.SizeBytes() / kTarnSectorSize);
}

// The recording's first sectors, as far as they can be read.
std::vector<uint8_t> FirstSectors(HostBlockAccess& medium, const UnlistedRecording& r) {
    const uint64_t count = std::min<uint64_t>(r.Sectors(), kStreamLookSectors);
    std::vector<uint8_t> bytes(count * kTarnSectorSize);
    uint64_t got = 0;
    medium.ReadSectors(bytes.data(), r.firstSector, count, &got);
    bytes.resize(std::min(got, count) * kTarnSectorSize);
    return bytes;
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
        // A recording cut off before its title set's files were written lies behind them.
        uint64_t behind = 0;
        for (const SectorRun& run : listed)
            behind = std::max(behind, run.second);
        ScanOptions options;
        options.firstSector = behind;
        const MediumScan scan = ScanMedium(medium, options);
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
