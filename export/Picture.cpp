/*
 * Builds RGB pictures and composes them from solid fills and pastes. The constructor sizes the
 * buffer and fills it; Fill and Paste clip their rectangle to the picture first, since At checks
 * no bounds.
 */
#include "export/Picture.h"

#include <algorithm>

namespace pictures {

Picture::Picture(unsigned w, unsigned h, Rgb fill) : width(w), height(h), rgb(size_t{w} * h * 3) {
    Fill(0, 0, w, h, fill);
}

void Picture::Fill(int x, int y, unsigned w, unsigned h, Rgb colour) {
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    // The sum is taken in 64 bits, so a large x + w cannot overflow before it is clipped.
    const int64_t right = std::min<int64_t>(int64_t{x} + w, width);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + h, height);
    for (int64_t row = top; row < bottom; ++row)
        for (int64_t column = left; column < right; ++column) {
            uint8_t* p = At(static_cast<unsigned>(column), static_cast<unsigned>(row));
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
        }
}

void Picture::Paste(const Picture& from, int x, int y) {
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t{x} + from.width, width);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + from.height, height);
    // An empty span must stop here, as std::copy would get a negative length.
    if (left >= right)
        return;
    for (int64_t row = top; row < bottom; ++row) {
        // With x = -2, left is 0 and copying starts at the source's column 2.
        const uint8_t* source =
            from.At(static_cast<unsigned>(left - x), static_cast<unsigned>(row - y));
        std::copy(source, source + (right - left) * 3,
                  At(static_cast<unsigned>(left), static_cast<unsigned>(row)));
    }
}

}  // namespace pictures
