// tempvmgi: reads an unfinalised recorder disc (an image or a drive) through the plug-in, as the
// host application would, and shows or copies what the plug-in presents.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Mount.h"

namespace {

void PrintError(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "tempvmgi: %s\n", message.c_str());
}

void AddMediumOptions(CLI::App& command, tool::MediumOptions& medium) {
    command.add_option("IMAGE", medium.image, "Disc image file or block device (e.g. /dev/sr0)")
        ->required();
    command
        .add_option("--medium", medium.medium,
                    "Search to run: anchor (the recorder's anchor sectors), track-end (16 "
                    "sectors before each track's end) or auto (anchor first, then track-end)")
        ->check(CLI::IsMember({"auto", "anchor", "track-end"}))
        ->capture_default_str();
    command
        .add_option("--track", medium.tracks,
                    "Describe one track of a multi-track image as FIRST:COUNT[:BLOCKSIZE] "
                    "(sectors of 2048 bytes for FIRST; repeat for each track). Default: one "
                    "track over the whole image")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_option("--mapfile", medium.mapfile,
                       "GNU ddrescue mapfile of the image: sectors it does not mark rescued "
                       "('+') read as unreadable");
    command.add_option("--plugin", medium.plugin,
                       "The plug-in library to load (default: ../lib/libtarnfs_tempvmgi.so beside "
                       "this program's folder)");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Reads discs that a DVD recorder left unfinalised: shows the recording the "
        "recorder's temporary VMGI describes, and copies it out as a VIDEO_TS folder."};
    app.name("tempvmgi");
    app.set_version_flag("--version", std::string("tempvmgi ") + TEMPVMGI_VERSION);
    app.require_subcommand(1);

    tool::MediumOptions medium;
    bool json = false, longFormat = false;
    std::string path;
    tool::ExtractOptions extract;
    std::string progress = "auto";

    CLI::App* info = app.add_subcommand(
        "info", "Show the plug-in, where the record lies, the titles and every file");
    AddMediumOptions(*info, medium);
    info->add_flag("--json", json, "Print one JSON object instead of text");

    CLI::App* ls = app.add_subcommand("ls", "List the folders and files of the disc");
    AddMediumOptions(*ls, medium);
    ls->add_flag("-l,--long", longFormat, "Add sizes, first sectors and times");

    CLI::App* ex =
        app.add_subcommand("extract", "Copy AUDIO_TS and VIDEO_TS with every file into a folder");
    AddMediumOptions(*ex, medium);
    ex->add_option("DIR", extract.directory, "Folder to write AUDIO_TS and VIDEO_TS into")
        ->required();
    ex->add_flag("--force", extract.force, "Overwrite files that exist already");
    ex->add_flag("--skip-errors", extract.skipErrors,
                 "Go on past unreadable sectors: write them as zeros, list them at the end and "
                 "in DIR/recovery-report.txt, and exit with status 4");
    ex->add_option("--progress", progress,
                   "Progress bar on standard error: auto (on a terminal), "
                   "always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();

    CLI::App* cat = app.add_subcommand("cat", "Write one file of the disc to standard output");
    AddMediumOptions(*cat, medium);
    cat->add_option("PATH", path, "Path on the disc, e.g. VIDEO_TS/VIDEO_TS.IFO")->required();

    tool::MountOptions mountOptions;
    CLI::App* mount = app.add_subcommand(
        "mount", "Mount the disc read-only (FUSE); unmount with fusermount3 -u MOUNTPOINT");
    AddMediumOptions(*mount, medium);
    mount->add_option("MOUNTPOINT", mountOptions.mountpoint, "Folder to mount the disc at")
        ->required();
    mount->add_flag("-f,--foreground", mountOptions.foreground,
                    "Stay in the foreground (Ctrl-C unmounts) instead of running in the "
                    "background");
    mount
        ->add_option("-o", mountOptions.fuseOptions,
                     "FUSE mount options, comma-separated, e.g. allow_other (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    tool::IsoOptions iso;
    bool viaExtract = false;
    CLI::App* isoCommand = app.add_subcommand(
        "iso", "Write a finalised DVD-Video image (ISO 9660 and UDF) of the disc's files");
    AddMediumOptions(*isoCommand, medium);
    isoCommand->add_option("OUT", iso.output, "The image file to write, e.g. disc.iso")->required();
    isoCommand->add_option("-V,--volume-label", iso.label,
                           "Volume label, at most 32 characters (default: the image's name in "
                           "capitals, other characters than A-Z 0-9 _ as _)");
    isoCommand->add_flag("--force", iso.force, "Overwrite OUT if it exists");
    isoCommand->add_flag("--no-mount", viaExtract,
                         "Read the files from a temporary extraction next to OUT instead of "
                         "mounting the disc (needs the files' size in free space)");

    // CLI11 would call a stray word "not expected"; say what it most likely is.
    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && first != "info" && first != "ls" &&
        first != "extract" && first != "cat" && first != "mount" && first != "iso") {
        PrintError("unknown subcommand '" + first +
                   "' (expected info, ls, extract, cat, mount or iso; see tempvmgi --help)");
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
        PrintError(what + " (see tempvmgi --help)");
        return tool::kExitUsage;
    }

    try {
        if (*info)
            return tool::RunInfo(medium, json);
        if (*ls)
            return tool::RunList(medium, longFormat);
        if (*cat)
            return tool::RunCat(medium, path);
        if (*mount)
            return tool::RunMount(medium, mountOptions);
        if (*isoCommand) {
            iso.mount = !viaExtract;
            return tool::RunIso(medium, iso);
        }
        extract.progress = progress == "always"  ? tool::ProgressMode::Always
                           : progress == "never" ? tool::ProgressMode::Never
                                                 : tool::ProgressMode::Auto;
        return tool::RunExtract(medium, extract);
    } catch (const tool::ToolError& e) {
        PrintError(e.what());
        return e.Status();
    } catch (const tool::Interrupted& e) {
        PrintError("interrupted" + (e.unfinished.empty()
                                        ? std::string()
                                        : "; removed the unfinished " + e.unfinished));
        tool::EndBySignal(e.signal);
    } catch (const std::bad_alloc&) {
        PrintError("out of memory");
    } catch (const std::exception& e) {
        PrintError(e.what());
    }
    return tool::kExitError;
}
