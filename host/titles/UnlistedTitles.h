#pragma once
// The recordings on a disc that no information file names, as titles: found among the
// navigation packs outside every title set of the volume (the scan's, when the session scanned
// the medium; else a scan of what lies behind the last of the volume's files), each with the
// title export takes and a file of its own, "UNLISTED/Unlisted 01.VOB", whose bytes are the
// recording's sectors as they lie on the medium.

#include <memory>
#include <string>
#include <vector>

#include "host/scan/UnlistedRecordings.h"
#include "host/session/DiscSession.h"
#include "host/titles/TitleInfo.h"

struct UnlistedTitle {
    unsigned number = 0;  // from 1, in sector order
    std::string name;     // "Unlisted 01"
    UnlistedRecording recording;
    dvdtitles::Title details;
    // The recording's sectors, mapped onto the medium and offered by no entry of the plug-in:
    // the title stream reads it from the medium directly (SectorRunHandle).
    TreeNode file;
    // For the title stream and export: row.number is the number, details and cells point into
    // this object, which therefore stays where it is made.
    DiscTitle title;
};

struct UnlistedTitles {
    std::vector<std::unique_ptr<UnlistedTitle>> recordings;
    // The sectors that were looked at for them: the session's scan, or the one of what lies
    // behind the volume's files.
    uint64_t sectorsScanned = 0;
    bool wholeMedium = false;  // the scan covered every sector, not only those behind the files
};

// The recordings that no file of the session's volume holds. Reads the medium (when the
// session did not scan it whole, a scan of what lies behind the volume's files, up to the first
// 4096 sectors without a navigation pack; the first sectors of each recording, for its
// streams); never throws for a failed read: what cannot be read is what the scan skips.
UnlistedTitles FindUnlistedTitles(DiscSession& disc);

// "Unlisted 01".
std::string UnlistedName(unsigned number);

// The sectors of the medium [first, end) that the tree's files lie on.
std::vector<SectorRun> FileRuns(const std::vector<TreeNode>& tree);
