#pragma once
// The tool's commands, each in a file of its own, wired to the command line from one table. The
// table and the tool's own texts are the one source of the help, the manual page and the shell
// completion.

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

namespace tool {

// Runs a command with the values that parsing put into its options; returns the exit status or
// throws.
using Runner = std::function<int()>;

// A command line and what it does, for --help and the manual.
struct Example {
    const char* line;
    const char* what;
};

struct Command {
    const char* name;
    const char* help;  // one sentence, no full stop: the subcommand list and its --help
    // Declares the command's arguments and options on its subcommand, bound to storage of the
    // command's own, and returns what runs it.
    Runner (*define)(CLI::App& command);
    std::vector<Example> examples;
};

// Every command, in the order --help lists them.
const std::vector<Command>& Commands();

// The tool as a whole: what --help, --version and the manual say beside the commands.
struct ExitStatus {
    int status;
    const char* meaning;
};
struct ToolText {
    const char* summary;      // the manual's NAME line
    const char* description;  // paragraphs separated by "\n\n"
    std::vector<ExitStatus> exitStatuses;
    std::vector<Example> examples;
    const char* copyright;
    const char* licence;  // the GNU-style lines after the copyright, "\n"-separated
};
const ToolText& Tool();

Runner DefineInfo(CLI::App& command);
Runner DefineLs(CLI::App& command);
Runner DefineExtract(CLI::App& command);
Runner DefineExport(CLI::App& command);
Runner DefineCat(CLI::App& command);
Runner DefineMount(CLI::App& command);
Runner DefineUmount(CLI::App& command);
Runner DefineIso(CLI::App& command);
Runner DefineImage(CLI::App& command);
Runner DefineThumbnails(CLI::App& command);

}  // namespace tool
