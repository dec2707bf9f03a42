#pragma once
// Where the exceptions of the export's work stop, at the boundary of the module and of the
// remux built into the tool: what the work throws becomes an exportmodule::Result.

#include <exception>
#include <new>
#include <string>

#include "export/ExportModule.h"

namespace exportmodule {

// A callback of the caller's failed: the work ends, and the caller says why.
struct CallerFailure {};

// Sets a failure's message, or says that there was no memory for it.
inline void Fail(Result& result, const char* what,
                 const std::string& finalName = std::string()) noexcept {
    try {
        result.message = finalName.empty() ? what : "cannot export " + finalName + ": " + what;
        result.outcome = Outcome::Failed;
    } catch (...) {
        result.outcome = Outcome::OutOfMemory;
    }
}

// Runs work, and turns what it throws into the result. unnamed is the sentence for what names
// no reason, about finalName.
template <typename Work>
Result Guarded(const char* unnamed, const std::string& finalName, const Work& work) noexcept {
    Result result;
    try {
        work();
        result.outcome = Outcome::Written;
    } catch (const CallerFailure&) {
        result.outcome = Outcome::CallerFailed;
    } catch (const std::bad_alloc&) {
        result.outcome = Outcome::OutOfMemory;
    } catch (const std::exception& e) {
        // RemuxError's and PictureError's sentences, and those of the standard library (a
        // thread that cannot be started) as the tool would print them.
        Fail(result, e.what());
    } catch (...) {
        Fail(result, unnamed, finalName);
    }
    return result;
}

// The caller's reader as the units take it: a failed read throws CallerFailure.
template <typename Reader>
Reader ReaderOf(const Callbacks& callbacks) {
    return [&callbacks](uint8_t* buffer, size_t size) {
        size_t got = 0;
        if (!callbacks.read(callbacks.context, buffer, size, &got))
            throw CallerFailure{};
        return got;
    };
}

}  // namespace exportmodule
