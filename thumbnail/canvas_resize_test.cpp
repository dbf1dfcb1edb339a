/*
 * Checks that changing the canvas keeps pixels unscaled and in the expected place, and that moving
 * a rectangle clips and fills as asked. The resize tests start from an image whose pixels store
 * their own coordinates, so a check can read back where a kept pixel came from. A shared helper
 * then sorts the pixels of the result into kept ones and new white ones. The opacity companion is
 * examined separately, through its samples and its full flag.
 */
#include "thumbnail/canvas_resize.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace pixmora {
namespace {

// A px24RGB image whose pixel (x, y) holds r = x, g = y, b = 7, so kept pixels name their origin.
std::unique_ptr<TPxBitmap> CoordImage(int32_t w, int32_t h) {
  // Coordinates are stored in bytes, so neither side may exceed 256: column 256 would read back as
  // column 0. The constant blue of 7 keeps a coordinate pixel from ever passing as white.
  auto image = std::make_unique<TPxBitmap>(w, h, px24RGB);
  TPxBitmap& b = *image;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixels_px24RGB(x, y, TRGB{7, static_cast<uint8_t>(y), static_cast<uint8_t>(x)});
  return image;
}

bool IsOrigin(TPxBitmap& b, int32_t x, int32_t y, int32_t ox, int32_t oy) {
  const TRGB p = b.Pixels_px24RGB(x, y);
  return p.b == 7 && p.r == ox && p.g == oy;
}

bool IsWhite(TPxBitmap& b, int32_t x, int32_t y) {
  const TRGB p = b.Pixels_px24RGB(x, y);
  return p.r == 255 && p.g == 255 && p.b == 255;
}

// Checks that the bitmap shows the old image shifted by (dx, dy) over the old columns and rows
// [ox0, ox1) x [oy0, oy1), and white everywhere else.
void ExpectPlaced(TPxBitmap& b, int32_t dx, int32_t dy, int32_t ox0, int32_t ox1, int32_t oy0, int32_t oy1,
                  const std::string& what) {
  // A failed ASSERT returns from this helper only; the calling test goes on with its next
  // statement.
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      // Undoes the shift: with dx = 10, new column 10 shows old column 0, and new column 9 gives
      // -1, which lies outside the kept range and must be white.
      const int32_t ox = x - dx, oy = y - dy;
      if (ox >= ox0 && ox < ox1 && oy >= oy0 && oy < oy1)
        ASSERT_TRUE(IsOrigin(b, x, y, ox, oy)) << what << " at " << x << "," << y;
      else
        ASSERT_TRUE(IsWhite(b, x, y)) << what << " at " << x << "," << y;
    }
}

struct PlaceCase {
  int32_t w, h;
  TPxHAlign ha;
  TPxVAlign va;
  int32_t dx, dy;            // where old pixel (0, 0) lands (may be negative when cropping)
  int32_t ox0, ox1, oy0, oy1;  // old columns and rows that remain
};

// The centred cases fix how a difference is split: 100 to 120 puts 10 columns on each side, while
// 100 to 50 cuts 25 from each side and keeps old columns 25 to 74.
TEST(CanvasResize, PlacesOrCropsByAlignment) {
  const std::vector<PlaceCase> cases = {
      {120, 100, pxhCenter, pxvCenter, 10, 10, 0, 100, 0, 80},
      {103, 80, pxhCenter, pxvTop, 1, 0, 0, 100, 0, 80},  // one new column left, two right
      {120, 100, pxhRight, pxvBottom, 20, 20, 0, 100, 0, 80},
      {120, 100, pxhLeft, pxvTop, 0, 0, 0, 100, 0, 80},
      {50, 40, pxhCenter, pxvCenter, -25, -20, 25, 75, 20, 60},
      {50, 40, pxhRight, pxvBottom, -50, -40, 50, 100, 40, 80},
      {50, 40, pxhLeft, pxvTop, 0, 0, 0, 50, 0, 40},
      {110, 60, pxhCenter, pxvCenter, 5, -10, 0, 100, 10, 70},  // wider and lower in one call
  };
  for (const auto& c : cases) {
    auto bImage = CoordImage(100, 80);
    TPxBitmap& b = *bImage;
    Resize(b, c.w, c.h, clWhite, 255, c.ha, c.va);
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " align " + std::to_string(c.ha) +
                             "," + std::to_string(c.va);
    ASSERT_EQ(b.Width(), c.w) << what;
    ASSERT_EQ(b.Height(), c.h) << what;
    ExpectPlaced(b, c.dx, c.dy, c.ox0, c.ox1, c.oy0, c.oy1, what);
    // An opaque fill on an image without a companion must not create one.
    EXPECT_EQ(b.AlphaChannelOpt(), nullptr) << what;
  }
}

TEST(CanvasResize, TransparentFillMakesACompanionOpaqueOverTheImage) {
  // Two ways to ask for the same result: white with a fill opacity of 0, and the special value,
  // which must override the opacity of 255 passed with it.
  for (const double background : {static_cast<double>(clWhite), FillWhiteTransparent}) {
    auto bImage = CoordImage(100, 80);
    TPxBitmap& b = *bImage;
    Resize(b, 120, 100, background, background == FillWhiteTransparent ? 255 : 0, pxhCenter, pxvCenter);
    ExpectPlaced(b, 10, 10, 0, 100, 0, 80, "transparent fill");
    TPxBitmap* alpha = b.AlphaChannelOpt();
    ASSERT_NE(alpha, nullptr);
    EXPECT_FALSE(alpha->Full());
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 120; ++x) {
        // The 100 x 80 image is centred in 120 x 100, so it covers columns 10 to 109 and rows 10
        // to 89.
        const bool inside = x >= 10 && x < 110 && y >= 10 && y < 90;
        ASSERT_EQ(alpha->Pixels_px8(x, y), inside ? 255 : 0) << x << "," << y;
      }
  }
}

TEST(CanvasResize, SameSizeDoesNothingAndNegativeRaises) {
  auto bImage = CoordImage(10, 8);
    TPxBitmap& b = *bImage;
  int changes = 0;
  b.OnChanged = [&](TObject*) { ++changes; };
  // The fill opacity of 0 would call for a companion if the canvas grew; at equal size neither a
  // companion nor a change notification may appear.
  Resize(b, 10, 8, clWhite, 0, pxhCenter, pxvCenter);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  try {
    Resize(b, -1, 8, clWhite, 255, pxhLeft, pxvTop);
    FAIL() << "no exception";
  } catch (const EPxException& e) {
    EXPECT_STREQ(e.what(), "Invalid size");
  }
}

TEST(CanvasResize, CompanionFollowsAndKeepsFullWhenOpaque) {
  auto bImage = CoordImage(4, 4);
    TPxBitmap& b = *bImage;
  b.AlphaChannel()->Fill(255);
  b.AlphaChannel()->SetFull(true);
  // This sample marks the old bottom-right corner. Bottom-right alignment from 4 x 4 to 6 x 6
  // shifts it by 2, to (5, 5). The full flag is expected to survive even though this sample is not
  // 255.
  b.AlphaChannel()->SetPixels_px8(3, 3, 9);
  Resize(b, 6, 6, clWhite, 300, pxhRight, pxvBottom);  // opacities above 255 saturate
  TPxBitmap* alpha = b.AlphaChannelOpt();
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->Pixels_px8(5, 5), 9);
  EXPECT_EQ(alpha->Pixels_px8(0, 0), 255);
  EXPECT_TRUE(alpha->Full());
}

TEST(CanvasResize, FourSidedFormAddsAndRemoves) {
  auto bImage = CoordImage(100, 80);
    TPxBitmap& b = *bImage;
  // Removing 10 columns on the left shifts the rest by -10, so old column 10 becomes column 0.
  Resize(b, -10, 0, 0, 0, clWhite, 255);
  ASSERT_EQ(b.Width(), 90);
  ExpectPlaced(b, -10, 0, 10, 100, 0, 80, "AddLeft -10");

  auto cImage = CoordImage(100, 80);
    TPxBitmap& c = *cImage;
  Resize(c, 2, 3, 4, 5, clWhite, 255);
  ASSERT_EQ(c.Width(), 106);
  ASSERT_EQ(c.Height(), 88);
  ExpectPlaced(c, 2, 3, 0, 100, 0, 80, "2,3,4,5");

  auto dImage = CoordImage(100, 80);
    TPxBitmap& d = *dImage;
  // All 100 old columns go and 7 new ones arrive on the right. No old pixel remains, hence the
  // empty ranges passed to the helper, which make it expect white everywhere.
  Resize(d, -100, 0, 7, 0, clWhite, 255);
  ASSERT_EQ(d.Width(), 7);
  ASSERT_EQ(d.Height(), 80);
  ExpectPlaced(d, 0, 0, 0, 0, 0, 0, "blank canvas");
}

TEST(MoveRegion, FillsTheVacatedAreaAndClips) {
  TPxBitmap b(4, 1, px8g);
  for (int32_t x = 0; x < 4; ++x) b.SetPixels_px8(x, 0, static_cast<uint8_t>(10 + x));
  // Source and destination overlap. The row 10, 11, 12, 13 moves right by 2: 10 and 11 land in
  // columns 2 and 3, the other two fall off the edge, and the fill leaves 0 in columns 0 and 1.
  MoveRegion(b, 0, 0, 3, 0, 2, 0, 0, true);
  const std::vector<int> want = {0, 0, 10, 11};
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(b.Pixels_px8(x, 0), want[static_cast<std::size_t>(x)]) << x;
  // Without the fill the source keeps its pixels and 99 appears nowhere, so the row becomes 10,
  // 11, 10, 11.
  MoveRegion(b, 2, 0, 3, 0, 0, 0, 99, false);
  EXPECT_EQ(b.Pixels_px8(0, 0), 10);
  EXPECT_EQ(b.Pixels_px8(3, 0), 11);
}

}  // namespace
}  // namespace pixmora
