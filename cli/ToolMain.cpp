// The command line of tempvmgi: the commands of the table, parsed, run, and their failures turned
// into messages and exit statuses.
#include "cli/ToolMain.h"

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"

namespace {

// "info, ls, extract, cat, mount or iso"
std::string CommandNames() {
    const std::vector<tool::Command>& commands = tool::Commands();
    std::string names;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (i > 0)
            names += i + 1 == commands.size() ? " or " : ", ";
        names += commands[i].name;
    }
    return names;
}

bool IsCommand(const std::string& word) {
    for (const tool::Command& c : tool::Commands()) {
        if (word == c.name)
            return true;
    }
    return false;
}

}  // namespace

namespace tool {

int Main(int argc, char** argv) {
    CLI::App app{
        "Reads discs that a DVD recorder left unfinalised: shows the recording the "
        "recorder's temporary VMGI describes, and copies it out as a VIDEO_TS folder."};
    app.name("tempvmgi");
    app.set_version_flag("--version", std::string("tempvmgi ") + TEMPVMGI_VERSION);
    app.require_subcommand(1);

    std::vector<std::pair<CLI::App*, tool::Runner>> commands;
    for (const tool::Command& c : tool::Commands()) {
        CLI::App* command = app.add_subcommand(c.name, c.help);
        commands.emplace_back(command, c.define(*command));
    }

    // CLI11 would call a stray word "not expected"; say what it most likely is.
    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && !IsCommand(first)) {
        tool::PrintError("unknown subcommand '" + first + "' (expected " + CommandNames() +
                         "; see tempvmgi --help)");
        return tool::kExitUsage;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        while (!what.empty() && (what.back() == '\n' || what.back() == ' '))
            what.pop_back();
        for (char& c : what)
            if (c == '\n')
                c = ' ';
        tool::PrintError(what + " (see tempvmgi --help)");
        return tool::kExitUsage;
    }

    for (const auto& [command, run] : commands) {
        if (!*command)
            continue;
        try {
            return run();
        } catch (...) {
            return tool::ReportFailure(std::current_exception());
        }
    }
    tool::PrintError("no subcommand given (expected " + CommandNames() + "; see tempvmgi --help)");
    return tool::kExitUsage;
}

}  // namespace tool
