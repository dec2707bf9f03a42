// The module's entry point: the pictures of the titles behind a boundary no exception crosses.
#include "export/ExportModule.h"

#include "export/ContactSheet.h"
#include "export/Guarded.h"
#include "export/PngEncoder.h"
#include "export/TitlePicture.h"

namespace {

using exportmodule::Guarded;

// The reader made here holds callbacks by reference, so it must not outlive this call. When the
// read callback returns false, it throws CallerFailure, which Guarded turns into CallerFailed with
// no message.
exportmodule::Result PictureOfTitle(const exportmodule::Callbacks& callbacks,
                                    const dvdtitles::Title& title, int64_t atMs,
                                    pictures::Picture* picture) noexcept {
    // The empty final name makes Fail keep the bare reason, without "cannot export" before it, so
    // the caller can put it into a sentence of its own.
    return Guarded("the picture failed for a reason it does not name", std::string(), [&] {
        *picture = pictures::PictureOfTitle(
            exportmodule::ReaderOf<pictures::StreamReader>(callbacks), title, atMs);
    });
}

exportmodule::Result ContactSheetPng(const std::vector<pictures::SheetCell>& cells,
                                     std::vector<uint8_t>* png) noexcept {
    // *png is assigned only once composing and encoding have both returned; if either throws, it
    // keeps what it held.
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
    // The initialisers go by position, so they must follow the order of Interface's fields.
    static const exportmodule::Interface kInterface = {exportmodule::kInterfaceVersion,
                                                       PictureOfTitle, ContactSheetPng, PicturePng};
    // Only an exact match will do: with kInterfaceVersion 5, asking for 4 or 6 gives null.
    return version == exportmodule::kInterfaceVersion ? &kInterface : nullptr;
}
