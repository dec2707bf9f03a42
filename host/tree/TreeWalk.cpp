#include "host/tree/TreeWalk.h"

#include <algorithm>
#include <utility>

#include "host/tree/WideText.h"

namespace {

// The plug-in's tree is two levels deep; anything far deeper is not a tree we should follow.
constexpr int kMaxDepth = 16;

// A name from the disc becomes a path component on our side only when it cannot leave its
// folder or mean something else: no separators, not "." or "..", not empty, and no control
// characters that would garble the user's terminal.
std::string CheckedName(const wchar_t* wide, const std::string& where) {
    if (wide == nullptr || *wide == 0)
        throw TreeError("the disc holds an entry without a name in " + where +
                        "; refusing to use it");
    for (const wchar_t* p = wide; *p != 0; ++p) {
        const auto c = static_cast<uint32_t>(*p);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            throw TreeError("the disc holds an entry with an unsafe name in " + where + " (\"" +
                            WideToUtf8(wide) + "\"); refusing to use it");
    }
    const std::string name = WideToUtf8(wide);
    if (name == "." || name == "..")
        throw TreeError("the disc holds an entry named \"" + name + "\" in " + where +
                        "; refusing to use it");
    return name;
}

void Walk(ITarnFileSystemEntry* folder, const std::string& prefix, int depth,
          std::vector<TreeNode>& out) {
    const std::string where = prefix.empty() ? "the root folder" : prefix;
    if (depth > kMaxDepth)
        throw TreeError("the disc's folders nest too deeply at " + where);
    std::vector<TreeNode> children;
    ITarnFileSystemEntry* child = nullptr;
    uint32_t status = folder->GetFirstChild(&child);
    while (status == kTarnFSOk && child != nullptr) {
        TreeNode node;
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
        throw TreeError("cannot list " + where + " on the disc (status " + std::to_string(status) +
                        ")");
    // The plug-in keeps children in no order a user would expect.
    std::sort(children.begin(), children.end(),
              [](const TreeNode& a, const TreeNode& b) { return a.name < b.name; });
    for (size_t i = 1; i < children.size(); ++i) {
        if (children[i].name == children[i - 1].name)
            throw TreeError("the disc holds two entries named \"" + children[i].name + "\" in " +
                            where + "; refusing to use them");
    }
    for (TreeNode& node : children) {
        ITarnFileSystemEntry* entry = node.entry;
        const bool isFolder = node.folder;
        const std::string path = node.path;
        out.push_back(std::move(node));
        if (isFolder)
            Walk(entry, path, depth + 1, out);
    }
}

}  // namespace

std::vector<TreeNode> WalkTree(ITarnFileSystemEntry* root) {
    std::vector<TreeNode> nodes;
    Walk(root, "", 0, nodes);
    return nodes;
}

namespace {

char FoldAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

}  // namespace

const TreeNode* FindNode(const std::vector<TreeNode>& tree, const std::string& path) {
    std::string wanted = path;
    while (!wanted.empty() && wanted.front() == '/')
        wanted.erase(0, 1);
    while (!wanted.empty() && wanted.back() == '/')
        wanted.pop_back();
    const TreeNode* folded = nullptr;
    for (const TreeNode& node : tree) {
        if (node.path == wanted)
            return &node;
        if (!SameIgnoringAsciiCase(node.path, wanted))
            continue;
        // DVD names are upper case, so two entries that differ only in case are no disc's; the
        // plug-in could still present them, and then the user has to say which.
        if (folded != nullptr)
            throw TreeError(path + " names both " + folded->path + " and " + node.path +
                            " on the disc; give the name in its exact case");
        folded = &node;
    }
    return folded;
}

std::vector<TreeNode> InDiscOrder(std::vector<TreeNode> tree) {
    // Folders, then memory files (no sector: nothing to read), then sector by sector.
    auto key = [](const TreeNode& n) {
        const int kind = n.folder ? 0 : n.startSector == kTarnNoSector ? 1 : 2;
        return std::make_pair(kind, n.folder ? 0 : n.startSector);
    };
    std::stable_sort(tree.begin(), tree.end(),
                     [&](const TreeNode& a, const TreeNode& b) { return key(a) < key(b); });
    return tree;
}
