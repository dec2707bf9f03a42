#pragma once
// The tool's commands, each in a file of its own, wired to the command line from one table.

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

namespace tool {

// Runs a command with the values that parsing put into its options; returns the exit status or
// throws.
using Runner = std::function<int()>;

struct Command {
    const char* name;
    const char* help;
    // Declares the command's arguments and options on its subcommand, bound to storage of the
    // command's own, and returns what runs it.
    Runner (*define)(CLI::App& command);
};

// Every command, in the order --help lists them.
const std::vector<Command>& Commands();

Runner DefineInfo(CLI::App& command);
Runner DefineLs(CLI::App& command);
Runner DefineExtract(CLI::App& command);
Runner DefineExport(CLI::App& command);
Runner DefineCat(CLI::App& command);
Runner DefineMount(CLI::App& command);
Runner DefineIso(CLI::App& command);
Runner DefineImage(CLI::App& command);

}  // namespace tool
