/*
 * Turns calls to the Matroska remux and the export module into ordinary C++ calls that return a
 * value or throw. For entries that call back, a Caller on the stack lends the reader and the
 * warnings to the module as callbacks and keeps any exception they raise. The entry reports an
 * outcome, which goes through Check first; only Written and Failed come back from it, and each
 * wrapper then decides what Failed means. The PNG entries use no callbacks and share one helper
 * for that last step.
 */
#include "cli/ExportModuleCalls.h"

#include <exception>
#include <new>
#include <utility>

#include "cli/Diagnostics.h"
#include "export/RemuxEntry.h"

namespace tool {

namespace {

// The tool's side of one call: the reader and the warnings as the module's callbacks, and
// what they threw.
class Caller {
public:
    explicit Caller(const StreamReader* read, const StreamGaps* gaps = nullptr)
        : m_read(read), m_gaps(gaps), m_warn(Warnings()) {
        // The callbacks capture nothing and find their state through this pointer, so the Caller
        // must stay at the same address until the entry returns.
        m_callbacks.context = this;
        // The lambda is noexcept, so an exception that escaped it would end the process; hence the
        // catch-all.
        m_callbacks.read = [](void* context, uint8_t* buffer, size_t size, size_t* got) noexcept {
            Caller& c = *static_cast<Caller*>(context);
            try {
                *got = (*c.m_read)(buffer, size);
                // A read of 0 bytes, the end of the stream, also returns true; false is kept for a
                // reader that threw, and *got is then not set.
                return true;
            } catch (...) {
                // One slot serves all three callbacks, so a later exception replaces an earlier
                // one.
                c.m_failure = std::current_exception();
                return false;
            }
        };
        // Both a null pointer and an empty function leave this callback unset; calling an empty
        // std::function would throw std::bad_function_call.
        if (gaps != nullptr && *gaps)
            m_callbacks.gaps = [](void* context, std::vector<uint64_t>* positions) noexcept {
                Caller& c = *static_cast<Caller*>(context);
                try {
                    *positions = (*c.m_gaps)();
                    return true;
                } catch (...) {
                    c.m_failure = std::current_exception();
                    return false;
                }
            };
        m_callbacks.warn = [](void* context, const std::string& text) noexcept {
            Caller& c = *static_cast<Caller*>(context);
            try {
                c.m_warn(text);
                return true;
            } catch (...) {
                c.m_failure = std::current_exception();
                return false;
            }
        };
    }
    // A copy's context would still point at the original object, so its callbacks would record
    // failures there.
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    const exportmodule::Callbacks& Callbacks() const { return m_callbacks; }

    const std::exception_ptr& Failure() const { return m_failure; }

private:
    const StreamReader* m_read;
    const StreamGaps* m_gaps;
    const WarningSink m_warn;
    std::exception_ptr m_failure;
    exportmodule::Callbacks m_callbacks;
};

// Returns on Written and Failed (the caller reads the message); throws what a callback caught
// (failure), std::bad_alloc, or ToolError(unnamed) when the module gave no result it knows.
void Check(const exportmodule::Result& result, const std::exception_ptr& failure,
           const std::string& unnamed) {
    switch (result.outcome) {
        case exportmodule::Outcome::Written:
        case exportmodule::Outcome::Failed:
            return;
        case exportmodule::Outcome::CallerFailed:
            // Without a stored exception there is nothing to rethrow, and rethrowing a null
            // exception_ptr is undefined, so this case ends in the unnamed error below, as does an
            // outcome value not listed here.
            if (failure)
                std::rethrow_exception(failure);
            break;
        case exportmodule::Outcome::OutOfMemory:
            throw std::bad_alloc();
    }
    throw ToolError(unnamed);
}

// A PNG file's bytes, or ToolError naming the file.
std::vector<uint8_t> Png(std::vector<uint8_t>&& png, const exportmodule::Result& result,
                         const std::string& shownPath) {
    // No callbacks are involved, so there is no exception to pass; a CallerFailed outcome
    // therefore ends as this "gave no result" error.
    Check(result, nullptr, "cannot write " + shownPath + ": the export module gave no result");
    if (result.outcome == exportmodule::Outcome::Failed)
        throw ToolError("cannot write " + shownPath + ": " + result.message);
    return std::move(png);
}

}  // namespace

// Only ExportModuleError is translated; other exceptions pass through unchanged. With the hint "x"
// the text becomes the loader's sentence followed by " (x)".
std::unique_ptr<ExportModuleLibrary> LoadExportModule(const std::string& hint) {
    try {
        return std::make_unique<ExportModuleLibrary>(DefaultExportModulePaths());
    } catch (const ExportModuleError& e) {
        throw ToolError(std::string(e.what()) + (hint.empty() ? "" : " (" + hint + ")"));
    }
}

void RemuxToMatroska(const StreamReader& read, const std::string& path,
                     const std::string& finalName, const dvdtitles::Title& title,
                     const std::string& discName, const StreamGaps& gaps) {
    const Caller caller(&read, &gaps);
    exportmodule::Result result =
        exportmodule::RemuxToMatroska(caller.Callbacks(), path, finalName, title, discName);
    // Must come before the outcome is tested for Failed: it rethrows the callbacks' own exception
    // with its type intact, so callers can still tell it from a remux error.
    Check(result, caller.Failure(), "cannot export " + finalName + ": the remux gave no result");
    if (result.outcome == exportmodule::Outcome::Failed)
        throw ToolError(std::move(result.message));
}

std::optional<pictures::Picture> PictureOfTitle(const exportmodule::Interface& module,
                                                const StreamReader& read,
                                                const dvdtitles::Title& title, int64_t atMs,
                                                std::string* why) {
    // No gaps are given, so that callback stays unset for pictures.
    const Caller caller(&read);
    pictures::Picture picture;
    exportmodule::Result result = module.pictureOfTitle(caller.Callbacks(), title, atMs, &picture);
    Check(result, caller.Failure(),
          "the picture of title " + std::to_string(title.number) +
              " cannot be made: the export module gave no result");
    // Failed is an ordinary answer here, not an exception. why is written only in this case and
    // must not be null then; the other unsuccessful outcomes have already thrown in Check.
    if (result.outcome == exportmodule::Outcome::Failed) {
        *why = std::move(result.message);
        return std::nullopt;
    }
    return picture;
}

std::vector<uint8_t> ContactSheetPng(const exportmodule::Interface& module,
                                     const std::vector<pictures::SheetCell>& cells,
                                     const std::string& shownPath) {
    std::vector<uint8_t> png;
    const exportmodule::Result result = module.contactSheetPng(cells, &png);
    // The bytes are handed on before the outcome is known, but the helper returns them only for
    // Written.
    return Png(std::move(png), result, shownPath);
}

std::vector<uint8_t> PicturePng(const exportmodule::Interface& module,
                                const pictures::Picture& picture, const std::string& shownPath) {
    std::vector<uint8_t> png;
    const exportmodule::Result result = module.picturePng(picture, &png);
    return Png(std::move(png), result, shownPath);
}

}  // namespace tool
