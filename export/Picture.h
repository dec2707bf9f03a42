#pragma once
// A picture as the export module hands it out: 8-bit RGB, three bytes a pixel, rows top down
// with no padding between them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pictures {

// The time into a title of its picture when the caller names none: a few seconds in.
constexpr int64_t kDefaultAt = -1;

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes

    Picture() = default;
    Picture(unsigned w, unsigned h, Rgb fill = {});

    bool Empty() const { return width == 0 || height == 0; }
    uint8_t* At(unsigned x, unsigned y) { return rgb.data() + (std::size_t{y} * width + x) * 3; }
    const uint8_t* At(unsigned x, unsigned y) const {
        return rgb.data() + (std::size_t{y} * width + x) * 3;
    }
    // Fills the rectangle, clipped to the picture.
    void Fill(int x, int y, unsigned w, unsigned h, Rgb colour);
    // Copies from into this picture with its top left corner at (x, y), clipped.
    void Paste(const Picture& from, int x, int y);
};

}  // namespace pictures
