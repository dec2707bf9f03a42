/*
 * Reads the disc's title table and lays each title's cells onto the title set's video object
 * files, so that a title becomes a list of byte ranges in files of the tree. ReadDiscTitles leads:
 * it reads VIDEO_TS.IFO, then each title set once from its information file or the backup, and
 * last ties each title to its set, its tables and its pieces. Those ties are plain pointers into
 * the title sets and the disc's tree, so both must stay in place while the titles are used. What
 * is wrong with a title set or title is kept as text beside it.
 */
#include "host/titles/TitleInfo.h"

#include <cstdio>

#include "host/salvage/SalvageRead.h"

namespace {

constexpr size_t kChunkBytes = 4u << 20;
// Information files are a few sectors; anything far larger is not one to decode.
constexpr uint64_t kMaxInformationBytes = 64u << 20;

// Holds the whole file in memory, appending each portion that ReadFile hands to the callback.
// Callers compare the size with kMaxInformationBytes first, as the reserve below takes it at its
// word.
std::vector<uint8_t> ReadWhole(DiscSession& disc, const TreeNode& node) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(node.size));
    SalvageOptions read;
    read.filled = [&](const uint8_t* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
    };
    ReadFile(disc.Medium(), node, kChunkBytes, read);
    return bytes;
}

// Title set 3, piece 1 and "VOB" give VIDEO_TS/VTS_03_1.VOB; piece 0 is used for the information
// file and its backup.
std::string VtsName(unsigned titleSet, unsigned piece, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "VIDEO_TS/VTS_%02u_%u.%s", titleSet, piece, extension);
    return name;
}

// Where the cell's sectors lie in the title video objects; on failure returns why. A cell that
// runs past the end of the files keeps the pieces that lie on them, the rest in bytesBeyond.
std::string PlaceCell(const TitleSetInfo& set, const dvdtitles::Cell& cell, CellPieces& out) {
    out.cell = &cell;
    // Cell sectors count from the start of the first title video object, as if the files were one.
    // Both numbers are widened before multiplying to keep large sectors from overflowing, and end
    // is the first byte after the cell.
    const uint64_t first = uint64_t{cell.firstSector} * kTarnSectorSize;
    const uint64_t end = (uint64_t{cell.lastSector} + 1) * kTarnSectorSize;
    // Returns with no pieces and bytesBeyond still 0, by which ReadDiscTitles tells this failure
    // from a cell that runs past the files.
    if (cell.lastSector < cell.firstSector)
        return "its cell " + std::to_string(cell.cell) + " of program chain " +
               std::to_string(cell.programChain) + " ends at sector " +
               std::to_string(cell.lastSector) + ", before its start at " +
               std::to_string(cell.firstSector);
    uint64_t fileStart = 0;
    // With files of 100 and 50 sectors, a cell from sector 90 to 119 gives two pieces: the last 10
    // sectors of the first file and the first 20 of the second. A file that only touches the
    // cell's edge gives none.
    for (const TreeNode* vob : set.titleVobs) {
        const uint64_t fileEnd = fileStart + vob->size;
        if (first < fileEnd && end > fileStart) {
            FilePiece piece;
            piece.file = vob;
            piece.firstByte = std::max(first, fileStart) - fileStart;
            piece.bytes = std::min(end, fileEnd) - fileStart - piece.firstByte;
            out.pieces.push_back(piece);
        }
        fileStart = fileEnd;
    }
    // fileStart is now the total size of the files. On 150 sectors, a cell from 140 to 159 has 10
    // sectors beyond; one from 200 to 209 also has 10, because the maximum leaves out the gap
    // before the cell.
    if (end > fileStart) {
        out.bytesBeyond = end - std::max(first, fileStart);
        return "its cell " + std::to_string(cell.cell) + " of program chain " +
               std::to_string(cell.programChain) + " ends at sector " +
               std::to_string(cell.lastSector) + ", beyond the " +
               std::to_string(fileStart / kTarnSectorSize) +
               " sectors of the title set's title video objects";
    }
    return {};
}

// One copy of the information file as far as it could be read.
struct InformationCopy {
    std::string path;
    // Independent of problem: a copy whose tables were read but whose cells do not fit the files
    // has this set and a problem too. ReadTitleSetInfo chooses by both.
    bool decoded = false;  // tables holds the titles
    std::string problem;   // why the copy is not to be used, after its name; empty if it is
    dvdtitles::TitleSet tables;
};

// Reads one copy of the information file and checks that its titles' cells lie on the title
// set's title video objects.
InformationCopy ReadInformationCopy(DiscSession& disc, const std::string& path,
                                    const std::vector<DVDVideo::TT_SRP>& table,
                                    const TitleSetInfo& set) {
    InformationCopy copy;
    copy.path = path;
    const TreeNode* node = disc.Find(path);
    if (node == nullptr || node->folder) {
        copy.problem = "is not on the disc";
        return copy;
    }
    if (node->size > kMaxInformationBytes) {
        copy.problem =
            "is " + std::to_string(node->size) + " bytes, too large for an information file";
        return copy;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadWhole(disc, *node);
    } catch (const FileReadError& e) {
        copy.problem = std::string("cannot be read (") + e.what() + ")";
        return copy;
    }
    dvdtitles::TitleSetResult result = dvdtitles::ReadTitleSet(bytes, set.number, table);
    if (!result.Ok()) {
        copy.problem = "does not give the titles (" + result.error + ")";
        return copy;
    }
    // Set before the cells are checked, so that tables which do not fit can still serve as a last
    // resort.
    copy.decoded = true;
    copy.tables = std::move(result.titleSet);
    for (const dvdtitles::Title& title : copy.tables.titles) {
        for (const dvdtitles::Cell& cell : title.cells) {
            // Only the verdict counts here and the pieces are dropped; ReadDiscTitles places the
            // cells again for the titles it returns. The first cell that does not fit settles the
            // copy.
            CellPieces placed;
            const std::string wrong = PlaceCell(set, cell, placed);
            if (!wrong.empty()) {
                copy.problem = "does not fit the title set's files (title " +
                               std::to_string(title.number) + ": " + wrong + ")";
                return copy;
            }
        }
    }
    return copy;
}

// Empties the copy's tables into the set, so a copy can be used only once.
void Use(InformationCopy& copy, TitleSetInfo& set) {
    set.tables = std::move(copy.tables);
    set.informationFile = copy.path;
}

// The information file, or its backup where the backup is whole and the file is not. When
// neither fits the files but one decodes, that one is used, the first by preference: both
// telling the same, the medium is what lacks the sectors, and its titles say so each.
TitleSetInfo ReadTitleSetInfo(DiscSession& disc, unsigned number,
                              const std::vector<DVDVideo::TT_SRP>& table) {
    TitleSetInfo set;
    set.number = number;
    // Must come before the copies are read, since their cells are checked against these files. It
    // stops at the first gap, because PlaceCell adds up sizes in order and a piece after a gap
    // would land at the wrong offset.
    for (unsigned piece = 1; piece <= 9; ++piece) {
        const TreeNode* vob = disc.Find(VtsName(number, piece, "VOB"));
        if (vob == nullptr || vob->folder)
            break;
        set.titleVobs.push_back(vob);
    }
    InformationCopy ifo = ReadInformationCopy(disc, VtsName(number, 0, "IFO"), table, set);
    if (ifo.problem.empty()) {
        Use(ifo, set);
        return set;
    }
    InformationCopy bup = ReadInformationCopy(disc, VtsName(number, 0, "BUP"), table, set);
    // The backup is taken when it fits, or when it alone decodes. Only then does ifoProblem say
    // why the first copy was passed over; when both decode and neither fits, the first is used and
    // its titles carry the error.
    if (bup.problem.empty() || (!ifo.decoded && bup.decoded)) {
        Use(bup, set);
        set.ifoProblem = ifo.problem;
    } else if (ifo.decoded) {
        Use(ifo, set);
    } else {
        // Reached only when neither copy decodes, so a set with an error has no tables.
        set.error = ifo.path + " " + ifo.problem + ", and " + bup.path + " " + bup.problem;
    }
    return set;
}

}  // namespace

// Counts on from the file's first sector as though the file lay in one run. A start inside a
// sector gives that sector.
uint64_t FilePiece::DiscSector() const {
    if (file == nullptr || file->startSector == kTarnNoSector)
        return kTarnNoSector;
    return file->startSector + firstByte / kTarnSectorSize;
}

// The cell's full length, with the part past the files included; DiscTitle::Bytes leaves that part
// out.
uint64_t CellPieces::Bytes() const {
    uint64_t bytes = bytesBeyond;
    for (const FilePiece& p : pieces)
        bytes += p.bytes;
    return bytes;
}

std::vector<CellBeyond> DiscTitle::Beyond() const {
    std::vector<CellBeyond> beyond;
    for (const CellPieces& c : cells) {
        if (c.bytesBeyond == 0)
            continue;
        // Cannot be 0, as it includes the bytesBeyond just checked, so the division below is
        // sound.
        const uint64_t bytes = c.Bytes();
        const uint64_t ms = c.cell->playbackTime.Milliseconds();
        CellBeyond b;
        b.cell = c.cell;
        b.bytes = c.bytesBeyond;
        // Estimates the time at which the files end by taking the cell's bytes as spread evenly
        // over its playback time. A cell that starts at 60000 ms, lasts 10000 ms and has a quarter
        // of its bytes beyond gives 67500 to 70000.
        b.fromMs = c.cell->startMs + ms * (bytes - c.bytesBeyond) / bytes;
        b.toMs = c.cell->startMs + ms;
        beyond.push_back(b);
    }
    return beyond;
}

uint64_t DiscTitle::Bytes() const {
    uint64_t bytes = 0;
    for (const CellPieces& c : cells)
        for (const FilePiece& p : c.pieces)
            bytes += p.bytes;
    return bytes;
}

// Keeps the order of the cells and joins a piece to the one before only when it goes on in the
// same file at the very next byte. Bytes 0 to 4095 and then 4096 to 8191 become one extent of
// 8192; a jump, a repeat or a new file starts another.
std::vector<FilePiece> DiscTitle::Extents() const {
    std::vector<FilePiece> extents;
    for (const CellPieces& c : cells) {
        for (const FilePiece& p : c.pieces) {
            if (!extents.empty() && extents.back().file == p.file &&
                extents.back().firstByte + extents.back().bytes == p.firstByte)
                extents.back().bytes += p.bytes;
            else
                extents.push_back(p);
        }
    }
    return extents;
}

std::optional<DiscTitles> ReadDiscTitles(DiscSession& disc) {
    const TreeNode* vmg = disc.Find("VIDEO_TS/VIDEO_TS.IFO");
    if (vmg == nullptr || vmg->folder || vmg->size > kMaxInformationBytes)
        return std::nullopt;
    // A FileReadError here is left to the caller, while an empty result stands for a title table
    // that is absent, too large or not decodable.
    const std::vector<uint8_t> vmgBytes = ReadWhole(disc, *vmg);
    const std::optional<std::vector<DVDVideo::TT_SRP>> table = ReadTitleTable(vmgBytes);
    const std::optional<std::vector<TitleRow>> rows = ReadTitles(vmgBytes);
    if (!table || !rows)
        return std::nullopt;

    DiscTitles titles;
    // Every title set is read once, however many titles it holds; the vector is complete before
    // any title points into it.
    for (const TitleRow& row : *rows) {
        bool known = false;
        for (const TitleSetInfo& set : titles.titleSets)
            known = known || set.number == row.titleSet;
        // Title set 0 is not read; its titles find no set in the next loop and get their own error
        // there.
        if (!known && row.titleSet != 0)
            titles.titleSets.push_back(ReadTitleSetInfo(disc, row.titleSet, *table));
    }
    for (const TitleRow& row : *rows) {
        DiscTitle title;
        title.row = row;
        for (const TitleSetInfo& set : titles.titleSets)
            if (set.number == row.titleSet)
                title.titleSet = &set;
        if (title.titleSet == nullptr) {
            title.error = "VIDEO_TS.IFO places it in title set 0, which does not exist";
        } else if (!title.titleSet->error.empty()) {
            title.error = title.titleSet->error;
        } else {
            for (const dvdtitles::Title& t : title.titleSet->tables.titles)
                if (t.number == row.number)
                    title.details = &t;
            if (title.details == nullptr)
                title.error = "title set " + std::to_string(row.titleSet) + " does not hold it";
        }
        if (title.details != nullptr) {
            // Cells past the files' end leave the rest placed; one placed otherwise wrong, none.
            bool beyondOnly = true;
            for (const dvdtitles::Cell& cell : title.details->cells) {
                CellPieces placed;
                const std::string wrong = PlaceCell(*title.titleSet, cell, placed);
                // Keeps the first problem only, though later cells are still placed.
                if (!wrong.empty() && title.error.empty())
                    title.error = title.titleSet->informationFile + ": " + wrong;
                // A problem without bytes beyond is a cell that ends before it starts, so there is
                // nothing to place.
                if (!wrong.empty() && placed.bytesBeyond == 0) {
                    beyondOnly = false;
                    break;
                }
                title.cells.push_back(std::move(placed));
            }
            // Non-null details therefore mean that every cell lies on the files. A title that
            // merely runs past them keeps its cells and has detailsOnFiles instead; one with a
            // reversed cell keeps neither.
            if (!title.error.empty()) {
                title.detailsOnFiles = beyondOnly ? title.details : nullptr;
                title.details = nullptr;
                if (!beyondOnly)
                    title.cells.clear();
            }
        }
        titles.titles.push_back(std::move(title));
    }
    // Moving a vector leaves its elements where they are, so the titles' pointers into titleSets
    // hold; in a copy they would still point into the original.
    return titles;
}

// 3723004 ms gives 1:02:03.004. Hours are neither padded nor wrapped into days, so 100 hours give
// 100:00:00.000.
std::string FormatDuration(uint64_t ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u.%03u",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                  static_cast<unsigned>(ms % 1000));
    return text;
}
