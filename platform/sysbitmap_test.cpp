/*
 * Exercises TBitmap through its public calls: a test draws with the canvas's pen or brush, or
 * writes stored bytes, then reads colours back with PixelColor or bytes with ScanLine. The drawing
 * tests mostly start from White24, so a red pixel can only come from the call under test, and
 * Picture turns the result into text that is compared as a whole. Each test makes its own bitmap,
 * so none relies on another having run.
 */
#include "platform/sysbitmap.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pixmora {
namespace {

// One character per pixel: '#' where the 24-bit pixel is red, '.' where it is still white.
std::string Picture(const TBitmap& b) {
  std::string s;
  for (int32_t y = 0; y < b.Height(); ++y) {
    for (int32_t x = 0; x < b.Width(); ++x) s += b.PixelColor(x, y) == RGBQuad(255, 0, 0) ? '#' : '.';
    s += '\n';
  }
  return s;
}

// Hands back the bitmap it was given, so the call can be nested in Border. The brush stays white
// afterwards: a test that fills must set its own colour first.
TBitmap& White24(TBitmap& b, int32_t w, int32_t h) {
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  b.Canvas().Brush.Color = clWhite;
  b.Canvas().FillRect({0, 0, w, h});
  return b;
}

void Border(TBitmap& b) {
  const int32_t w = b.Width(), h = b.Height();
  // Five points for four sides. A segment leaves out its last point, so a corner is drawn by the
  // segment that starts there, and the return to (0, 0) is what fills the left side. At 3x1 the
  // first segment draws columns 0 and 1, and column 2 comes from the way back.
  const std::array<TPoint, 5> ring{{{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}, {0, 0}}};
  b.Canvas().Pen.Color = clRed;
  b.Canvas().Polyline(ring);
}

TEST(SysBitmap, BorderPolylineMarksExactlyTheOutermostRing) {
  for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 2}, {3, 1}, {1, 3}, {100, 75}}) {
    TBitmap b;
    Border(White24(b, w, h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // In the four small sizes every pixel is on the ring; only 100x75 has an interior that
        // must stay white.
        const bool ring = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        EXPECT_EQ(b.PixelColor(x, y) == RGBQuad(255, 0, 0), ring) << w << "x" << h << " at " << x << "," << y;
      }
  }
}

TEST(SysBitmap, SegmentsExcludeTheirLastPointAndClip) {
  TBitmap b;
  White24(b, 5, 3);
  // The start lies outside the bitmap. Clipping must not shift the line off x = y, so (0, 0), (1,
  // 1) and (2, 2) are what remains of it.
  const std::array<TPoint, 2> diagonal{{{-1, -1}, {3, 3}}};
  b.Canvas().Pen.Color = clRed;
  b.Canvas().Polyline(diagonal);
  EXPECT_EQ(Picture(b), "#....\n.#...\n..#..\n");
}

TEST(SysBitmap, FillRectExcludesRightAndBottomAndClips) {
  struct Case { TRect r; const char* picture; };
  // A rectangle covers Left <= x < Right and Top <= y < Bottom: {1, 1, 3, 2} is columns 1 and 2 of
  // row 1.
  const Case cases[] = {
      {{1, 1, 1, 3}, "....\n....\n....\n"},   // right = left: nothing
      {{2, 1, 1, 3}, "....\n....\n....\n"},   // reversed: nothing
      {{1, 1, 3, 2}, "....\n.##.\n....\n"},
      {{-5, -5, 2, 1}, "##..\n....\n....\n"},  // clipped at the top-left
      {{3, 2, 99, 99}, "....\n....\n...#\n"},  // clipped at the bottom-right
  };
  for (const Case& c : cases) {
    TBitmap b;
    // A fresh white bitmap for each case, since red left by an earlier one would show in the next
    // picture.
    White24(b, 4, 3);
    b.Canvas().Brush.Color = clRed;
    b.Canvas().FillRect(c.r);
    EXPECT_EQ(Picture(b), c.picture) << c.r.Left << "," << c.r.Top << "," << c.r.Right << "," << c.r.Bottom;
  }
}

TEST(SysBitmap, FlippedCanvasDrawsOnTheMirroredRowAndRowsAreStoredBottomUp) {
  TBitmap b;
  White24(b, 3, 3);
  b.Canvas().SetFlipVertical(true);
  b.Canvas().Brush.Color = clRed;
  b.Canvas().FillRect({0, 0, 3, 1});
  // Picture reads through PixelColor, which still counts rows from the top, so canvas row 0
  // appears as row 3 - 1 - 0 = 2.
  EXPECT_EQ(Picture(b), "...\n...\n###\n");
  // The bottom row is the first one in storage.
  EXPECT_EQ(b.ScanLine(0) - b.ScanLine(2), 2 * b.RowBytes());
}

TEST(SysBitmap, DrawnColourIsStoredInEachDepth) {
  // Colour (r, g, b) = (0xF8, 0xFC, 0x08) written to one pixel of each form.
  struct Case { TPixelFormat f; std::vector<uint8_t> bytes; };
  // Words are stored low byte first. In 15 bits the channels become 31, 31 and 1, giving 0x7FE1;
  // in 16 bits green keeps six bits (63), giving 0xFFE1. The gray index is (248 + 252 + 8) / 3 =
  // 169, rounded down.
  const Case cases[] = {
      {pf15bit, {0xE1, 0x7F}},             // 11111 11111 00001
      {pf16bit, {0xE1, 0xFF}},             // 11111 111111 00001
      {pf24bit, {0x08, 0xFC, 0xF8}},
      {pf32bit, {0x08, 0xFC, 0xF8, 0x00}},
      {pf8bit, {169}},  // nearest entry of the default gray ramp: the mean of the channels
  };
  for (const Case& c : cases) {
    TBitmap b;
    b.SetPixelFormat(c.f);
    b.SetSize(1, 1);
    b.Canvas().Brush.Color = RGBToColor(0xF8, 0xFC, 0x08);
    b.Canvas().FillRect({0, 0, 1, 1});
    // Compares only the pixel's own bytes, not any padding that follows them in the row.
    EXPECT_EQ(std::vector<uint8_t>(b.ScanLine(0), b.ScanLine(0) + c.bytes.size()), c.bytes) << c.f;
  }
}

TEST(SysBitmap, WordsReadBackByShifting) {
  TBitmap b;
  b.SetPixelFormat(pf16bit);
  b.SetSize(2, 1);
  b.ScanLine(0)[0] = 0xFF;
  b.ScanLine(0)[1] = 0xFF;
  // Channels are shifted up with zeros below: 31 << 3 = 248 and 63 << 2 = 252, so a full word does
  // not read back as 255.
  EXPECT_EQ(b.PixelColor(0, 0), RGBQuad(248, 252, 248));
  b.SetPixelFormat(pf15bit);  // by colour: 248 -> 31 in every channel
  EXPECT_EQ(b.ScanLine(0)[0] | (b.ScanLine(0)[1] << 8), 0x7FFF);
  // Green has lost its sixth bit, so 252 comes back as 248.
  EXPECT_EQ(b.PixelColor(0, 0), RGBQuad(248, 248, 248));
  EXPECT_EQ(b.PixelColor(1, 0), RGBQuad(0, 0, 0));
}

TEST(SysBitmap, PalettedFormsKeepIndicesAndMonochromeIsBlackWhite) {
  TBitmap b;
  b.SetPixelFormat(pf1bit);
  EXPECT_TRUE(b.Monochrome());
  b.SetSize(9, 2);
  // Pixels fill a byte from its high bit, so the ninth pixel is bit 7 of the second byte.
  b.ScanLine(1)[1] = 0x80;  // pixel 8 of row 1
  EXPECT_EQ(b.PixelColor(8, 1), RGBQuad(255, 255, 255));
  const std::array<TRGBQuad, 2> colours{RGBQuad(10, 20, 30), RGBQuad(200, 0, 0)};
  // Only the colour table changes here; the stored bit still selects entry 1, which now means
  // another colour.
  b.SetPalette(colours);
  EXPECT_FALSE(b.Monochrome());
  EXPECT_EQ(b.PixelColor(8, 1), colours[1]);
  // Leaving the paletted form looks each index up in the current palette, so the colours survive.
  b.SetPixelFormat(pf24bit);
  EXPECT_EQ(b.PixelColor(8, 1), colours[1]);
  EXPECT_EQ(b.PixelColor(0, 0), colours[0]);
  // 9 pixels take 27 bytes, and rows are padded to a multiple of four.
  EXPECT_EQ(b.RowBytes(), 28);
}

TEST(SysBitmap, SizeChangeKeepsTopLeftAndRefusesNegativeSizes) {
  TBitmap b;
  White24(b, 3, 3);
  b.Canvas().Brush.Color = clRed;
  b.Canvas().FillRect({0, 0, 1, 1});
  b.SetSize(2, 4);
  EXPECT_EQ(b.PixelColor(0, 0), RGBQuad(255, 0, 0));
  EXPECT_EQ(b.PixelColor(1, 1), RGBQuad(255, 255, 255));
  EXPECT_EQ(b.PixelColor(1, 3), RGBQuad(0, 0, 0));  // new rows are black
  EXPECT_THROW(b.SetSize(-1, 3), EInvalidGraphic);
  // At three bytes a pixel this product exceeds even a signed 64-bit integer, so the size has to
  // be refused without trusting a wrapped result.
  EXPECT_THROW(b.SetSize(0x7FFFFFFF, 0x7FFFFFFF), EInvalidGraphic);
  // One zero dimension empties the bitmap in both: the requested height of 5 is not kept.
  b.SetSize(0, 5);
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.Height(), 0);
}

TEST(SysBitmap, GenerationCountsStructuralChangesOnly) {
  TBitmap b;
  struct Step { const char* name; void (*change)(TBitmap&); bool counts; };
  // The steps share one bitmap and depend on their order: "same size" needs the 4x4 set before it,
  // and the palette steps need the 8-bit form, whose 256 entries leave 300 out of range.
  const Step steps[] = {
      {"size", [](TBitmap& t) { t.SetSize(4, 4); }, true},
      {"same size", [](TBitmap& t) { t.SetSize(4, 4); }, false},
      {"drawing", [](TBitmap& t) { t.Canvas().FillRect({0, 0, 2, 2}); }, false},
      {"depth", [](TBitmap& t) { t.SetPixelFormat(pf8bit); }, true},
      {"palette entry", [](TBitmap& t) { t.SetPaletteEntry(3, RGBQuad(1, 2, 3)); }, true},
      {"entry out of range", [](TBitmap& t) { t.SetPaletteEntry(300, RGBQuad(1, 2, 3)); }, false},
      {"copy", [](TBitmap& t) {
         TBitmap other;
         other.SetSize(2, 2);
         t.Assign(other);
       }, true},
  };
  for (const Step& st : steps) {
    const uint64_t before = b.Generation();
    st.change(b);
    EXPECT_EQ(b.Generation() != before, st.counts) << st.name;
  }
}

}  // namespace
}  // namespace pixmora
