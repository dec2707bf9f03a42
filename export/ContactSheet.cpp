/*
 * Lays out titles as a grid of pictures with labels and draws it into one image. The size and
 * corner functions share the same constants and the same row and column arithmetic, so a cell's
 * corner always falls inside the sheet computed for a count that includes it. ComposeSheet draws
 * cell by cell and only reads the pictures it is pointed to.
 */
#include "export/ContactSheet.h"

#include <algorithm>

#include "export/BitmapFont.h"

namespace pictures {

namespace {

constexpr unsigned kRowHeight = kThumbnailHeight + kLabelHeight;

size_t Columns(size_t cells) {
    return std::min<size_t>(cells, kSheetColumns);
}
// Rounds up: 4 cells take 1 row, 5 take 2.
size_t Rows(size_t cells) {
    return (cells + kSheetColumns - 1) / kSheetColumns;
}

// The picture centred on a black box of the cell's size, cut where it is larger.
Picture Boxed(const Picture& picture) {
    Picture box(kCellWidth, kThumbnailHeight);
    // Signed, because a picture larger than the box needs a negative offset: at width 400 it
    // starts at -40 and loses 40 columns on each side.
    box.Paste(picture, (static_cast<int>(kCellWidth) - static_cast<int>(picture.width)) / 2,
              (static_cast<int>(kThumbnailHeight) - static_cast<int>(picture.height)) / 2);
    return box;
}

}  // namespace

// Each column brings its own right margin, and the leading one is added once: 5 cells give 12 + 4
// * 332 = 1340 pixels.
unsigned SheetWidth(size_t cells) {
    return cells == 0
               ? 0
               : static_cast<unsigned>(kSheetMargin + Columns(cells) * (kCellWidth + kSheetMargin));
}

unsigned SheetHeight(size_t cells) {
    return cells == 0
               ? 0
               : static_cast<unsigned>(kSheetMargin + Rows(cells) * (kRowHeight + kSheetMargin));
}

unsigned CellLeft(size_t cell) {
    return static_cast<unsigned>(kSheetMargin + cell % kSheetColumns * (kCellWidth + kSheetMargin));
}

// Cell 5 is in the second row and column, so its corner is at left 344, top 228.
unsigned CellTop(size_t cell) {
    return static_cast<unsigned>(kSheetMargin + cell / kSheetColumns * (kRowHeight + kSheetMargin));
}

Picture ComposeSheet(const std::vector<SheetCell>& cells) {
    if (cells.empty())
        return {};
    Picture sheet(SheetWidth(cells.size()), SheetHeight(cells.size()), kSheetBackground);
    const unsigned glyphHeight = kGlyphHeight * kLabelScale;
    for (size_t i = 0; i < cells.size(); ++i) {
        const int left = static_cast<int>(CellLeft(i)), top = static_cast<int>(CellTop(i));
        if (const Picture* picture = cells[i].picture; picture != nullptr && !picture->Empty()) {
            // Goes through a box of its own so that an oversized picture is cut there and cannot
            // spill into neighbouring cells.
            sheet.Paste(Boxed(*picture), left, top);
        } else {
            sheet.Fill(left, top, kCellWidth, kThumbnailHeight, kNoPictureColour);
            const std::string text = "no picture";
            DrawText(sheet,
                     left + static_cast<int>((kCellWidth - TextWidth(text, kLabelScale)) / 2),
                     top + static_cast<int>((kThumbnailHeight - glyphHeight) / 2), text,
                     kLabelScale, kLabelColour);
        }
        // Centres the 14-pixel glyphs in the 24-pixel strip, 185 pixels below the cell's top.
        DrawText(sheet, left,
                 top + static_cast<int>(kThumbnailHeight + (kLabelHeight - glyphHeight) / 2),
                 cells[i].label, kLabelScale, kLabelColour);
    }
    return sheet;
}

}  // namespace pictures
