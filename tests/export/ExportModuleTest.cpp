// The export module as the tool loads it: found where the tool looks, refused with a sentence
// when it is missing or is no module; its pictures, and the remux the tool links, behind the
// boundary, where what fails on either side comes back as a result and no exception crosses.
#include "export/ExportModuleLibrary.h"
#include "export/RemuxEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/export/EncodedVideo.h"
#include "tests/export/StreamBuilder.h"
#include "tests/host/TempImage.h"

namespace {

using exportmodule::Outcome;
using streambuilder::Bytes;

const std::string kModule = TEMPVMGI_EXPORT_MODULE_PATH;

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

TEST(ExportModule, LoadsFromWhereTheToolLooks) {
    // The test program lies in the build tree's bin/, beside lib/ that holds the module.
    const std::vector<std::string> paths = DefaultExportModulePaths();
    const std::vector<std::string> expected = {
        FolderOf(kModule) + "/tempvmgi/libtempvmgi_export.so", kModule};
    EXPECT_EQ(paths, expected);
    const ExportModuleLibrary library(paths);
    EXPECT_EQ(library.Path(), kModule);
    EXPECT_EQ(library.Interface().version, exportmodule::kInterfaceVersion);
}

TEST(ExportModule, RefusesWhatIsNoModuleWithASentence) {
    TempFolder folder;
    const std::string text = folder.Write("text.so", {'n', 'o', ' ', 'l', 'i', 'b'});
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::string message;  // the whole sentence, or its start ending in ": "
    };
    const Case cases[] = {
        {"none of the paths exists",
         {folder.File("a.so"), folder.File("b.so"), folder.File("c.so")},
         "the export module is missing: there is no " + folder.File("a.so") + ", " +
             folder.File("b.so") + " or " + folder.File("c.so")},
        {"the first that exists is no library",
         {folder.File("a.so"), text, kModule},
         text + ": cannot load the export module: "},
        {"a library without the entry point",
         {"libm.so.6"},
         "libm.so.6 does not export TempvmgiExportModule; is it the export module?"},
        {"a module of another version",
         {TEMPVMGI_OTHER_VERSION_MODULE_PATH},
         std::string(TEMPVMGI_OTHER_VERSION_MODULE_PATH) +
             " is an export module of another version than this tool's"},
        {"a module of this version without all its entries",
         {TEMPVMGI_LACKING_MODULE_PATH},
         std::string(TEMPVMGI_LACKING_MODULE_PATH) +
             " is an export module of another version than this tool's"},
    };
    for (const Case& c : cases) {
        try {
            const ExportModuleLibrary library(c.paths);
            ADD_FAILURE() << c.name << ": loaded " << library.Path();
        } catch (const ExportModuleError& e) {
            const std::string what = e.what();
            if (c.message.size() >= 2 && c.message.compare(c.message.size() - 2, 2, ": ") == 0)
                EXPECT_EQ(what.substr(0, c.message.size()), c.message) << c.name;
            else
                EXPECT_EQ(what, c.message) << c.name;
        }
    }
}

// A title's program stream as the tool's reader gives it, and the warnings it hears.
struct Caller {
    Bytes stream;
    int failingRead = -1;  // the call of read that fails, from 0; -1: none
    bool failingWarning = false;
    std::vector<uint64_t> gaps;  // where the stream leaves bytes out, told of when not empty
    bool failingGaps = false;
    int reads = 0;
    size_t given = 0;
    std::vector<std::string> warnings;
};

exportmodule::Callbacks CallbacksOf(Caller& caller) {
    exportmodule::Callbacks callbacks;
    callbacks.context = &caller;
    callbacks.read = [](void* context, uint8_t* buffer, size_t size, size_t* got) noexcept {
        Caller& c = *static_cast<Caller*>(context);
        if (c.reads++ == c.failingRead)
            return false;
        *got = std::min(size, c.stream.size() - c.given);
        std::memcpy(buffer, c.stream.data() + c.given, *got);
        c.given += *got;
        return true;
    };
    callbacks.warn = [](void* context, const std::string& text) noexcept {
        Caller& c = *static_cast<Caller*>(context);
        c.warnings.push_back(text);
        return !c.failingWarning;
    };
    if (!caller.gaps.empty() || caller.failingGaps)
        callbacks.gaps = [](void* context, std::vector<uint64_t>* positions) noexcept {
            Caller& c = *static_cast<Caller*>(context);
            positions->clear();
            for (const uint64_t at : c.gaps)
                if (at <= c.given)
                    positions->push_back(at);
            return !c.failingGaps;
        };
    return callbacks;
}

// Two seconds of PAL video, a picture to a pack, with an AC-3 frame beside each; without the
// pack leftOut (-1: none), whose place is then in *gapAt.
Bytes TwoSeconds(int leftOut = -1, uint64_t* gapAt = nullptr) {
    using namespace streambuilder;
    Bytes stream;
    for (int i = 0; i < 50; ++i) {
        if (i == leftOut) {
            *gapAt = stream.size();
            continue;
        }
        const int64_t t = 90000 + i * 3600;
        Append(stream, Pack({Pes(0xE0, Picture(0, 1, true, 0x11), t + 3600, t),
                             Pes(0xBD, Private(kAc3, Ac3Frame(0x33), 1, 0), t)}));
    }
    Append(stream, {0, 0, 1, 0xB9});
    return stream;
}

// TwoSeconds with an audio frame that goes back to the first one's time.
Bytes AudioBackwards() {
    using namespace streambuilder;
    Bytes stream;
    for (int i = 0; i < 50; ++i) {
        const int64_t t = 90000 + i * 3600;
        const int64_t a = i == 30 ? 90000 : t;
        Append(stream, Pack({Pes(0xE0, Picture(0, 1, true, 0x11), t + 3600, t),
                             Pes(0xBD, Private(kAc3, Ac3Frame(0x33), 1, 0), a)}));
    }
    Append(stream, {0, 0, 1, 0xB9});
    return stream;
}

// A title of two chapters that names two AC-3 streams, of which the stream holds the first.
dvdtitles::Title TwoChapters() {
    dvdtitles::Title title;
    title.number = 1;
    title.durationMs = 2000;
    title.chapters.resize(2);
    title.chapters[1].startMs = 1000;
    title.audio.resize(2);
    for (size_t i = 0; i < title.audio.size(); ++i) {
        title.audio[i].format = dvdtitles::AudioFormat::Ac3;
        title.audio[i].vobStream = static_cast<int>(i);
        title.audio[i].language = i == 0 ? "en" : "fr";
    }
    return title;
}

Bytes Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ExportModule, RemuxesAndReportsWhatFailedOnEitherSide) {
    const std::string warning =
        "Title 01.mkv: audio stream 2 (0x81) of the title set never appears in the title; its "
        "track is empty";
    struct Case {
        const char* name;
        Bytes stream;
        int failingRead;
        bool failingWarning;
        bool missingFolder;  // the file to write lies in a folder that does not exist
        Outcome outcome;
        std::string message;  // the whole sentence, or its start ending in "("
        size_t warnings;
        int leftOut = -1;  // a pack left out of the stream, and the reader says so
        bool failingGaps = false;
        std::string damage;  // the warning of what the gap cost
    };
    const Case cases[] = {
        {"written", TwoSeconds(), -1, false, false, Outcome::Written, "", 1, -1, false, ""},
        // A step back of more than a second is a new clock, joined on: the muxer, which
        // refuses times that go back, never sees one.
        {"audio that goes back in time", AudioBackwards(), -1, false, false, Outcome::Written, "",
         1, -1, false, ""},
        {"the title's start cannot be read", TwoSeconds(), 0, false, false, Outcome::CallerFailed,
         "", 0, -1, false, ""},
        // Read on the remux's own thread; the warning waits for the whole title.
        {"the stream cannot be read after its start", TwoSeconds(), 2, false, false,
         Outcome::CallerFailed, "", 0, -1, false, ""},
        {"the warning cannot be given", TwoSeconds(), -1, true, false, Outcome::CallerFailed, "", 1,
         -1, false, ""},
        {"no program stream", Bytes(5000, 0x55), -1, false, false, Outcome::Failed,
         "cannot export Title 01.mkv: the title's program stream holds no MPEG data", 0, -1, false,
         ""},
        {"the file cannot be opened", TwoSeconds(), -1, false, true, Outcome::Failed,
         "cannot export Title 01.mkv: the file cannot be opened for writing (No such file or "
         "directory)",
         0, -1, false, ""},
        // The picture before the gap is dropped (nothing says it is whole), and the I-picture
        // behind it is the next one given out; the audio frames are whole.
        {"a gap the reader tells of", Bytes(), -1, false, false, Outcome::Written, "", 1, 25, false,
         "Title 01.mkv: 1 gap where sectors were left out, 1 video picture and 0 audio frames "
         "lost"},
        {"the gaps cannot be told", Bytes(), -1, false, false, Outcome::CallerFailed, "", 0, 25,
         true, ""},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string path =
            c.missingFolder ? folder.File("missing/title.mkv") : folder.Write("title.mkv", {1});
        Caller caller;
        caller.stream = c.stream;
        caller.failingRead = c.failingRead;
        caller.failingWarning = c.failingWarning;
        if (c.leftOut >= 0) {
            caller.gaps.push_back(0);
            caller.stream = TwoSeconds(c.leftOut, &caller.gaps[0]);
            caller.failingGaps = c.failingGaps;
        }
        const exportmodule::Result result = exportmodule::RemuxToMatroska(
            CallbacksOf(caller), path, "Title 01.mkv", TwoChapters(), "DISC");
        EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << result.message;
        if (!c.message.empty() && c.message.back() == '(')
            EXPECT_EQ(result.message.substr(0, c.message.size()), c.message) << c.name;
        else
            EXPECT_EQ(result.message, c.message) << c.name;
        std::vector<std::string> warnings(c.warnings, warning);
        if (!c.damage.empty())
            warnings.push_back(c.damage);
        EXPECT_EQ(caller.warnings, warnings) << c.name;
        if (c.outcome == Outcome::Written) {
            const Bytes written = Contents(path);
            ASSERT_GE(written.size(), 4u) << c.name;
            EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), Bytes({0x1A, 0x45, 0xDF, 0xA3}))
                << c.name << ": an EBML header";
        }
    }
}

// Pictures without a sequence header, which the decoder cannot size.
Bytes Undecodable() {
    using namespace streambuilder;
    Bytes stream;
    for (int i = 0; i < 20; ++i)
        Append(stream, Pack({Pes(0xE0, Picture(0, 1, false, 0x11), 90000 + i * 3600)}));
    return stream;
}

TEST(ExportModule, MakesPicturesAndReportsWhatFailedOnEitherSide) {
    const ExportModuleLibrary library({kModule});
    encodedvideo::Video video;
    video.frames = 25;
    const Bytes encoded = encodedvideo::ProgramStream(video);
    dvdtitles::Title title = TwoChapters();
    title.video.aspect = dvdtitles::AspectRatio::SixteenByNine;
    struct Case {
        const char* name;
        Bytes stream;
        int failingRead;
        Outcome outcome;
        std::string message;
    };
    const Case cases[] = {
        {"made", encoded, -1, Outcome::Written, ""},
        {"the stream cannot be read", encoded, 0, Outcome::CallerFailed, ""},
        {"no program stream", Bytes(5000, 0x55), -1, Outcome::Failed,
         "the title's program stream holds no MPEG data"},
        {"pictures that do not decode", Undecodable(), -1, Outcome::Failed,
         "no picture of the title's video can be decoded"},
    };
    for (const Case& c : cases) {
        Caller caller;
        caller.stream = c.stream;
        caller.failingRead = c.failingRead;
        pictures::Picture picture;
        const exportmodule::Result result =
            library.Interface().pictureOfTitle(CallbacksOf(caller), title, 0, &picture);
        EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << result.message;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(picture.width, c.outcome == Outcome::Written ? 320u : 0u) << c.name;
        EXPECT_EQ(picture.height, c.outcome == Outcome::Written ? 180u : 0u) << c.name;
    }

    // The PNG files: the signature, or why there is none.
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const pictures::Picture grey(240, 180, {128, 128, 128});
    const std::vector<pictures::SheetCell> cells = {{&grey, "Title 1  0:00:02"},
                                                    {nullptr, "Title 2"}};
    std::vector<uint8_t> png;
    exportmodule::Result result = library.Interface().contactSheetPng(cells, &png);
    EXPECT_EQ(result.outcome, Outcome::Written) << result.message;
    EXPECT_EQ(Bytes(png.begin(), png.begin() + std::min<size_t>(png.size(), 8)), signature);
    png.clear();
    result = library.Interface().picturePng(grey, &png);
    EXPECT_EQ(result.outcome, Outcome::Written) << result.message;
    EXPECT_EQ(Bytes(png.begin(), png.begin() + std::min<size_t>(png.size(), 8)), signature);
    png.clear();
    result = library.Interface().contactSheetPng({}, &png);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.message, "there is no picture to encode");
    result = library.Interface().picturePng(pictures::Picture(), &png);
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.message, "there is no picture to encode");
    EXPECT_TRUE(png.empty());
}

}  // namespace
