#pragma once
// The export module's boundary. The pictures of the titles and libav, which decodes and encodes
// them and which the module alone links, live in a module of their own (libtempvmgi_export.so)
// that the tool loads only when pictures are asked for (thumbnails, export --thumbnails), so
// that every other command, the Matroska export included, starts without libav. The module
// exports one function, TempvmgiExportModule, which gives the interface below; the tool and the
// module are built together, so C++ types cross the boundary, but exceptions do not: what fails
// on either side comes back as a result. The Matroska remux, which links no libav, is built into
// the tool behind the same kind of boundary (export/RemuxEntry.h), with the callbacks and the
// result below.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "DVDVideoStructures/Titles/TitleSet.h"
#include "export/ContactSheet.h"
#include "export/Picture.h"

namespace exportmodule {

// The interface's version: a change to this header, or to a type it names, gives it a new number.
constexpr uint32_t kInterfaceVersion = 5;
constexpr const char* kEntryPoint = "TempvmgiExportModule";

// The caller's side of a remux or of a picture of a title. No function may throw; each says whether
// it did its job, and where it did not the caller keeps what went wrong, and the remux ends with
// CallerFailed.
struct Callbacks {
    void* context = nullptr;
    // Fills buffer with up to size bytes of the title's program stream and sets *got to how
    // many, 0 at its end. Called on the calling thread for the title's start and then, by the
    // remux, on a thread of the module's own, never on two at once.
    bool (*read)(void* context, uint8_t* buffer, size_t size, size_t* got) noexcept = nullptr;
    // A warning for the user, on the calling thread; null to drop them.
    bool (*warn)(void* context, const std::string& text) noexcept = nullptr;
    // Where the stream read so far leaves bytes out (sectors given up on): into *positions, in
    // order, how many bytes of the stream were read before each such place. Called on the
    // thread that calls read, after it; null when the stream leaves nothing out.
    bool (*gaps)(void* context, std::vector<uint64_t>* positions) noexcept = nullptr;
};

enum class Outcome {
    Written,       // the file holds the title, or the picture or PNG file is made
    Failed,        // message says why, as a sentence for the user
    OutOfMemory,   // an allocation failed
    CallerFailed,  // a callback said it failed; the caller knows why
};

struct Result {
    Outcome outcome = Outcome::Failed;
    std::string message;
};

struct Interface {
    uint32_t version = kInterfaceVersion;
    // pictures::PictureOfTitle (export/TitlePicture.h) into *picture, the title's stream read
    // on the calling thread only, at atMs or pictures::kDefaultAt; Failed says why the title
    // has no picture ("the title's program stream holds no video"), as part of a sentence.
    Result (*pictureOfTitle)(const Callbacks& callbacks, const dvdtitles::Title& title,
                             int64_t atMs, pictures::Picture* picture) noexcept = nullptr;
    // The contact sheet of the cells (export/ContactSheet.h) as a PNG file's bytes, into *png.
    Result (*contactSheetPng)(const std::vector<pictures::SheetCell>& cells,
                              std::vector<uint8_t>* png) noexcept = nullptr;
    // One picture as a PNG file's bytes, into *png.
    Result (*picturePng)(const pictures::Picture& picture,
                         std::vector<uint8_t>* png) noexcept = nullptr;
};

using EntryPoint = const Interface* (*)(uint32_t version);

}  // namespace exportmodule

// The module's one export: its interface of the version asked for, or null when it has none of
// that version (it is not the tool's own). The tool finds it with dlsym, by kEntryPoint.
extern "C" __attribute__((visibility("default"))) const exportmodule::Interface*
TempvmgiExportModule(uint32_t version);
static_assert(std::is_same_v<decltype(&TempvmgiExportModule), exportmodule::EntryPoint>,
              "the entry point's type is EntryPoint");
