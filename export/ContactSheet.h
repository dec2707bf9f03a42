#pragma once
// One picture of many titles: each title's picture in a cell of a grid, its label (the title's
// number and duration) below it in the built-in font. Standard library only.
//
// The grid's geometry is part of the contract, so that what reads a sheet back can find its
// cells: kSheetColumns cells a row at most (fewer when there are fewer cells), each a box of
// kCellWidth by kThumbnailHeight that holds the picture centred, on black, with a label strip
// of kLabelHeight below it; kSheetMargin around and between the cells.

#include <string>
#include <vector>

#include "export/Picture.h"

namespace pictures {

constexpr unsigned kThumbnailHeight = 180;
constexpr unsigned kCellWidth = 320;  // a 16:9 picture's width at kThumbnailHeight
constexpr unsigned kSheetColumns = 4;
constexpr unsigned kSheetMargin = 12;
constexpr unsigned kLabelScale = 2;
constexpr unsigned kLabelHeight = 24;

constexpr Rgb kSheetBackground = {24, 24, 24};
constexpr Rgb kLabelColour = {235, 235, 235};
constexpr Rgb kNoPictureColour = {56, 56, 56};

struct SheetCell {
    const Picture* picture = nullptr;  // null: the title has none, and the cell says so
    std::string label;
};

// The sheet's size for a number of cells.
unsigned SheetWidth(size_t cells);
unsigned SheetHeight(size_t cells);
// The top left corner of a cell's box.
unsigned CellLeft(size_t cell);
unsigned CellTop(size_t cell);

// The sheet of cells, in order, row by row. A picture larger than the box is cut to it. No
// cells: an empty picture.
Picture ComposeSheet(const std::vector<SheetCell>& cells);

}  // namespace pictures
