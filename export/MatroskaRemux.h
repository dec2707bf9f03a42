#pragma once
// A title's MPEG program stream remuxed into Matroska (export/MatroskaWriter.h), without
// re-encoding and without libav: the video, every audio and sub-picture stream the title set
// declares (wherever in the title it begins) and those the title's start holds besides, with their
// languages, names and default flags, the display aspect, the sub-pictures' colours, and a chapter
// at each program's start.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DVDVideoStructures/Titles/TitleSet.h"

namespace remux {

// Fills the buffer with up to size bytes of the program stream; returns 0 at its end. What it
// throws (a read failure, an interruption) ends the remux and is thrown on by RemuxToMatroska.
using StreamReader = std::function<size_t(uint8_t* buffer, size_t size)>;
// Hears a warning for the user; may be empty.
using Warn = std::function<void(const std::string& text)>;
// How many bytes of the stream were read before each place where it leaves bytes out
// (sectors given up on), in order, as far as it is read; called after read, on its thread.
// May be empty, when the stream leaves nothing out.
using GapsRead = std::function<std::vector<uint64_t>()>;

// A remux that failed, with its sentence for the user: "cannot export NAME: what (why)".
class RemuxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the whole stream and writes it to path, an existing file of ours that is truncated.
// read is called on the calling thread for the title's start and then on a thread of the
// remux's own, never on two at once; what it uses must not be used elsewhere until the remux
// returns. title gives the streams, the chapters and the sub-pictures' colours; discName, which
// may be empty, goes into the segment's title. warn hears, once the file is written, of
// streams the title set declares that never appear, of times passed over and of what damaged
// data cost (programstream::DescribeLosses); gaps tells where the stream leaves bytes out, so
// that no unit runs on across them. Throws RemuxError naming finalName when the stream's start
// holds no video whose parameters it gives, or the file cannot be written.
void RemuxToMatroska(const StreamReader& read, const std::string& path,
                     const std::string& finalName, const dvdtitles::Title& title,
                     const std::string& discName, const Warn& warn,
                     const GapsRead& gaps = GapsRead());

}  // namespace remux
