// ls: the folders and files of the disc, sorted, or of one folder or file on it; with -l a header
// line and each entry's size, first sector, change time and creation time.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/Format.h"
#include "cli/MediumOptions.h"
#include "host/tree/TreeWalk.h"

namespace tool {

namespace {

struct LsOptions {
    MediumOptions medium;
    std::string path;  // empty: the whole tree
    bool longFormat = false;
};

// The entries a path names: the whole tree, a folder's contents, or the one file. A path that
// names nothing is said of the disc it was looked for on, as cat says it.
std::vector<const TreeNode*> Listed(DiscSession& disc, const LsOptions& options) {
    const std::vector<TreeNode>& tree = disc.Tree();
    std::vector<const TreeNode*> listed;
    if (options.path.empty() || options.path.find_first_not_of('/') == std::string::npos) {
        for (const TreeNode& node : tree)
            listed.push_back(&node);
        return listed;
    }
    const std::string& image = options.medium.image;
    const TreeNode* found = nullptr;
    try {
        found = disc.Find(options.path);
    } catch (const TreeError& e) {
        throw ToolError(image + ": " + e.what());
    }
    if (found == nullptr)
        throw ToolError(image + ": no " + options.path + " on the disc (see tempvmgi ls)");
    if (!found->folder)
        return {found};
    // Everything below the folder, as the whole tree lists it, with the disc's own spelling.
    const std::string prefix = found->path + "/";
    for (const TreeNode& node : tree)
        if (node.path.compare(0, prefix.size(), prefix) == 0)
            listed.push_back(&node);
    return listed;
}

int RunLs(const LsOptions& options) {
    const std::unique_ptr<DiscSession> disc = OpenDisc(options.medium);
    const std::vector<const TreeNode*> listed = Listed(*disc, options);
    // The plug-in gives each entry two times: when it last changed and when it was created.
    if (options.longFormat)
        std::printf("%-4s%10s %10s  %-19s  %-19s  %s\n", "type", "size", "sector", "change time",
                    "creation time", "path");
    for (const TreeNode* node : listed) {
        const std::string shown = node->path + (node->folder ? "/" : "");
        if (!options.longFormat) {
            std::printf("%s\n", shown.c_str());
            continue;
        }
        const std::string sector =
            node->startSector == kTarnNoSector ? "-" : std::to_string(node->startSector);
        std::printf("%c %12" PRIu64 " %10s  %s  %s  %s\n", node->folder ? 'd' : '-', node->size,
                    sector.c_str(), FormatTime(node->changed).c_str(),
                    FormatTime(node->created).c_str(), shown.c_str());
    }
    return kExitOk;
}

}  // namespace

Runner DefineLs(CLI::App& command) {
    auto options = std::make_shared<LsOptions>();
    AddMediumOptions(command, options->medium);
    command.add_option("PATH", options->path,
                       "A folder or file on the disc, e.g. VIDEO_TS (default: everything)");
    command.add_flag("-l,--long", options->longFormat,
                     "Add a header line and each entry's size, first sector, change time and "
                     "creation time");
    return [options] { return RunLs(*options); };
}

}  // namespace tool
