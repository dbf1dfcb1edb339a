/*
 * Checks the status texts against small bitmaps with one pixel set. The first test runs one table
 * of formats through the same steps: make a bitmap, set the pixel, compare the text. The second
 * covers positions outside the image, missing or empty bitmaps, zoom rounding and the two places
 * an opacity can come from.
 */
#include "app/pixel_readout.h"

#include <gtest/gtest.h>

#include <functional>

namespace pixmora {
namespace {

TEST(PixelReadout, ValuesInEachPixelFormat) {
  struct TCase {
    TPxPixelFormat Format;
    std::function<void(TPxBitmap&)> Set;  // pixel (1, 1)
    const char* Expected;
  };
  const TCase cases[] = {
      {px1g, [](TPxBitmap& b) { b.SetPixels_px1g(1, 1, true); }, "bit 1"},
      {px8p,
       [](TPxBitmap& b) {
         // TRGB lists blue first, so {3, 2, 1} must read as R 1 G 2 B 3; unequal channels make a
         // swap show up.
         b.SetPalette(7, TRGB{3, 2, 1});
         b.SetPixels_px8(1, 1, 7);
       },
       "index 7 = R 1 G 2 B 3"},
      {px8g, [](TPxBitmap& b) { b.SetPixels_px8(1, 1, 128); }, "gray 128"},
      {px16g, [](TPxBitmap& b) { b.SetPixels_px16g(1, 1, 40000); }, "gray 40000"},
      {px24RGB, [](TPxBitmap& b) { b.SetPixels_px24RGB(1, 1, TRGB{30, 20, 10}); }, "R 10 G 20 B 30"},
      {px32f, [](TPxBitmap& b) { b.SetPixels_px32f(1, 1, 0.25f); }, "value 0.25"},
      {pxCMYK, [](TPxBitmap& b) { b.SetPixels_pxCMYK(1, 1, TCMYK{255, 205, 155, 0}); }, "C 0 M 50 Y 100 K 255"},
      {px48RGB, [](TPxBitmap& b) { b.SetPixels_px48RGB(1, 1, TRGB48{65535, 1, 2}); }, "R 65535 G 1 B 2"},
      {pxCIELab, [](TPxBitmap& b) { b.SetPixels_pxCIELab(1, 1, TCIELab{50, -3, 4}); }, "L 50 a -3 b 4"},
      {px32RGB, [](TPxBitmap& b) { b.SetPixels_px32RGB(1, 1, TRGBA{3, 2, 1, 9}); }, "R 1 G 2 B 3"},
  };
  for (const TCase& c : cases) {
    // Names the pixel format in a failure message, since the cases share the same expectations.
    SCOPED_TRACE(std::string(PixelFormatName(c.Format)));
    // Pixel (1, 1) is in neither the first row nor the first column, so a wrong row or a wrong
    // pixel size in the cast would read other bytes.
    TPxBitmap b(3, 2, c.Format, 0);
    c.Set(b);
    EXPECT_EQ(PixelValuesText(b, 1, 1), c.Expected);
    EXPECT_EQ(b.AlphaChannelOpt(), nullptr);  // reading made no companion
  }
}

TEST(PixelReadout, OpacityOutsideAndTheStatusLine) {
  TPxBitmap b(4, 3, px24RGB, 0);
  b.SetPixels_px24RGB(2, 1, TRGB{0, 0, 255});
  EXPECT_EQ(PreviewStatusText(&b, 800, TPixelPos{2, 1}), "800 %   4 x 3   x 2, y 1: R 255 G 0 B 0");
  // Outside the image: the pixel part goes, the rest stays.
  for (const TPixelPos p : {TPixelPos{-1, 0}, TPixelPos{4, 0}, TPixelPos{0, 3}})
    EXPECT_EQ(PreviewStatusText(&b, 97.5, p), "97.5 %   4 x 3");
  EXPECT_EQ(PreviewStatusText(&b, 100, std::nullopt), "100 %   4 x 3");
  EXPECT_EQ(PreviewStatusText(nullptr, 100, TPixelPos{}), "");
  TPxBitmap empty;
  EXPECT_EQ(PreviewStatusText(&empty, 100, TPixelPos{}), "");
  // Two decimals at most: the third one is rounded away.
  EXPECT_EQ(ZoomText(437.123), "437.12 %");

  b.SetAlpha(2, 1, 40);  // a companion of its own
  EXPECT_EQ(PixelValuesText(b, 2, 1), "R 255 G 0 B 0 A 40");
  TPxBitmap rgba(2, 2, px32RGB, 0);
  // Without this the fourth byte would not be read as opacity, as the px32RGB case of the table
  // shows: its 9 does not appear.
  rgba.SetAlphaLocation(iaRGBA);
  rgba.SetPixels_px32RGB(0, 0, TRGBA{0, 0, 0, 77});
  EXPECT_EQ(PixelValuesText(rgba, 0, 0), "R 0 G 0 B 0 A 77");
}

}  // namespace
}  // namespace pixmora
