#include "tests/support/TreeWalk.h"

#include <memory>

namespace treewalk {

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

namespace {

void WalkInto(ITarnFileSystemEntry* entry, const std::string& path,
              std::map<std::string, Node>& nodes) {
    Node node;
    node.folder = entry->IsFolder() != 0;
    node.size = entry->GetSize();
    node.startSector = entry->GetStartSector();
    entry->GetTime1(&node.time1);
    entry->GetTime2(&node.time2);
    entry->GetTime3(&node.time3);
    nodes[path] = node;
    if (!node.folder)
        return;
    ITarnFileSystemEntry* child = nullptr;
    if (entry->GetFirstChild(&child) != kTarnFSOk)
        return;
    while (child != nullptr) {
        const std::string name = Narrow(child->GetName());
        WalkInto(child, path.empty() ? name : path + "/" + name, nodes);
        if (entry->GetNextChild(&child) != kTarnFSOk)
            break;
    }
}

}  // namespace

std::map<std::string, Node> Walk(ITarnFileSystemEntry* root) {
    std::map<std::string, Node> nodes;
    if (root != nullptr)
        WalkInto(root, "", nodes);
    return nodes;
}

std::vector<std::string> ChildNames(ITarnFileSystemEntry* folder) {
    std::vector<std::string> names;
    ITarnFileSystemEntry* child = nullptr;
    if (folder->GetFirstChild(&child) != kTarnFSOk)
        return names;
    while (child != nullptr) {
        names.push_back(Narrow(child->GetName()));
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
        if (Narrow(child->GetName()) == name)
            return child;
        if (folder->GetNextChild(&child) != kTarnFSOk)
            return nullptr;
    }
    return nullptr;
}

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
    ITarnFileSystemFileHandle* raw = nullptr;
    if (file == nullptr || file->OpenFile(&raw) != kTarnFSOk || raw == nullptr)
        return bytes;
    TarnPtr<ITarnFileSystemFileHandle> handle(raw);
    std::vector<uint8_t> chunk(chunkSize);
    // A handle that delivers far more than its entry's size never ends by itself.
    const uint64_t limit = file->GetSize() + 16 * chunkSize;
    for (;;) {
        const int64_t got = handle->Read(chunk.data(), static_cast<int64_t>(chunk.size()));
        // A memory file reports its end as a failed read with the end-of-file status.
        if (got < 0 && handle->GetLastError() == kTarnFSEndOfFile)
            break;
        if (got < 0)
            return bytes;
        if (got == 0)
            break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        if (bytes.size() > limit)
            return bytes;
    }
    if (ok != nullptr)
        *ok = true;
    return bytes;
}

}  // namespace treewalk
