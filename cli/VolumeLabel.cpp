/*
 * Builds ASCII volume labels from UTF-8 text. Transliterated decodes one code point at a time and
 * picks its replacement by range, from the two tables or Ligature. Both label functions work on
 * its result, but DefaultVolumeLabel replaces or cuts whatever does not fit, while
 * CheckedVolumeLabel throws.
 */
#include "cli/VolumeLabel.h"

#include <algorithm>
#include <cstdio>

#include "cli/Diagnostics.h"

namespace tool {

namespace {

// U+00C0 to U+00FF, a replacement each ("" for the signs among the letters).
const char* const kLatin1[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O",  "x", "O", "U", "U", "U", "U", "Y", "TH", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};

// U+0100 to U+017F, one letter each; '*' where it takes two (kLigatures).
const char kLatinExtendedA[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi**JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo**RrRrRrSsS"
    "sSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
// The array also holds the terminating zero, hence the + 1. Transliterated indexes it with c -
// 0x100 and no further test, so a missing letter would shift every later one.
static_assert(sizeof kLatinExtendedA == 0x80 + 1, "one letter for each of U+0100 to U+017F");

std::string Ligature(unsigned codePoint) {
    switch (codePoint) {
        case 0x132:
            return "IJ";
        case 0x133:
            return "ij";
        case 0x152:
            return "OE";
        // Only 0x153 is left here, as the table has '*' at just these four code points.
        default:
            return "oe";
    }
}

// The code point at text[i] and the bytes it takes, or 0 bytes for invalid UTF-8.
size_t Decode(const std::string& text, size_t i, unsigned& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(i);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte such as 0x80 matches no pattern and gives 0.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    // Rejects a sequence cut off by the end of the text before its missing bytes are read.
    if (length == 0 || i + length > text.size())
        return 0;
    // The shift leaves only the payload bits of the lead byte. For 0xC3 0x96 the mask is 0x1F,
    // which leaves 3; the loop then makes (3 << 6) | 0x16 = 0xD6, the letter Ö.
    codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        // codePoint has already been changed here, so callers must go by the returned length.
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    return length;
}

// Drops trailing slashes, then the folders, then the last extension: "a/disc.v1.iso/" gives
// "disc.v1". A dot in first place starts no extension, so ".iso" stays whole, and "/" gives an
// empty name.
std::string BaseName(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

}  // namespace

std::string Transliterated(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned c = 0;
        const size_t length = Decode(utf8, i, c);
        if (length == 0) {
            out += '?';
            // Skips a single byte, so that a valid character right after a broken lead byte
            // survives: 0xC3 followed by 'A' gives "?A".
            ++i;
            continue;
        }
        i += length;
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c >= 0xC0 && c <= 0xFF)
            out += kLatin1[c - 0xC0];
        else if (c >= 0x100 && c <= 0x17F)
            out += kLatinExtendedA[c - 0x100] == '*' ? Ligature(c)
                                                     : std::string(1, kLatinExtendedA[c - 0x100]);
        else if (c >= 0x300 && c <= 0x36F)
            continue;  // a combining mark: the letter before it stands alone
        else
            out += '?';
    }
    return out;
}

std::string DefaultVolumeLabel(const std::string& image, bool isDevice, const TarnFSTime& newest) {
    if (isDevice) {
        if (IsUnset(newest))
            return "DVD_VIDEO";
        char label[32];
        // The remainders keep the fields within their widths; month 3 and day 5 come out as 0305.
        std::snprintf(label, sizeof label, "DVD_%04d%02d%02d", newest.year % 10000,
                      newest.month % 100, newest.day % 100);
        return label;
    }
    std::string label;
    // Transliterating before the replacement keeps accented letters readable: "Müller-1.iso" gives
    // MULLER_1. The limit counts output characters, so an ß takes two places.
    for (char c : Transliterated(BaseName(image))) {
        if (label.size() == kMaxVolumeLabel)
            break;
        if (c >= 'a' && c <= 'z')
            label += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            label += c;
        else
            label += '_';
    }
    // Empty when the base name is, as for "/", or when it holds nothing but combining marks.
    return label.empty() ? "DVD_VIDEO" : label;
}

std::string CheckedVolumeLabel(const std::string& given) {
    const std::string label = Transliterated(given);
    // An empty label and one of spaces alone both end here.
    if (label.find_first_not_of(' ') == std::string::npos)
        throw ToolError("-V: the volume label is empty", kExitUsage);
    // Measured after transliteration, which can lengthen the text (Æ becomes AE) or shorten it
    // (combining marks go).
    if (label.size() > kMaxVolumeLabel)
        throw ToolError("-V: a volume label holds at most 32 characters, '" + given + "' has " +
                            std::to_string(label.size()),
                        kExitUsage);
    // Transliteration writes '?' for what it does not know.
    const auto marks = [](const std::string& text) {
        return std::count(text.begin(), text.end(), '?');
    };
    for (char c : label) {
        const auto u = static_cast<unsigned char>(c);
        // A '?' that the user typed is allowed, so the counts are compared: "A?" has one before
        // and after, while "A€" goes from none to one and is refused. No byte of a multi-byte
        // UTF-8 character equals '?', so counting bytes in the given text is sound.
        if (u < 0x20 || u >= 0x7F || marks(label) != marks(given))
            throw ToolError(
                "-V: the volume label may hold printable ASCII characters and Latin "
                "letters only",
                kExitUsage);
    }
    return label;
}

}  // namespace tool
