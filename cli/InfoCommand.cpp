// info: the plug-in, which search found the record and where it lies, a one-line map of the
// disc, the titles and every file; as text or as one JSON object.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/Format.h"
#include "cli/MediumOptions.h"
#include "cli/SearchText.h"
#include "host/report/InfoReport.h"

namespace tool {

namespace {

// Shared between the parser, which fills it, and the runner that DefineInfo returns. The two flags
// are independent: scan changes how the disc is opened, json just how the report is printed.
struct InfoOptions {
    MediumOptions medium;
    bool json = false;
    bool scan = false;
};

// What the scan found, for the JSON output.
nlohmann::ordered_json ScanJson(const InfoReport& report) {
    // Needs a report with a scan; PrintJson checks the pointer before calling.
    const ScanFindings& found = *report.scan;
    nlohmann::ordered_json out = {{"summary", DescribeFinds(found)},
                                  {"sectors_scanned", found.scan.sectorsScanned},
                                  {"unreadable_sectors", found.scan.UnreadableSectors()},
                                  {"navigation_packs", found.scan.navPacks.size()}};
    // Assigned as an array before the loop so that a scan without unreadable sectors prints [] and
    // the key does not go missing. The other lists here are made the same way.
    out["unreadable"] = nlohmann::ordered_json::array();
    // A run is a pair of its first sector and the sector after its last: {100, 103} is written as
    // first_sector 100, sectors 3.
    for (const auto& run : found.scan.unreadable)
        out["unreadable"].push_back(
            {{"first_sector", run.first}, {"sectors", run.second - run.first}});
    out["title_sets"] = nlohmann::ordered_json::array();
    for (const FoundTitleSet& set : found.finds.titleSets) {
        // EndSector is the sector after the set, hence the 1 taken off for last_sector. The number
        // of titles is the length of the chapters list, and an empty problem text becomes null.
        nlohmann::ordered_json s = {
            {"found_by", "information files"},
            {"first_sector", set.firstSector},
            {"last_sector", set.EndSector() - 1},
            {"information_sector", set.informationSector},
            {"backup_sector", set.backupSector},
            {"titles", set.chapters.size()},
            {"information_file_problem", set.informationProblem.empty()
                                             ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(set.informationProblem)}};
        out["title_sets"].push_back(s);
    }
    out["not_taken"] = nlohmann::ordered_json::array();
    for (const DroppedCandidate& d : found.finds.dropped)
        out["not_taken"].push_back({{"sector", d.sector}, {"reason", d.reason}});
    out["notes"] = report.scanNotes;
    return out;
}

// The scan's lines of the text output: what it found and where it differs from the record.
void PrintScan(const InfoReport& report) {
    // A null scan means no scan was made, which is the usual case when the record was found and
    // --scan was not given.
    if (report.scan == nullptr)
        return;
    const ScanFindings& found = *report.scan;
    // When the scan stood in for the record, PrintText has already put the finds on the search
    // line, so they are not repeated. The unreadable runs and the candidates not taken are printed
    // either way.
    if (!report.foundByScan) {
        std::printf("scan      %s%s\n", DescribeFinds(found).c_str(),
                    report.scanNotes.empty() ? "; the record names every one" : "");
        for (const std::string& note : report.scanNotes)
            std::printf("          %s\n", note.c_str());
    }
    const auto& runs = found.scan.unreadable;
    // Bounds the line for a badly damaged disc; the rest is given as a number, so 8 runs show 5
    // and then "and 3 more runs".
    constexpr size_t kShownRuns = 5;
    if (!runs.empty()) {
        std::string list;
        for (size_t i = 0; i < runs.size() && i < kShownRuns; ++i) {
            // A run of one sector prints as a single number and a longer one as an inclusive
            // range: {10, 11} and {20, 24} give "10, 20-23".
            list += (i == 0 ? "" : ", ") + std::to_string(runs[i].first);
            if (runs[i].second - runs[i].first > 1)
                list += "-" + std::to_string(runs[i].second - 1);
        }
        if (runs.size() > kShownRuns)
            list += " and " + std::to_string(runs.size() - kShownRuns) + " more runs";
        // The singular needs one run holding one sector; a single run of several sectors still
        // reads "sectors".
        std::printf("          the scan could not read sector%s %s\n",
                    runs.size() == 1 && runs[0].second - runs[0].first == 1 ? "" : "s",
                    list.c_str());
    }
    for (const DroppedCandidate& d : found.finds.dropped)
        std::printf("          not taken: the information file at sector %" PRIu64 ": %s\n",
                    d.sector, d.reason.c_str());
}

// The disc sector at which a title set's files begin (its VTS_nn_0.IFO), as text.
std::string TitleSetSector(const std::vector<TreeNode>& tree, unsigned titleSet) {
    // The fixed text takes 19 characters and an unsigned at most 10 digits, so with the terminator
    // the name needs no more than 30 of the 32 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "VIDEO_TS/VTS_%02u_0.IFO", titleSet);
    const TreeNode* ifo = FindNode(tree, name);
    // A dash stands for two cases, a set whose file is not in the tree and a file that has no
    // sector on the disc. TitleJson compares against this exact text.
    return ifo != nullptr && ifo->startSector != kTarnNoSector ? std::to_string(ifo->startSector)
                                                               : "-";
}

// The titles as a viewer sees them, for the JSON output: the fields of the title table, then
// what the title set's information file says of the title.
// start_sector is the title table's VTS_SA (the synthesised Video Manager's numbering);
// disc_sector is where the title set's files begin on the disc, or null.
nlohmann::ordered_json TitleJson(const DiscTitle& title, const std::vector<TreeNode>& tree) {
    // Built in two parts: the fields from the title table are there for any title, while those
    // from d onwards need details and are null without them.
    const TitleRow& t = title.row;
    nlohmann::ordered_json out = {{"number", t.number},
                                  {"title_set", t.titleSet},
                                  {"title_in_set", t.titleInSet},
                                  {"chapters", t.chapters},
                                  {"start_sector", t.startSector}};
    const std::string discSector = TitleSetSector(tree, t.titleSet);
    // The dash has to be ruled out first, because stoull throws on text that does not begin with a
    // number.
    out["disc_sector"] = discSector == "-" ? nlohmann::ordered_json(nullptr)
                                           : nlohmann::ordered_json(std::stoull(discSector));
    const TitleSetInfo* set = title.titleSet;
    // Turns the empty string, which stands for unknown in these structures, into a JSON null, so
    // readers need not treat "" as a special case.
    const auto textOrNull = [](const std::string& text) {
        return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
    };
    // A title may have no title set information at all, so the pointer is tested before both
    // fields that use it.
    out["information_file"] = set != nullptr ? textOrNull(set->informationFile) : nullptr;
    // Set when the backup was read because the information file could not be.
    out["information_file_problem"] =
        set != nullptr && !set->informationFile.empty() ? textOrNull(set->ifoProblem) : nullptr;
    out["error"] = textOrNull(title.error);
    const dvdtitles::Title* d = title.details;
    // Without details the same eight keys are still written, as null, so that a reader finds one
    // shape for all titles. A key added below has to be added to this list too.
    if (d == nullptr) {
        for (const char* key : {"duration_ms", "duration", "video", "audio", "subpictures",
                                "chapter_list", "cells", "extents"})
            out[key] = nullptr;
        return out;
    }
    out["duration_ms"] = d->durationMs;
    out["duration"] = FormatDuration(d->durationMs);
    out["video"] = {{"coding", dvdtitles::Name(d->video.coding)},
                    {"standard", dvdtitles::Name(d->video.standard)},
                    {"aspect", dvdtitles::Name(d->video.aspect)},
                    {"width", d->video.width},
                    {"height", d->video.height}};
    out["audio"] = nlohmann::ordered_json::array();
    // Numbers start at 1, as in the text output; the same holds for subpictures and chapters.
    for (size_t i = 0; i < d->audio.size(); ++i) {
        const dvdtitles::AudioStream& a = d->audio[i];
        out["audio"].push_back({{"number", i + 1},
                                {"format", dvdtitles::Name(a.format)},
                                {"channels", a.channels},
                                {"sample_rate", a.sampleRate},
                                {"language", textOrNull(a.language)}});
    }
    out["subpictures"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < d->subpictures.size(); ++i)
        out["subpictures"].push_back(
            {{"number", i + 1}, {"language", textOrNull(d->subpictures[i].language)}});
    out["chapter_list"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < d->chapters.size(); ++i) {
        const dvdtitles::Chapter& c = d->chapters[i];
        out["chapter_list"].push_back({{"number", i + 1},
                                       {"start_ms", c.startMs},
                                       {"start", FormatDuration(c.startMs)},
                                       {"program_chain", c.programChain},
                                       {"program", c.program},
                                       {"first_cell", c.firstCell}});
    }
    // Cells are listed flat over the program chains of the title, and program_chain tells which
    // one a cell belongs to. Its length is converted from playbackTime to milliseconds to match
    // start_ms.
    out["cells"] = nlohmann::ordered_json::array();
    for (const dvdtitles::Cell& c : d->cells)
        out["cells"].push_back({{"program_chain", c.programChain},
                                {"cell", c.cell},
                                {"vob_id", c.vobId},
                                {"cell_id", c.cellId},
                                {"first_sector", c.firstSector},
                                {"last_sector", c.lastSector},
                                {"start_ms", c.startMs},
                                {"duration_ms", c.playbackTime.Milliseconds()}});
    out["extents"] = nlohmann::ordered_json::array();
    // Extents names the pieces of files the title plays, as byte ranges. They are translated to
    // disc sectors here where the file has any.
    for (const FilePiece& p : title.Extents()) {
        nlohmann::ordered_json extent = {
            {"file", p.file->path}, {"first_byte", p.firstByte}, {"bytes", p.bytes}};
        // A piece without a place on the disc gets explicit nulls, so the marker value
        // kTarnNoSector does not reach the output as if it were a sector.
        if (p.DiscSector() == kTarnNoSector) {
            extent["first_sector"] = nullptr;
            extent["last_sector"] = nullptr;
        } else {
            extent["first_sector"] = p.DiscSector();
            // The last sector is inclusive, which is why 1 is taken off before dividing: a piece
            // of exactly two sectors at sector 100 ends at 101, and one byte more makes it 102.
            // The piece must hold at least one byte.
            extent["last_sector"] = p.DiscSector() + (p.bytes - 1) / kTarnSectorSize;
        }
        out["extents"].push_back(extent);
    }
    return out;
}

// The title table, then each title's details below its row.
void PrintTitles(const DiscTitles& titles, const std::vector<TreeNode>& tree) {
    // Prints in three passes: the table with a row for each title, then the title sets read from a
    // backup, then the details. Keeping the details out of the first pass leaves the columns
    // unbroken.
    std::printf("titles    %zu\n", titles.titles.size());
    // The title table's own start sector (VTS_SA) counts in the synthesised Video Manager's
    // numbering; the disc sector of the title set's files is what a user can look at.
    if (!titles.titles.empty())
        std::printf("  %5s  %9s  %12s  %8s  %12s  %12s\n", "title", "title set", "title in set",
                    "chapters", "disc sector", "duration");
    for (const DiscTitle& title : titles.titles) {
        const TitleRow& t = title.row;
        // A title without details keeps its row, with "unknown" for its length; the reason follows
        // in the details below.
        const std::string duration =
            title.details != nullptr ? FormatDuration(title.details->durationMs) : "unknown";
        std::printf("  %5u  %9u  %12u  %8u  %12s  %12s\n", t.number, t.titleSet, t.titleInSet,
                    t.chapters, TitleSetSector(tree, t.titleSet).c_str(), duration.c_str());
    }
    // Both texts must be set: a file that was read and a problem with the IFO. With a problem but
    // no file, nothing was read in its place, and the line would name an empty source.
    for (const TitleSetInfo& set : titles.titleSets) {
        if (!set.informationFile.empty() && !set.ifoProblem.empty())
            std::printf("  title set %u read from %s: VTS_%02u_0.IFO %s\n", set.number,
                        set.informationFile.c_str(), set.number, set.ifoProblem.c_str());
    }
    for (const DiscTitle& title : titles.titles) {
        const dvdtitles::Title* d = title.details;
        std::printf("  title %u\n", title.row.number);
        // The error stands in for the details, and the loop goes on, so one unreadable title does
        // not hide those after it.
        if (d == nullptr) {
            std::printf("    not known: %s\n", title.error.c_str());
            continue;
        }
        std::printf("    video       %s %s %s %ux%u\n", dvdtitles::Name(d->video.coding),
                    dvdtitles::Name(d->video.standard), dvdtitles::Name(d->video.aspect),
                    d->video.width, d->video.height);
        for (size_t i = 0; i < d->audio.size(); ++i) {
            const dvdtitles::AudioStream& a = d->audio[i];
            std::printf("    audio %-5zu %s, %u channel%s", i + 1, dvdtitles::Name(a.format),
                        a.channels, a.channels == 1 ? "" : "s");
            // A rate of 0 means the rate is not known here and is left out of the text; the JSON
            // output passes the number on as it is.
            if (a.sampleRate != 0)
                std::printf(", %u Hz", a.sampleRate);
            std::printf(", %s\n", a.language.empty() ? "no language" : a.language.c_str());
        }
        for (size_t i = 0; i < d->subpictures.size(); ++i) {
            const std::string& language = d->subpictures[i].language;
            std::printf("    subpicture %-2zu %s\n", i + 1,
                        language.empty() ? "no language" : language.c_str());
        }
        std::printf("    chapters   ");
        // The chapters share one line, each as its number followed by its start time within the
        // title.
        for (size_t i = 0; i < d->chapters.size(); ++i)
            std::printf(" %zu %s", i + 1, FormatDuration(d->chapters[i].startMs).c_str());
        std::printf("\n");
        for (const FilePiece& p : title.Extents()) {
            // These sectors count from the start of the file and are both inclusive. A piece that
            // starts inside a sector still counts that sector as its first.
            const uint64_t first = p.firstByte / kTarnSectorSize;
            const uint64_t last = (p.firstByte + p.bytes - 1) / kTarnSectorSize;
            std::printf("    plays       %s %s", p.file->path.c_str(),
                        SectorRange(first, last).c_str());
            // The disc range is the file range moved to the piece's place: file sectors 10 to 19
            // at disc sector 500 show as 500 to 509. Pieces without a disc sector print the file
            // range alone.
            if (p.DiscSector() != kTarnNoSector)
                std::printf(" (disc %s)",
                            SectorRange(p.DiscSector(), p.DiscSector() + (last - first)).c_str());
            std::printf("\n");
        }
    }
}

// The titles' playing time, and how many of them have none known.
uint64_t TotalMs(const DiscTitles& titles, size_t& unknown) {
    // The count in unknown is added to and never reset, so the caller has to pass it in as 0.
    // Titles without details add nothing to the sum, which makes the total a lower bound when
    // unknown is not 0.
    uint64_t total = 0;
    for (const DiscTitle& t : titles.titles) {
        if (t.details != nullptr)
            total += t.details->durationMs;
        else
            ++unknown;
    }
    return total;
}

// "0:00:41": hours, minutes and seconds, as the summary counts them.
std::string SummaryTime(uint64_t ms) {
    // Fractions of a second are cut off, not rounded: 41999 ms gives 0:00:41. Hours are neither
    // padded nor wrapped, so 3725000 ms gives 1:02:05.
    const uint64_t seconds = ms / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    return text;
}

// ", 1 recording of 0:00:41 after them that no file names" (without "after them" when there
// are no titles), or empty when there is none.
std::string UnlistedSummary(const UnlistedTitles& unlisted, bool titles) {
    const size_t count = unlisted.recordings.size();
    if (count == 0)
        return {};
    // Milliseconds are summed first and cut to seconds once, so two recordings of 1600 ms count as
    // 3 seconds and not as 2.
    uint64_t ms = 0;
    for (const auto& r : unlisted.recordings)
        ms += r->details.durationMs;
    return ", " + std::to_string(count) + (count == 1 ? " recording of " : " recordings of ") +
           SummaryTime(ms) + (titles ? " after them" : "") + " that no file names";
}

// The recordings that no file names, after the titles: where each lies, how long it plays and
// its cells.
void PrintUnlisted(const UnlistedTitles& unlisted) {
    // Most of the section's wording assumes at least one recording, so nothing at all is printed
    // without one, not even a zero count.
    if (unlisted.recordings.empty())
        return;
    std::printf("unlisted  %zu recording%s that no file names (exported as Unlisted NN)\n",
                unlisted.recordings.size(), unlisted.recordings.size() == 1 ? "" : "s");
    std::printf("  %-11s  %12s  %8s  %12s  %5s\n", "recording", "start sector", "sectors",
                "duration", "cells");
    // As with the titles, the table comes first and a second loop adds the details, so the columns
    // stay together.
    for (const auto& r : unlisted.recordings)
        std::printf("  %-11s  %12" PRIu32 "  %8" PRIu32 "  %12s  %5zu\n", r->name.c_str(),
                    r->recording.firstSector, r->recording.Sectors(),
                    FormatDuration(r->details.durationMs).c_str(), r->recording.cells.size());
    for (const auto& r : unlisted.recordings) {
        const dvdtitles::Title& d = r->details;
        std::printf("  %s\n", r->name.c_str());
        std::printf("    video       %s %s %s %ux%u\n", dvdtitles::Name(d.video.coding),
                    dvdtitles::Name(d.video.standard), dvdtitles::Name(d.video.aspect),
                    d.video.width, d.video.height);
        // The stream number within the VOB identifies the audio here, where a title of the record
        // shows its language.
        for (size_t i = 0; i < d.audio.size(); ++i)
            std::printf("    audio %-5zu %s, stream %d\n", i + 1,
                        dvdtitles::Name(d.audio[i].format), d.audio[i].vobStream);
        for (size_t i = 0; i < r->recording.cells.size(); ++i) {
            const UnlistedCell& c = r->recording.cells[i];
            // endSector is the sector after the cell, so 1 is taken off for the inclusive range.
            // Durations are in ticks of a 90 kHz clock, 90 to the millisecond: 3690000 ticks are
            // 41000 ms.
            std::printf("    cell %-6zu cell id %u, %s, %s\n", i + 1, c.cellId,
                        SectorRange(c.firstSector, c.endSector - 1).c_str(),
                        FormatDuration(c.durationPts / 90).c_str());
        }
        if (r->recording.torn)
            std::printf(
                "    torn        its last VOBU ran past what the medium holds and is "
                "left out\n");
    }
}

// Returns an array even when there are no recordings, so the "unlisted" key holds [] and never
// null. PrintJson relies on this and adds the key without a test.
nlohmann::ordered_json UnlistedJson(const UnlistedTitles& unlisted) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : unlisted.recordings) {
        const UnlistedRecording& rec = r->recording;
        nlohmann::ordered_json item = {{"name", r->name},
                                       {"number", r->number},
                                       {"first_sector", rec.firstSector},
                                       {"sectors", rec.Sectors()},
                                       {"vob_set_sector", rec.vobSetStart},
                                       {"vob_id", rec.vobId},
                                       {"vobus", rec.vobus},
                                       {"duration_ms", r->details.durationMs},
                                       {"torn", rec.torn}};
        item["cells"] = nlohmann::ordered_json::array();
        // Here a cell carries its sector count, taken from the exclusive end: cells from 200 to an
        // endSector of 260 have 60 sectors.
        for (const UnlistedCell& c : rec.cells)
            item["cells"].push_back({{"cell_id", c.cellId},
                                     {"first_sector", c.firstSector},
                                     {"sectors", c.endSector - c.firstSector},
                                     {"duration_ms", c.durationPts / 90}});
        const dvdtitles::Title& d = r->details;
        item["video"] = {{"coding", dvdtitles::Name(d.video.coding)},
                         {"standard", dvdtitles::Name(d.video.standard)},
                         {"aspect", dvdtitles::Name(d.video.aspect)},
                         {"width", d.video.width},
                         {"height", d.video.height}};
        item["audio"] = nlohmann::ordered_json::array();
        // Streams are identified by their number in the VOB, unlike the titles' audio, which is
        // numbered from 1 and carries a language.
        for (const dvdtitles::AudioStream& a : d.audio)
            item["audio"].push_back({{"format", dvdtitles::Name(a.format)},
                                     {"stream", a.vobStream},
                                     {"channels", a.channels},
                                     {"sample_rate", a.sampleRate}});
        item["subpictures"] = nlohmann::ordered_json::array();
        for (const dvdtitles::SubpictureStream& sp : d.subpictures)
            item["subpictures"].push_back({{"stream", sp.vobStream}});
        out.push_back(item);
    }
    return out;
}

// The version is packed with the major number in the upper 16 bits and the minor in the lower:
// 65538, which is 0x10002, reads "1.2".
std::string VersionText(int32_t version) {
    return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
}

// Text for a table column, where a dash keeps a missing value apart from a real 0.
std::string Optional(const std::optional<uint32_t>& value) {
    return value ? std::to_string(*value) : "-";
}

// What the drive says about the disc, and what of it went to the plug-in.
nlohmann::ordered_json DriveJson(const DriveLayout& layout) {
    // Two ways of saying "not known" are in use: the disc and capacity keys are left out when the
    // drive gave no answer, while next_writable and last_recorded stay in their track as null.
    nlohmann::ordered_json out;
    out["vendor"] = layout.inquiry.vendor;
    out["product"] = layout.inquiry.product;
    out["revision"] = layout.inquiry.revision;
    out["profile"] = layout.profile ? mmc::ProfileName(*layout.profile) : "unknown";
    if (layout.disc) {
        out["disc_status"] = mmc::DiscStatusName(layout.disc->status);
        out["sessions"] = layout.disc->sessions;
        out["first_track"] = layout.disc->firstTrack;
        out["last_track"] = layout.disc->lastTrackInLastSession;
    }
    if (layout.capacity)
        out["capacity_last_sector"] = layout.capacity->lastLba;
    out["source"] = layout.source;
    out["tracks"] = nlohmann::ordered_json::array();
    for (const mmc::TrackInformation& t : layout.tracks) {
        nlohmann::ordered_json track;
        track["number"] = t.number;
        track["session"] = t.session;
        track["state"] = mmc::TrackStateName(t);
        track["start"] = t.start;
        track["size"] = t.size;
        track["free_blocks"] = t.freeBlocks;
        // The drive reports this address for some tracks and not for others, and null keeps a
        // missing one from being read as sector 0.
        track["next_writable"] = t.nextWritable ? nlohmann::ordered_json(*t.nextWritable) : nullptr;
        track["last_recorded"] = t.lastRecorded ? nlohmann::ordered_json(*t.lastRecorded) : nullptr;
        out["tracks"].push_back(track);
    }
    // Tracks from the table of contents go into the same array but with fewer keys, because that
    // table has just a start and an end. The end is exclusive, so end minus start is the size;
    // readers should look at "source" to know which kind to expect.
    for (const mmc::TocTrack& t : layout.toc)
        out["tracks"].push_back({{"number", t.number},
                                 {"state", t.data ? "data" : "audio"},
                                 {"start", t.start},
                                 {"size", t.end - t.start}});
    return out;
}

void PrintDrive(const DriveLayout& layout) {
    std::printf("drive     %s %s %s\n", layout.inquiry.vendor.c_str(),
                layout.inquiry.product.c_str(), layout.inquiry.revision.c_str());
    // This line is put together by several printf calls and ended by the lone newline further
    // down; the parts the drive did not answer are skipped.
    std::printf("disc      %s",
                layout.profile ? mmc::ProfileName(*layout.profile).c_str() : "unknown kind");
    if (layout.disc)
        std::printf(", %s, %u session%s", mmc::DiscStatusName(layout.disc->status),
                    layout.disc->sessions, layout.disc->sessions == 1 ? "" : "s");
    if (layout.capacity)
        std::printf(", READ CAPACITY's last sector %u", layout.capacity->lastLba);
    std::printf("\n");
    std::printf("tracks    from the drive's %s\n", layout.source.c_str());
    // The header goes out together with rows or not at all, so a layout that came from the table
    // of contents shows just the plain lines below.
    if (!layout.tracks.empty()) {
        std::printf("  %5s  %7s  %-16s  %10s  %10s  %10s  %13s  %13s\n", "track", "session",
                    "state", "start", "size", "free", "next writable", "last recorded");
        for (const mmc::TrackInformation& t : layout.tracks)
            std::printf("  %5u  %7u  %-16s  %10u  %10u  %10u  %13s  %13s\n", t.number, t.session,
                        mmc::TrackStateName(t).c_str(), t.start, t.size, t.freeBlocks,
                        Optional(t.nextWritable).c_str(), Optional(t.lastRecorded).c_str());
    }
    // The end is exclusive, so a track with start 0 and end 1000 reads "sectors 0 to 999".
    for (const mmc::TocTrack& t : layout.toc)
        std::printf("  track %u: %s, sectors %u to %u\n", t.number, t.data ? "data" : "audio",
                    t.start, t.end - 1);
}

// The tracks the plug-in was offered.
void PrintOffered(const std::vector<MediumTrack>& tracks) {
    // Prints what is in report.tracks, which can differ from the drive's own list printed before
    // it. The form matches what --track accepts, so a pair can be copied to a command line.
    std::printf("offered  ");
    for (const MediumTrack& t : tracks)
        std::printf(" %" PRId64 ":%" PRId64, t.firstSector, t.sectorCount);
    std::printf("  (FIRST:COUNT, the recorded part of each track)\n");
}

// Warnings about files that the medium cannot deliver in full, known without reading them: a
// truncated image, the bad areas of a mapfile.
void WarnAboutGaps(const std::vector<InfoReport::FileGap>& gaps) {
    // Keeps a badly damaged image from flooding the output; the number of ranges beyond the limit
    // is reported in a last warning.
    constexpr size_t kMaxLines = 20;
    for (size_t i = 0; i < gaps.size() && i < kMaxLines; ++i) {
        const InfoReport::FileGap& g = gaps[i];
        // Both ends are stored exclusive and printed inclusive: firstByte 0 with endByte 4096
        // reads "bytes 0-4095". The kind separates areas a mapfile marks as bad from data beyond
        // the end of the image.
        PrintWarning(g.file->path + ": bytes " + std::to_string(g.firstByte) + "-" +
                     std::to_string(g.endByte - 1) + " (" +
                     SectorRange(g.sectors.first, g.sectors.end - 1) + ") " +
                     (g.sectors.kind == SectorFailure::Kind::Unreadable
                          ? "lie in the mapfile's bad areas"
                          : "lie past the end of the image (is the image truncated?)"));
    }
    if (gaps.size() > kMaxLines)
        PrintWarning("and " + std::to_string(gaps.size() - kMaxLines) + " more such ranges");
}

// The end of info: the damage to the record, which makes what was shown incomplete.
int Finish(const InfoReport& report) {
    // Runs after the report has been printed, in both output forms. Overlaps, gaps and left-out
    // entries are warnings and leave the status alone; damage alone decides between kExitOk and
    // kExitError.
    constexpr size_t kMaxOverlaps = 20;
    for (size_t i = 0; i < report.overlaps.size() && i < kMaxOverlaps; ++i)
        PrintWarning(DescribeOverlap(report.overlaps[i]));
    if (report.overlaps.size() > kMaxOverlaps)
        PrintWarning("and " + std::to_string(report.overlaps.size() - kMaxOverlaps) +
                     " more pairs of title sets on the same sectors");
    WarnAboutGaps(report.gaps);
    const std::vector<std::string>& leftOut = report.leftOut;
    // Follows the same limit of 20 as the overlaps above, with the excess counted.
    for (size_t i = 0; i < leftOut.size() && i < 20; ++i)
        PrintWarning(leftOut[i]);
    if (leftOut.size() > 20)
        PrintWarning("and " + std::to_string(leftOut.size() - 20) +
                     " more title sets or files that the record places past the end of the medium");
    if (report.damage.empty())
        return kExitOk;
    // The damage is reported as an error although the report was printed, so that a script does
    // not take an incomplete listing for a full one.
    PrintError(report.damage);
    return kExitError;
}

// Builds the whole object in memory and writes it in the last statement. A failure on the way
// therefore leaves standard output empty for the error object that DefineInfo prints. Being an
// ordered_json, it keeps the keys in the order they are added here.
void PrintJson(const InfoReport& report) {
    const std::vector<TreeNode>& tree = *report.tree;
    const SearchReport& search = report.search;
    nlohmann::ordered_json out;
    // 2: the titles carry their durations, chapters, streams and extents.
    out["format_version"] = 2;
    out["plugin"] = {{"name", report.pluginName}, {"version", VersionText(report.pluginVersion)}};
    out["search"] = report.searchName;
    out["search_detail"] = {{"method", WayName(search.path.way)},
                            {"description", report.searchDescription}};
    // Present just when the search went through an anchor; the key is left out otherwise, not set
    // to null.
    if (search.path.anchorSector)
        out["search_detail"]["anchor_sector"] = *search.path.anchorSector;
    out["search_detail"]["first_copy_empty"] = search.path.firstCopyEmpty;
    out["found_by"] = report.foundByScan ? "information files" : "record";
    // The key exists only if a scan was made. It can be there along with found_by "record", when
    // --scan was given for a disc whose record was found.
    if (report.scan != nullptr)
        out["scan"] = ScanJson(report);
    out["medium"] = {{"path", report.path}, {"size", report.sizeBytes}};
    out["medium"]["tracks"] = nlohmann::ordered_json::array();
    for (const MediumTrack& t : report.tracks)
        out["medium"]["tracks"].push_back({{"first_sector", t.firstSector},
                                           {"sectors", t.sectorCount},
                                           {"block_size", t.blockSize}});
    if (!report.tracksFrom.empty())
        out["tracks_from"] = report.tracksFrom;
    if (report.drive != nullptr) {
        // DriveJson describes what the drive said; the "offered" list added here is what was
        // handed on as tracks, with the same sectors as medium.tracks under the names the
        // FIRST:COUNT form uses.
        out["drive"] = DriveJson(*report.drive);
        out["drive"]["offered"] = nlohmann::ordered_json::array();
        for (const MediumTrack& t : report.tracks)
            out["drive"]["offered"].push_back({{"first", t.firstSector}, {"count", t.sectorCount}});
    }
    // Without a record the location is null, which is also how a disc found by its information
    // files looks, so readers should look at found_by as well.
    if (search.record) {
        nlohmann::ordered_json loc;
        loc["start_sector"] = search.record->first;
        // The record may have no second copy. The marker for that is turned into null so that it
        // is not taken for a sector number.
        if (search.record->second == kTarnNoSector)
            loc["secondary_sector"] = nullptr;
        else
            loc["secondary_sector"] = search.record->second;
        loc["size"] = search.record->bytes;
        out["location"] = loc;
    } else {
        out["location"] = nullptr;
    }
    // Left out when the search met no read failures, so the presence of the key already tells that
    // some sectors it wanted could not be read.
    if (!search.damage.empty()) {
        out["search_damage"] = nlohmann::ordered_json::array();
        for (const SearchDamage& d : search.damage)
            out["search_damage"].push_back({{"sector", d.failure.sector},
                                            {"role", RoleName(d.role)},
                                            {"reason", FailureReason(d.failure)}});
    }
    if (report.titles) {
        // Needed as an argument to TotalMs and not written out. Titles of unknown length show a
        // null duration in their own entry, and total_seconds covers the others.
        size_t unknown = 0;
        out["summary"] = {{"titles", report.titles->titles.size()},
                          {"total_seconds", TotalMs(*report.titles, unknown) / 1000}};
        out["titles"] = nlohmann::ordered_json::array();
        for (const DiscTitle& t : report.titles->titles)
            out["titles"].push_back(TitleJson(t, tree));
    } else {
        out["summary"] = nullptr;
        out["titles"] = nullptr;  // unknown, which is not the same as none
    }
    out["unlisted"] = UnlistedJson(report.unlisted);
    out["folders"] = nlohmann::ordered_json::array();
    // The tree is one flat list of folders and files with full paths, so two passes split it into
    // the two arrays.
    for (const TreeNode& node : tree)
        if (node.folder)
            out["folders"].push_back(node.path);
    out["files"] = nlohmann::ordered_json::array();
    for (const TreeNode& node : tree) {
        if (node.folder)
            continue;
        nlohmann::ordered_json file;
        file["path"] = node.path;
        file["size"] = node.size;
        // A file without a place on the disc has a null sector; the text output shows the same
        // case as "in memory".
        if (node.startSector == kTarnNoSector)
            file["start_sector"] = nullptr;
        else
            file["start_sector"] = node.startSector;
        out["files"].push_back(file);
    }
    // Indented by two spaces. dump throws on text that is not valid UTF-8, and it does so before
    // printf has written anything.
    std::printf("%s\n", out.dump(2).c_str());
}

// A word for a POSIX shell: as it stands where it holds nothing the shell would interpret,
// otherwise in single quotes.
std::string ShellWord(const std::string& word) {
    // The list names what is allowed, so an unexpected character leads to quoting and not to a
    // bare word. The empty word is not plain either: unquoted, it would vanish from the command
    // line.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./-+,:=@%") == std::string::npos;
    if (plain)
        return word;
    std::string quoted = "'";
    // Nothing can be escaped within single quotes, so a quote in the word closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The first lines: how many recordings the disc holds and how long they play, and the
// commands that copy them out.
void PrintSummary(const InfoReport& report) {
    // No titles to report is not the same as zero titles: a disc whose title table could not be
    // read says so, while an empty table gives "0 recordings".
    if (report.titles) {
        const size_t count = report.titles->titles.size();
        size_t unknown = 0;
        const uint64_t seconds = TotalMs(*report.titles, unknown) / 1000;
        char total[48];
        std::snprintf(
            total, sizeof total, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
            static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
        std::printf("summary   %zu recording%s (title%s), %s in total", count,
                    count == 1 ? "" : "s", count == 1 ? "" : "s", total);
        if (unknown != 0)
            std::printf(" (%zu of unknown length)", unknown);
        // The flag drops "after them" when no titles were counted, as there is nothing for the
        // unlisted recordings to come after. This also ends the line begun above.
        std::printf("%s\n", UnlistedSummary(report.unlisted, count != 0).c_str());
    } else {
        std::printf("summary   the recordings are not known\n");
    }
    // Quoted so that the suggested commands can be pasted even if the path holds spaces. DIR stays
    // as a word for the user to replace.
    const std::string medium = ShellWord(report.path);
    const std::string exportCommand = "tempvmgi export " + medium + " DIR";
    const std::string extractCommand = "tempvmgi extract " + medium + " DIR";
    // The longer command sets the column, so both explanations start at the same place. The star
    // in the printf format takes an int, hence the cast.
    const int width = static_cast<int>(std::max(exportCommand.size(), extractCommand.size()));
    std::printf("next      %-*s  the recordings as video files\n", width, exportCommand.c_str());
    std::printf("          %-*s  the disc as a DVD-Video folder\n", width, extractCommand.c_str());
}

// Goes from what most users want, the summary and the next commands, to the plug-in, the source,
// the search and then the titles and files.
void PrintText(const InfoReport& report) {
    const std::vector<TreeNode>& tree = *report.tree;
    PrintSummary(report);
    std::printf("plug-in   %s, version %s\n", report.pluginName.c_str(),
                VersionText(report.pluginVersion).c_str());
    // Offered tracks are printed when they came from the drive or from another named source. For a
    // plain image neither holds, and the medium line below is the one place that lists them.
    if (report.drive != nullptr) {
        PrintDrive(*report.drive);
        PrintOffered(report.tracks);
    } else if (!report.tracksFrom.empty()) {
        std::printf("tracks    from %s\n", report.tracksFrom.c_str());
        PrintOffered(report.tracks);
    }
    // A drive has been described by PrintDrive already, so the path and size line is for images.
    if (report.drive == nullptr) {
        std::printf("medium    %s, %s, %zu track%s:", report.path.c_str(),
                    FormatBytes(report.sizeBytes).c_str(), report.tracks.size(),
                    report.tracks.size() == 1 ? "" : "s");
        // The block size is added as a third number only where it differs from the usual sector
        // size. The temporary string behind c_str lives until the printf call is finished, so the
        // pointer stays good for it.
        for (const MediumTrack& t : report.tracks)
            std::printf(
                " %" PRId64 ":%" PRId64 "%s", t.firstSector, t.sectorCount,
                t.blockSize == kTarnSectorSize ? "" : (":" + std::to_string(t.blockSize)).c_str());
        std::printf("\n");
    }
    // Dereferences the scan without a test: a report found by scan must carry the scan that found
    // it.
    if (report.foundByScan)
        std::printf("search    no record; %s\n", DescribeFinds(*report.scan).c_str());
    else
        std::printf("search    %s\n", report.searchDescription.c_str());
    PrintScan(report);
    if (report.foundByScan)
        std::printf("record    none on the disc: the plug-in reads one written from the scan\n");
    else
        std::printf("record    %s\n", RecordText(report.search.record).c_str());
    const DiscMap& map = report.map;
    // An empty map means there is nothing to draw, and the legend goes with it. Each mark stands
    // for perCell sectors, so something small shares its mark with its surroundings.
    if (!map.cells.empty()) {
        std::printf("map       |%s| %" PRIu64 " sectors, %" PRIu64 " per mark\n", map.cells.c_str(),
                    map.sectors, map.perCell);
        std::printf("          R record, 1-9 a-z title sets, . other sectors\n");
    }
    // Both output forms keep unknown titles apart from an empty list; here that is a sentence in
    // place of the table.
    if (report.titles) {
        PrintTitles(*report.titles, tree);
    } else {
        std::printf("titles    not available (VIDEO_TS.IFO holds no readable title table)\n");
    }
    PrintUnlisted(report.unlisted);
    // Counted in a pass of its own, because the total is printed above the list and the tree's
    // size would include folders.
    size_t fileCount = 0;
    for (const TreeNode& node : tree)
        fileCount += node.folder ? 0 : 1;
    std::printf("files     %zu\n", fileCount);
    for (const TreeNode& node : tree) {
        if (node.folder)
            continue;
        // Files without a disc sector are held in memory, so they are listed with their size but
        // no place.
        if (node.startSector == kTarnNoSector)
            std::printf("  %-24s %12" PRIu64 " bytes  in memory\n", node.path.c_str(), node.size);
        else
            std::printf("  %-24s %12" PRIu64 " bytes  sector %" PRIu64 "\n", node.path.c_str(),
                        node.size, node.startSector);
    }
}

int RunInfo(const InfoOptions& options) {
    // info shows what the plug-in made of a damaged record, and says what it lacked at the end.
    const std::unique_ptr<DiscSession> session =
        OpenDisc(options.medium, DamagePolicy::Accept, options.scan);
    const InfoReport report = GatherInfo(*session);
    if (options.json)
        PrintJson(report);
    else
        PrintText(report);
    // Comes last so that warnings about damage follow the listing they qualify; its result is the
    // exit status of the command.
    return Finish(report);
}

}  // namespace

// The parser writes into the shared options after this function has returned, so the runner holds
// its own reference to them. Options common to commands that open a medium are bound by
// AddMediumOptions.
Runner DefineInfo(CLI::App& command) {
    auto options = std::make_shared<InfoOptions>();
    AddMediumOptions(command, options->medium);
    command.add_flag("--json", options->json, "Print one JSON object instead of text");
    command.add_flag("--scan", options->scan,
                     "Scan every sector for title sets by their own files even when the record "
                     "is found, and name what the record does not cover");
    return [options] {
        // Two kinds of failure end differently: damage that still allowed a report returns through
        // Finish with the full JSON printed, while an exception, such as a medium that cannot be
        // opened, comes to the handler.
        try {
            return RunInfo(*options);
        } catch (...) {
            // Scripts reading the JSON get the failure there too; the message still goes to
            // standard error with the exit status.
            if (options->json) {
                // current_exception is valid here because the handler is still active. The same
                // description supplies the message and the status, so the JSON can name the status
                // a script should expect.
                const FailureReport report = DescribeFailure(std::current_exception());
                nlohmann::ordered_json out;
                // Has to match the version PrintJson writes, so that a reader can check the format
                // before looking for "error".
                out["format_version"] = 2;
                out["error"] = {{"message", report.message}, {"status", report.status}};
                std::printf("%s\n", out.dump(2).c_str());
            }
            // A bare throw passes on the original exception with its type intact, so the caller
            // handles it just as it would without --json.
            throw;
        }
    };
}

}  // namespace tool
