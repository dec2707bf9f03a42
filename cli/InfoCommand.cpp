// info: the plug-in, which search found the record and where it lies, a one-line map of the
// disc, the titles and every file; as text or as one JSON object.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/MediumOptions.h"
#include "host/DriveBlockAccess.h"
#include "host/Titles.h"

namespace tool {

namespace {

constexpr size_t kChunkBytes = 4u << 20;
// Video Manager files are a few sectors; anything far larger is not one to decode.
constexpr uint64_t kMaxVideoManagerBytes = 64u << 20;

struct InfoOptions {
    MediumOptions medium;
    bool json = false;
};

std::vector<uint8_t> ReadWhole(DiscSession& disc, const TreeNode& node) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(node.size));
    ReadFile(
        disc, node, kChunkBytes,
        [&](const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); },
        [] { return false; });
    return bytes;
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
        if (location->GetSecondarySector() != kTarnNoSector)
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
                         std::to_string(end - 1) + " (sectors " + std::to_string(g.first) + "-" +
                         std::to_string(g.end - 1) + ") " +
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

    std::optional<std::vector<TitleRow>> titles;
    if (const TreeNode* ifo = disc.Find("VIDEO_TS/VIDEO_TS.IFO");
        ifo != nullptr && !ifo->folder && ifo->size <= kMaxVideoManagerBytes)
        titles = ReadTitles(ReadWhole(disc, *ifo));

    const std::string pluginName = disc.Plugin().Name();
    const std::string pluginVersion = VersionText(disc.Plugin().GetVersion());
    const DiscMap map = MapOf(disc, tree, location);

    if (options.json) {
        nlohmann::ordered_json out;
        out["plugin"] = {{"name", pluginName}, {"version", pluginVersion}};
        out["search"] = disc.Offer().SearchName();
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
            for (const TitleRow& t : *titles)
                out["titles"].push_back({{"number", t.number},
                                         {"title_set", t.titleSet},
                                         {"title_in_set", t.titleInSet},
                                         {"chapters", t.chapters},
                                         {"start_sector", t.startSector}});
        } else {
            out["titles"] = nullptr;  // unknown, which is not the same as none
        }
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
    std::printf("search    %s\n", disc.Offer().SearchName());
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
        std::printf("titles    %zu\n", titles->size());
        if (!titles->empty())
            std::printf("  %5s  %9s  %12s  %8s  %12s\n", "title", "title set", "title in set",
                        "chapters", "start sector");
        for (const TitleRow& t : *titles)
            std::printf("  %5u  %9u  %12u  %8u  %12" PRIu64 "\n", t.number, t.titleSet,
                        t.titleInSet, t.chapters, t.startSector);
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
    return [options] { return RunInfo(*options); };
}

}  // namespace tool
