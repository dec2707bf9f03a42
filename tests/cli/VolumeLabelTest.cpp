// Volume labels: Latin letters with marks written without them, the default from an image
// file's name or, for a device, from the disc's newest time, and the labels a user may give.
#include "cli/VolumeLabel.h"

#include <gtest/gtest.h>

#include "cli/Diagnostics.h"

namespace {

// An unknown letter costs one question mark per character, not per byte: the six Cyrillic letters
// take twelve UTF-8 bytes and give six marks. A byte that starts no character and a sequence cut
// off by the end of the string give one mark each. Some letters grow, such as ß to ss, so the
// result can hold more characters than the input.
TEST(VolumeLabel, TransliteratesLatinLettersAndMarksTheRest) {
    const struct {
        const char* utf8;
        const char* ascii;
    } cases[] = {
        {"Österreich", "Osterreich"},
        {"Ärger über Öl", "Arger uber Ol"},
        {"Straße", "Strasse"},
        {"Café Noël à Señor", "Cafe Noel a Senor"},
        {"ÆØÅ æøå Þór", "AEOA aeoa THor"},
        {"Łódź Kraków Dvořák Şişli", "Lodz Krakow Dvorak Sisli"},
        {"Œuvre Ĳssel", "OEuvre IJssel"},
        // O followed by U+0308 COMBINING DIAERESIS, as macOS writes file names.
        {"O\xCC\x88sterreich", "Osterreich"},
        {"Москва", "??????"},
        {"日本", "??"},
        {"bad \xFF byte", "bad ? byte"},
        {"cut \xC3", "cut ?"},
        {"plain ASCII 1-2_3", "plain ASCII 1-2_3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool::Transliterated(c.utf8), c.ascii) << c.utf8;
}

// For an image, the folder and the last extension go, letters become capitals and other characters
// turn into underscores, so " & " gives three. Earlier dots stay as underscores, which keeps the
// date in "my disc.2026-12-22.img".
TEST(VolumeLabel, DefaultFromTheImageNameOrForADeviceFromTheDate) {
    const TarnFSTime unset{};
    // Month and day are padded to two digits, giving DVD_20260704; the hour does not show in the
    // label.
    TarnFSTime recorded{};
    recorded.year = 2026;
    recorded.month = 7;
    recorded.day = 4;
    recorded.hour = 21;
    const struct {
        const char* image;
        bool device;
        const TarnFSTime* newest;
        const char* label;
    } cases[] = {
        {"/home/me/Österreich.img", false, &unset, "OSTERREICH"},
        {"Ärger über Öl & Straße.iso", false, &unset, "ARGER_UBER_OL___STRASSE"},
        {"my disc.2026-12-22.img", false, &unset, "MY_DISC_2026_12_22"},
        {"Москва.img", false, &unset, "______"},
        {"/dev/sr0", true, &recorded, "DVD_20260704"},
        {"/dev/loop0", true, &recorded, "DVD_20260704"},
        {"/dev/sr0", true, &unset, "DVD_VIDEO"},
        {".img", false, &unset, "_IMG"},
        {"folder/", false, &unset, "FOLDER"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool::DefaultVolumeLabel(c.image, c.device, *c.newest), c.label) << c.image;
}

TEST(VolumeLabel, GivenLabelsAreCheckedAndTransliterated) {
    EXPECT_EQ(tool::CheckedVolumeLabel("Holiday 2026"), "Holiday 2026");
    EXPECT_EQ(tool::CheckedVolumeLabel("Österreich"), "Osterreich");
    // A question mark the user typed is accepted, while "Москва" below is refused although it
    // transliterates to question marks, so the check must tell the two apart.
    EXPECT_EQ(tool::CheckedVolumeLabel("Why?"), "Why?");
    EXPECT_EQ(tool::CheckedVolumeLabel(std::string(32, 'X')), std::string(32, 'X'));
    const struct {
        std::string label;
        const char* message;
    } refused[] = {
        {"", "-V: the volume label is empty"},
        {" ", "-V: the volume label is empty"},
        {"    ", "-V: the volume label is empty"},
        {std::string(33, 'X'), "-V: a volume label holds at most 32 characters"},
        // Ten letters with marks take 20 bytes but stand for 10 characters.
        {"ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ", "-V: a volume label holds at most 32 characters"},
        {"tab\there", "-V: the volume label may hold printable ASCII characters"},
        {"Москва", "-V: the volume label may hold printable ASCII characters"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.label);
        try {
            tool::CheckedVolumeLabel(r.label);
            ADD_FAILURE() << "accepted";
        } catch (const tool::ToolError& e) {
            // Finding the message at position 0 tests for a prefix, so the tool may add further
            // text after it.
            EXPECT_EQ(std::string(e.what()).rfind(r.message, 0), 0u) << e.what();
            EXPECT_EQ(e.Status(), tool::kExitUsage);
        }
    }
    // The limit counts characters, not bytes: 16 plain letters and 16 two-byte ones take 48 bytes
    // yet fit in 32.
    EXPECT_EQ(tool::CheckedVolumeLabel(std::string(16, 'A') + "ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ"),
              std::string(32, 'A'));
}

}  // namespace
