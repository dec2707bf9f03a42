#include "cli/Titles.h"

namespace tool {

// TO FILL IN ON MERGE: the DVD-Video table library (DVDVideo::VMGI_MAT, DVDVideo::TT_SRPT in
// DVDVideoStructures/) is not in this branch yet. With it: read VMGI_MAT from the bytes, take
// the TT_SRPT sector from it, read TT_SRPT there and turn each TT_SRP into a TitleRow; link
// tarnfs_tempvmgi_core into the tool. Until then the tool reports no titles rather than
// decoding the tables by hand.
std::optional<std::vector<TitleRow>> ReadTitles(const std::vector<uint8_t>& videoManager) {
    (void)videoManager;
    return std::nullopt;
}

}  // namespace tool
