#pragma once
// A tiny built-in font for the labels of the contact sheet: printable ASCII in glyphs of 5 by 7
// pixels, drawn at a whole-number scale. No font library for a title number and a duration.

#include <array>
#include <cstdint>
#include <string>

#include "export/Picture.h"

namespace pictures {

constexpr unsigned kGlyphWidth = 5;
constexpr unsigned kGlyphHeight = 7;
constexpr unsigned kGlyphAdvance = kGlyphWidth + 1;  // a column between characters

// The columns of c's glyph, left to right, bit 0 the top row; '?' for a character outside
// printable ASCII.
const std::array<uint8_t, kGlyphWidth>& Glyph(char c);

// The width text takes at scale, from its first lit column to its last possible one.
unsigned TextWidth(const std::string& text, unsigned scale);

// Draws text with its top left corner at (x, y), each pixel of a glyph as a square of scale
// pixels; what falls outside the picture is left out.
void DrawText(Picture& picture, int x, int y, const std::string& text, unsigned scale, Rgb colour);

}  // namespace pictures
