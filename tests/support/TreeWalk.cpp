/*
 * Gives tests a flat map of the tree, lookups by name or path, and a file's whole contents, all
 * through the entry interface. Walk and ReadAll build on the host's own WalkTree, OpenHandle and
 * ReadAt, while Find descends by calling FindChild once per path part. Returned entries are
 * borrowed pointers.
 */
#include "tests/support/TreeWalk.h"

#include "host/tree/ReadAt.h"
#include "host/tree/TreeWalk.h"
#include "host/tree/WideText.h"

namespace treewalk {

std::map<std::string, Node> Walk(ITarnFileSystemEntry* root) {
    std::map<std::string, Node> nodes;
    if (root == nullptr)
        return nodes;
    nodes[""] = Node{root->IsFolder() != 0, root->GetSize(), root->GetStartSector()};
    for (const TreeNode& node : WalkTree(root))
        nodes[node.path] = Node{node.folder, node.size, node.startSector};
    return nodes;
}

std::vector<std::string> ChildNames(ITarnFileSystemEntry* folder) {
    std::vector<std::string> names;
    ITarnFileSystemEntry* child = nullptr;
    if (folder->GetFirstChild(&child) != kTarnFSOk)
        return names;
    while (child != nullptr) {
        names.push_back(WideToUtf8(child->GetName()));
        // GetNextChild takes the current child in the same variable it replaces with the next;
        // null ends the list. A failure here keeps the names gathered so far.
        if (folder->GetNextChild(&child) != kTarnFSOk)
            break;
    }
    return names;
}

ITarnFileSystemEntry* FindChild(ITarnFileSystemEntry* folder, const std::string& name) {
    ITarnFileSystemEntry* child = nullptr;
    if (folder == nullptr || folder->GetFirstChild(&child) != kTarnFSOk)
        return nullptr;
    while (child != nullptr) {
        if (WideToUtf8(child->GetName()) == name)
            return child;
        if (folder->GetNextChild(&child) != kTarnFSOk)
            return nullptr;
    }
    return nullptr;
}

// "VIDEO_TS/VIDEO_TS.IFO" takes two lookups. An empty path looks for a child with an empty name;
// it does not return root.
ITarnFileSystemEntry* Find(ITarnFileSystemEntry* root, const std::string& path) {
    ITarnFileSystemEntry* entry = root;
    size_t start = 0;
    while (entry != nullptr && start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        entry = FindChild(entry, part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return entry;
}

std::vector<uint8_t> ReadAll(ITarnFileSystemEntry* file, size_t chunkSize, bool* ok) {
    std::vector<uint8_t> bytes;
    if (ok != nullptr)
        *ok = false;
    if (file == nullptr)
        return bytes;
    const TarnPtr<ITarnFileSystemFileHandle> handle = OpenHandle(*file, nullptr);
    if (handle == nullptr)
        return bytes;
    // A handle that delivers far more than its entry's size never ends by itself.
    const uint64_t limit = file->GetSize() + 16 * chunkSize;
    for (;;) {
        const size_t at = bytes.size();
        bytes.resize(at + chunkSize);
        const ReadResult got = ReadAt(*handle, at, bytes.data() + at, chunkSize);
        // Trims the chunk to what arrived before the outcome is judged, so bytes delivered along
        // with the end or an error are kept.
        bytes.resize(at + got.bytes);
        if (got.outcome == ReadOutcome::EndOfFile)
            break;
        // For 5000 bytes in chunks of 2048 the limit is 37768. Leaving here keeps ok false; it
        // turns true only after EndOfFile.
        if (got.outcome != ReadOutcome::Complete || bytes.size() > limit)
            return bytes;
    }
    if (ok != nullptr)
        *ok = true;
    return bytes;
}

}  // namespace treewalk
