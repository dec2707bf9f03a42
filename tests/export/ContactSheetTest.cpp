// The contact sheet: its grid for any number of titles, each picture centred in its cell and
// cut to it, the labels and the cells without a picture in the built-in font; and the sheet
// as a PNG file, read back with libavcodec's PNG decoder.
#include "export/ContactSheet.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>
#include <vector>

#include "export/BitmapFont.h"
#include "export/PictureError.h"
#include "export/PngEncoder.h"

namespace {

using pictures::Picture;
using pictures::Rgb;

bool Is(const Picture& p, unsigned x, unsigned y, Rgb c) {
    const uint8_t* v = p.At(x, y);
    return v[0] == c.r && v[1] == c.g && v[2] == c.b;
}

// How many pixels of the rectangle have the colour.
size_t Count(const Picture& p, unsigned x, unsigned y, unsigned w, unsigned h, Rgb c) {
    size_t n = 0;
    for (unsigned row = y; row < y + h; ++row)
        for (unsigned column = x; column < x + w; ++column)
            n += Is(p, column, row, c);
    return n;
}

TEST(ContactSheet, LaysTheCellsOutInRowsOfFour) {
    const struct {
        size_t cells;
        unsigned width;
        unsigned height;
    } cases[] = {
        {0, 0, 0},
        {1, 12 + 332, 12 + 216},
        {3, 12 + 3 * 332, 12 + 216},
        {4, 12 + 4 * 332, 12 + 216},
        {5, 12 + 4 * 332, 12 + 2 * 216},
        {12, 12 + 4 * 332, 12 + 3 * 216},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pictures::SheetWidth(c.cells), c.width) << c.cells;
        EXPECT_EQ(pictures::SheetHeight(c.cells), c.height) << c.cells;
        const std::vector<pictures::SheetCell> cells(c.cells);
        const Picture sheet = pictures::ComposeSheet(cells);
        EXPECT_EQ(sheet.width, c.width) << c.cells;
        EXPECT_EQ(sheet.height, c.height) << c.cells;
    }
    EXPECT_EQ(pictures::CellLeft(5), 12u + 332u);
    EXPECT_EQ(pictures::CellTop(5), 12u + 216u);
}

TEST(ContactSheet, CentresEachPictureOnBlackAndLabelsIt) {
    const Rgb red = {200, 10, 10}, blue = {10, 10, 200};
    const Picture narrow(240, 180, red), wide(320, 180, blue), large(400, 300, red);
    const std::vector<pictures::SheetCell> cells = {
        {&narrow, "Title 1  0:00:06"}, {&wide, "Title 2"}, {nullptr, "Title 3"}, {&large, ""}};
    const Picture sheet = pictures::ComposeSheet(cells);
    const unsigned top = pictures::CellTop(0);

    // 4:3 in the middle of the cell, black on either side.
    const unsigned first = pictures::CellLeft(0);
    EXPECT_EQ(Count(sheet, first + 40, top, 240, 180, red), 240u * 180);
    EXPECT_EQ(Count(sheet, first, top, 40, 180, Rgb{}), 40u * 180);
    EXPECT_EQ(Count(sheet, first + 280, top, 40, 180, Rgb{}), 40u * 180);
    // 16:9 fills it.
    EXPECT_EQ(Count(sheet, pictures::CellLeft(1), top, 320, 180, blue), 320u * 180);
    // No picture: the cell says so.
    const unsigned third = pictures::CellLeft(2);
    const size_t lit = Count(sheet, third, top, 320, 180, pictures::kLabelColour);
    EXPECT_GT(lit, 0u);
    EXPECT_EQ(Count(sheet, third, top, 320, 180, pictures::kNoPictureColour) + lit, 320u * 180);
    // Larger than the cell: cut to it, nothing beyond.
    EXPECT_EQ(Count(sheet, pictures::CellLeft(3), top, 320, 180, red), 320u * 180);
    EXPECT_TRUE(Is(sheet, pictures::CellLeft(3) + 320, top, pictures::kSheetBackground));
    EXPECT_TRUE(Is(sheet, pictures::CellLeft(3), top - 1, pictures::kSheetBackground));

    // The labels lie in the strip below, the longer one wider; the empty one draws nothing.
    const auto labelPixels = [&](size_t cell) {
        return Count(sheet, pictures::CellLeft(cell), top + 180, 320, pictures::kLabelHeight,
                     pictures::kLabelColour);
    };
    EXPECT_GT(labelPixels(0), labelPixels(1));
    EXPECT_GT(labelPixels(1), 0u);
    EXPECT_EQ(labelPixels(3), 0u);
    // The rest of the strip is the background.
    EXPECT_EQ(labelPixels(1) + Count(sheet, pictures::CellLeft(1), top + 180, 320,
                                     pictures::kLabelHeight, pictures::kSheetBackground),
              320u * pictures::kLabelHeight);
}

TEST(BitmapFont, DrawsEachGlyphAtItsScale) {
    // "T" at scale 2: the bar across the top, 10 pixels by 2, and the stem below its middle.
    Picture picture(20, 20);
    const Rgb white = {255, 255, 255};
    pictures::DrawText(picture, 1, 1, "T", 2, white);
    EXPECT_EQ(Count(picture, 1, 1, 10, 2, white), 20u);
    EXPECT_EQ(Count(picture, 5, 3, 2, 12, white), 24u);
    EXPECT_EQ(Count(picture, 0, 0, 20, 20, white), 20u + 24u);
    // Text past the edge is cut, not written beyond the picture.
    Picture small(4, 4);
    pictures::DrawText(small, 2, 2, "WWW", 3, white);
    EXPECT_EQ(Count(small, 0, 0, 2, 4, white), 0u);

    EXPECT_EQ(pictures::TextWidth("", 2), 0u);
    EXPECT_EQ(pictures::TextWidth("Title 1", 2), (7u * 6 - 1) * 2);
    // Outside printable ASCII: the question mark.
    EXPECT_EQ(pictures::Glyph('\x01'), pictures::Glyph('?'));
    EXPECT_EQ(pictures::Glyph('\xE9'), pictures::Glyph('?'));
    EXPECT_NE(pictures::Glyph('0'), pictures::Glyph('O'));
    // Every printable glyph but the space lights a pixel, and none reaches below its 7 rows.
    for (char c = '!'; c <= '~'; ++c) {
        uint8_t any = 0;
        for (const uint8_t column : pictures::Glyph(c))
            any |= column;
        EXPECT_NE(any, 0) << c;
        EXPECT_EQ(any & 0x80, 0) << c;
    }
}

// The PNG file decoded again with libavcodec, as RGB.
Picture DecodePng(const std::vector<uint8_t>& png) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    Picture picture;
    if (avcodec_open2(context, codec, nullptr) == 0 &&
        av_new_packet(packet, static_cast<int>(png.size())) == 0) {
        std::copy(png.begin(), png.end(), packet->data);
        if (avcodec_send_packet(context, packet) == 0 &&
            avcodec_receive_frame(context, frame) == 0 && frame->format == AV_PIX_FMT_RGB24) {
            picture =
                Picture(static_cast<unsigned>(frame->width), static_cast<unsigned>(frame->height));
            for (unsigned row = 0; row < picture.height; ++row)
                std::copy_n(frame->data[0] + row * frame->linesize[0], picture.width * 3,
                            picture.At(0, row));
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return picture;
}

TEST(PngEncoder, WritesThePictureLosslessly) {
    Picture picture(37, 5);  // rows of an odd length
    for (size_t i = 0; i < picture.rgb.size(); ++i)
        picture.rgb[i] = static_cast<uint8_t>(i * 31 + i / 7);
    const std::vector<uint8_t> png = pictures::EncodePng(picture);
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    const Picture back = DecodePng(png);
    EXPECT_EQ(back.width, 37u);
    EXPECT_EQ(back.height, 5u);
    EXPECT_EQ(back.rgb, picture.rgb);

    EXPECT_THROW(pictures::EncodePng(Picture()), pictures::PictureError);
    Picture inconsistent(2, 2);
    inconsistent.rgb.pop_back();
    EXPECT_THROW(pictures::EncodePng(inconsistent), pictures::PictureError);
}

}  // namespace
