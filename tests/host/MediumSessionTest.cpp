// Our host's session with the built plug-in: which searches are offered, what the user is told
// when none finds a record, and the loader's helpers.
#include "host/session/MediumSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/medium/ImageBlockAccess.h"
#include "tests/host/TempImage.h"

namespace {

constexpr uint64_t kSector = kTarnSectorSize;

// Gives the text of the NoRecordingError that the session's constructor throws. If a session opens
// after all, the result is an empty string, which fails the caller's check for the fixed wording.
// Other exceptions are not caught here and fail the test themselves.
std::string NoRecordingMessage(SearchMode mode, const std::string& image) {
    // The plug-in and the medium are declared outside the try block, so they outlive the session
    // that is built on them.
    PluginLibrary plugin(TEMPVMGI_PLUGIN_PATH);
    ImageBlockAccess medium(image);
    try {
        MediumSession session(plugin, medium, mode);
    } catch (const NoRecordingError& e) {
        return e.what();
    }
    return "";
}

TEST(MediumSession, NoRecordNamesWhatWasSearched) {
    TempFolder folder;
    // 2000 sectors of zero bytes, so no search has a record to find.
    const std::string image = folder.Write("blank.img", std::vector<uint8_t>(2000 * kSector));
    // The two flags say which searches the message has to name for each mode; Auto has to name
    // both.
    const struct {
        SearchMode mode;
        bool anchor;
        bool trackEnd;
    } cases[] = {
        {SearchMode::Auto, true, true},
        {SearchMode::Anchor, true, false},
        {SearchMode::TrackEnd, false, true},
    };
    for (const auto& c : cases) {
        const std::string message = NoRecordingMessage(c.mode, image);
        EXPECT_NE(message.find("no unfinalised recording found on " + image), std::string::npos)
            << message;
        // Presence is compared with the flag, so a search that was not asked for must be absent:
        // the Anchor message may not mention the track-end search.
        EXPECT_EQ(message.find("anchor search") != std::string::npos, c.anchor) << message;
        EXPECT_EQ(message.find("track-end search") != std::string::npos, c.trackEnd) << message;
    }
}

// Names match exactly and in lower case. "Anchor" and the empty string throw instead of falling
// back to Auto.
TEST(MediumSession, SearchModeNames) {
    EXPECT_EQ(ParseSearchMode("auto"), SearchMode::Auto);
    EXPECT_EQ(ParseSearchMode("anchor"), SearchMode::Anchor);
    EXPECT_EQ(ParseSearchMode("track-end"), SearchMode::TrackEnd);
    EXPECT_THROW(ParseSearchMode("Anchor"), std::invalid_argument);
    EXPECT_THROW(ParseSearchMode(""), std::invalid_argument);
}

// The cases cover one to four bytes for each character; U+20AC, for example, becomes e2 82 ac.
// Values that are no character become U+FFFD, which is ef bf bd.
TEST(PluginLibraryHelpers, WideToUtf8) {
    const struct {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"VIDEO_TS.IFO", "VIDEO_TS.IFO"},
        {L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
        {L"\u20ac", "\xe2\x82\xac"},
        {std::wstring(1, static_cast<wchar_t>(0x1F4C0)), "\xf0\x9f\x93\x80"},
        // Not Unicode scalar values: a lone surrogate, beyond U+10FFFF, negative.
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xef\xbf\xbd"},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), "\xef\xbf\xbd"},
        {std::wstring(1, static_cast<wchar_t>(-5)), "\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WideToUtf8(c.wide.c_str()), c.utf8);
    EXPECT_EQ(WideToUtf8(nullptr), "");
}

// Test programs live in build/bin beside the tool, so the default path is the built plug-in.
TEST(PluginLibraryHelpers, DefaultPathIsTheLibraryFolderBesideThePrograms) {
    const std::string path = DefaultPluginPath();
    EXPECT_NE(path.find("/lib/libtarnfs_tempvmgi.so"), std::string::npos) << path;
    // A path that still went through the programs' folder, such as bin/../lib, would fail here.
    EXPECT_EQ(path.find("/bin/"), std::string::npos) << path;
    // Loading the library and asking its name shows that the path leads to a plug-in that works,
    // not just to a plausible string.
    PluginLibrary plugin(path);
    EXPECT_EQ(plugin.Name(), "TarnFS Panasonic Temp VMGI Importer");
}

}  // namespace
