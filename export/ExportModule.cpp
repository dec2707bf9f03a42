// The module's entry point: RemuxToMatroska behind a boundary no exception crosses.
#include "export/ExportModule.h"

#include <new>

#include "export/MatroskaRemux.h"

namespace {

// A callback of the caller's failed: the remux ends, and the caller says why.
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

exportmodule::Result Remux(const exportmodule::Callbacks& callbacks, const std::string& path,
                           const std::string& finalName, const dvdtitles::Title& title) noexcept {
    exportmodule::Result result;
    try {
        const remux::StreamReader read = [&](uint8_t* buffer, size_t size) {
            size_t got = 0;
            if (!callbacks.read(callbacks.context, buffer, size, &got))
                throw CallerFailed{};
            return got;
        };
        remux::Warn warn;
        if (callbacks.warn != nullptr)
            warn = [&](const std::string& text) {
                if (!callbacks.warn(callbacks.context, text))
                    throw CallerFailed{};
            };
        remux::RemuxToMatroska(read, path, finalName, title, warn);
        result.outcome = exportmodule::Outcome::Written;
    } catch (const CallerFailed&) {
        result.outcome = exportmodule::Outcome::CallerFailed;
    } catch (const std::bad_alloc&) {
        result.outcome = exportmodule::Outcome::OutOfMemory;
    } catch (const std::exception& e) {
        // RemuxError's sentences, and those of the standard library (a thread that cannot be
        // started) as the tool would print them.
        Fail(result, e.what());
    } catch (...) {
        Fail(result, "the remux failed for a reason it does not name", finalName);
    }
    return result;
}

}  // namespace

const exportmodule::Interface* TempvmgiExportModule(uint32_t version) {
    static const exportmodule::Interface kInterface = {exportmodule::kInterfaceVersion, Remux};
    return version == exportmodule::kInterfaceVersion ? &kInterface : nullptr;
}
