#pragma once
// One picture of a title, to recognise the recording by: a frame a few seconds in and past
// black frames, decoded with libavcodec and scaled with libswscale to a thumbnail of the
// title's display aspect.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "DVDVideoStructures/Titles/TitleSet.h"
#include "export/Picture.h"

namespace pictures {

// Fills the buffer with up to size bytes of the title's program stream, from its start;
// returns 0 at its end. What it throws ends the search and is thrown on.
using StreamReader = std::function<size_t(uint8_t* buffer, size_t size)>;

// Where the picture is taken when the caller names no time (kDefaultAt, Picture.h): 5 s in, or
// a tenth of the way into a title shorter than 50 s.
uint64_t DefaultAtMs(uint64_t durationMs);

// A frame counts as black while its mean luma lies less than this fraction of the luma range
// above black; the search takes the first frame that is not, among those of this many seconds.
constexpr double kBlackFraction = 0.1;
constexpr int kSearchSeconds = 10;

struct Size {
    unsigned width = 0;
    unsigned height = 0;
};
// A picture of displayAspect (width / height) kThumbnailHeight high (ContactSheet.h): 4:3 is
// 240 by 180, 16:9 320 by 180; one wider than the cell is as wide as the cell, and lower.
Size ThumbnailSize(double displayAspect);

// Reads the stream from its start (read is called on the calling thread only) up to the first
// group of pictures that starts at or after atMs (kDefaultAt: DefaultAtMs of the title's
// duration), decodes the video from there and gives the first frame that is not black, or the
// brightest of kSearchSeconds of them. A title that ends before atMs gives a frame of its last
// group. The stream's time runs by the pictures' presentation times, and by the count of
// pictures where those jump. The picture is ThumbnailSize of the display aspect the title set
// declares, else of the one the stream declares, else of 4:3. Reads no further than it needs.
// Throws PictureError when the stream holds no video or none that decodes, and std::bad_alloc.
Picture PictureOfTitle(const StreamReader& read, const dvdtitles::Title& title, int64_t atMs);

}  // namespace pictures
