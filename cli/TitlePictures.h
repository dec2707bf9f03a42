#pragma once
// A disc's title as one picture, read through the title's stream and decoded by the export
// module: what thumbnails puts on its contact sheet and export --thumbnails beside each title.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/Interrupt.h"
#include "export/ExportModule.h"
#include "host/titles/TitleInfo.h"

namespace tool {

// The picture of title at atMs (pictures::kDefaultAt: a few seconds in), or nullopt with *why
// set to the reason as the end of a sentence ("its cells hold no sectors", "the title's
// program stream holds no video"). With skipErrors, sectors the medium cannot deliver are left
// out of what is decoded. An interruption seen between reads throws Interrupted (nothing is
// written yet); a failed read throws what TitleStream throws. Adds the bytes of the stream read
// (or left out) to *consumed.
std::optional<pictures::Picture> TitlePicture(const exportmodule::Interface& module,
                                              DiscSession& disc, const DiscTitle& title,
                                              int64_t atMs, bool skipErrors,
                                              const InterruptGuard& interrupts, uint64_t* consumed,
                                              std::string* why);

}  // namespace tool
