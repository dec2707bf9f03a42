#pragma once
// The disc's titles as a viewer sees them, read through the plug-in: the title table of the
// VIDEO_TS.IFO it synthesised, then each title set's VTS_nn_0.IFO (or its backup, VTS_nn_0.BUP,
// when the information file cannot be read, does not decode or places cells beyond the title
// set's title video objects) for durations, chapters, streams and the sectors of the title video
// objects that each title plays.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DVDVideoStructures/Titles/TitleSet.h"
#include "host/session/DiscSession.h"
#include "host/titles/Titles.h"

// A run of bytes of one file of the disc.
struct FilePiece {
    const TreeNode* file = nullptr;  // a VTS_nn_k.VOB of the session's tree
    uint64_t firstByte = 0;          // in the file
    uint64_t bytes = 0;
    // The disc's sector of firstByte, or kTarnNoSector when the plug-in does not map the file.
    uint64_t DiscSector() const;
};

// One title set's information file, as far as it could be read.
struct TitleSetInfo {
    unsigned number = 0;          // from 1
    std::string informationFile;  // the path read, "VIDEO_TS/VTS_01_0.IFO" or its .BUP; may be
                                  // empty when neither could be read
    std::string ifoProblem;       // why the .IFO was not used; empty when it was
    std::string error;            // why neither file gave the titles; empty when one did
    dvdtitles::TitleSet tables;   // the titles read, when error is empty
    // The title video objects VTS_nn_1.VOB onwards, as the cells' sectors count through them.
    std::vector<const TreeNode*> titleVobs;
};

// A cell of a title and where its bytes lie.
struct CellPieces {
    const dvdtitles::Cell* cell = nullptr;
    std::vector<FilePiece> pieces;  // in order; more than one where the cell spans two VOBs
    // Bytes of the cell past the end of the title video objects (an image cut short): its
    // pieces end where the files end.
    uint64_t bytesBeyond = 0;
    // The cell's bytes as its sectors count them, beyond the files or not.
    uint64_t Bytes() const;
};

// The part of a cell that lies past the end of the title video objects.
struct CellBeyond {
    const dvdtitles::Cell* cell = nullptr;
    uint64_t bytes = 0;
    uint64_t fromMs = 0;  // the stretch of the title it plays, estimated from the position
    uint64_t toMs = 0;    // within the cell
};

struct DiscTitle {
    TitleRow row;                               // from VIDEO_TS.IFO
    const TitleSetInfo* titleSet = nullptr;     // null when the disc has no such title set
    const dvdtitles::Title* details = nullptr;  // null when error says why
    std::string error;                          // empty when details are known
    std::vector<CellPieces> cells;              // in playback order, when details are known
    // When only cells that run past the end of the title video objects keep the details
    // unknown (an image cut short; error names the first such cell): the details, with cells
    // holding what lies on the files, for a caller that takes what there is. Null otherwise.
    const dvdtitles::Title* detailsOnFiles = nullptr;

    // What of the cells lies past the end of the title video objects, in playback order.
    std::vector<CellBeyond> Beyond() const;

    // Every byte the title plays.
    uint64_t Bytes() const;
    // The pieces of all cells joined where one continues the other: the files and sectors the
    // title occupies.
    std::vector<FilePiece> Extents() const;
};

// Built once; its members point into each other, so it is moved, never copied.
struct DiscTitles {
    DiscTitles() = default;
    DiscTitles(DiscTitles&&) = default;
    DiscTitles& operator=(DiscTitles&&) = default;
    DiscTitles(const DiscTitles&) = delete;
    DiscTitles& operator=(const DiscTitles&) = delete;

    std::vector<TitleSetInfo> titleSets;  // those the title table names, by number
    std::vector<DiscTitle> titles;        // title 1 first
};

// Reads the titles of the disc. Returns nullopt when VIDEO_TS.IFO is missing or holds no
// readable title table: the titles are unknown then, not none. A title set whose files cannot
// be read leaves an error in its titles and the others are still read. Throws FileReadError
// when VIDEO_TS.IFO itself cannot be read, and TreeError for the tree.
std::optional<DiscTitles> ReadDiscTitles(DiscSession& disc);

// "1:02:03.040" (hours without padding, then minutes, seconds and milliseconds).
std::string FormatDuration(uint64_t ms);
