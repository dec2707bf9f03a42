#pragma once
// A title's MPEG program stream remuxed into Matroska with libavformat, without re-encoding:
// every video, audio and sub-picture stream the demuxer finds, with the language the title set
// gives it, and a chapter at each program's start.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "DVDVideoStructures/Titles/TitleSet.h"
#include "host/session/DiscSession.h"

namespace tool {

// Fills the buffer with up to size bytes of the program stream; returns 0 at its end. What it
// throws (a read failure, an interruption) ends the remux and is thrown on by RemuxToMatroska.
using StreamReader = std::function<size_t(uint8_t* buffer, size_t size)>;

// Reads the whole stream and writes it to path, an existing file of ours that is truncated.
// read is called on the calling thread for the title's start and then on a thread of the
// remux's own, never on two at once; what it uses must not be used elsewhere until the remux
// returns. title gives the chapters and the streams' languages; warn hears of streams the
// title set declares that are not found at the title's start. Throws ToolError naming
// finalName when libavformat cannot read the stream's start or write the file.
void RemuxToMatroska(const StreamReader& read, const std::string& path,
                     const std::string& finalName, const dvdtitles::Title& title,
                     const WarningSink& warn);

// Presentation times for the pictures of an MPEG-2 video stream, met in decoding order. The
// program stream need give a time only to the first picture of each video object unit, and
// Matroska keeps one for every picture. Each picture header numbers the picture in display
// order within its group of pictures (temporal_reference), so a picture is shown that many
// frames after the group's first: the group's start follows from any picture of it with a
// time, or from the previous group's start and length. This needs no reading ahead, unlike
// libavformat's genpts. Pictures shown for more than a frame (repeated fields) are not
// counted as such: their times are right only where the stream gives them.
class PictureClock {
public:
    static constexpr int64_t kNoTime = INT64_MIN;  // AV_NOPTS_VALUE

    explicit PictureClock(int64_t frameTicks) : m_frameTicks(frameTicks) {}

    // The presentation time of the picture in data (one coded picture, with the sequence and
    // group headers before it), given its own time pts or kNoTime, in the stream's ticks;
    // kNoTime while nothing gives the group's start. Data without a picture header gets pts.
    int64_t Next(const uint8_t* data, size_t size, int64_t pts);

private:
    int64_t m_frameTicks;
    int64_t m_groupStart = kNoTime;  // time of the group's first picture in display order
    int m_pictures = 0;              // the highest number in the group so far, plus one
    std::bitset<1024> m_seen;        // the numbers met in the group
};

// The ISO 639-2 code that Matroska takes for a two-letter ISO 639-1 code ("en" -> "eng"), or
// the code itself when the table does not know it.
std::string MatroskaLanguage(const std::string& twoLetters);

}  // namespace tool
