// ls: the folders and files of the disc, sorted; with -l their sizes, first sectors and times.
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/Format.h"
#include "cli/MediumOptions.h"

namespace tool {

namespace {

struct LsOptions {
    MediumOptions medium;
    bool longFormat = false;
};

int RunLs(const LsOptions& options) {
    const std::unique_ptr<DiscSession> disc = OpenDisc(options.medium);
    for (const TreeNode& node : disc->Tree()) {
        const std::string shown = node.path + (node.folder ? "/" : "");
        if (!options.longFormat) {
            std::printf("%s\n", shown.c_str());
            continue;
        }
        const std::string sector =
            node.startSector == kTarnNoSector ? "-" : std::to_string(node.startSector);
        std::printf("%c %12" PRIu64 " %10s  %s  %s  %s\n", node.folder ? 'd' : '-', node.size,
                    sector.c_str(), FormatTime(node.changed).c_str(),
                    FormatTime(node.created).c_str(), shown.c_str());
    }
    return kExitOk;
}

}  // namespace

Runner DefineLs(CLI::App& command) {
    auto options = std::make_shared<LsOptions>();
    AddMediumOptions(command, options->medium);
    command.add_flag("-l,--long", options->longFormat, "Add sizes, first sectors and times");
    return [options] { return RunLs(*options); };
}

}  // namespace tool
