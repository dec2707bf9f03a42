/*
 * Opens an image as a disc: the medium first, then its tracks and unreadable ranges, and last the
 * plug-in, which is offered the medium once it is fully described. Tree walks the volume on first
 * use, and OpenAtStart gives a handle for reading one file of it.
 */
#include "host/DiscSession.h"

#include "host/DdrescueMap.h"
#include "host/OpenMedium.h"
#include "host/TrackLayout.h"

DiscSession::DiscSession(const SessionOptions& options) {
    m_medium = OpenMedium(options.image, options.open);
    // Tracks given in the options win, and the layout file is then not read. Trailing bytes are
    // warned of only when neither source gives tracks.
    if (!options.tracks.empty()) {
        m_medium->SetTracks(options.tracks);
    } else if (auto layout = ReadTrackLayout(TrackLayoutPath(options.image))) {
        // An image made from a drive keeps the disc's tracks beside it.
        m_medium->SetTracks(*layout);
        m_tracksFrom = TrackLayoutPath(options.image);
    } else if (m_medium->TrailingBytes() != 0 && options.warn) {
        options.warn(options.image + " ends with " + std::to_string(m_medium->TrailingBytes()) +
                     " bytes that do not fill a " + std::to_string(kTarnSectorSize) +
                     "-byte sector; they are ignored");
    }
    if (!options.mapfile.empty())
        m_medium->SetUnreadable(ReadDdrescueMap(options.mapfile, m_medium->SizeBytes()));
    m_plugin = std::make_unique<PluginLibrary>(options.plugin.empty() ? DefaultPluginPath()
                                                                      : options.plugin);
    m_offer = std::make_unique<MediumSession>(*m_plugin, *m_medium, options.search);
}

const std::vector<TreeNode>& DiscSession::Tree() {
    // A walk that throws leaves m_tree unset, so the next call walks again.
    if (!m_tree)
        m_tree = WalkTree(m_offer->Root());
    return *m_tree;
}

TarnPtr<ITarnFileSystemFileHandle> OpenAtStart(const TreeNode& node) {
    uint32_t status = kTarnFSOk;
    TarnPtr<ITarnFileSystemFileHandle> handle = OpenHandle(*node.entry, &status);
    if (handle == nullptr)
        throw FileReadError("cannot open " + node.path + " on the disc (status " +
                            std::to_string(status) + ")");
    // Seek returns the position reached, so anything but 0 means that reading would not begin at
    // the file's start.
    if (handle->Seek(0, kTarnFSSeekSet) != 0)
        throw FileReadError("cannot seek to the start of " + node.path + " on the disc");
    return handle;
}
