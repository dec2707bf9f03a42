#pragma once
// The tracks of a title's Matroska file, set up from the title set and from what the title's
// start shows of its streams (programstream::HeadSurvey): the video with its frame rate and
// display aspect; the audio and sub-picture streams the title set declares, wherever in the
// title they begin, and those the start holds besides; their languages, names and default
// flags; the sub-pictures' frame size and colours.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DVDVideoStructures/Titles/TitleSet.h"
#include "export/Lpcm.h"
#include "export/MatroskaRemux.h"
#include "export/MatroskaWriter.h"
#include "export/StreamCoding.h"
#include "export/StreamParameters.h"

namespace remux {

// The program stream's number (programstream's) of a stream of the title set; -1 when the
// title's program chain marks it unavailable, or its coding is one the splitter does not cut.
int StreamNumber(const dvdtitles::AudioStream& audio);
int StreamNumber(const dvdtitles::SubpictureStream& subpicture);

// The output's tracks.
struct Streams {
    // Stream number (programstream's) -> track index (0-based; the file numbers it from 1),
    // or -1 for streams left out (navigation packets, and anything the start does not show
    // the parameters of or the splitter does not cut).
    std::vector<int> map = std::vector<int>(programstream::kStreamNumbers, -1);
    int64_t frameTicks = 0;  // of the video, 90 kHz
    // Per track: how the warnings name a stream of the title set ("audio stream 2 (0x81)"),
    // empty for the others.
    std::vector<std::string> declared;
    // The LPCM streams by number, and the format their tracks are declared with.
    std::vector<std::pair<int, lpcm::Format>> lpcm;
    std::vector<matroska::Track> tracks;
};

// The tracks: the video; the audio and sub-picture streams the title set declares, in its
// order, whether the title's start (head) holds them or not (what it holds gives their
// parameters); then those of the title's start that the title set does not declare. The first
// video and the first audio stream are the default ones. LPCM is declared as the little-endian
// PCM it is repacked into; an LPCM stream of samples DVD-Video does not define is left out,
// and warn hears of it. Throws RemuxError naming finalName when the start holds no video of a
// known size and frame rate.
Streams AddStreams(const programstream::HeadSurvey& head, const dvdtitles::Title& title,
                   const std::string& finalName, const Warn& warn);

// Warns, once the title is written, of the streams the title set declares that never appeared
// in it (units: the units written per track): their tracks are empty.
void WarnOfEmptyTracks(const Streams& streams, const std::vector<uint64_t>& units,
                       const std::string& finalName, const Warn& warn);

}  // namespace remux
