#pragma once
// The plug-in's tree as a read-only FUSE 3 file system. Every FUSE request may come on its own
// thread, but the plug-in takes no locks and converts times through process-wide buffers, so
// every call into it (and into the block access it reads through) holds one mutex.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/salvage/SalvageRead.h"
#include "host/session/DiscSession.h"
#include "host/titles/UnlistedTitles.h"

struct fuse_operations;

namespace mount {

// Requests up to 1 MiB: libfuse 3.14 negotiates 256 pages per request with the kernel.
constexpr unsigned kMaxRequestBytes = 1u << 20;

// One FUSE open: the plug-in's handle, destroyed on release.
struct OpenFile {
    TarnPtr<ITarnFileSystemFileHandle> handle;
    size_t slot;
};

// What a read does when the disc fails it. Both are called holding PluginLock().
struct ReadFailureHandler {
    // When given, the sectors that the medium cannot deliver read as zeros and the read goes on
    // behind them; zeroed(file, first, end, cause) is told of each span of bytes [first, end)
    // read so, with what the medium said of it. Otherwise such a sector fails the read with
    // EIO, as every other failure does.
    std::function<void(const TreeNode&, uint64_t, uint64_t, const std::string&)> zeroed;
    // Told of each failure that fails a read with EIO: the file, the sentence that names the
    // sector and the reason, and whether the medium could not deliver a sector (which zeroed
    // would have taken). May be empty.
    std::function<void(const TreeNode&, const std::string&, bool)> failed;
};

// The tree as FUSE sees it: inode numbers from the sorted tree's order (the root is 1), so the
// same image always gives the same numbers. Read failures are reported to report, one line each,
// unless onFailure takes them as zeros.
class DiscFileSystem {
public:
    // Throws TreeError when the tree is not one to serve. With unlisted (which must outlive the
    // file system) holding recordings, a folder UNLISTED follows the tree with a file for each,
    // its sectors read from the medium.
    DiscFileSystem(DiscSession& disc, WarningSink report, ReadFailureHandler onFailure = {},
                   const UnlistedTitles* unlisted = nullptr);

    // Slot of a path: 0 the root, i + 1 node i; -1 when there is none.
    long Lookup(const char* path) const;
    void Fill(size_t slot, struct stat* st) const;

    const TreeNode& NodeAt(size_t slot) const { return *m_nodes[slot - 1]; }
    const std::vector<size_t>& Children(size_t slot) const { return m_children[slot]; }
    uint64_t TotalBytes() const { return m_totalBytes; }
    size_t Count() const { return m_nodes.size() + 1; }
    std::mutex& PluginLock() { return m_pluginLock; }
    // Every read goes to us, past the page cache (-o direct_io).
    bool DirectIo() const { return m_directIo; }
    void SetDirectIo(bool on) { m_directIo = on; }
    const HostBlockAccess& Medium() const { return m_medium; }
    // A handle on the file at slot: the plug-in's, or one on the medium's sectors for a file
    // that no entry of the plug-in offers; null with *status set when the plug-in gives none.
    TarnPtr<ITarnFileSystemFileHandle> Open(size_t slot, uint32_t* status);
    void Report(const std::string& line) const;
    // How a read of the file goes on where the disc fails it: as the handler says.
    SalvageOptions ReadOptions(const TreeNode& node) const;
    // A read of the file failed, as the sentence says: the handler is told.
    void Failed(const TreeNode& node, const std::string& sentence, bool sectorLost) const;

    // Open files belong to the file system, not to FUSE: the kernel does not send the release
    // of a file still open when the session ends (a signal, a lazy unmount), and those
    // handles go with the file system, before the plug-in's volume. Both hold PluginLock().
    OpenFile* Adopt(std::unique_ptr<OpenFile> file);
    void Release(OpenFile* file) { m_open.erase(file); }

private:
    HostBlockAccess& m_medium;
    TreeNode m_unlistedFolder;
    // The session's tree, then the unlisted recordings' folder and files.
    std::vector<const TreeNode*> m_nodes;
    WarningSink m_report;
    ReadFailureHandler m_onFailure;
    std::vector<std::vector<size_t>> m_children;
    std::vector<size_t> m_subfolders;
    std::vector<time_t> m_times;
    std::unordered_map<std::string, size_t> m_byPath;
    time_t m_rootTime = 0;
    uint64_t m_totalBytes = 0;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_directIo = false;
    std::mutex m_pluginLock;
    // Declared last, destroyed first.
    std::unordered_map<OpenFile*, std::unique_ptr<OpenFile>> m_open;
};

// The callbacks, each taking its DiscFileSystem from the FUSE context's private data.
fuse_operations DiscOperations();

}  // namespace mount
