/*
 * Adapts the caller's plain callbacks to the function objects the remux takes and runs it inside
 * Guarded, whose Result is the answer. A callback that returns false is turned into a
 * CallerFailure thrown up through the remux.
 */
#include "export/RemuxEntry.h"

#include "export/Guarded.h"
#include "export/MatroskaRemux.h"

namespace exportmodule {

Result RemuxToMatroska(const Callbacks& callbacks, const std::string& path,
                       const std::string& finalName, const dvdtitles::Title& title,
                       const std::string& discName) noexcept {
    return Guarded("the remux failed for a reason it does not name", finalName, [&] {
        remux::Warn warn;
        // Without a callback, warn stays an empty function and is passed on like that; the same
        // goes for gaps.
        if (callbacks.warn != nullptr)
            warn = [&](const std::string& text) {
                if (!callbacks.warn(callbacks.context, text))
                    throw CallerFailure{};
            };
        remux::GapsRead gaps;
        if (callbacks.gaps != nullptr)
            gaps = [&callbacks] {
                // A new vector for every call, so that positions from an earlier one are not
                // handed over twice.
                std::vector<uint64_t> positions;
                if (!callbacks.gaps(callbacks.context, &positions))
                    throw CallerFailure{};
                return positions;
            };
        remux::RemuxToMatroska(ReaderOf<remux::StreamReader>(callbacks), path, finalName, title,
                               discName, warn, gaps);
    });
}

}  // namespace exportmodule
