/*
 * Holds the command line's fixed texts as two tables built on first use: the subcommands with
 * their help, examples and define functions, and the texts about the tool as a whole. Nothing runs
 * from here. A caller takes an entry of Commands(), passes its subcommand to define so that the
 * options are declared, and calls the Runner it gets back once parsing has filled them. Help,
 * manual and completion draw on the same entries, so a change of wording here reaches them
 * together.
 */
#include "cli/CommandTable.h"

#include "cli/Diagnostics.h"

namespace tool {

// A new subcommand needs an entry here and a Define function declared in the header; the position
// in this table, not the order of those declarations, is what --help shows. The third field is a
// plain function pointer, so building the table declares no options. Examples are pairs of a line
// to type and what it gives; image has the same line twice because a second run continues the
// first.
const std::vector<Command>& Commands() {
    // Built once, on the first call, and kept until the program ends, so references and pointers
    // into it stay valid. Long texts are adjacent literals that the language joins without a
    // separator: each piece that ends inside a sentence needs its own trailing space, and a lost
    // comma would silently merge two fields. The texts are data, not printf formats: the export
    // example holds %s, %n and %d, which must reach the user as they stand.
    static const std::vector<Command> commands = {
        {"info",
         "Show the plug-in, where the record lies, the titles and every file",
         DefineInfo,
         {{"tempvmgi info disc.img", "what the recorder left on an image"},
          {"tempvmgi info /dev/sr0 --json", "the same from a drive, as one JSON object"}}},
        {"ls",
         "List the folders and files of the disc",
         DefineLs,
         {{"tempvmgi ls -l disc.img", "every file with its size, first sector and times"}}},
        {"extract",
         "Copy AUDIO_TS and VIDEO_TS with every file into a folder",
         DefineExtract,
         {{"tempvmgi extract disc.img recovered", "recovered/VIDEO_TS and recovered/AUDIO_TS"},
          {"tempvmgi extract disc.img recovered --mapfile disc.map --skip-errors",
           "an image that ddrescue could not read whole, unreadable sectors as zeros"},
          {"tempvmgi extract disc.img recovered --resume",
           "after an interruption: keep the files already complete, extract the rest"},
          {"tempvmgi extract disc.img recovered --checksums",
           "with recovered/SHA256SUMS: (cd recovered && sha256sum -c SHA256SUMS) checks the copy "
           "later"},
          {"tempvmgi extract disc.img recovered --rebuild",
           "and recovered/REBUILT/VIDEO_TS: the recordings that no file names (Unlisted NN) "
           "authored by dvdauthor into a DVD of their own"}}},
        {"export",
         "Write each title as one file, Title 01.mkv ...: Matroska with chapters and every "
         "stream, or the MPEG program stream as it is",
         DefineExport,
         {{"tempvmgi export disc.img films", "films/Title 01.mkv, films/Title 02.mkv, ..."},
          {"tempvmgi export disc.img films --titles 2,4-5 --format mpg",
           "some titles, as MPEG program streams"},
          {"tempvmgi export disc.img films --checksums",
           "with films/SHA256SUMS, which sha256sum -c checks"},
          {"tempvmgi export disc.img films --name '%s-%n %d'",
           "films/01-01 0h25m03s.mkv, ...: title set, number and duration"}}},
        {"thumbnails",
         "Write one PNG picture of the titles: a frame of each, a few seconds in, with its "
         "number and duration",
         DefineThumbnails,
         {{"tempvmgi thumbnails disc.img titles.png", "which recording is which, at a glance"},
          {"tempvmgi thumbnails disc.img title2.png --titles 2 --at 60",
           "title 2 as it is a minute in"}}},
        {"cat",
         "Write one file of the disc to standard output",
         DefineCat,
         {{"tempvmgi cat disc.img VIDEO_TS/VIDEO_TS.IFO > VIDEO_TS.IFO",
           "the synthesised Video Manager"}}},
        {"mount",
         "Mount the disc read-only (FUSE) at an empty folder",
         DefineMount,
         {{"tempvmgi mount disc.img ~/dvd", "serve in the background until unmounted"},
          {"tempvmgi mount /dev/sr0 ~/dvd -f", "in the foreground: Ctrl-C unmounts"}}},
        {"umount",
         "Unmount a disc that tempvmgi mount mounted",
         DefineUmount,
         {{"tempvmgi umount ~/dvd", "the same as fusermount3 -u ~/dvd"}}},
        {"iso",
         "Write a finalised DVD-Video image (ISO 9660 and UDF) of the disc's files",
         DefineIso,
         {{"tempvmgi iso disc.img holiday.iso -V HOLIDAY_2026", "an image to burn or play"},
          {"tempvmgi iso disc.img disc.iso --mapfile disc.map --skip-errors",
           "an image that ddrescue could not read whole, unreadable sectors as zeros, listed in "
           "disc.iso.recovery-report.txt"}}},
        {"image",
         "Copy every recorded sector of a drive's disc into an image, with a GNU ddrescue "
         "mapfile; resumable",
         DefineImage,
         {{"tempvmgi image /dev/sr0 disc.img", "disc.img, disc.map and disc.img.tracks"},
          {"tempvmgi image /dev/sr0 disc.img", "again later: reads only what is still missing"}}},
    };
    return commands;
}

// The statuses are the constants of cli/Diagnostics.h, but their meanings are prose that has to
// follow the commands by hand. Status 4 means that a run completed with gaps, while an export that
// left out some titles ends with 1, although the others were written.
const ToolText& Tool() {
    // The fields are filled in the order ToolText declares them. Four of them are const char*, so
    // two swapped texts would still compile.
    static const ToolText text = {
        "read DVD-recorder discs that were never finalised",
        "Some DVD recorders leave discs that were never finalised: there is no VIDEO_TS.IFO, "
        "only the recorder's own record of titles and title sets, the temporary VMGI. tempvmgi "
        "reads such a disc, or an image of it, through its plug-in, which synthesises the "
        "Video Manager and presents a VIDEO_TS folder mapped onto the disc's sectors.\n\n"
        "IMAGE is a disc image file or a drive (/dev/sr0). The disc is only ever read. The "
        "plug-in is loaded from ../lib/tempvmgi/ or ../lib/ beside the folder of the "
        "program; --plugin names another.",
        {
            {kExitOk, "success"},
            {kExitError,
             "an error while working (the message names the file, and for a read "
             "error the sector); export: some titles were not exported, the others were"},
            {kExitUsage, "wrong usage"},
            {kExitNoRecording,
             "no unfinalised recording found (the message says what was "
             "searched, or that the disc is a finalised DVD-Video disc already)"},
            {kExitUnreadable,
             "extract --skip-errors, export --skip-errors, iso --skip-errors or image "
             "completed, with sectors that could not be read (export: or cells past the end "
             "of a cut image left out); or extract or iso completed without files that the "
             "disc's record places past the end of the medium"},
        },
        {{"tempvmgi info disc.img", "is there an unfinalised recording, and what is on it?"},
         {"tempvmgi extract /dev/sr0 recovered", "copy it out of the drive as a VIDEO_TS folder"},
         {"tempvmgi help extract", "the options of one subcommand"}},
        "Copyright (C) 2026 The tempvmgi authors.",
        "License MIT: <https://opensource.org/licenses/MIT>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.",
    };
    return text;
}

}  // namespace tool
