// The command line of tempvmgi: the commands of the table, parsed, run, and their failures turned
// into messages and exit statuses.
#include "cli/ToolMain.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/Help.h"
#include "cli/StandardOutput.h"
#include "cli/Verbosity.h"

namespace {

// "info, ls, extract, cat, mount or iso"
std::string CommandNames() {
    // Built from the command table, so the messages that list the commands follow the table when
    // it changes.
    const std::vector<tool::Command>& commands = tool::Commands();
    std::string names;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (i > 0)
            names += i + 1 == commands.size() ? " or " : ", ";
        names += commands[i].name;
    }
    return names;
}

// Only the exact name matches; mistyped words are NearestCommand's business. The result points
// into the table and is null when there is no such command.
const tool::Command* FindCommand(const std::string& word) {
    for (const tool::Command& c : tool::Commands()) {
        if (word == c.name)
            return &c;
    }
    return nullptr;
}

// A wrong command line: its message, and the help it points to ("" for the tool's).
struct UsageError {
    // Thrown by Run and CheckArguments and caught in Main, which hands it to ReportUsage. Failures
    // of a running command take another way, through ReportFailure.
    std::string message;
    std::string command;
};

int ReportUsage(const UsageError& e) {
    tool::PrintError(e.message);
    // With command "ls" this reads "tempvmgi ls --help", without one "tempvmgi --help". The
    // temporary string lives until fprintf has returned, so its c_str() is valid throughout the
    // call.
    std::fprintf(stderr, "Try 'tempvmgi %s--help'.\n",
                 e.command.empty() ? "" : (e.command + " ").c_str());
    return tool::kExitUsage;
}

// The number of single-character insertions, deletions and replacements that turn a into b,
// computed with one row of the usual table. "inf" to "info" is 1; a swap such as "sl" for "ls"
// counts as 2.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the value up and to the left of the current cell, which the single row has already
        // overwritten by the time it is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // row[j] is still the previous round's value here and row[j - 1] already this round's,
            // so the columns must be walked from left to right.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The command meant by a mistyped word: the one it begins, else the one within two edits;
// none when that is not one command.
const tool::Command* NearestCommand(const std::string& word) {
    std::vector<const tool::Command*> starting, near;
    for (const tool::Command& c : tool::Commands()) {
        // rfind with position 0 can match only at the start, which makes it a test for a prefix.
        if (std::string(c.name).rfind(word, 0) == 0)
            starting.push_back(&c);
        else if (EditDistance(word, c.name) <= 2)
            near.push_back(&c);
    }
    // Near misses count only when the word begins no command at all. Two candidates in the chosen
    // group give no guess, as a wrong suggestion helps less than none.
    const std::vector<const tool::Command*>& guesses = !starting.empty() ? starting : near;
    return guesses.size() == 1 ? guesses[0] : nullptr;
}

// "unknown subcommand 'inf'; did you mean 'info'?", or with listed the commands there are.
std::string UnknownCommand(const std::string& word, bool listed) {
    const std::string message = "unknown subcommand '" + word + "'";
    if (const tool::Command* nearest = NearestCommand(word))
        return message + "; did you mean '" + nearest->name + "'?";
    return listed ? message + " (expected " + CommandNames() + ")" : message;
}

// "unknown option '--med'; did you mean '--medium'?", or where the option belongs elsewhere,
// "ls has no option '--json' (info has)".
std::string UnknownOption(const tool::ToolApp& tool, const CLI::App& command,
                          const std::string& option) {
    const std::string message = "unknown option '" + option + "'";
    // Short options get no suggestion: one letter is within two edits of every other.
    if (option.rfind("--", 0) != 0)
        return message;
    const std::string name = option.substr(2);
    std::vector<std::string> starting, near;
    for (const tool::OptionText& o : tool::OptionsOf(command)) {
        for (const std::string& l : o.longNames) {
            // The same two groups as in NearestCommand: names that the typed one begins come
            // before those within two edits, so "--med" leads to "--medium".
            if (l.rfind(name, 0) == 0)
                starting.push_back("--" + l);
            else if (EditDistance(name, l) <= 2)
                near.push_back("--" + l);
        }
    }
    const std::vector<std::string>& guesses = !starting.empty() ? starting : near;
    if (guesses.size() == 1)
        return message + "; did you mean '" + guesses[0] + "'?";
    // Reached only when this command offers no single guess. The name must match exactly here, and
    // the first other command that has it is the one named.
    for (const auto& [other, run] : tool.commands) {
        for (const tool::OptionText& o : tool::OptionsOf(*other)) {
            if (std::find(o.longNames.begin(), o.longNames.end(), name) != o.longNames.end())
                return command.get_name() + " has no option '" + option + "' (" +
                       other->get_name() + " has)";
        }
    }
    return message;
}

// Checks a subcommand's arguments against its options before CLI11 sees them: CLI11 takes an
// unknown option for a stray argument, or the value after it for one, and says neither well.
// Returns true when help was asked for.
bool CheckArguments(const tool::ToolApp& tool, const CLI::App& command,
                    const std::vector<std::string>& args) {
    const std::vector<tool::OptionText> options = tool::OptionsOf(command);
    // Looks a name up without its dashes, among the long or the short names. Positionals are left
    // out, so that one cannot be reached by writing dashes before its name.
    auto find = [&](const std::string& name, bool isLong) -> const tool::OptionText* {
        for (const tool::OptionText& o : options) {
            const auto& names = isLong ? o.longNames : o.shortNames;
            if (!o.positional && std::find(names.begin(), names.end(), name) != names.end())
                return &o;
        }
        return nullptr;
    };
    size_t positional = 0;
    size_t positionals = 0;
    for (const tool::OptionText& o : options)
        positionals += o.positional ? 1 : 0;
    bool help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            positional += args.size() - i - 1;
            break;
        }
        // A lone "-" and an empty argument count as positionals, not as options.
        if (a.size() < 2 || a[0] != '-') {
            // Compares before counting: with one positional declared, the first argument compares
            // 0 with 1 and passes, the second 1 with 1 and is refused.
            if (positional++ == positionals)
                throw UsageError{"unexpected argument '" + a + "'", command.get_name()};
            continue;
        }
        const bool isLong = a[1] == '-';
        const size_t equals = a.find('=');
        // For "--medium=dvd" the sign is at 8, so 6 characters from position 2 give "medium".
        // Without a sign the length is npos and takes the rest. A short option is its one letter,
        // whatever follows it.
        const std::string name =
            isLong ? a.substr(2, equals == std::string::npos ? equals : equals - 2)
                   : a.substr(1, 1);
        const tool::OptionText* option = find(name, isLong);
        if (option == nullptr)
            throw UsageError{UnknownOption(tool, command, isLong ? "--" + name : "-" + name),
                             command.get_name()};
        // The scan goes on after this, so a wrong argument later on the line is still refused,
        // even though help was asked for.
        if (option->longNames == std::vector<std::string>{"help"})
            help = true;
        const bool attached = isLong ? equals != std::string::npos : a.size() > 2;
        // An empty placeholder marks a flag, an option that takes no value.
        if (option->placeholder.empty()) {
            // Flags may be grouped: -lf.
            for (size_t k = 2; !isLong && k < a.size(); ++k) {
                const tool::OptionText* next = find(a.substr(k, 1), false);
                if (next == nullptr || !next->placeholder.empty())
                    throw UsageError{"unknown option '-" + a.substr(k, 1) + "'",
                                     command.get_name()};
            }
            continue;
        }
        // When the value is not attached, ++i steps over it, so a value that begins with a dash is
        // not taken for an option. Reaching the end of args means that the value is missing.
        if (!attached && ++i == args.size())
            throw UsageError{
                "option '" + a + "' requires an argument (" + option->placeholder + ")",
                command.get_name()};
    }
    return help;
}

// CLI11's sentences, in the tool's words: lower case, the value quoted.
std::string ParseMessage(const CLI::ParseError& e) {
    std::string what = e.what();
    while (!what.empty() && (what.back() == '\n' || what.back() == ' '))
        what.pop_back();
    std::replace(what.begin(), what.end(), '\n', ' ');
    // "--quiet excludes --verbose"
    const size_t excludes = what.find(" excludes ");
    // The type is tested along with the text, since another error's message may contain the same
    // word inside a value. The 10 is the length of " excludes ".
    if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr && excludes != std::string::npos)
        return what.substr(0, excludes) + " and " + what.substr(excludes + 10) +
               " cannot be given together";
    const std::string required = " is required";
    // Only a message that ends in these words is turned round: "OUT is required" becomes "missing
    // OUT".
    if (what.size() > required.size() &&
        what.compare(what.size() - required.size(), required.size(), required) == 0)
        return "missing " + what.substr(0, what.size() - required.size());
    // "--medium: dvd not in {auto,anchor}" and "--retries: Value 500 not in range 0 to 100"
    const size_t colon = what.find(": ");
    if (colon != std::string::npos) {
        const std::string option = what.substr(0, colon);
        std::string rest = what.substr(colon + 2);
        const size_t notIn = rest.find(" not in {");
        if (notIn != std::string::npos && rest.back() == '}') {
            // In "dvd not in {auto,anchor}" the match is at 3: 9 more characters skip " not in {",
            // and the length 24 - 3 - 10 = 11 leaves the closing brace out. The result reads
            // "invalid value 'dvd' (expected auto|anchor)".
            std::string choices = rest.substr(notIn + 9, rest.size() - notIn - 10);
            std::replace(choices.begin(), choices.end(), ',', '|');
            return option + ": invalid value '" + rest.substr(0, notIn) + "' (expected " + choices +
                   ")";
        }
        const size_t range = rest.find(" not in range ");
        if (rest.rfind("Value ", 0) == 0 && range != std::string::npos) {
            // For "Value 500 not in range 0 to 100" the match is at 9 and is 14 characters long,
            // which leaves "0 to 100". The value is the 9 - 6 = 3 characters after "Value ". The
            // message becomes "'500' is not between 0 and 100", and for abc "'abc' is not a whole
            // number between 0 and 100".
            std::string bounds = rest.substr(range + 14);  // "0 to 100"
            const size_t to = bounds.find(" to ");
            if (to != std::string::npos)
                bounds.replace(to, 4, " and ");
            const std::string value = rest.substr(6, range - 6);
            // CLI11 says the same of a word as of a number out of range.
            const bool number = value.find_first_not_of("0123456789") == std::string::npos ||
                                (value.size() > 1 && value[0] == '-' &&
                                 value.find_first_not_of("0123456789", 1) == std::string::npos);
            return option + ": '" + value + "' is not " + (number ? "" : "a whole number ") +
                   "between " + bounds;
        }
        // tolower is undefined for negative values other than EOF, which a plain char can hold;
        // hence the cast to unsigned char first.
        if (!rest.empty())
            rest[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
        return option + ": " + rest;
    }
    if (!what.empty())
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return what;
}

int Help(const tool::ToolApp& tool, const tool::Command* command) {
    // The result of fputs is not looked at here: FinishStandardOutput at the end of Main reports a
    // failed write.
    std::fputs(tool::HelpText(tool, command, tool::HelpWidth()).c_str(), stdout);
    return tool::kExitOk;
}

int Run(int argc, char** argv) {
    tool::ToolApp tool = tool::MakeToolApp();
    // Skips the program's name. With argc 0 there is none, and min keeps the range empty instead
    // of starting past its end.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);

    if (args.empty())
        throw UsageError{"missing subcommand (" + CommandNames() + ")", ""};
    const std::string& first = args[0];
    if (first == "--help" || first == "-h") {
        // "tempvmgi --help extract" asks for extract's help, as "tempvmgi help extract" does.
        const tool::Command* command = args.size() == 2 ? FindCommand(args[1]) : nullptr;
        // An option after --help is not taken for a command's name, and the tool's own help is
        // shown. The same goes for more than one word after it.
        if (args.size() == 2 && command == nullptr && args[1][0] != '-')
            throw UsageError{"--help: " + UnknownCommand(args[1], false), ""};
        return Help(tool, command);
    }
    if (first == "--version") {
        std::fputs(tool::VersionText().c_str(), stdout);
        return tool::kExitOk;
    }
    if (first == "help") {
        if (args.size() == 1)
            return Help(tool, nullptr);
        const tool::Command* command = FindCommand(args[1]);
        if (command == nullptr || args.size() > 2)
            throw UsageError{command == nullptr ? "help: " + UnknownCommand(args[1], false)
                                                : "help: unexpected argument '" + args[2] + "'",
                             ""};
        return Help(tool, command);
    }
    // An empty first argument passes this test, as first[0] is then '\0', and is refused below as
    // an unknown subcommand. Of "--name=value" only the part before the sign is quoted.
    if (first[0] == '-')
        throw UsageError{"unknown option '" + first.substr(0, first.find('=')) + "'", ""};
    const tool::Command* command = FindCommand(first);
    if (command == nullptr)
        throw UsageError{UnknownCommand(first, true), ""};
    // selected is used as found, so each command of the table needs an entry of the same name in
    // tool.commands.
    auto selected = std::find_if(tool.commands.begin(), tool.commands.end(),
                                 [&](const auto& c) { return c.first->get_name() == first; });
    // Comes before the parse, so that help can be asked for without the arguments the command
    // requires, which CLI11 would otherwise report as missing.
    if (CheckArguments(tool, *selected->first, {args.begin() + 1, args.end()}))
        return Help(tool, command);

    try {
        tool.app->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        throw UsageError{ParseMessage(e), first};
    }
    // Needs the parsed options, and must take effect before the command runs and prints anything.
    tool::ApplyVerbosity(*selected->first);
    // An empty argument names no file or folder: say so before a system call says less, or an
    // empty --plugin or --mapfile quietly means none.
    for (const CLI::Option* option : selected->first->get_options()) {
        // Only positionals and options of type FILE are checked; other options may be given an
        // empty value. Those not on the command line are skipped by their count of 0.
        const bool names = option->get_positional() || option->get_type_name() == "FILE";
        if (!names || option->count() == 0)
            continue;
        for (const std::string& value : option->results())
            if (value.empty())
                throw UsageError{option->get_name(option->get_positional()) + " is an empty name",
                                 first};
    }
    // A try of its own, so that whatever the command throws becomes a message and a status here.
    // The UsageErrors above lie outside it and go on to Main.
    try {
        return selected->second();
    } catch (...) {
        const int status = tool::ReportFailure(std::current_exception());
        // ReportFailure has printed the message already; a usage failure found only while the
        // command ran, such as a bad --titles list, gets the pointer to the help as well.
        if (status == tool::kExitUsage)
            std::fprintf(stderr, "Try 'tempvmgi %s --help'.\n", first.c_str());
        return status;
    }
}

}  // namespace

namespace tool {

int Main(int argc, char** argv) {
    // Must be first: a file opened while descriptor 1 is closed could land on it and receive what
    // the command prints.
    GuardStandardStreams();
    int status = kExitOk;
    try {
        status = Run(argc, argv);
    } catch (const UsageError& e) {
        // Sets the status instead of returning, so that a usage error passes through
        // FinishStandardOutput like every other ending of Run.
        status = ReportUsage(e);
    }
    // Whatever the command printed must have arrived.
    return FinishStandardOutput(status);
}

}  // namespace tool
