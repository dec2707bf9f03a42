// thumbnails: one PNG contact sheet of the disc's titles, a picture of each a few seconds in
// with its number and duration, so that a recording is known by what it shows. The pictures
// are decoded by the export module.
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/AtomicFile.h"
#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/ExportModuleCalls.h"
#include "cli/Interrupt.h"
#include "cli/MediumOptions.h"
#include "cli/OutputGuard.h"
#include "cli/Progress.h"
#include "cli/StaleFiles.h"
#include "cli/TitleList.h"
#include "cli/TitlePictures.h"
#include "host/io/UniqueFd.h"

namespace tool {

namespace {

// AddMediumOptions and the option bindings in DefineThumbnails fill this in while the command line
// is parsed, and RunThumbnails reads it afterwards. The initial values therefore double as the
// defaults of options that were not given.
struct ThumbnailsOptions {
    MediumOptions medium;
    std::string output;
    std::string titles;     // empty: every title
    double atSeconds = -1;  // negative: the default
    bool force = false;
};

// "Title 2  0:00:25": the number and the duration in whole seconds.
std::string Label(const DiscTitle& title) {
    // A title whose details could not be read is labelled by its number alone.
    std::string label = "Title " + std::to_string(title.row.number);
    if (title.details == nullptr)
        return label;
    // Division drops the milliseconds, so 25900 ms gives 25 s and "0:00:25". Hours are not
    // wrapped, while minutes and seconds are kept to two digits by the remainder of 60.
    const uint64_t seconds = title.details->durationMs / 1000;
    char duration[32];
    std::snprintf(duration, sizeof duration, "  %llu:%02u:%02u",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    return label + duration;
}

// Refuses an output that may not be written, and removes what a killed run left for it.
void CheckOutput(const std::string& output, bool force) {
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link that points nowhere still counts as an
    // existing output and needs --force.
    if (::lstat(output.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw ToolError(output + " exists and is a folder");
        if (!force)
            throw ToolError(output + " already exists; use --force to overwrite it");
    }
    // The slash stays with the folder: "out/sheet.png" splits into "out/" and "sheet.png", and
    // "/sheet.png" into "/" and "sheet.png". A bare name is looked for in ".".
    const size_t slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : output.substr(0, slash + 1);
    const std::string name = output.substr(slash == std::string::npos ? 0 : slash + 1);
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened only skips the cleanup here. Just the temporaries of this
    // very output name are accepted, so those of other sheets in the folder stay.
    if (fd)
        RemoveDeadTemporaries(fd.Get(), [&](const std::string& n) { return n == name; });
}

int RunThumbnails(const ThumbnailsOptions& options) {
    RefuseOutputOnMedium(options.output, options.medium.image, "the contact sheet");
    const std::unique_ptr<DiscSession> session = OpenDisc(options.medium);
    DiscSession& disc = *session;
    const DiscTitles titles = KnownTitles(disc);
    const std::vector<unsigned> chosen = ChosenTitles(options.titles, titles.titles.size());
    if (chosen.empty())
        throw ToolError("the disc has no titles to show");
    const std::unique_ptr<ExportModuleLibrary> module = LoadExportModule("");
    // Done before the first picture is decoded, so that an existing output is refused at once and
    // not after the long part of the work.
    CheckOutput(options.output, options.force);

    // The module takes whole milliseconds: 2.5 s becomes 2500. The option's check refuses negative
    // times, so a negative value here can only be the initial -1.
    const int64_t atMs = options.atSeconds < 0
                             ? pictures::kDefaultAt
                             : static_cast<int64_t>(std::llround(options.atSeconds * 1000));
    InterruptGuard interrupts;
    Progress progress(false, 0);
    // A picture is a preview: sectors the medium cannot deliver are left out of what is
    // decoded, and the decoder goes on past the gap.
    std::vector<std::optional<pictures::Picture>> shown;
    size_t made = 0;
    uint64_t consumed = 0;
    for (const unsigned n : chosen) {
        const DiscTitle& title = titles.titles[n - 1];
        std::string why;
        // One entry is added for each chosen title, an empty one where no picture could be made,
        // so that shown[i] keeps belonging to chosen[i] when the cells are built.
        shown.push_back(TitlePicture(module->Interface(), disc, title, atMs, true, interrupts,
                                     &consumed, &why));
        if (shown.back())
            ++made;
        else
            PrintWarning("title " + std::to_string(n) + " has no picture: " + why);
    }
    // A single picture is enough for a sheet; titles without one still get a cell with their
    // label. With none at all, stop before any file is created.
    if (made == 0)
        throw ToolError(std::string("no picture of ") +
                        (chosen.size() == 1 ? "the title" : "any of the titles") +
                        " can be made; " + options.output + " is not written");

    std::vector<pictures::SheetCell> cells;
    // The cells hold pointers into shown, which must neither grow nor go away until the sheet is
    // drawn. Title numbers start at 1, hence the - 1.
    for (size_t i = 0; i < chosen.size(); ++i)
        cells.push_back({shown[i] ? &*shown[i] : nullptr, Label(titles.titles[chosen[i] - 1])});
    const std::vector<uint8_t> png = ContactSheetPng(module->Interface(), cells, options.output);
    // Opened only once the whole PNG is in memory, so a failure while decoding or drawing leaves
    // no temporary file behind.
    AtomicFile out(options.output, AtomicFile::TempPathBeside(options.output),
                   "while the pictures were made");
    out.Write(png.data(), png.size());
    // Commit is told about --force as well, since OUT may have appeared after CheckOutput looked.
    out.Commit(options.force);
    progress.Finish("wrote the pictures of " + std::to_string(made) + " of " +
                        std::to_string(chosen.size()) +
                        (chosen.size() == 1 ? " title" : " titles") + " to " + options.output,
                    consumed);
    return kExitOk;
}

}  // namespace

Runner DefineThumbnails(CLI::App& command) {
    // CLI11 keeps references to these members and writes to them when it parses, after this
    // function has returned. The returned runner shares ownership, which keeps them alive until
    // the command has run.
    auto options = std::make_shared<ThumbnailsOptions>();
    AddMediumOptions(command, options->medium);
    command.add_option("OUT", options->output, "The PNG file to write the contact sheet to")
        ->required();
    command
        .add_option("--titles", options->titles,
                    "The titles to show, such as 1,3-5 (default: every title)")
        ->type_name("LIST");
    command
        .add_option("--at", options->atSeconds,
                    "How far into each title its picture is taken, in seconds (default: 5, or a "
                    "tenth of a title shorter than 50 s); black frames after it are passed over")
        ->type_name("SECONDS")
        ->check(CLI::Validator(
            [](std::string& text) {
                char* end = nullptr;
                const double seconds = std::strtod(text.c_str(), &end);
                // The whole text must be a number: "2.5x" leaves end on the x. An empty text needs
                // its own test because end then points at the terminator too. "nan" fails both
                // comparisons, and "inf" the upper bound. An empty string returned tells CLI11
                // that the value is accepted.
                const bool ok =
                    !text.empty() && *end == '\0' && seconds >= 0 && seconds <= 100.0 * 3600;
                return ok ? std::string()
                          : "'" + text +
                                "' is no time into a title; expected seconds such as "
                                "90 or 2.5";
            },
            ""));
    command.add_flag("--force", options->force, "Overwrite OUT when it exists already");
    return [options] { return RunThumbnails(*options); };
}

}  // namespace tool
