#pragma once
// How much the tool says on standard error besides its errors: --quiet (errors only), the
// default, or --verbose (also what the search read and every retry and sector given up on).
// Standard output, the data a command was asked for, is the same at every level.

#include <CLI/CLI.hpp>
#include <string>

#include "host/session/DiscSession.h"

namespace tool {

enum class Verbosity { Quiet, Normal, Verbose };

// The level of this run: set once the command line is parsed, Normal before.
Verbosity CurrentVerbosity();
void SetVerbosity(Verbosity verbosity);
inline bool Quiet() {
    return CurrentVerbosity() == Verbosity::Quiet;
}
inline bool Verbose() {
    return CurrentVerbosity() == Verbosity::Verbose;
}

// The help group of -q/--quiet and -v/--verbose, which every subcommand takes.
constexpr const char* kOutputGroup = "Output";

// Declares -q/--quiet and -v/--verbose on a command, each excluding the other; a parse that
// finds one sets the level (ApplyVerbosity).
void AddVerbosityOptions(CLI::App& command);
// Sets the level from the options that the parse of command found.
void ApplyVerbosity(const CLI::App& command);

// "tempvmgi: message" on standard error unless quiet: a summary, a next step, a note on how
// the work goes on.
void PrintNote(const std::string& message);
// "tempvmgi: message" on standard error when verbose.
void PrintDetail(const std::string& message);
// A sink that prints its lines with PrintDetail when verbose; empty otherwise, so that library
// code spends nothing on lines nobody reads.
WarningSink Details();

// A sector given up on, as --verbose tells it: "VIDEO_TS/VTS_01_1.VOB: bytes 10240-12287
// (sector 2010) given up on, written as zeros: marked unreadable", how being what became of
// the bytes and cause what the medium said.
std::string GivenUpText(const TreeNode& file, uint64_t first, uint64_t end, const std::string& how,
                        const std::string& cause);

}  // namespace tool
