#pragma once
// The volume's tree as our host uses it: every entry below the root, with names that are safe as
// path components on our side. Standard library only, so that every host of ours (the tool, the
// mount, the tests, the fuzzer and the Windows host) walks the tree the same way.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "entries/TarnFileSystemEntry.h"
#include "host/io/HostError.h"
#include "plugin/TarnBlockAccess.h"

// One entry below the root.
struct TreeNode {
    std::string path;  // "VIDEO_TS/VTS_01_1.VOB", UTF-8, components joined with '/'
    std::string name;  // last component
    int depth = 0;     // 0 for the root's children
    bool folder = false;
    uint64_t size = 0;                      // 0 for folders
    uint64_t startSector = kTarnNoSector;   // kTarnNoSector: not mapped onto the disc
    TarnFSTime changed{};                   // the first time record
    TarnFSTime created{};                   // the third time record
    ITarnFileSystemEntry* entry = nullptr;  // owned by its folder in the plug-in
};

// A tree that our host refuses to follow; the message is one sentence for the user.
class TreeError : public HostError {
public:
    using HostError::HostError;
};

// Every entry below root: folders before their contents, siblings sorted by name. Throws
// TreeError for a name that is not safe as a path component (empty, "." or "..", a separator or
// a control character), two siblings of one name, a folder that cannot be listed, or folders
// nested far deeper than the plug-in's two levels.
std::vector<TreeNode> WalkTree(ITarnFileSystemEntry* root);

// The node at a path such as "VIDEO_TS/VIDEO_TS.IFO" (leading and trailing '/' allowed), or null.
// The path's case need not match: DVD names are upper case, and "video_ts/vts_01_1.vob" is meant
// as one. The exact name wins; otherwise letters A-Z match a-z (ASCII only), and a path that
// matches two entries in that way throws TreeError.
const TreeNode* FindNode(const std::vector<TreeNode>& tree, const std::string& path);

// The tree in the order a drive reads it best, for a copy of every file: the folders first, as
// WalkTree lists them (each before its contents), then the files the plug-in keeps in memory,
// then the files on the disc by their first sector, so that the head moves forward only. Files
// of one kind and sector keep their order by name.
std::vector<TreeNode> InDiscOrder(std::vector<TreeNode> tree);
