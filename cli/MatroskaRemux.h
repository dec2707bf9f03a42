#pragma once
// A title's MPEG program stream remuxed into Matroska with libavformat, without re-encoding:
// every video, audio and sub-picture stream the demuxer finds, with the language the title set
// gives it, and a chapter at each program's start.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "DVDVideoStructures/Titles/TitleSet.h"
#include "host/DiscSession.h"

namespace tool {

// Fills the buffer with up to size bytes of the program stream; returns 0 at its end. What it
// throws (a read failure, an interruption) ends the remux and is thrown on by RemuxToMatroska.
using StreamReader = std::function<size_t(uint8_t* buffer, size_t size)>;

// Reads the whole stream and writes it to path, an existing file of ours that is truncated.
// title gives the chapters and the streams' languages; warn hears of streams the title set
// declares but the demuxer did not find, and the reverse. Throws ToolError naming finalName
// when libavformat cannot read the stream or write the file.
void RemuxToMatroska(const StreamReader& read, const std::string& path,
                     const std::string& finalName, const dvdtitles::Title& title,
                     const WarningSink& warn);

// The ISO 639-2 code that Matroska takes for a two-letter ISO 639-1 code ("en" -> "eng"), or
// the code itself when the table does not know it.
std::string MatroskaLanguage(const std::string& twoLetters);

}  // namespace tool
