#pragma once
// extract --rebuild: the recordings that no file names, authored by dvdauthor into a DVD-Video
// folder of their own, DIR/REBUILT/VIDEO_TS (with its own VIDEO_TS.IFO), one title set with one
// title per recording and a chapter at each of its cells. Lossless: dvdauthor is given each
// recording's program stream as it lies on the medium, and rewrites only the navigation packs.
// It runs in DIR/.REBUILT.partial, which becomes DIR/REBUILT once complete.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/ExtractCommand.h"
#include "host/titles/UnlistedTitles.h"

namespace tool {

constexpr const char* kRebuiltName = "REBUILT";
constexpr const char* kRebuildingName = ".REBUILT.partial";

// A title as dvdauthor is to author it: the file of its program stream, named relative to where
// dvdauthor runs, and where its chapters begin (the first at 0).
struct AuthoredTitle {
    std::string file;
    std::vector<uint64_t> chapterMs;
};

// The text with &, <, >, " and ' as XML entities, for an attribute's value.
std::string XmlEscaped(const std::string& text);

// "1:02:03.004".
std::string ChapterTime(uint64_t ms);

// dvdauthor's project for the titles: into dest (relative to where it runs), first play jumping
// to title 1, one title set each; the Video Manager's format (which dvdauthor wants even
// without a menu) NTSC or PAL.
std::string DvdauthorProject(const std::vector<AuthoredTitle>& titles, bool ntsc,
                             const std::string& dest);

// Where each chapter of the recording begins: at each cell, by the presentation times of the
// cells before it, to the nearest millisecond.
std::vector<uint64_t> ChapterStarts(const UnlistedRecording& recording);

// What --rebuild is to do with DIR/REBUILT, decided before the extraction writes anything:
// nothing (the disc has no unlisted recordings), author it, or keep the one a complete earlier
// run left (--resume without --force: only a complete one ever gets the name). Throws ToolError
// when it exists and neither --force nor --resume says what to do with it.
enum class RebuildStep { Nothing, Author, Keep };
RebuildStep PlanRebuild(const std::string& dir, const UnlistedTitles& unlisted,
                        const ExtractSettings& settings);

// Authors the recordings into DIR/REBUILT (replacing one that is there: --force), after the
// extraction. Returns kExitOk, or kExitUnreadable when --skip-errors left sectors out of a
// recording; throws ToolError (dvdauthor missing or failing, in one sentence), the read
// failure's ToolError, or Interrupted. What it leaves when it fails is removed.
int RebuildUnlisted(DiscSession& disc, const UnlistedTitles& unlisted, const std::string& dir,
                    const ExtractSettings& settings);

}  // namespace tool
