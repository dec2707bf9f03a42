#pragma once
// The titles of one title set as a viewer sees them: how long each plays, where its chapters
// begin, which video, audio and sub-picture streams it carries and which sectors of the title
// set's video objects it plays. Read from the title set's information file (VTS_xx_0.IFO or its
// backup) with the title set tables, for the titles that the Video Manager's title search
// pointer table places in the set.
//
// Bad bytes never throw, crash or read outside the file: they give a result with an error.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "DVDVideoStructures/DVDVideo/HighLevel/TT_SRPT.h"

namespace dvdtitles {

enum class FrameRate { Unknown, Fps25, Fps29_97 };

// A playback time as the tables hold it: binary-coded decimal with the frame rate in the top
// two bits of the frame byte.
struct PlaybackTime {
    unsigned hours = 0;
    unsigned minutes = 0;
    unsigned seconds = 0;
    unsigned frames = 0;
    FrameRate rate = FrameRate::Unknown;

    // Decodes the 4 bytes (hours, minutes, seconds, frames), most significant byte first.
    static PlaybackTime FromBCD(uint32_t bcd);
    // Whole milliseconds, rounded down; frames count only when the frame rate is known.
    uint64_t Milliseconds() const;
};

enum class VideoCoding { Mpeg1, Mpeg2, Unknown };
enum class VideoStandard { Ntsc, Pal, Unknown };
enum class AspectRatio { FourByThree, SixteenByNine, Unknown };

struct VideoFormat {
    VideoCoding coding = VideoCoding::Unknown;
    VideoStandard standard = VideoStandard::Unknown;
    AspectRatio aspect = AspectRatio::Unknown;
    unsigned width = 0;   // 0 when the standard is unknown
    unsigned height = 0;  // 0 when the standard is unknown
};

enum class AudioFormat { Ac3, Mpeg1, Mpeg2, Lpcm, Sdds, Dts, Unknown };

struct AudioStream {
    AudioFormat format = AudioFormat::Unknown;
    unsigned channels = 0;
    unsigned sampleRate = 0;     // in Hz; 0 when not 48 or 96 kHz
    unsigned bitsPerSample = 0;  // LPCM only: 16, 20 or 24; 0 otherwise or when not known
    uint16_t languageCode = 0;   // the two bytes as stored, 0 when none
    std::string language;        // two lower-case letters, empty when the stream names none
    // The stream's number among those of its coding in the title video objects (0x80 + n for
    // AC-3, 0xC0 + n for MPEG audio, ...), from the audio stream control of the title's first
    // program chain; -1 when that chain marks the stream unavailable.
    int vobStream = -1;
};

struct SubpictureStream {
    uint16_t languageCode = 0;
    std::string language;  // two lower-case letters, empty when the stream names none
    // The sub-picture stream (0x20 + n) that the title's first program chain shows for the
    // title set's aspect ratio (the 4:3 one, or the wide one for 16:9); -1 when unavailable.
    int vobStream = -1;
};

// Sectors count from the first sector of the title set's title video objects (VTS_xx_1.VOB
// onwards, as one run).
struct Cell {
    unsigned programChain = 0;  // from 1
    unsigned cell = 0;          // position in the program chain, from 1
    unsigned vobId = 0;
    unsigned cellId = 0;
    uint32_t firstSector = 0;
    uint32_t lastSector = 0;
    PlaybackTime playbackTime;
    uint64_t startMs = 0;  // from the title's start: the cells before it in playback order
};

struct Chapter {
    unsigned programChain = 0;  // from 1
    unsigned program = 0;       // from 1
    unsigned firstCell = 0;     // the program's first cell in its program chain, from 1
    uint64_t startMs = 0;       // from the title's start
};

struct Title {
    unsigned number = 0;        // on the disc, from 1
    unsigned titleInSet = 0;    // from 1
    PlaybackTime playbackTime;  // of the program chain the title starts with
    // The playback times of the title's program chains, in the order its chapters reach them.
    uint64_t durationMs = 0;
    std::vector<Chapter> chapters;
    std::vector<Cell> cells;  // in playback order
    VideoFormat video;
    std::vector<AudioStream> audio;
    std::vector<SubpictureStream> subpictures;
    // The sub-pictures' 16 colours, as the title's first program chain holds them: 0x00YYCrCb
    // each (ITU-R BT.601, limited range).
    std::array<uint32_t, 16> palette{};
};

struct TitleSet {
    unsigned number = 0;  // from 1
    // Sectors from the title set's first sector (that of VTS_xx_0.IFO).
    uint32_t lastSector = 0;
    uint32_t informationLastSector = 0;
    uint32_t menuVobsSector = 0;  // 0 when the set has no menu
    uint32_t titleVobsSector = 0;
    std::vector<Title> titles;  // in disc order
};

struct TitleSetResult {
    TitleSet titleSet;
    std::string error;  // empty on success: one sentence on what is wrong, and where
    bool Ok() const { return error.empty(); }
};

// Reads title set titleSetNumber from ifo, the bytes of its information file, for the titles
// among discTitles (the Video Manager's TT_SRPT entries, title 1 first) whose VTSN is
// titleSetNumber.
TitleSetResult ReadTitleSet(const std::vector<uint8_t>& ifo, unsigned titleSetNumber,
                            const std::vector<DVDVideo::TT_SRP>& discTitles);

const char* Name(VideoCoding coding);
const char* Name(VideoStandard standard);
const char* Name(AspectRatio aspect);
const char* Name(AudioFormat format);

}  // namespace dvdtitles
