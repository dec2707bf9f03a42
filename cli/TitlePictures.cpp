/*
 * Passes one title's stream to the export module through a read callback and returns the decoded
 * picture. A title without details or without sectors is turned away with a reason before any
 * stream is made. The callback checks for a signal ahead of each read, so an interruption waits
 * for at most the read in progress.
 */
#include "cli/TitlePictures.h"

#include "cli/ExportModuleCalls.h"
#include "host/titles/TitleStream.h"

namespace tool {

std::optional<pictures::Picture> TitlePicture(const exportmodule::Interface& module,
                                              DiscSession& disc, const DiscTitle& title,
                                              int64_t atMs, bool skipErrors,
                                              const InterruptGuard& interrupts, uint64_t* consumed,
                                              std::string* why) {
    if (title.details == nullptr) {
        *why = title.error;
        return std::nullopt;
    }
    if (title.Bytes() == 0) {
        *why = "its cells hold no sectors";
        return std::nullopt;
    }
    TitleStream stream(disc, title, skipErrors);
    const StreamReader read = [&](uint8_t* buffer, size_t size) -> size_t {
        if (interrupts.Signal() != 0)
            throw Interrupted{interrupts.Signal(), std::string()};
        // The difference is counted and not n, because sectors left out move the stream on without
        // being delivered.
        const uint64_t before = stream.Consumed();
        const size_t n = stream.Read(buffer, size);
        *consumed += stream.Consumed() - before;
        return n;
    };
    return PictureOfTitle(module, read, *title.details, atMs, why);
}

}  // namespace tool
