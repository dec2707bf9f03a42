/*
 * Opens a disc or an image through the plug-in and gives the commands its files as a flat, checked
 * list. The Disc constructor goes from options to medium to plug-in to session, and turns the
 * errors of these layers into ToolError with a fitting exit status. Tree() walks the session's
 * folders on first use and keeps the nodes, which Find() searches. OpenAtStart() opens a node for
 * reading, and DescribeReadFailure() words a failed read with the sector as exactly as it is
 * known.
 */
#include "cli/Disc.h"

#include "host/DdrescueMap.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace tool {

namespace {

constexpr uint64_t kSector = 2048;
// The plug-in's tree is two levels deep; anything far deeper is not a tree we should follow.
constexpr int kMaxDepth = 16;

// Takes decimal digits only: no sign, space or prefix. The limit of 19 digits rules out overflow,
// as 9999999999999999999 still fits into 64 unsigned bits. On a false return value may hold a
// partial number.
bool ParseNumber(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// A name from the disc becomes a path component on our side only when it cannot leave its
// folder or mean something else: no separators, not "." or "..", not empty, and no control
// characters that would garble the user's terminal.
std::string CheckedName(const wchar_t* wide, const std::string& where) {
    if (wide == nullptr || *wide == 0)
        throw ToolError("the disc holds an entry without a name in " + where +
                        "; refusing to use it");
    for (const wchar_t* p = wide; *p != 0; ++p) {
        // wchar_t can be signed; the cast turns a negative value into a large one, so that it does
        // not pass for a control character.
        const auto c = static_cast<uint32_t>(*p);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            throw ToolError("the disc holds an entry with an unsafe name in " + where + " (\"" +
                            WideToUtf8(wide) + "\"); refusing to use it");
    }
    const std::string name = WideToUtf8(wide);
    if (name == "." || name == "..")
        throw ToolError("the disc holds an entry named \"" + name + "\" in " + where +
                        "; refusing to use it");
    return name;
}

// Appends the folder's entries to out in depth-first order, each folder directly before its
// contents: VIDEO_TS, then VIDEO_TS/VIDEO_TS.IFO. Checking and sorting cover a folder's children
// before any of them is added. An exception can leave out partly filled, so Tree() passes a local
// vector.
void Walk(ITarnFileSystemEntry* folder, const std::string& prefix, int depth,
          std::vector<Node>& out) {
    const std::string where = prefix.empty() ? "the root folder" : prefix;
    if (depth > kMaxDepth)
        throw ToolError("the disc's folders nest too deeply at " + where);
    std::vector<Node> children;
    ITarnFileSystemEntry* child = nullptr;
    uint32_t status = folder->GetFirstChild(&child);
    // A null child with an OK status is the normal end of the list; any other status stops the
    // loop and is reported below, so that a listing cut short is not taken for a complete one.
    while (status == kTarnFSOk && child != nullptr) {
        Node node;
        node.name = CheckedName(child->GetName(), where);
        node.path = prefix.empty() ? node.name : prefix + "/" + node.name;
        node.depth = depth;
        node.folder = child->IsFolder() != 0;
        node.size = node.folder ? 0 : child->GetSize();
        node.startSector = child->GetStartSector();
        child->GetTime1(&node.changed);
        child->GetTime3(&node.created);
        node.entry = child;
        children.push_back(std::move(node));
        status = folder->GetNextChild(&child);
    }
    if (status != kTarnFSOk)
        throw ToolError("cannot list " + where + " on the disc (status " + std::to_string(status) +
                        ")");
    // The plug-in keeps children in no order a user would expect.
    std::sort(children.begin(), children.end(),
              [](const Node& a, const Node& b) { return a.name < b.name; });
    // After the sort equal names are neighbours, so comparing each with the one before finds every
    // duplicate. Two entries with one path could not both be extracted, and Find() would reach
    // only the first.
    for (size_t i = 1; i < children.size(); ++i) {
        if (children[i].name == children[i - 1].name)
            throw ToolError("the disc holds two entries named \"" + children[i].name + "\" in " +
                            where + "; refusing to use them");
    }
    for (Node& node : children) {
        // What the recursion needs is copied out first, because the move into out leaves node's
        // strings unspecified. A reference into out would not do either, as the recursion appends
        // to it and may reallocate.
        ITarnFileSystemEntry* entry = node.entry;
        const bool isFolder = node.folder;
        const std::string path = node.path;
        out.push_back(std::move(node));
        if (isFolder)
            Walk(entry, path, depth + 1, out);
    }
}

}  // namespace

// "0:1000:2352" splits into three fields and gives first sector 0, 1000 blocks and 2352 bytes a
// block; "0:2295104" takes the default of 2048. Empty fields are kept by the split, so "0:" fails
// as a bad COUNT and not as a wrong number of fields.
ImageBlockAccess::Track ParseTrack(const std::string& text) {
    auto bad = [&](const std::string& why) {
        return ToolError("--track " + text + ": " + why +
                             " (expected FIRST:COUNT[:BLOCKSIZE], e.g. 0:2295104 or 0:1000:2352)",
                         kExitUsage);
    };
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon == std::string::npos ? colon : colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3)
        throw bad("wrong number of fields");
    uint64_t first = 0, count = 0, blockSize = 2048;
    if (!ParseNumber(parts[0], first))
        throw bad("FIRST is not a sector number");
    if (!ParseNumber(parts[1], count) || count == 0)
        throw bad("COUNT is not a positive number");
    if (parts.size() == 3 && (!ParseNumber(parts[2], blockSize) || blockSize == 0 ||
                              blockSize > ImageBlockAccess::kMaxBlockSize))
        throw bad("BLOCKSIZE must lie between 1 and " +
                  std::to_string(ImageBlockAccess::kMaxBlockSize));
    // Dividing the limit avoids the overflow that multiplying could cause. FIRST may be at most
    // 4503599627370495, so that its byte offset in 2048-byte sectors fits into a signed 64-bit
    // number, and the track's length in bytes is held to the same bound. blockSize is known not to
    // be zero here.
    if (first > static_cast<uint64_t>(INT64_MAX) / kSector ||
        count > static_cast<uint64_t>(INT64_MAX) / blockSize)
        throw bad("the track lies beyond any image");
    return {static_cast<int64_t>(first), static_cast<int64_t>(count),
            static_cast<uint32_t>(blockSize)};
}

// The options that need no file are parsed first, so a mistyped --medium or --track is reported as
// wrong usage even when the image cannot be opened. The session comes last because it is built
// from both the plug-in and the medium.
Disc::Disc(const MediumOptions& options) {
    SearchMode mode = SearchMode::Auto;
    try {
        mode = ParseSearchMode(options.medium);
    } catch (const std::invalid_argument& e) {
        throw ToolError(std::string("--medium: ") + e.what(), kExitUsage);
    }
    std::vector<ImageBlockAccess::Track> tracks;
    for (const std::string& t : options.tracks)
        tracks.push_back(ParseTrack(t));

    try {
        m_medium = std::make_unique<ImageBlockAccess>(options.image);
    } catch (const MediumOpenError& e) {
        throw ToolError(e.what());
    }
    // The warning about trailing bytes applies only without --track: tracks may use another block
    // size, and a remainder of 2048 then says nothing about the file.
    if (!tracks.empty()) {
        try {
            m_medium->SetTracks(std::move(tracks));
        } catch (const std::invalid_argument& e) {
            throw ToolError(std::string("--track: ") + e.what(), kExitUsage);
        }
    } else if (m_medium->TrailingBytes() != 0) {
        std::fprintf(stderr,
                     "tempvmgi: warning: %s ends with %" PRIu64
                     " bytes that do not fill a 2048-byte sector; they are ignored\n",
                     options.image.c_str(), m_medium->TrailingBytes());
    }

    // Done before the session is made, so that the unreadable areas are already marked on the
    // medium when the session gets it. The map is read against the medium's size.
    if (!options.mapfile.empty()) {
        try {
            m_medium->SetUnreadable(ReadDdrescueMap(options.mapfile, m_medium->SizeBytes()));
        } catch (const MapfileError& e) {
            throw ToolError(e.what());
        }
    }

    try {
        m_plugin = std::make_unique<PluginLibrary>(options.plugin.empty() ? DefaultPluginPath()
                                                                          : options.plugin);
    } catch (const PluginLoadError& e) {
        // The hint about --plugin helps only a user who has not given the option; a path they
        // named fails with the plain message.
        if (!options.plugin.empty())
            throw ToolError(e.what());
        throw ToolError(std::string(e.what()) + " (use --plugin PATH to name the plug-in)");
    }
    try {
        // A missing recording keeps its own status 3, which tells scripts that the disc was
        // examined and nothing was found; other runtime errors get the default 1.
        m_session = std::make_unique<MediumSession>(*m_plugin, *m_medium, mode);
    } catch (const NoRecordingError& e) {
        throw ToolError(e.what(), kExitNoRecording);
    } catch (const std::runtime_error& e) {
        throw ToolError(e.what());
    }
}

// m_tree is set only after the whole walk succeeded: a walk that throws leaves it unset, and the
// next call tries again. Later calls return the same vector, so pointers from Find() stay good.
const std::vector<Node>& Disc::Tree() {
    if (!m_tree) {
        std::vector<Node> nodes;
        Walk(m_session->Root(), "", 0, nodes);
        m_tree = std::move(nodes);
    }
    return *m_tree;
}

// Slashes at both ends are dropped, so "/VIDEO_TS/" finds VIDEO_TS; the rest must match exactly,
// including case. The root has no node of its own, so "" and "/" give nullptr.
const Node* Disc::Find(const std::string& path) {
    std::string wanted = path;
    while (!wanted.empty() && wanted.front() == '/')
        wanted.erase(0, 1);
    while (!wanted.empty() && wanted.back() == '/')
        wanted.pop_back();
    for (const Node& node : Tree()) {
        if (node.path == wanted)
            return &node;
    }
    return nullptr;
}

TarnPtr<ITarnFileSystemFileHandle> OpenAtStart(const Node& node) {
    ITarnFileSystemFileHandle* raw = nullptr;
    const uint32_t opened = node.entry->OpenFile(&raw);
    if (opened != kTarnFSOk || raw == nullptr)
        throw ToolError("cannot open " + node.path + " on the disc (status " +
                        std::to_string(opened) + ")");
    // The raw handle goes into the TarnPtr before the seek, so that the throw below does not leave
    // it as a bare pointer. The seek makes the start explicit instead of relying on where a fresh
    // handle stands.
    TarnPtr<ITarnFileSystemFileHandle> handle(raw);
    if (handle->Seek(0, kTarnFSSeekSet) != 0)
        throw ToolError("cannot seek to the start of " + node.path + " on the disc");
    return handle;
}

// Call it right after the failed read: for the medium's own statuses it asks for the last failed
// sector and errno, which describe the latest failure.
std::string DescribeReadFailure(Disc& disc, const Node& node, uint64_t position, uint32_t status) {
    std::string where = node.path;
    uint64_t sector = kNoSector;
    // An estimate from the start of the file: with start sector 5000, byte 4196 lies in sector
    // 5002. The cases below replace it when the medium knows the sector itself; with neither, the
    // message gives the byte position.
    if (node.startSector != kNoSector)
        sector = node.startSector + position / kSector;
    std::string why;
    switch (status) {
        // An OK status gets here when a read succeeded but brought no bytes.
        case kTarnFSOk:
            why = "the disc delivered no data";
            break;
        case ImageBlockAccess::kStatusOutsideImage:
            sector = disc.Medium().LastFailedSector();
            why = "the sector lies outside the image (is the image truncated?)";
            break;
        case ImageBlockAccess::kStatusReadError: {
            sector = disc.Medium().LastFailedSector();
            const int error = disc.Medium().LastErrno();
            why = error != 0 ? std::string("read error: ") + std::strerror(error) : "read error";
            break;
        }
        case ImageBlockAccess::kStatusUnreadable:
            sector = disc.Medium().LastFailedSector();
            why = "the sector is marked unreadable";
            break;
        case kTarnFSNoMedium:
            why = "no medium (status 4)";
            break;
        case kTarnFSInvalidArgument:
            why = "the plug-in refused the request (status 8)";
            break;
        case kTarnFSSpanOutsideSectors:
            why = "the plug-in got fewer bytes than the sectors it asked for (status 10)";
            break;
        default:
            why = "status " + std::to_string(status);
            break;
    }
    where += sector != kNoSector ? " at sector " + std::to_string(sector)
                                 : " at byte " + std::to_string(position);
    return "cannot read " + where + ": " + why;
}

// A date of all zeros counts as not set and gives "-", whatever the time of day holds. Otherwise
// the fields are padded, as in "2024-03-07 09:05:00", so that columns line up.
std::string FormatTime(const TarnFSTime& t) {
    if (t.year == 0 && t.month == 0 && t.day == 0)
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

std::string FormatBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 becomes "1.5 KiB" and 4700372992 becomes "4.4 GiB". The bound on unit keeps the index
    // inside kUnits, so larger values stay in TiB.
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace tool
