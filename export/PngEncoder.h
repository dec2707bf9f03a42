#pragma once
// A picture encoded as a PNG file's bytes, with libavcodec's PNG encoder.

#include <cstdint>
#include <vector>

#include "export/Picture.h"

namespace pictures {

// The whole file. Throws PictureError for an empty picture or when the encoder fails, and
// std::bad_alloc.
std::vector<uint8_t> EncodePng(const Picture& picture);

}  // namespace pictures
