/*
 * Turns what is known of a title's tracks into the values and texts a Matroska file carries: pixel
 * aspect, language codes, track names, the palette text for sub-pictures and the segment title.
 * One more function walks a sub-picture unit's control sequences to find how long it is shown. All
 * functions are free of shared state: they work from their arguments and one constant language
 * table, so they can be called in any order.
 */
#include "export/TrackMetadata.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace remux {

namespace {

struct Language {
    const char* twoLetters;
    const char* matroska;  // the bibliographic code of ISO 639-2 ("ger", not "deu")
    const char* name;
};

constexpr Language kLanguages[] = {
    {"ar", "ara", "Arabic"},     {"bg", "bul", "Bulgarian"},  {"ca", "cat", "Catalan"},
    {"cs", "cze", "Czech"},      {"cy", "wel", "Welsh"},      {"da", "dan", "Danish"},
    {"de", "ger", "German"},     {"el", "gre", "Greek"},      {"en", "eng", "English"},
    {"es", "spa", "Spanish"},    {"et", "est", "Estonian"},   {"eu", "baq", "Basque"},
    {"fa", "per", "Persian"},    {"fi", "fin", "Finnish"},    {"fr", "fre", "French"},
    {"ga", "gle", "Irish"},      {"gl", "glg", "Galician"},   {"he", "heb", "Hebrew"},
    {"hi", "hin", "Hindi"},      {"hr", "hrv", "Croatian"},   {"hu", "hun", "Hungarian"},
    {"id", "ind", "Indonesian"}, {"is", "ice", "Icelandic"},  {"it", "ita", "Italian"},
    {"ja", "jpn", "Japanese"},   {"ko", "kor", "Korean"},     {"lt", "lit", "Lithuanian"},
    {"lv", "lav", "Latvian"},    {"mk", "mac", "Macedonian"}, {"ms", "may", "Malay"},
    {"mt", "mlt", "Maltese"},    {"nl", "dut", "Dutch"},      {"no", "nor", "Norwegian"},
    {"pl", "pol", "Polish"},     {"pt", "por", "Portuguese"}, {"ro", "rum", "Romanian"},
    {"ru", "rus", "Russian"},    {"sk", "slo", "Slovak"},     {"sl", "slv", "Slovenian"},
    {"sq", "alb", "Albanian"},   {"sr", "srp", "Serbian"},    {"sv", "swe", "Swedish"},
    {"th", "tha", "Thai"},       {"tr", "tur", "Turkish"},    {"uk", "ukr", "Ukrainian"},
    {"vi", "vie", "Vietnamese"}, {"zh", "chi", "Chinese"},
};

// Compares exactly, so upper-case or padded codes are not found. The pointer leads into the
// constant table and stays valid; null means the code is not listed.
const Language* Find(const std::string& twoLetters) {
    for (const Language& language : kLanguages)
        if (twoLetters == language.twoLetters)
            return &language;
    return nullptr;
}

const char* CodingName(dvdtitles::AudioFormat format) {
    switch (format) {
        case dvdtitles::AudioFormat::Ac3:
            return "AC-3";
        case dvdtitles::AudioFormat::Mpeg1:
            return "MPEG-1 Layer II";
        case dvdtitles::AudioFormat::Mpeg2:
            return "MPEG-2 Layer II";
        case dvdtitles::AudioFormat::Lpcm:
            return "LPCM";
        case dvdtitles::AudioFormat::Sdds:
            return "SDDS";
        case dvdtitles::AudioFormat::Dts:
            return "DTS";
        case dvdtitles::AudioFormat::Unknown:
            break;
    }
    // Reached for Unknown and for a value outside the enumeration, so a track name is never
    // without a coding word.
    return "Audio";
}

// "English " before what a track holds, or nothing.
std::string LanguagePrefix(const std::string& language) {
    const std::string name = LanguageName(language);
    return name.empty() ? std::string() : name + " ";
}

// Big-endian, high byte first: 0x01 0x2C gives 300. Both bytes must lie inside the buffer; the
// callers check that beforehand.
uint16_t Read16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

// The bytes after a display control command's code, for the commands that have a fixed
// length; -1 for the end of the sequence, -2 for the colour change whose length it gives,
// -3 for codes that name no command.
int ArgumentBytes(uint8_t command) {
    switch (command) {
        case 0x00:  // forced start of display
        case 0x01:  // start of display
        case 0x02:  // stop of display
            return 0;
        case 0x03:  // colours
        case 0x04:  // contrast
            return 2;
        case 0x05:  // display area
            return 6;
        case 0x06:  // the pixel data's two fields
            return 4;
        case 0x07:
            return -2;
        case 0xFF:
            return -1;
        default:
            return -3;
    }
}

// 8-bit value of the fixed-point conversion's sum, as libavcodec's crop table gives it.
unsigned Clamped(int sum) {
    // Negative sums are settled before the shift, which then sees only non-negative values.
    if (sum < 0)
        return 0;
    const int value = sum >> 10;
    return value > 255 ? 255u : static_cast<unsigned>(value);
}

}  // namespace

// The pixel's aspect is the display's aspect times height over width. For 4:3 at 720 by 576 that
// is 2304/2160, and dividing both by 144 gives 16/15. An unknown aspect or a size that is not
// positive gives a default Ratio. The products are made in 64 bits, and the division brings them
// down before they are cast to int.
Ratio SampleAspect(dvdtitles::AspectRatio aspect, int width, int height) {
    if (width <= 0 || height <= 0)
        return {};
    int64_t num = 0, den = 0;
    switch (aspect) {
        case dvdtitles::AspectRatio::FourByThree:
            num = 4 * int64_t{height};
            den = 3 * int64_t{width};
            break;
        case dvdtitles::AspectRatio::SixteenByNine:
            num = 16 * int64_t{height};
            den = 9 * int64_t{width};
            break;
        case dvdtitles::AspectRatio::Unknown:
            return {};
    }
    const int64_t common = std::gcd(num, den);
    return {static_cast<int>(num / common), static_cast<int>(den / common)};
}

// A code missing from the table is passed through unchanged, an empty one included, so the caller
// gets back what the disc said.
std::string MatroskaLanguage(const std::string& twoLetters) {
    const Language* language = Find(twoLetters);
    return language != nullptr ? language->matroska : twoLetters;
}

std::string LanguageName(const std::string& twoLetters) {
    const Language* language = Find(twoLetters);
    return language != nullptr ? language->name : std::string();
}

std::string ChannelsText(unsigned channels, std::optional<bool> lfe) {
    if (channels == 0)
        return {};
    // When nothing tells whether a low-frequency channel is present, six channels are taken as 5.1
    // and any other count as full-range, so two give "2.0".
    const bool low = lfe.value_or(channels == 6);
    return std::to_string(low ? channels - 1 : channels) + (low ? ".1" : ".0");
}

std::string AudioTrackName(dvdtitles::AudioFormat format, unsigned channels,
                           std::optional<bool> lfe, const std::string& language) {
    // With every part known the name reads like "English AC-3 5.1"; a channel count of zero drops
    // the layout and the space before it.
    const std::string layout = ChannelsText(channels, lfe);
    return LanguagePrefix(language) + CodingName(format) + (layout.empty() ? "" : " " + layout);
}

std::string SubpictureTrackName(const std::string& language) {
    const std::string prefix = LanguagePrefix(language);
    return prefix.empty() ? "Sub-pictures" : prefix + "sub-pictures";
}

uint32_t RgbOfYCrCb(uint32_t ycrcb) {
    // libavutil's YUV_TO_RGB1_CCIR and YUV_TO_RGB2_CCIR: factors in 10-bit fixed point.
    const int y = static_cast<int>((ycrcb >> 16) & 0xFF);
    // Cr sits in the middle byte and Cb in the lowest; swapping them would exchange reds and
    // blues. Both are centred on 128.
    const int cr = static_cast<int>((ycrcb >> 8) & 0xFF) - 128;
    const int cb = static_cast<int>(ycrcb & 0xFF) - 128;
    constexpr int kHalf = 1 << 9;
    // The factor is 255/219 times 1024, which stretches luma 16..235 to 0..255. Luma 235 without
    // colour gives 219 * 1192 + 512 = 261560, and shifted right by 10 that is 255. Adding kHalf
    // makes the shift round to nearest.
    const int luma = (y - 16) * 1192;  // 255/219
    const int r = luma + 1634 * cr + kHalf;
    const int g = luma - 401 * cb - 832 * cr + kHalf;
    const int b = luma + 2066 * cb + kHalf;
    // Strong colours can push a channel outside 0..255, so each is clamped before packing;
    // otherwise it would spill into its neighbour's bits.
    return Clamped(r) << 16 | Clamped(g) << 8 | Clamped(b);
}

std::string VobSubPrivate(unsigned width, unsigned height,
                          const std::array<uint32_t, 16>& palette) {
    std::string text = "size: " + std::to_string(width) + "x" + std::to_string(height) + "\n";
    text += "palette:";
    for (size_t i = 0; i < palette.size(); ++i) {
        // Six hex digits and the terminator fit, because the clamped channels keep the colour
        // within 24 bits.
        char colour[8];
        std::snprintf(colour, sizeof colour, "%06x", static_cast<unsigned>(RgbOfYCrCb(palette[i])));
        text += (i == 0 ? " " : ", ") + std::string(colour);
    }
    return text + "\n";
}

// Returns the delay of the first stop command met, in 90 kHz ticks, or 0 when the unit has none or
// its control data cannot be followed. The unit opens with its own size and then the offset of its
// first control sequence, each in two bytes.
int64_t SubpictureDisplayTicks(const uint8_t* unit, size_t size) {
    if (size < 4)
        return 0;
    // The smaller of the declared size and the bytes given bounds every read below, so a cut-off
    // unit is not read past its end.
    const size_t unitSize = std::min<size_t>(Read16(unit), size);
    size_t at = Read16(unit + 2);
    // Each sequence points to the next; the last to itself. Pointers that go back end the walk.
    while (at + 4 <= unitSize) {
        const int64_t delay = Read16(unit + at);
        const size_t next = Read16(unit + at + 2);
        size_t command = at + 4;
        while (command < unitSize) {
            const uint8_t code = unit[command];
            const int arguments = ArgumentBytes(code);
            // Delays count in steps of 1024 ticks: a delay of 100 gives 102400 ticks, about 1.14
            // s.
            if (code == 0x02)
                return delay * 1024;
            // Leaves only the inner loop, with command still inside the unit; the check after the
            // loop relies on that to tell a proper end from running out of bytes.
            if (arguments == -1)
                break;
            if (arguments == -3)
                return 0;
            if (arguments == -2) {
                if (command + 3 > unitSize)
                    return 0;
                const size_t length = Read16(unit + command + 1);  // its own two bytes counted
                if (length < 2)
                    return 0;
                // One byte for the code plus the stated length: a length of 6 moves on by 7 bytes.
                // A length reaching past the unit ends the inner loop, and the check after it
                // returns 0.
                command += 1 + length;
            } else {
                command += 1 + static_cast<size_t>(arguments);
            }
        }
        // The last sequence points to itself, so arriving here with it means no stop command was
        // found. Requiring next to grow also guarantees that the walk ends.
        if (command >= unitSize || next <= at)
            return 0;
        at = next;
    }
    return 0;
}

std::string SegmentTitle(unsigned titleNumber, const std::string& discName) {
    char title[32];
    // Two digits at least, so title 3 becomes "Title 03"; larger numbers simply take more digits,
    // and the buffer has room for any 32-bit value.
    std::snprintf(title, sizeof title, "Title %02u", titleNumber);
    return discName.empty() ? std::string(title) : discName + " - " + title;
}

}  // namespace remux
