#include "cli/CommandTable.h"

namespace tool {

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"info", "Show the plug-in, where the record lies, the titles and every file", DefineInfo},
        {"ls", "List the folders and files of the disc", DefineLs},
        {"extract", "Copy AUDIO_TS and VIDEO_TS with every file into a folder", DefineExtract},
        {"export",
         "Write each title as one file, Title 01.mkv ...: Matroska with chapters and every "
         "stream, or the MPEG program stream as it is",
         DefineExport},
        {"cat", "Write one file of the disc to standard output", DefineCat},
        {"mount", "Mount the disc read-only (FUSE); unmount with fusermount3 -u MOUNTPOINT",
         DefineMount},
        {"iso", "Write a finalised DVD-Video image (ISO 9660 and UDF) of the disc's files",
         DefineIso},
        {"image",
         "Copy every recorded sector of a drive's disc into an image, with a GNU ddrescue "
         "mapfile; resumable",
         DefineImage},
    };
    return commands;
}

}  // namespace tool
