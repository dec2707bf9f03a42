#pragma once
// The options that every command takes to name its medium, and the session they open.

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "cli/Diagnostics.h"
#include "host/salvage/SalvageRead.h"
#include "host/session/DiscSession.h"

namespace tool {

struct MediumOptions {
    std::string image;
    std::string plugin;               // empty: DefaultPluginPath()
    std::string medium = "auto";      // auto, anchor, track-end
    std::vector<std::string> tracks;  // FIRST:COUNT[:BLOCKSIZE]
    std::string mapfile;  // GNU ddrescue mapfile; empty: every sector as the image has it
    bool noSgio = false;  // read a drive through the kernel's block device
    unsigned retries = DriveOptions{}.retries;  // reads of a drive's bad sector retried
};

// Declares IMAGE, --medium, --track, --mapfile, --no-sgio, --retries and --plugin on a command.
void AddMediumOptions(CLI::App& command, MediumOptions& medium);

// Parses FIRST:COUNT[:BLOCKSIZE]; throws ToolError with kExitUsage.
MediumTrack ParseTrack(const std::string& text);

// What a command does when a read of the search or of the record failed (DiscSession::Damage).
enum class DamagePolicy {
    Refuse,  // the command ends with the damage before it shows or writes anything
    Accept,  // the command goes on, and reports the damage and ends non-zero itself
};

// The medium opened, offered and accepted, with warnings going to the user; when verbose, the
// search's lines and the drive's retries go there too. Throws ToolError
// for the options (usage), the plug-in and, unless the policy accepts it, a record that could
// not be read in full; otherwise what DiscSession throws. scan: scan the medium for title sets
// even when the record is found. A scan draws its progress bar on a terminal.
std::unique_ptr<DiscSession> OpenDisc(const MediumOptions& medium,
                                      DamagePolicy damage = DamagePolicy::Refuse,
                                      bool scan = false);

// How a command gets past a sector that the medium cannot deliver.
enum class PastUnreadable {
    AsZeros,         // its own --skip-errors writes such sectors as zeros (iso)
    AsZerosResumed,  // the same, with --resume keeping the files already complete (extract)
    LeftOut,         // its own --skip-errors leaves them out (export)
    RebuiltLeftOut,  // the same, the volume's files complete already (extract --rebuild)
    Extracted        // it has none: extract --skip-errors copies the file (cat)
};

// The failure of a read of medium as the user is told it: the sentence, and where the medium
// could not deliver a sector, the way past it ("...: the sector is marked unreadable; add
// --skip-errors to copy the rest with such sectors as zeros"), and for a drive image's, which
// retries such sectors.
ToolError ReadFailure(const FileReadError& failure, PastUnreadable way,
                      const HostBlockAccess& medium);

}  // namespace tool
