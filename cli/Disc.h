#pragma once
// What every subcommand starts from: the image opened as our host's block access, the plug-in
// loaded, the medium offered, and the volume's tree read into a sorted list.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "entries/TarnFileSystemEntry.h"
#include "host/ImageBlockAccess.h"
#include "host/MediumSession.h"
#include "host/PluginLibrary.h"

namespace tool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoRecording = 3;
constexpr int kExitUnreadable = 4;  // extract --skip-errors completed, some sectors as zeros

// A failure with its sentence for the user and the exit status that goes with it.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& what, int status = kExitError)
        : std::runtime_error(what), m_status(status) {}
    int Status() const { return m_status; }

private:
    int m_status;
};

// Options that every subcommand takes.
struct MediumOptions {
    std::string image;
    std::string plugin;               // empty: DefaultPluginPath()
    std::string medium = "auto";      // auto, anchor, track-end
    std::vector<std::string> tracks;  // FIRST:COUNT[:BLOCKSIZE]
    std::string mapfile;  // GNU ddrescue mapfile; empty: every sector as the image has it
};

// Parses FIRST:COUNT[:BLOCKSIZE]; throws ToolError with kExitUsage.
ImageBlockAccess::Track ParseTrack(const std::string& text);

constexpr uint64_t kNoSector = ~uint64_t{0};

// One entry of the volume, below the root.
struct Node {
    std::string path;  // "VIDEO_TS/VTS_01_1.VOB", UTF-8, components joined with '/'
    std::string name;  // last component
    int depth = 0;     // 0 for the root's children
    bool folder = false;
    uint64_t size = 0;
    uint64_t startSector = kNoSector;  // kNoSector: not mapped onto the disc
    TarnFSTime changed{};
    TarnFSTime created{};
    ITarnFileSystemEntry* entry = nullptr;  // owned by its folder in the plug-in
};

// A medium offered to the plug-in and accepted. Objects are declared in the order they must be
// destroyed in reverse: the session (driver, volume, tree) before the library that holds their
// code, the medium last, since the driver may use it until it is gone.
class Disc {
public:
    explicit Disc(const MediumOptions& options);

    PluginLibrary& Plugin() { return *m_plugin; }
    ImageBlockAccess& Medium() { return *m_medium; }
    MediumSession& Session() { return *m_session; }

    // Every entry below the root: folders before their contents, siblings sorted by name.
    // Throws ToolError for a name that is not safe as a path component, or repeated names.
    const std::vector<Node>& Tree();
    // The node at a path such as "VIDEO_TS/VIDEO_TS.IFO" (a leading '/' is allowed), or null.
    const Node* Find(const std::string& path);

private:
    std::unique_ptr<ImageBlockAccess> m_medium;
    std::unique_ptr<PluginLibrary> m_plugin;
    std::unique_ptr<MediumSession> m_session;
    std::optional<std::vector<Node>> m_tree;
};

// Reads a file entry through its own handle from the start, in chunks of at most chunkBytes,
// handing each chunk to sink(data, size). Throws ToolError naming the file, the sector and the
// reason when a read fails or the file ends early. shouldStop is asked between chunks; when it
// returns true the copy ends and false is returned.
template <typename Sink, typename Stop>
bool ReadFile(Disc& disc, const Node& node, size_t chunkBytes, Sink&& sink, Stop&& shouldStop);

// The same, but a failed read at position with a handle status is first offered to
// giveUp(position, status): it returns how many bytes from position on it takes care of itself
// (the read goes on behind them), or 0 to fail as above.
template <typename Sink, typename Stop, typename GiveUp>
bool ReadFile(Disc& disc, const Node& node, size_t chunkBytes, Sink&& sink, Stop&& shouldStop,
              GiveUp&& giveUp);

// A new plug-in handle on the file entry, at its start; it is ours and is destroyed through its
// destructor slot. Throws ToolError naming the file when the plug-in gives none.
TarnPtr<ITarnFileSystemFileHandle> OpenAtStart(const Node& node);

// One sentence for a handle's status, with what our host knows about a failed read.
std::string DescribeReadFailure(Disc& disc, const Node& node, uint64_t position, uint32_t status);

// "2026-12-22 16:57:10", or "-" for a record that holds no date.
std::string FormatTime(const TarnFSTime& time);
// "1.5 GiB", "512 B".
std::string FormatBytes(uint64_t bytes);

// --- template ---------------------------------------------------------------------------------

template <typename Sink, typename Stop, typename GiveUp>
bool ReadFile(Disc& disc, const Node& node, size_t chunkBytes, Sink&& sink, Stop&& shouldStop,
              GiveUp&& giveUp) {
    const TarnPtr<ITarnFileSystemFileHandle> handle = OpenAtStart(node);
    std::vector<uint8_t> buffer(chunkBytes);
    uint64_t position = 0;
    while (position < node.size) {
        if (shouldStop())
            return false;
        const uint64_t want = std::min<uint64_t>(chunkBytes, node.size - position);
        const int64_t got = handle->Read(buffer.data(), static_cast<int64_t>(want));
        if (got > 0 && static_cast<uint64_t>(got) <= want) {
            sink(buffer.data(), static_cast<size_t>(got));
            position += static_cast<uint64_t>(got);
            continue;
        }
        const uint32_t status = handle->GetLastError();
        const uint64_t skipped = giveUp(position, status);
        if (skipped == 0)
            throw ToolError(DescribeReadFailure(disc, node, position, status));
        position += skipped;
        if (handle->Seek(static_cast<int64_t>(position), kTarnFSSeekSet) !=
            static_cast<int64_t>(position))
            throw ToolError("cannot seek past the unreadable sector of " + node.path);
    }
    return true;
}

template <typename Sink, typename Stop>
bool ReadFile(Disc& disc, const Node& node, size_t chunkBytes, Sink&& sink, Stop&& shouldStop) {
    return ReadFile(disc, node, chunkBytes, std::forward<Sink>(sink),
                    std::forward<Stop>(shouldStop), [](uint64_t, uint32_t) { return uint64_t{0}; });
}

}  // namespace tool
