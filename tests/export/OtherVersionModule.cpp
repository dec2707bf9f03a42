// A stand-in for an export module that is not this build's: with TEMPVMGI_ANSWER_NONE, one of
// another version, which has no interface of this build's version; otherwise one that claims
// this version and has the picture of a title, but lacks the entries that came with the version.
#include "export/ExportModule.h"

const exportmodule::Interface* TempvmgiExportModule(uint32_t version) {
#ifdef TEMPVMGI_ANSWER_NONE
    (void)version;
    return nullptr;
#else
    static exportmodule::Interface lacking;
    lacking.version = version;
    lacking.pictureOfTitle = [](const exportmodule::Callbacks&, const dvdtitles::Title&, int64_t,
                                pictures::Picture*) noexcept { return exportmodule::Result(); };
    return &lacking;
#endif
}
