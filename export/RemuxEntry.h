#pragma once
// The Matroska remux as the tool calls it: built into the tool, as it links no libav, behind
// the same boundary as the export module's entries (export/ExportModule.h): the caller's
// reader, warnings and gaps as callbacks, and what fails on either side as a result, no
// exception crossing.

#include <string>

#include "DVDVideoStructures/Titles/TitleSet.h"
#include "export/ExportModule.h"

namespace exportmodule {

// remux::RemuxToMatroska (export/MatroskaRemux.h), writing the title to path, an existing file
// of the caller's that is truncated; finalName is the name the failures give it, discName (may
// be empty) the disc's in the file's title.
Result RemuxToMatroska(const Callbacks& callbacks, const std::string& path,
                       const std::string& finalName, const dvdtitles::Title& title,
                       const std::string& discName) noexcept;

}  // namespace exportmodule
