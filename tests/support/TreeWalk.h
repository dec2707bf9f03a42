#pragma once
// The volume's tree as the tests look at it, through the host-facing entry interface only, as the
// host does: the host's own walk and read loop, with lookups by path.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "entries/TarnFileSystemEntry.h"

namespace treewalk {

struct Node {
    bool folder = false;
    uint64_t size = 0;  // 0 for folders
    uint64_t startSector = 0;
};

// Every entry below root by path ("VIDEO_TS/VTS_01_1.VOB"), root itself under "". Throws
// TreeError (host/TreeWalk.h) for a tree that our host would refuse.
std::map<std::string, Node> Walk(ITarnFileSystemEntry* root);

// The names of a folder's children in the order the folder hands them out.
std::vector<std::string> ChildNames(ITarnFileSystemEntry* folder);

// The child called name, or null; the folder owns it.
ITarnFileSystemEntry* FindChild(ITarnFileSystemEntry* folder, const std::string& name);
// The entry at path ("VIDEO_TS/VIDEO_TS.IFO"), or null; its folder owns it.
ITarnFileSystemEntry* Find(ITarnFileSystemEntry* root, const std::string& path);

// All bytes of a file, read in chunks of chunkSize through one handle until it reports its end.
// ok is false when OpenFile or a read failed, or the handle went on far past the entry's size;
// the bytes read before are returned.
std::vector<uint8_t> ReadAll(ITarnFileSystemEntry* file, size_t chunkSize, bool* ok = nullptr);

}  // namespace treewalk
