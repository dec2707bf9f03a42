#pragma once
// What a Matroska file says about its tracks beyond their codecs, from what the title set and
// the streams tell: the display aspect, the tracks' names and languages, the sub-pictures'
// frame size and colours in the form VobSub tools keep them, how long a sub-picture unit is
// shown, and the segment's title. Standard library only; bytes from the disc are untrusted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "DVDVideoStructures/Titles/TitleSet.h"

namespace remux {

struct Ratio {
    int num = 0;
    int den = 0;
};

// The sample aspect ratio, in lowest terms, at which a width x height picture shows at the
// display aspect; 0/0 when the aspect or the size is unknown. The whole coded frame is taken
// as the display's (a 720x576 16:9 picture shows as 1024x576).
Ratio SampleAspect(dvdtitles::AspectRatio aspect, int width, int height);

// The ISO 639-2 code that Matroska takes for a two-letter ISO 639-1 code ("en" -> "eng"), or
// the code itself when the table does not know it.
std::string MatroskaLanguage(const std::string& twoLetters);
// The language's English name ("de" -> "German"); empty when the table does not know it.
std::string LanguageName(const std::string& twoLetters);

// "5.1", "2.0", "1.0": the full-range channels and the low-frequency one; empty for no
// channels. lfe unknown (a
// stream the title set declares and the demuxer has not seen): the six-channel layouts that
// DVD's codings carry are 5.1.
std::string ChannelsText(unsigned channels, std::optional<bool> lfe);
// "English AC-3 5.1", "German MPEG-1 Layer II 2.0", "LPCM 2.0" (no language known), "English
// AC-3" (no channels known).
std::string AudioTrackName(dvdtitles::AudioFormat format, unsigned channels,
                           std::optional<bool> lfe, const std::string& language);
// "English sub-pictures", or "Sub-pictures" without a language.
std::string SubpictureTrackName(const std::string& language);

// A colour of the sub-picture palette, 0x00YYCrCb (ITU-R BT.601, limited range), as 0x00RRGGBB:
// the fixed-point conversion of VobSub tools and of libavcodec's DVD sub-picture decoder,
// clamped to 0-255.
uint32_t RgbOfYCrCb(uint32_t ycrcb);
// The S_VOBSUB codec private data: the lines of a VobSub index file that say the frame size
// and the 16 colours, "size: 720x576\npalette: 000000, 828282, ...\n", as RGB in lower-case hex.
std::string VobSubPrivate(unsigned width, unsigned height, const std::array<uint32_t, 16>& palette);

// How long the sub-picture unit is shown, in 90 kHz ticks from its presentation time: the delay
// of the display control sequence that stops the display (1024 ticks a step). 0 when the unit
// never stops its display, or its control sequences run outside it or are malformed.
int64_t SubpictureDisplayTicks(const uint8_t* unit, size_t size);

// The segment's title: "DISC - Title 01", or "Title 01" without a disc name.
std::string SegmentTitle(unsigned titleNumber, const std::string& discName);

}  // namespace remux
