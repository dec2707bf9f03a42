#pragma once
// The tool's texts rendered from the command table and the options the commands declare: --help
// wrapped to the terminal, the manual page in roff and the bash completion script. The commands
// describe themselves once; every rendering reads the same description.

#include <CLI/CLI.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/CommandTable.h"

namespace tool {

// The tool's command line: every command of the table declared on a subcommand.
struct ToolApp {
    std::unique_ptr<CLI::App> app;
    std::vector<std::pair<CLI::App*, Runner>> commands;  // in the table's order
};
ToolApp MakeToolApp();

// What a value of an option or an argument is, for the placeholder and the completion.
enum class ValueKind { None, File, Folder, Choice, Other };

struct OptionText {
    std::vector<std::string> shortNames;  // without the "-"
    std::vector<std::string> longNames;   // without the "--"
    std::string placeholder;              // empty for a flag
    ValueKind kind = ValueKind::None;
    std::vector<std::string> choices;  // for ValueKind::Choice
    std::string text;                  // with its default, if it has one
    bool positional = false;
    bool required = false;
    bool everyCommand = false;  // -q/--quiet and -v/--verbose, which every subcommand takes
};

// The arguments (positional first, in order) and options of a subcommand, help included.
std::vector<OptionText> OptionsOf(const CLI::App& command);

// The width help is wrapped to: COLUMNS when it holds a number, else the width of the terminal
// on standard output, else 80.
size_t HelpWidth();

// The text wrapped at spaces to lines of at most width characters, every line but the first
// indented by indent spaces (the first is the caller's). A word longer than a line stands alone.
std::string Wrap(const std::string& text, size_t indent, size_t width);

// "Usage: ..." with everything below it, for the tool (command == nullptr) or one subcommand.
std::string HelpText(const ToolApp& tool, const Command* command, size_t width);
// The --version text: name, version, copyright and licence.
std::string VersionText();
// tempvmgi(1) in roff (man macros): the page's source (cli/tempvmgi.1.in) with each of its
// placeholders replaced by what the command table says: @VERSION@, @SUMMARY@, @SYNOPSIS@,
// @DESCRIPTION@, @COMMANDS@, @MEDIUM_OPTIONS@, @OUTPUT_OPTIONS@, @EXIT_STATUS@, @EXAMPLES@ and
// @COPYRIGHT@. A placeholder alone on its line takes the whole line. Throws std::invalid_argument
// naming a placeholder that is none of these.
std::string ManPage(const ToolApp& tool, const std::string& source);
// A bash completion script for subcommands, options, their choices and file names.
std::string BashCompletion(const ToolApp& tool);

}  // namespace tool
