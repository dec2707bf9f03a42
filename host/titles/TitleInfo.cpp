#include "host/titles/TitleInfo.h"

#include <cstdio>

#include "host/salvage/SalvageRead.h"

namespace {

constexpr size_t kChunkBytes = 4u << 20;
// Information files are a few sectors; anything far larger is not one to decode.
constexpr uint64_t kMaxInformationBytes = 64u << 20;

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

std::string VtsName(unsigned titleSet, unsigned piece, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "VIDEO_TS/VTS_%02u_%u.%s", titleSet, piece, extension);
    return name;
}

// Reads one copy of the information file; on failure returns why, in words that follow the
// file's name.
std::string TryInformationFile(DiscSession& disc, const std::string& path,
                               const std::vector<DVDVideo::TT_SRP>& table, TitleSetInfo& set) {
    const TreeNode* node = disc.Find(path);
    if (node == nullptr || node->folder)
        return "is not on the disc";
    if (node->size > kMaxInformationBytes)
        return "is " + std::to_string(node->size) + " bytes, too large for an information file";
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadWhole(disc, *node);
    } catch (const FileReadError& e) {
        return std::string("cannot be read (") + e.what() + ")";
    }
    dvdtitles::TitleSetResult result = dvdtitles::ReadTitleSet(bytes, set.number, table);
    if (!result.Ok())
        return "does not give the titles (" + result.error + ")";
    set.tables = std::move(result.titleSet);
    set.informationFile = path;
    return {};
}

TitleSetInfo ReadTitleSetInfo(DiscSession& disc, unsigned number,
                              const std::vector<DVDVideo::TT_SRP>& table) {
    TitleSetInfo set;
    set.number = number;
    for (unsigned piece = 1; piece <= 9; ++piece) {
        const TreeNode* vob = disc.Find(VtsName(number, piece, "VOB"));
        if (vob == nullptr || vob->folder)
            break;
        set.titleVobs.push_back(vob);
    }
    const std::string ifo = VtsName(number, 0, "IFO");
    const std::string bup = VtsName(number, 0, "BUP");
    set.ifoProblem = TryInformationFile(disc, ifo, table, set);
    if (set.ifoProblem.empty())
        return set;
    const std::string bupProblem = TryInformationFile(disc, bup, table, set);
    if (!bupProblem.empty())
        set.error = ifo + " " + set.ifoProblem + ", and " + bup + " " + bupProblem;
    return set;
}

// Where the cell's sectors lie in the title video objects; on failure returns why.
std::string PlaceCell(const TitleSetInfo& set, const dvdtitles::Cell& cell, CellPieces& out) {
    out.cell = &cell;
    const uint64_t first = uint64_t{cell.firstSector} * kTarnSectorSize;
    const uint64_t end = (uint64_t{cell.lastSector} + 1) * kTarnSectorSize;
    if (cell.lastSector < cell.firstSector)
        return "its cell " + std::to_string(cell.cell) + " of program chain " +
               std::to_string(cell.programChain) + " ends at sector " +
               std::to_string(cell.lastSector) + ", before its start at " +
               std::to_string(cell.firstSector);
    uint64_t fileStart = 0;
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
    if (end > fileStart)
        return "its cell " + std::to_string(cell.cell) + " of program chain " +
               std::to_string(cell.programChain) + " ends at sector " +
               std::to_string(cell.lastSector) + ", beyond the " +
               std::to_string(fileStart / kTarnSectorSize) +
               " sectors of the title set's title video objects";
    return {};
}

}  // namespace

uint64_t FilePiece::DiscSector() const {
    if (file == nullptr || file->startSector == kTarnNoSector)
        return kTarnNoSector;
    return file->startSector + firstByte / kTarnSectorSize;
}

uint64_t DiscTitle::Bytes() const {
    uint64_t bytes = 0;
    for (const CellPieces& c : cells)
        for (const FilePiece& p : c.pieces)
            bytes += p.bytes;
    return bytes;
}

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
            for (const dvdtitles::Cell& cell : title.details->cells) {
                CellPieces placed;
                const std::string wrong = PlaceCell(*title.titleSet, cell, placed);
                if (!wrong.empty()) {
                    title.error = title.titleSet->informationFile + ": " + wrong;
                    title.details = nullptr;
                    title.cells.clear();
                    break;
                }
                title.cells.push_back(std::move(placed));
            }
        }
        titles.titles.push_back(std::move(title));
    }
    return titles;
}

std::string FormatDuration(uint64_t ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u.%03u",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                  static_cast<unsigned>(ms % 1000));
    return text;
}
