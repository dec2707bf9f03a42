/*
 * Builds the CLI11 parser from the command table and renders the same declarations three ways:
 * help for the terminal, a roff manual page and a bash completion script. MakeToolApp has to run
 * first, since the renderers read the options back from its parsers through OptionsOf, which turns
 * them into OptionText. SharedOptions compares these by Signature to find what the medium-reading
 * commands have in common, so that help and manual can list it apart. Plain text passes through
 * Wrap and Columns, manual text through Roff and Substitute.
 */
#include "cli/Help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "cli/Verbosity.h"

namespace tool {

namespace {

// Used where neither COLUMNS nor a terminal on stdout gives a width, as when help goes into a
// pipe.
constexpr size_t kDefaultWidth = 80;
// Below this the columns would not fit; help is then as wide as it must be.
constexpr size_t kNarrowestWidth = 40;

// The kind follows from the exact spelling of the placeholder. A path declared under another word,
// say PATH, becomes Other, and the completion script then offers nothing for it.
ValueKind KindOf(const std::string& placeholder) {
    if (placeholder.empty())
        return ValueKind::None;
    if (placeholder == "FILE" || placeholder == "IMAGE" || placeholder == "DRIVE")
        return ValueKind::File;
    if (placeholder == "DIR")
        return ValueKind::Folder;
    return ValueKind::Other;
}

// Empty items are dropped, so "auto,,anchor" gives two choices and an empty list gives none.
std::vector<std::string> SplitChoices(const std::string& list) {
    std::vector<std::string> choices;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            choices.push_back(item);
    return choices;
}

// "--medium auto|anchor|track-end", "-f, --foreground" or "IMAGE".
std::string NamesOf(const OptionText& o) {
    if (o.positional)
        return o.placeholder;
    std::string names;
    for (const std::string& s : o.shortNames)
        names += (names.empty() ? "-" : ", -") + s;
    for (const std::string& l : o.longNames)
        names += (names.empty() ? "--" : ", --") + l;
    if (!o.placeholder.empty())
        names += " " + o.placeholder;
    return names;
}

// The key by which options of different commands count as the same. OptionsOf has already put the
// default value into the text, so one option with two different defaults gives two signatures and
// is not shared.
std::string Signature(const OptionText& o) {
    return NamesOf(o) + "\n" + o.text;
}

// ToolApp pairs a parser with its run function but not with its Command, so the name links the
// two. On nullptr, HelpText returns empty text and ManPage passes over the command.
const CLI::App* Subcommand(const ToolApp& tool, const Command& command) {
    for (const auto& [app, run] : tool.commands)
        if (app->get_name() == command.name)
            return app;
    return nullptr;
}

// The options that every command reading a medium declares alike: listed once in the manual
// and apart in each command's help.
std::set<std::string> SharedOptions(const ToolApp& tool) {
    std::vector<std::set<std::string>> sets;
    for (const auto& [app, run] : tool.commands) {
        const std::vector<OptionText> options = OptionsOf(*app);
        // Looking at the first entry is enough because OptionsOf puts the arguments before the
        // named options: a command reads a medium if its first argument is IMAGE.
        const bool readsMedium =
            !options.empty() && options[0].positional && options[0].placeholder == "IMAGE";
        if (!readsMedium)
            continue;
        std::set<std::string> set;
        for (const OptionText& o : options)
            if (!o.positional && !o.everyCommand && o.longNames != std::vector<std::string>{"help"})
                set.insert(Signature(o));
        sets.push_back(set);
    }
    // The intersection of a single set would be that whole set, and a lone command's own options
    // would be listed as shared.
    if (sets.size() < 2)
        return {};
    std::set<std::string> shared = sets[0];
    for (const auto& s : sets) {
        std::set<std::string> both;
        // set_intersection needs sorted input, which std::set provides, and must not write into a
        // range it reads, hence the separate result.
        std::set_intersection(shared.begin(), shared.end(), s.begin(), s.end(),
                              std::inserter(both, both.begin()));
        shared = both;
    }
    return shared;
}

// "tempvmgi info [OPTION]... IMAGE"
std::string UsageLine(const CLI::App& app, const std::vector<OptionText>& options) {
    std::string line = "tempvmgi " + app.get_name() + " [OPTION]...";
    for (const OptionText& o : options)
        if (o.positional)
            line += " " + (o.required ? o.placeholder : "[" + o.placeholder + "]");
    return line;
}

// Lines of "  NAMES   text", the text in a column of its own.
std::string Columns(const std::vector<std::pair<std::string, std::string>>& rows, size_t width) {
    // The text column: after the widest left side that is not too wide for it.
    const size_t widest = std::min<size_t>(30, std::max<size_t>(12, width / 3));
    size_t column = 0;
    for (const auto& row : rows)
        if (row.first.size() + 4 <= widest)
            column = std::max(column, row.first.size() + 4);
    if (column == 0)
        column = widest;
    std::string out;
    for (const auto& [left, right] : rows) {
        std::string line = "  " + left;
        // A left side too wide for the column gets a line of its own, and its text starts at the
        // column on the next line. One long name thus does not push the other rows to the right.
        if (line.size() + 2 > column) {
            out += line + "\n";
            line.clear();
        }
        line.resize(column, ' ');
        out += line + Wrap(right, column, width) + "\n";
    }
    return out;
}

// Two columns over options: the names, and the text; long-only options line up with the long
// names of options that have a short one.
std::string OptionRows(const std::vector<OptionText>& options, size_t width) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const OptionText& o : options) {
        // Four spaces are the width of "-f, ", which puts "--medium" under the long name in "-f,
        // --foreground".
        const std::string indent = !o.positional && o.shortNames.empty() ? "    " : "";
        rows.emplace_back(indent + NamesOf(o), o.text);
    }
    return Columns(rows, width);
}

std::string ExitStatusRows(size_t width) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const ExitStatus& s : Tool().exitStatuses)
        rows.emplace_back(std::to_string(s.status), s.meaning);
    return Columns(rows, width);
}

std::string ExampleRows(const std::vector<Example>& examples, size_t width) {
    std::string out;
    // Continuation lines of a long command hang at column 4, and its explanation stands at column
    // 6, so the two remain distinguishable when both wrap.
    for (const Example& e : examples)
        out += "  " + Wrap(e.line, 4, width) + "\n      " + Wrap(e.what, 6, width) + "\n";
    return out;
}

// Roff-escaped text: backslashes, hyphens of option names, and a leading dot or quote that
// would make a line a request.
std::string Roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // "\&" prints nothing but takes the first place on the line, so roff no longer sees a control
    // character there. It goes in after the loop, which would otherwise escape its backslash as
    // well.
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

// The manual's counterpart of NamesOf. Only the names and placeholder pass through Roff; the font
// changes around them are added afterwards, because Roff would turn their backslashes into printed
// ones.
std::string RoffOption(const OptionText& o) {
    std::string names;
    if (o.positional)
        return "\\fI" + Roff(o.placeholder) + "\\fR";
    for (const std::string& s : o.shortNames)
        names += (names.empty() ? "" : ", ") + ("\\fB\\-" + Roff(s) + "\\fR");
    for (const std::string& l : o.longNames)
        names += (names.empty() ? "" : ", ") + ("\\fB\\-\\-" + Roff(l) + "\\fR");
    if (!o.placeholder.empty())
        names += " \\fI" + Roff(o.placeholder) + "\\fR";
    return names;
}

std::string RoffParagraphs(const std::string& text) {
    std::string out;
    size_t from = 0;
    // Blank lines separate paragraphs. "A\n\nB" gives A from 0 to 1, then B from 3 to 4; from then
    // becomes 6, past the size of 4, and the loop ends. Since from may equal the size, empty text
    // still gives one empty paragraph.
    while (from <= text.size()) {
        size_t end = text.find("\n\n", from);
        if (end == std::string::npos)
            end = text.size();
        out += ".PP\n" + Roff(text.substr(from, end - from)) + "\n";
        from = end + 2;
    }
    return out;
}

std::string RoffExamples(const std::vector<Example>& examples) {
    std::string out;
    for (const Example& e : examples)
        out += ".TP\n.B " + Roff(e.line) + "\n" + Roff(e.what) + "\n";
    return out;
}

// The line with each @NAME@ in it replaced by parts[NAME]; an at sign that opens no such name
// (an address) stays.
std::string Substitute(const std::string& line, const std::map<std::string, std::string>& parts) {
    std::string out;
    size_t from = 0;
    for (size_t at; (at = line.find('@', from)) != std::string::npos;) {
        const size_t close = line.find('@', at + 1);
        const std::string name =
            close == std::string::npos ? "" : line.substr(at + 1, close - at - 1);
        const bool isName = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || c == '_';
        });
        // Only the text up to the first at sign is consumed, since the second may itself open a
        // name. In "a@b@SUMMARY@" the candidate "b" is rejected, "a@" is copied, and the search
        // goes on from "b@SUMMARY@", where the part is found.
        if (!isName) {
            out += line.substr(from, at + 1 - from);
            from = at + 1;
            continue;
        }
        const auto part = parts.find(name);
        // A marker in capitals without a matching part stops the rendering, so a misspelled name
        // cannot end up in the finished page.
        if (part == parts.end())
            throw std::invalid_argument("@" + name + "@ is no part of the manual");
        // The search resumes behind the closing sign and not inside the inserted part, so at signs
        // in a part's own text are left as they are.
        out += line.substr(from, at - from) + part->second;
        from = close + 1;
    }
    return out + line.substr(from);
}

// Words for compgen -W: every name of the options.
std::string OptionWords(const std::vector<OptionText>& options) {
    std::string words;
    for (const OptionText& o : options) {
        if (o.positional)
            continue;
        for (const std::string& s : o.shortNames)
            words += (words.empty() ? "-" : " -") + s;
        for (const std::string& l : o.longNames)
            words += (words.empty() ? "--" : " --") + l;
    }
    return words;
}

// The word that _tempvmgi_value in the completion script switches on. Choices are put in single
// quotes because the word lands in a bash array: '--medium='auto anchor'' has to remain one
// element. Both flags and free values end as "none".
std::string KindWord(const OptionText& o) {
    switch (o.kind) {
        case ValueKind::File:
            return "file";
        case ValueKind::Folder:
            return "folder";
        case ValueKind::Choice: {
            std::string words;
            for (const std::string& c : o.choices)
                words += (words.empty() ? "" : " ") + c;
            return "'" + words + "'";
        }
        default:
            return "none";
    }
}

}  // namespace

// Returns the arguments first, in the order of their declaration, then the named options.
// SharedOptions, UsageLine and the completion script's args depend on that order.
std::vector<OptionText> OptionsOf(const CLI::App& command) {
    std::vector<OptionText> positional, named;
    for (const CLI::Option* option : command.get_options()) {
        OptionText o;
        o.positional = option->get_positional();
        o.required = option->get_required();
        o.text = option->get_description();
        if (o.positional) {
            o.placeholder = option->get_name(true);
            o.kind = KindOf(o.placeholder);
            positional.push_back(o);
            continue;
        }
        o.shortNames = option->get_snames();
        o.longNames = option->get_lnames();
        o.everyCommand = option->get_group() == kOutputGroup;
        // A type size of 0 marks a flag, which takes no value. Its placeholder stays empty, and
        // the completion script relies on that to tell flags from options with values.
        if (option->get_type_size() != 0) {
            // CLI11 appends the checks' descriptions: "TEXT:{auto,anchor}", "N:UINT in [0 - 9]".
            std::string type = option->get_type_name();
            const size_t set = type.find(":{");
            const size_t colon = type.rfind(':');
            if (set != std::string::npos && type.back() == '}') {
                o.kind = ValueKind::Choice;
                // Cuts out what lies between ":{" and the final brace. In "TEXT:{auto,anchor}" set
                // is 4 and the size 18, so 11 characters from position 6 are taken: "auto,anchor".
                // The placeholder then becomes "auto|anchor".
                o.choices = SplitChoices(type.substr(set + 2, type.size() - set - 3));
                for (const std::string& c : o.choices)
                    o.placeholder += (o.placeholder.empty() ? "" : "|") + c;
            } else {
                // A range check is cut off at the last colon, which leaves "N" of "N:UINT in [0 -
                // 9]". Other type names with a colon stay whole.
                if (colon != std::string::npos && type.find(" in [", colon) != std::string::npos)
                    type.erase(colon);
                o.placeholder = type;
                o.kind = KindOf(type);
            }
            const std::string defaultValue = option->get_default_str();
            if (!defaultValue.empty())
                o.text += " (default: " + defaultValue + ")";
        }
        named.push_back(o);
    }
    // Help last, as GNU programs list it.
    std::stable_partition(named.begin(), named.end(), [](const OptionText& o) {
        return o.longNames != std::vector<std::string>{"help"};
    });
    // The partition above is stable, so apart from help the named options keep the order in which
    // the command declared them.
    positional.insert(positional.end(), named.begin(), named.end());
    return positional;
}

// The subcommand parsers belong to tool.app; the pointers in tool.commands are valid only as long
// as it lives. Exactly one subcommand is required on the command line.
ToolApp MakeToolApp() {
    ToolApp tool;
    tool.app = std::make_unique<CLI::App>(Tool().summary, "tempvmgi");
    tool.app->require_subcommand(1);
    for (const Command& c : Commands()) {
        CLI::App* command = tool.app->add_subcommand(c.name, c.help);
        command->set_help_flag("-h,--help", "Show this help and exit");
        // define adds the command's own options to the parser and returns what runs it. The
        // verbosity options follow, so they come after the command's own in listings.
        tool.commands.emplace_back(command, c.define(*command));
        AddVerbosityOptions(*command);
    }
    return tool;
}

size_t HelpWidth() {
    size_t width = 0;
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long n = std::strtol(columns, &end, 10);
        // The whole of COLUMNS must be a positive number: "80x", "0" and an empty value are passed
        // over, and the terminal is asked instead.
        if (end != columns && *end == 0 && n > 0)
            width = static_cast<size_t>(n);
    }
    winsize size{};
    if (width == 0 && ::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0)
        width = size.ws_col;
    if (width == 0)
        width = kDefaultWidth;
    // The lower bound holds for a width from any source: COLUMNS=20 still gives 40.
    return std::max(width, kNarrowestWidth);
}

// Fills lines word by word. Runs of white space, line breaks included, shrink to one space. The
// first line gets no indent in the output, only in the count, so the caller must already have
// written up to that column.
std::string Wrap(const std::string& text, size_t indent, size_t width) {
    std::string out;
    size_t column = indent;  // the caller's first line starts there
    bool lineEmpty = true;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // The 1 is the space before the word. A word is never broken: one longer than the line
        // stands alone on it and reaches past the width, and since lineEmpty is then true, no
        // empty line is put before it.
        if (!lineEmpty && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out;
}

std::string HelpText(const ToolApp& tool, const Command* command, size_t width) {
    std::string out;
    // Without a command this is the general help; the rest of the method serves a single
    // subcommand.
    if (command == nullptr) {
        out +=
            "Usage: tempvmgi SUBCOMMAND [OPTION]... IMAGE ...\n"
            "       tempvmgi help [SUBCOMMAND]\n"
            "       tempvmgi --version\n";
        out += Wrap(
                   "Reads discs that a DVD recorder left unfinalised: shows the recording the "
                   "recorder's temporary VMGI describes, and copies it out as a VIDEO_TS folder, "
                   "a mount or a finalised image.",
                   0, width) +
               "\n\nSubcommands:\n";
        std::vector<std::pair<std::string, std::string>> rows;
        for (const Command& c : Commands())
            rows.emplace_back(c.name, c.help);
        out += Columns(rows, width);
        out += "\nOptions:\n";
        out += Columns({{"-h, --help", "Show this help and exit"},
                        {"    --version", "Show the version and licence and exit"}},
                       width);
        out += "\nExit status:\n" + ExitStatusRows(width);
        out += "\nExamples:\n" + ExampleRows(Tool().examples, width);
        out += "\n" +
               Wrap(
                   "'tempvmgi help SUBCOMMAND' or 'tempvmgi SUBCOMMAND --help' shows a "
                   "subcommand's arguments and options; 'man tempvmgi' has the whole manual.",
                   0, width) +
               "\n";
        return out;
    }
    const CLI::App* app = Subcommand(tool, *command);
    if (app == nullptr)
        return out;
    const std::vector<OptionText> options = OptionsOf(*app);
    const std::set<std::string> shared = SharedOptions(tool);
    std::vector<OptionText> arguments, own, medium, output;
    // The first test that holds picks the list, so the order matters: an argument goes under
    // Arguments whatever else is true of it, and an output option is sorted out before the shared
    // ones are looked up.
    for (const OptionText& o : options)
        (o.positional                      ? arguments
         : o.everyCommand                  ? output
         : shared.count(Signature(o)) != 0 ? medium
                                           : own)
            .push_back(o);
    // 7 is the length of "Usage: ", so a wrapped usage line continues under the program's name.
    out += "Usage: " + Wrap(UsageLine(*app, options), 7, width) + "\n";
    out += Wrap(std::string(command->help) + ".", 0, width) + "\n";
    if (!arguments.empty())
        out += "\nArguments:\n" + OptionRows(arguments, width);
    out += "\nOptions:\n" + OptionRows(own, width);
    if (!medium.empty())
        out +=
            "\nMedium options (every subcommand that reads a disc):\n" + OptionRows(medium, width);
    if (!output.empty())
        out += "\nOutput options (every subcommand):\n" + OptionRows(output, width);
    if (!command->examples.empty())
        out += "\nExamples:\n" + ExampleRows(command->examples, width);
    // These meanings are written out here, while the general help and the manual take theirs from
    // Tool().exitStatuses. A change to a status has to be made in both places.
    out += "\n" +
           Wrap(
               "Exit status: 0 success, 1 error, 2 wrong usage, 3 no unfinalised recording "
               "found, 4 completed with unreadable sectors or files missing (see 'tempvmgi "
               "--help').",
               0, width) +
           "\n";
    return out;
}

std::string VersionText() {
    return std::string("tempvmgi ") + TEMPVMGI_VERSION + "\n" + Tool().copyright + "\n" +
           Tool().licence + "\n";
}

// Fills parts with one ready block of roff for each marker, then copies source line by line
// through Substitute. The keys of parts are the names that source may use between at signs, so
// renaming one means changing source too.
std::string ManPage(const ToolApp& tool, const std::string& source) {
    const ToolText& text = Tool();
    const std::set<std::string> shared = SharedOptions(tool);
    std::map<std::string, std::string> parts;
    parts["VERSION"] = TEMPVMGI_VERSION;
    parts["SUMMARY"] = Roff(text.summary);

    std::string synopsis;
    for (const auto& [app, run] : tool.commands) {
        // For a command with the one argument IMAGE this gives a bold name, "[OPTION]... IMAGE" on
        // the next line and then ".br", without which roff would run the commands together into
        // one paragraph.
        synopsis += ".B tempvmgi " + Roff(app->get_name()) + "\n[\\fIOPTION\\fR]...";
        for (const OptionText& o : OptionsOf(*app))
            if (o.positional)
                synopsis += " " + std::string(o.required ? "" : "[") + "\\fI" +
                            Roff(o.placeholder) + "\\fR" + (o.required ? "" : "]");
        synopsis += "\n.br\n";
    }
    synopsis += ".B tempvmgi help\n[\\fISUBCOMMAND\\fR]\n.br\n.B tempvmgi \\-\\-version\n";
    parts["SYNOPSIS"] = synopsis;
    parts["DESCRIPTION"] = RoffParagraphs(text.description);

    std::string commands;
    // Goes over the command table rather than tool.commands because the help sentence and the
    // examples are found only there.
    for (const Command& c : Commands()) {
        const CLI::App* app = Subcommand(tool, c);
        if (app == nullptr)
            continue;
        commands += ".SS " + Roff(c.name) + "\n" + Roff(std::string(c.help) + ".") + "\n";
        bool takesMedium = false;
        for (const OptionText& o : OptionsOf(*app)) {
            if (o.longNames == std::vector<std::string>{"help"} || o.everyCommand)
                continue;
            // Shared options are not repeated under each command; one sentence points to the
            // section that MEDIUM_OPTIONS fills.
            if (shared.count(Signature(o)) != 0) {
                takesMedium = true;
                continue;
            }
            commands += ".TP\n" + RoffOption(o) + "\n" + Roff(o.text) + "\n";
        }
        if (takesMedium)
            commands += ".PP\nand the medium options below.\n";
        for (const Example& e : c.examples)
            commands += ".PP\n.RS\n.B " + Roff(e.line) + "\n.br\n" + Roff(e.what) + "\n.RE\n";
    }
    parts["COMMANDS"] = commands;

    // The shared options as the first command that takes them declares them.
    std::string medium;
    // One command is enough, since equal signatures mean equal names and equal text. The loop goes
    // on only past commands that have none of the shared options.
    for (const auto& [app, run] : tool.commands) {
        for (const OptionText& o : OptionsOf(*app))
            if (!o.positional && shared.count(Signature(o)) != 0)
                medium += ".TP\n" + RoffOption(o) + "\n" + Roff(o.text) + "\n";
        if (!medium.empty())
            break;
    }
    parts["MEDIUM_OPTIONS"] = medium;
    std::string output;
    // MakeToolApp gives each subcommand the same verbosity options, so the first one can speak for
    // the rest.
    if (!tool.commands.empty())
        for (const OptionText& o : OptionsOf(*tool.commands.front().first))
            if (o.everyCommand)
                output += ".TP\n" + RoffOption(o) + "\n" + Roff(o.text) + "\n";
    parts["OUTPUT_OPTIONS"] = output;

    std::string statuses;
    for (const ExitStatus& s : text.exitStatuses)
        statuses += ".TP\n.B " + std::to_string(s.status) + "\n" + Roff(s.meaning) + "\n";
    parts["EXIT_STATUS"] = statuses;
    parts["EXAMPLES"] = RoffExamples(text.examples);
    std::string licence = text.licence;
    // Line breaks become spaces so that the licence runs on as one paragraph and has a single line
    // start, which Roff guards.
    std::replace(licence.begin(), licence.end(), '\n', ' ');
    parts["COPYRIGHT"] = Roff(text.copyright) + "\n.br\n" + Roff(licence) + "\n";

    std::string out;
    std::istringstream lines(source);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string rendered = Substitute(line, parts);
        // A block ends its lines itself, and an empty one leaves no line.
        if (rendered.empty() && !line.empty())
            continue;
        out += rendered;
        // A blank line of source arrives here empty and is kept as a line break. A block such as
        // SYNOPSIS already ends in one and gets no second, while a line with a version in it gets
        // its own.
        if (rendered.empty() || rendered.back() != '\n')
            out += '\n';
    }
    return out;
}

std::string BashCompletion(const ToolApp& tool) {
    std::string subcommands;
    for (const Command& c : Commands())
        subcommands += std::string(subcommands.empty() ? "" : " ") + c.name;
    // The script's first part finds the subcommand: the first word before the cursor that does not
    // begin with a hyphen, with its index left in i for later use. _tempvmgi_value splits at line
    // breaks only, so file names with spaces hold together. Bash functions see their caller's
    // local variables, which is why _tempvmgi_words sets IFS again before it splits its list at
    // spaces.
    std::string out =
        "# bash completion for tempvmgi, rendered from its command table by tempvmgi-docs.\n"
        "\n"
        "# Replies with the words of $1 that begin with the current word, one a line.\n"
        "_tempvmgi_words() {\n"
        "    local IFS=$' \\t\\n'\n"
        "    COMPREPLY=($(compgen -W \"$1\" -- \"$cur\"))\n"
        "}\n"
        "\n"
        "# Replies for a value of kind $1: file, folder, none or a list of words.\n"
        "_tempvmgi_value() {\n"
        "    local IFS=$'\\n'\n"
        "    case $1 in\n"
        "    file) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
        "    folder) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\")) ;;\n"
        "    none) COMPREPLY=() ;;\n"
        "    *) _tempvmgi_words \"$1\" ;;\n"
        "    esac\n"
        "}\n"
        "\n"
        "_tempvmgi() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local sub= i\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        if [[ ${COMP_WORDS[i]} != -* ]]; then sub=${COMP_WORDS[i]}; break; fi\n"
        "    done\n"
        "    if [[ -z $sub ]]; then\n"
        "        if [[ $cur == -* ]]; then _tempvmgi_words '--help --version'\n"
        "        else _tempvmgi_words '" +
        subcommands +
        " help'; fi\n"
        "        return\n"
        "    fi\n"
        "    # opts: every option; valued: options that take a value and the kind of it;\n"
        "    # args: the kinds of the arguments in order.\n"
        "    local opts valued args\n"
        "    case $sub in\n"
        "    help) ((COMP_CWORD == i + 1)) && _tempvmgi_words '" +
        subcommands + "'; return ;;\n";
    // Writes one case branch for each subcommand, which sets the three variables that the common
    // code after the case works with.
    for (const auto& [app, run] : tool.commands) {
        const std::vector<OptionText> options = OptionsOf(*app);
        std::string valued, args;
        for (const OptionText& o : options) {
            if (o.positional) {
                args += (args.empty() ? "" : " ") + KindWord(o);
                continue;
            }
            // Flags must stay out of valued: the script takes the word after a valued option as
            // its value and would not count it as an argument.
            if (o.placeholder.empty())
                continue;
            for (const std::string& s : o.shortNames)
                valued += " -" + s + "=" + KindWord(o);
            for (const std::string& l : o.longNames)
                valued += " --" + l + "=" + KindWord(o);
        }
        out += "    " + app->get_name() + ")\n        opts='" + OptionWords(options) +
               "'\n        valued=(" + valued + " )\n        args=(" + args + ") ;;\n";
    }
    // The common end of the script tries three things in turn: a value if the word before is a
    // valued option, option names if the current word begins with a hyphen, else an argument. For
    // "--medium auto" before the cursor, the option sets skip, "auto" is passed over, n stays 0
    // and args[0] decides what is offered. Past the last argument nothing is.
    out +=
        "    *) return ;;\n"
        "    esac\n"
        "    local v\n"
        "    for v in \"${valued[@]}\"; do\n"
        "        if [[ $prev == \"${v%%=*}\" ]]; then _tempvmgi_value \"${v#*=}\"; return; fi\n"
        "    done\n"
        "    if [[ $cur == -* ]]; then _tempvmgi_words \"$opts\"; return; fi\n"
        "    # Which argument this is: words after the subcommand that are neither options nor\n"
        "    # their values.\n"
        "    local n=0 j w skip=0\n"
        "    for ((j = i + 1; j < COMP_CWORD; j++)); do\n"
        "        w=${COMP_WORDS[j]}\n"
        "        if ((skip)); then skip=0; continue; fi\n"
        "        if [[ $w == -* ]]; then\n"
        "            for v in \"${valued[@]}\"; do [[ $w == \"${v%%=*}\" ]] && skip=1; done\n"
        "            continue\n"
        "        fi\n"
        "        ((n++))\n"
        "    done\n"
        "    ((n < ${#args[@]})) && _tempvmgi_value \"${args[n]}\"\n"
        "}\n"
        "complete -F _tempvmgi tempvmgi\n";
    return out;
}

}  // namespace tool
