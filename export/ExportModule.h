#pragma once
// The export module's boundary. The Matroska remux and libav, which it alone links, live in a
// module of their own (libtempvmgi_export.so) that the tool loads only when export runs, so
// that the other commands start without libav. The module exports one function,
// TempvmgiExportModule, which gives the interface below; the tool and the module are built
// together, so C++ types cross the boundary, but exceptions do not: what fails on either side
// comes back as a result.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "DVDVideoStructures/Titles/TitleSet.h"

namespace exportmodule {

// The interface's version: a change to this header, or to a type it names, gives it a new number.
constexpr uint32_t kInterfaceVersion = 1;
constexpr const char* kEntryPoint = "TempvmgiExportModule";

// The caller's side of a remux. Neither function may throw; each says whether it did its job,
// and where it did not the caller keeps what went wrong, and the remux ends with CallerFailed.
struct Callbacks {
    void* context = nullptr;
    // Fills buffer with up to size bytes of the title's program stream and sets *got to how
    // many, 0 at its end. Called on the calling thread for the title's start and then on a
    // thread of the module's own, never on two at once.
    bool (*read)(void* context, uint8_t* buffer, size_t size, size_t* got) noexcept = nullptr;
    // A warning for the user, on the calling thread; null to drop them.
    bool (*warn)(void* context, const std::string& text) noexcept = nullptr;
};

enum class Outcome {
    Written,       // the file holds the title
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
    // remux::RemuxToMatroska (export/MatroskaRemux.h), writing the title to path, an existing
    // file of the caller's that is truncated; finalName is the name the failures give it.
    Result (*remuxToMatroska)(const Callbacks& callbacks, const std::string& path,
                              const std::string& finalName,
                              const dvdtitles::Title& title) noexcept = nullptr;
};

using EntryPoint = const Interface* (*)(uint32_t version);

}  // namespace exportmodule

// The module's one export: its interface of the version asked for, or null when it has none of
// that version (it is not the tool's own). The tool finds it with dlsym, by kEntryPoint.
extern "C" __attribute__((visibility("default"))) const exportmodule::Interface*
TempvmgiExportModule(uint32_t version);
static_assert(std::is_same_v<decltype(&TempvmgiExportModule), exportmodule::EntryPoint>,
              "the entry point's type is EntryPoint");
