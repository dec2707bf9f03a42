// info: the plug-in, which search found the record and where it lies, a one-line map of the
// disc, the titles and every file; as text or as one JSON object.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/Format.h"
#include "cli/MediumOptions.h"
#include "host/drive/DriveBlockAccess.h"
#include "host/session/MediumBounds.h"
#include "host/titles/TitleInfo.h"
#include "tempvmgi/TempVMGI.h"

namespace tool {

namespace {

struct InfoOptions {
    MediumOptions medium;
    bool json = false;
};

// The titles as a viewer sees them, for the JSON output: the fields of the title table, then
// what the title set's information file says of the title.
nlohmann::ordered_json TitleJson(const DiscTitle& title) {
    const TitleRow& t = title.row;
    nlohmann::ordered_json out = {{"number", t.number},
                                  {"title_set", t.titleSet},
                                  {"title_in_set", t.titleInSet},
                                  {"chapters", t.chapters},
                                  {"start_sector", t.startSector}};
    const TitleSetInfo* set = title.titleSet;
    const auto textOrNull = [](const std::string& text) {
        return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
    };
    out["information_file"] = set != nullptr ? textOrNull(set->informationFile) : nullptr;
    // Set when the backup was read because the information file could not be.
    out["information_file_problem"] =
        set != nullptr && !set->informationFile.empty() ? textOrNull(set->ifoProblem) : nullptr;
    out["error"] = textOrNull(title.error);
    const dvdtitles::Title* d = title.details;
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
    for (const FilePiece& p : title.Extents()) {
        nlohmann::ordered_json extent = {
            {"file", p.file->path}, {"first_byte", p.firstByte}, {"bytes", p.bytes}};
        if (p.DiscSector() == kTarnNoSector) {
            extent["first_sector"] = nullptr;
            extent["last_sector"] = nullptr;
        } else {
            extent["first_sector"] = p.DiscSector();
            extent["last_sector"] = p.DiscSector() + (p.bytes - 1) / kTarnSectorSize;
        }
        out["extents"].push_back(extent);
    }
    return out;
}

// The title table, then each title's details below its row.
// The disc sector at which a title set's files begin (its VTS_nn_0.IFO), as text.
std::string TitleSetSector(const std::vector<TreeNode>& tree, unsigned titleSet) {
    char name[32];
    std::snprintf(name, sizeof name, "VIDEO_TS/VTS_%02u_0.IFO", titleSet);
    const TreeNode* ifo = FindNode(tree, name);
    return ifo != nullptr && ifo->startSector != kTarnNoSector ? std::to_string(ifo->startSector)
                                                               : "-";
}

void PrintTitles(const DiscTitles& titles, const std::vector<TreeNode>& tree) {
    std::printf("titles    %zu\n", titles.titles.size());
    // The title table's own start sector (VTS_SA) counts in the synthesised Video Manager's
    // numbering; the disc sector of the title set's files is what a user can look at.
    if (!titles.titles.empty())
        std::printf("  %5s  %9s  %12s  %8s  %12s  %12s\n", "title", "title set", "title in set",
                    "chapters", "set's sector", "duration");
    for (const DiscTitle& title : titles.titles) {
        const TitleRow& t = title.row;
        const std::string duration =
            title.details != nullptr ? FormatDuration(title.details->durationMs) : "unknown";
        std::printf("  %5u  %9u  %12u  %8u  %12s  %12s\n", t.number, t.titleSet, t.titleInSet,
                    t.chapters, TitleSetSector(tree, t.titleSet).c_str(), duration.c_str());
    }
    for (const TitleSetInfo& set : titles.titleSets) {
        if (!set.informationFile.empty() && !set.ifoProblem.empty())
            std::printf("  title set %u read from %s: VTS_%02u_0.IFO %s\n", set.number,
                        set.informationFile.c_str(), set.number, set.ifoProblem.c_str());
    }
    for (const DiscTitle& title : titles.titles) {
        const dvdtitles::Title* d = title.details;
        std::printf("  title %u\n", title.row.number);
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
        for (size_t i = 0; i < d->chapters.size(); ++i)
            std::printf(" %zu %s", i + 1, FormatDuration(d->chapters[i].startMs).c_str());
        std::printf("\n");
        for (const FilePiece& p : title.Extents()) {
            const uint64_t first = p.firstByte / kTarnSectorSize;
            const uint64_t last = (p.firstByte + p.bytes - 1) / kTarnSectorSize;
            std::printf("    plays       %s %s", p.file->path.c_str(),
                        SectorRange(first, last).c_str());
            if (p.DiscSector() != kTarnNoSector)
                std::printf(" (disc %s)",
                            SectorRange(p.DiscSector(), p.DiscSector() + (last - first)).c_str());
            std::printf("\n");
        }
    }
}

// The title set of a file named VTS_nn_k.EXT, or 0.
unsigned TitleSetOf(const std::string& name) {
    unsigned n = 0;
    char rest = 0;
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

struct DiscMap {
    std::string cells;
    uint64_t sectors = 0;
    uint64_t perCell = 0;
};

uint64_t SectorsOf(uint64_t bytes) {
    return (bytes + kTarnSectorSize - 1) / kTarnSectorSize;
}

// The first sector of the medium at sector, or null when it cannot be read.
std::optional<std::vector<uint8_t>> SectorOf(HostBlockAccess& medium, uint64_t sector) {
    std::vector<uint8_t> bytes;
    if (!ReadDataSectors(medium, sector, 1, bytes))
        return std::nullopt;
    return bytes;
}

bool HoldsRecord(HostBlockAccess& medium, uint64_t sector) {
    const auto bytes = SectorOf(medium, sector);
    return bytes && std::memcmp(bytes->data(), kTempVMGISignature, sizeof kTempVMGISignature) == 0;
}

// How the record was found, in the words of the search: the anchor that named it and whether
// the first copy it names held nothing, or the fixed sector it lay at.
struct SearchStory {
    std::string method;  // "anchor", "fall-back" or "track-end"
    std::optional<uint64_t> anchorSector;
    bool firstCopyEmpty = false;
    bool firstCopyUnreadable = false;  // it holds nothing the search could read
    std::string text;
};

SearchStory StoryOf(DiscSession& disc, ITarnFSExtTEMPVMGILocation* location) {
    SearchStory story;
    story.method = story.text = disc.Offer().SearchName();
    if (location == nullptr || story.method != "anchor")
        return story;
    const uint64_t start = location->GetStartSector();
    const uint64_t second = location->GetSecondarySector();
    std::string named;
    // As the search goes: the first anchor whose first or second copy holds the record.
    for (const uint64_t sector : {uint64_t{704}, uint64_t{736}}) {
        const std::optional<AnchorCopies> anchor = ReadAnchor(disc.Medium(), sector);
        if (!anchor)
            continue;
        const uint64_t a = anchor->first, b = anchor->second;
        if (start == a || (start == b && second == b)) {
            story.anchorSector = sector;
            story.firstCopyEmpty = start != a;
            story.firstCopyUnreadable = story.firstCopyEmpty && !SectorOf(disc.Medium(), a);
            break;
        }
        named = "the anchor at sector " + std::to_string(sector) + " names sectors " +
                std::to_string(a) + " and " + std::to_string(b) + ", which hold no record";
    }
    if (!story.anchorSector) {
        story.method = "fall-back";
        story.text =
            "fall-back sector " + std::to_string(start) + " (" +
            (named.empty() ? std::string("no anchor record at sector 704 or 736") : named) + ")";
        return story;
    }
    story.text = "anchor at sector " + std::to_string(*story.anchorSector);
    if (story.firstCopyEmpty)
        story.text += std::string(" (the first copy it names ") +
                      (story.firstCopyUnreadable ? "could not be read" : "holds no record") +
                      "; the second, at sector " + std::to_string(start) + ", was used)";
    return story;
}

// One line over the medium's sectors: where each title set's files and the record lie.
DiscMap MapOf(DiscSession& disc, const std::vector<TreeNode>& tree,
              ITarnFSExtTEMPVMGILocation* location) {
    constexpr size_t kWidth = 64;
    DiscMap map;
    for (const auto& t : disc.Medium().Tracks())
        map.sectors = std::max(map.sectors, static_cast<uint64_t>(t.firstSector + t.sectorCount));
    if (map.sectors == 0)
        return map;
    map.perCell = (map.sectors + kWidth - 1) / kWidth;
    const size_t width = static_cast<size_t>((map.sectors + map.perCell - 1) / map.perCell);
    map.cells.assign(width, '.');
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
    if (location != nullptr) {
        const uint64_t recordSectors = SectorsOf(location->GetSize());
        // The anchor's second copy only where it holds one.
        if (location->GetSecondarySector() != kTarnNoSector &&
            HoldsRecord(disc.Medium(), location->GetSecondarySector()))
            paint(location->GetSecondarySector(), recordSectors, 'R');
        paint(location->GetStartSector(), recordSectors, 'R');
    }
    return map;
}

std::string VersionText(int32_t version) {
    return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
}

std::string Optional(const std::optional<uint32_t>& value) {
    return value ? std::to_string(*value) : "-";
}

// What the drive says about the disc, and what of it went to the plug-in.
nlohmann::ordered_json DriveJson(const DriveBlockAccess& drive) {
    const DriveLayout& layout = drive.Layout();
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
        track["next_writable"] = t.nextWritable ? nlohmann::ordered_json(*t.nextWritable) : nullptr;
        track["last_recorded"] = t.lastRecorded ? nlohmann::ordered_json(*t.lastRecorded) : nullptr;
        out["tracks"].push_back(track);
    }
    for (const mmc::TocTrack& t : layout.toc)
        out["tracks"].push_back({{"number", t.number},
                                 {"state", t.data ? "data" : "audio"},
                                 {"start", t.start},
                                 {"size", t.end - t.start}});
    return out;
}

void PrintDrive(const DriveBlockAccess& drive) {
    const DriveLayout& layout = drive.Layout();
    std::printf("drive     %s %s %s\n", layout.inquiry.vendor.c_str(),
                layout.inquiry.product.c_str(), layout.inquiry.revision.c_str());
    std::printf("disc      %s",
                layout.profile ? mmc::ProfileName(*layout.profile).c_str() : "unknown kind");
    if (layout.disc)
        std::printf(", %s, %u session%s", mmc::DiscStatusName(layout.disc->status),
                    layout.disc->sessions, layout.disc->sessions == 1 ? "" : "s");
    if (layout.capacity)
        std::printf(", READ CAPACITY's last sector %u", layout.capacity->lastLba);
    std::printf("\n");
    std::printf("tracks    from the drive's %s\n", layout.source.c_str());
    if (!layout.tracks.empty()) {
        std::printf("  %5s  %7s  %-16s  %10s  %10s  %10s  %13s  %13s\n", "track", "session",
                    "state", "start", "size", "free", "next writable", "last recorded");
        for (const mmc::TrackInformation& t : layout.tracks)
            std::printf("  %5u  %7u  %-16s  %10u  %10u  %10u  %13s  %13s\n", t.number, t.session,
                        mmc::TrackStateName(t).c_str(), t.start, t.size, t.freeBlocks,
                        Optional(t.nextWritable).c_str(), Optional(t.lastRecorded).c_str());
    }
    for (const mmc::TocTrack& t : layout.toc)
        std::printf("  track %u: %s, sectors %u to %u\n", t.number, t.data ? "data" : "audio",
                    t.start, t.end - 1);
}

// The tracks the plug-in was offered.
void PrintOffered(const HostBlockAccess& medium) {
    std::printf("offered  ");
    for (const MediumTrack& t : medium.Tracks())
        std::printf(" %" PRId64 ":%" PRId64, t.firstSector, t.sectorCount);
    std::printf("  (FIRST:COUNT, the recorded part of each track)\n");
}

// Warnings about files that the medium cannot deliver in full, known without reading them: a
// truncated image, the bad areas of a mapfile.
void WarnAboutGaps(DiscSession& disc, const std::vector<TreeNode>& tree) {
    constexpr size_t kMaxLines = 20;
    size_t lines = 0, more = 0;
    for (const TreeNode& node : tree) {
        if (node.folder || node.startSector == kTarnNoSector || node.size == 0)
            continue;
        for (const HostBlockAccess::Gap& g :
             disc.Medium().KnownGaps(node.startSector, SectorsOf(node.size))) {
            if (lines == kMaxLines) {
                ++more;
                continue;
            }
            ++lines;
            const uint64_t first = (g.first - node.startSector) * kTarnSectorSize;
            const uint64_t end = std::min(node.size, (g.end - node.startSector) * kTarnSectorSize);
            PrintWarning(node.path + ": bytes " + std::to_string(first) + "-" +
                         std::to_string(end - 1) + " (" + SectorRange(g.first, g.end - 1) + ") " +
                         (g.kind == SectorFailure::Kind::Unreadable
                              ? "lie in the mapfile's bad areas"
                              : "lie past the end of the image (is the image truncated?)"));
        }
    }
    if (more > 0)
        PrintWarning("and " + std::to_string(more) + " more such ranges");
}

// The end of info: the damage to the record, which makes what was shown incomplete.
int Finish(DiscSession& disc) {
    WarnAboutGaps(disc, disc.Tree());
    const std::vector<std::string> leftOut = OutOfMediumNotes(disc);
    for (size_t i = 0; i < leftOut.size() && i < 20; ++i)
        PrintWarning(leftOut[i]);
    if (leftOut.size() > 20)
        PrintWarning("and " + std::to_string(leftOut.size() - 20) +
                     " more title sets or files that the record places past the end of the medium");
    if (disc.Damage().empty())
        return kExitOk;
    PrintError(disc.DamageSummary());
    return kExitError;
}

int RunInfo(const InfoOptions& options) {
    // info shows what the plug-in made of a damaged record, and says what it lacked at the end.
    const std::unique_ptr<DiscSession> session = OpenDisc(options.medium, DamagePolicy::Accept);
    DiscSession& disc = *session;
    const std::vector<TreeNode>& tree = disc.Tree();
    ITarnFSExtTEMPVMGILocation* location = disc.Offer().Location();

    const std::optional<DiscTitles> titles = ReadDiscTitles(disc);

    const std::string pluginName = disc.Plugin().Name();
    const std::string pluginVersion = VersionText(disc.Plugin().GetVersion());
    const DiscMap map = MapOf(disc, tree, location);

    if (options.json) {
        nlohmann::ordered_json out;
        // 2: the titles carry their durations, chapters, streams and extents.
        out["format_version"] = 2;
        out["plugin"] = {{"name", pluginName}, {"version", pluginVersion}};
        const SearchStory story = StoryOf(disc, location);
        out["search"] = disc.Offer().SearchName();
        out["search_detail"] = {{"method", story.method}, {"description", story.text}};
        if (story.anchorSector)
            out["search_detail"]["anchor_sector"] = *story.anchorSector;
        out["search_detail"]["first_copy_empty"] = story.firstCopyEmpty;
        out["medium"] = {{"path", disc.Medium().Path()}, {"size", disc.Medium().SizeBytes()}};
        out["medium"]["tracks"] = nlohmann::ordered_json::array();
        for (const MediumTrack& t : disc.Medium().Tracks())
            out["medium"]["tracks"].push_back({{"first_sector", t.firstSector},
                                               {"sectors", t.sectorCount},
                                               {"block_size", t.blockSize}});
        if (!disc.TracksFrom().empty())
            out["tracks_from"] = disc.TracksFrom();
        if (const auto* drive = dynamic_cast<const DriveBlockAccess*>(&disc.Medium())) {
            out["drive"] = DriveJson(*drive);
            out["drive"]["offered"] = nlohmann::ordered_json::array();
            for (const MediumTrack& t : drive->Tracks())
                out["drive"]["offered"].push_back(
                    {{"first", t.firstSector}, {"count", t.sectorCount}});
        }
        if (location != nullptr) {
            nlohmann::ordered_json loc;
            loc["start_sector"] = location->GetStartSector();
            if (location->GetSecondarySector() == kTarnNoSector)
                loc["secondary_sector"] = nullptr;
            else
                loc["secondary_sector"] = location->GetSecondarySector();
            loc["size"] = location->GetSize();
            out["location"] = loc;
        } else {
            out["location"] = nullptr;
        }
        if (!disc.Damage().empty()) {
            out["search_damage"] = nlohmann::ordered_json::array();
            for (const SearchDamage& d : disc.Damage())
                out["search_damage"].push_back({{"sector", d.failure.sector},
                                                {"role", d.role},
                                                {"reason", FailureReason(d.failure)}});
        }
        if (titles) {
            out["titles"] = nlohmann::ordered_json::array();
            for (const DiscTitle& t : titles->titles)
                out["titles"].push_back(TitleJson(t));
        } else {
            out["titles"] = nullptr;  // unknown, which is not the same as none
        }
        out["folders"] = nlohmann::ordered_json::array();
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
            if (node.startSector == kTarnNoSector)
                file["start_sector"] = nullptr;
            else
                file["start_sector"] = node.startSector;
            out["files"].push_back(file);
        }
        std::printf("%s\n", out.dump(2).c_str());
        return Finish(disc);
    }

    std::printf("plug-in   %s, version %s\n", pluginName.c_str(), pluginVersion.c_str());
    if (const auto* drive = dynamic_cast<const DriveBlockAccess*>(&disc.Medium())) {
        PrintDrive(*drive);
        PrintOffered(*drive);
    } else if (!disc.TracksFrom().empty()) {
        std::printf("tracks    from %s\n", disc.TracksFrom().c_str());
        PrintOffered(disc.Medium());
    }
    if (dynamic_cast<const DriveBlockAccess*>(&disc.Medium()) == nullptr) {
        std::printf("medium    %s, %s, %zu track%s:", disc.Medium().Path().c_str(),
                    FormatBytes(disc.Medium().SizeBytes()).c_str(), disc.Medium().Tracks().size(),
                    disc.Medium().Tracks().size() == 1 ? "" : "s");
        for (const MediumTrack& t : disc.Medium().Tracks())
            std::printf(
                " %" PRId64 ":%" PRId64 "%s", t.firstSector, t.sectorCount,
                t.blockSize == kTarnSectorSize ? "" : (":" + std::to_string(t.blockSize)).c_str());
        std::printf("\n");
    }
    std::printf("search    %s\n", StoryOf(disc, location).text.c_str());
    if (location != nullptr) {
        std::printf("record    sector %" PRIu64 ", %" PRIu64 " bytes", location->GetStartSector(),
                    location->GetSize());
        if (location->GetSecondarySector() == kTarnNoSector)
            std::printf(", secondary sector none\n");
        else
            std::printf(", secondary sector %" PRIu64 "\n", location->GetSecondarySector());
    } else {
        std::printf("record    the plug-in does not say where\n");
    }
    if (!map.cells.empty()) {
        std::printf("map       |%s| %" PRIu64 " sectors, %" PRIu64 " per mark\n", map.cells.c_str(),
                    map.sectors, map.perCell);
        std::printf("          R record, 1-9 a-z title sets, . other sectors\n");
    }
    if (titles) {
        PrintTitles(*titles, tree);
    } else {
        std::printf("titles    not available (VIDEO_TS.IFO holds no readable title table)\n");
    }
    size_t fileCount = 0;
    for (const TreeNode& node : tree)
        fileCount += node.folder ? 0 : 1;
    std::printf("files     %zu\n", fileCount);
    for (const TreeNode& node : tree) {
        if (node.folder)
            continue;
        if (node.startSector == kTarnNoSector)
            std::printf("  %-24s %12" PRIu64 " bytes  in memory\n", node.path.c_str(), node.size);
        else
            std::printf("  %-24s %12" PRIu64 " bytes  sector %" PRIu64 "\n", node.path.c_str(),
                        node.size, node.startSector);
    }
    return Finish(disc);
}

}  // namespace

Runner DefineInfo(CLI::App& command) {
    auto options = std::make_shared<InfoOptions>();
    AddMediumOptions(command, options->medium);
    command.add_flag("--json", options->json, "Print one JSON object instead of text");
    return [options] {
        try {
            return RunInfo(*options);
        } catch (...) {
            // Scripts reading the JSON get the failure there too; the message still goes to
            // standard error with the exit status.
            if (options->json) {
                const FailureReport report = DescribeFailure(std::current_exception());
                nlohmann::ordered_json out;
                out["format_version"] = 2;
                out["error"] = {{"message", report.message}, {"status", report.status}};
                std::printf("%s\n", out.dump(2).c_str());
            }
            throw;
        }
    };
}

}  // namespace tool
