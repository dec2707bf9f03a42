#pragma once
// The options that every command takes to name its medium, and the session they open.

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "host/session/DiscSession.h"

namespace tool {

struct MediumOptions {
    std::string image;
    std::string plugin;               // empty: DefaultPluginPath()
    std::string medium = "auto";      // auto, anchor, track-end
    std::vector<std::string> tracks;  // FIRST:COUNT[:BLOCKSIZE]
    std::string mapfile;  // GNU ddrescue mapfile; empty: every sector as the image has it
    bool noSgio = false;  // read a drive through the kernel's block device
    unsigned retries = DriveOptions{}.retries;  // further attempts at a drive's bad sector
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

// The medium opened, offered and accepted, with warnings going to the user. Throws ToolError
// for the options (usage), the plug-in and, unless the policy accepts it, a record that could
// not be read in full; otherwise what DiscSession throws. scan: scan the medium for title sets
// even when the record is found. A scan draws its progress bar on a terminal.
std::unique_ptr<DiscSession> OpenDisc(const MediumOptions& medium,
                                      DamagePolicy damage = DamagePolicy::Refuse,
                                      bool scan = false);

}  // namespace tool
