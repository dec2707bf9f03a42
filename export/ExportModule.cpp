// The module's entry point: RemuxToMatroska and the pictures of the titles behind a boundary no
// exception crosses.
#include "export/ExportModule.h"

#include <new>

#include "export/ContactSheet.h"
#include "export/MatroskaRemux.h"
#include "export/PngEncoder.h"
#include "export/TitlePicture.h"

namespace {

// A callback of the caller's failed: the work ends, and the caller says why.
struct CallerFailed {};

// Sets a failure's message, or says that there was no memory for it.
void Fail(exportmodule::Result& result, const char* what,
          const std::string& finalName = std::string()) noexcept {
    try {
        result.message = finalName.empty() ? what : "cannot export " + finalName + ": " + what;
        result.outcome = exportmodule::Outcome::Failed;
    } catch (...) {
        result.outcome = exportmodule::Outcome::OutOfMemory;
    }
}

// Runs work, and turns what it throws into the result: the one place where the module's
// exceptions stop. unnamed is the sentence for what names no reason, about finalName.
template <typename Work>
exportmodule::Result Guarded(const char* unnamed, const std::string& finalName,
                             const Work& work) noexcept {
    exportmodule::Result result;
    try {
        work();
        result.outcome = exportmodule::Outcome::Written;
    } catch (const CallerFailed&) {
        result.outcome = exportmodule::Outcome::CallerFailed;
    } catch (const std::bad_alloc&) {
        result.outcome = exportmodule::Outcome::OutOfMemory;
    } catch (const std::exception& e) {
        // RemuxError's and PictureError's sentences, and those of the standard library (a
        // thread that cannot be started) as the tool would print them.
        Fail(result, e.what());
    } catch (...) {
        Fail(result, unnamed, finalName);
    }
    return result;
}

// The caller's reader as the module's units take it.
remux::StreamReader ReaderOf(const exportmodule::Callbacks& callbacks) {
    return [&callbacks](uint8_t* buffer, size_t size) {
        size_t got = 0;
        if (!callbacks.read(callbacks.context, buffer, size, &got))
            throw CallerFailed{};
        return got;
    };
}

exportmodule::Result Remux(const exportmodule::Callbacks& callbacks, const std::string& path,
                           const std::string& finalName, const dvdtitles::Title& title,
                           const std::string& discName) noexcept {
    return Guarded("the remux failed for a reason it does not name", finalName, [&] {
        remux::Warn warn;
        if (callbacks.warn != nullptr)
            warn = [&](const std::string& text) {
                if (!callbacks.warn(callbacks.context, text))
                    throw CallerFailed{};
            };
        remux::GapsRead gaps;
        if (callbacks.gaps != nullptr)
            gaps = [&callbacks] {
                std::vector<uint64_t> positions;
                if (!callbacks.gaps(callbacks.context, &positions))
                    throw CallerFailed{};
                return positions;
            };
        remux::RemuxToMatroska(ReaderOf(callbacks), path, finalName, title, discName, warn, gaps);
    });
}

exportmodule::Result PictureOfTitle(const exportmodule::Callbacks& callbacks,
                                    const dvdtitles::Title& title, int64_t atMs,
                                    pictures::Picture* picture) noexcept {
    return Guarded("the picture failed for a reason it does not name", std::string(),
                   [&] { *picture = pictures::PictureOfTitle(ReaderOf(callbacks), title, atMs); });
}

exportmodule::Result ContactSheetPng(const std::vector<pictures::SheetCell>& cells,
                                     std::vector<uint8_t>* png) noexcept {
    return Guarded("the contact sheet failed for a reason it does not name", std::string(),
                   [&] { *png = pictures::EncodePng(pictures::ComposeSheet(cells)); });
}

exportmodule::Result PicturePng(const pictures::Picture& picture,
                                std::vector<uint8_t>* png) noexcept {
    return Guarded("the picture failed for a reason it does not name", std::string(),
                   [&] { *png = pictures::EncodePng(picture); });
}

}  // namespace

const exportmodule::Interface* TempvmgiExportModule(uint32_t version) {
    static const exportmodule::Interface kInterface = {exportmodule::kInterfaceVersion, Remux,
                                                       PictureOfTitle, ContactSheetPng, PicturePng};
    return version == exportmodule::kInterfaceVersion ? &kInterface : nullptr;
}
