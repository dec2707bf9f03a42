// cat: one file of the disc on standard output.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/MediumOptions.h"
#include "cli/StandardOutput.h"
#include "host/io/PosixIo.h"
#include "host/salvage/SalvageRead.h"
#include "host/tree/TreeWalk.h"

namespace tool {

namespace {

// 4 MiB, the chunk size given to ReadFile.
constexpr size_t kChunkBytes = 4u << 20;

struct CatOptions {
    MediumOptions medium;
    std::string path;
    bool force = false;
};

// The path, folder and terminal checks all come before the first byte is written, so a refused run
// puts no file data on standard output.
int RunCat(const CatOptions& options) {
    const std::unique_ptr<DiscSession> disc = OpenDisc(options.medium);
    // What is wrong with the path is said of the disc it was looked for on.
    const std::string& image = options.medium.image;
    const TreeNode* node = nullptr;
    try {
        // Find reports trouble in two ways: a TreeError for a path it rejects, and null, handled
        // below, when nothing is found.
        node = disc->Find(options.path);
    } catch (const TreeError& e) {
        throw ToolError(image + ": " + e.what());
    }
    if (node == nullptr)
        throw ToolError(image + ": no " + options.path + " on the disc (see tempvmgi ls)");
    if (node->folder)
        throw ToolError(image + ": " + node->path + " is a folder on the disc, not a file");
    // Video objects and information files garble a terminal, as compressed data would.
    if (!options.force && ::isatty(STDOUT_FILENO) != 0)
        throw ToolError(
            "cat: refusing to write binary data to a terminal; use --force or redirect");
    // The file's bytes go straight to the descriptor, so text still buffered for standard output
    // has to leave first or it would land after them.
    FlushStandardOutput();
    SalvageOptions read;
    read.filled = [](const uint8_t* data, size_t size) {
        // A failed write throws out of the callback and so ends the read as well.
        if (const int error = WriteAll(STDOUT_FILENO, data, size); error != 0)
            ThrowStandardOutputError(error);
    };
    try {
        ReadFile(disc->Medium(), *node, kChunkBytes, read);
    } catch (const FileReadError& e) {
        // Chunks already passed to the callback have been written by then and cannot be taken
        // back.
        throw ReadFailure(e, PastUnreadable::Extracted, disc->Medium());
    }
    return kExitOk;
}

}  // namespace

Runner DefineCat(CLI::App& command) {
    // The parser fills these options after this function has returned; the runner's copy of the
    // pointer keeps them alive until it is called.
    auto options = std::make_shared<CatOptions>();
    AddMediumOptions(command, options->medium);
    command.add_option("PATH", options->path, "Path on the disc, e.g. VIDEO_TS/VIDEO_TS.IFO")
        ->required();
    command.add_flag("--force", options->force,
                     "Write the file also when standard output is a terminal");
    return [options] { return RunCat(*options); };
}

}  // namespace tool
