/*
 * Pins down the soft shadow pipeline from the bottom up: canvas extent and offset arithmetic, then
 * the 16-bit fixed-point blur kernel, then the blur, then AddSoftShadow, which builds on them.
 * Small bitmaps are modified in place and read back pixel by pixel, so many expectations are exact
 * integers that depend on rounding and truncation. Opacity lives in a companion bitmap beside the
 * colour pixels, and the shadow tests check both.
 */
#include "thumbnail/soft_shadow.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "image/bitmap.h"

namespace pixmora {
namespace {

TEST(SoftShadow, ExtentAndOffsets) {
  // The expected extents fit twice the larger offset plus five radii: 2*4 + 5*4 = 28 and 2*5 + 5*2
  // = 20, while 0.5 becomes 1.
  EXPECT_EQ(ShadowExtent(4, 4, 4), 28);
  EXPECT_EQ(ShadowExtent(0, 0, 0.1), 1);
  EXPECT_EQ(ShadowExtent(-3, 5, 2), 20);
  // A negative depth still yields (-4, -4) for top left: the corner, not the sign of the depth,
  // picks the direction.
  EXPECT_EQ(ShadowOffset(-4, pxspTopLeft), (TPoint{-4, -4}));
  EXPECT_EQ(ShadowOffset(4, pxspTopRight), (TPoint{4, -4}));
  EXPECT_EQ(ShadowOffset(4, pxspBottomLeft), (TPoint{-4, 4}));
  EXPECT_EQ(ShadowOffset(4, pxspBottomRight), (TPoint{4, 4}));
  EXPECT_EQ(ShadowOffset(4, pxspAll), (TPoint{0, 0}));
}

TEST(GaussianBlurKernel, SumsToOneInSixteenBitsAndTrimsZeroTails) {
  for (const double radius : {0.1, 1.0, 4.0, 17.5, 100.0}) {
    const TGaussianKernel k = BuildGaussianKernel(radius);
    const uint32_t sum = std::accumulate(k.Weights.begin(), k.Weights.end(), 0u);
    // Rounding each weight to nearest can be off by 0.5; 201 weights (-100 to 100) give at most
    // 100.5, hence the tolerance of 101.
    EXPECT_NEAR(static_cast<double>(sum), 65536.0, 101.0) << radius;
    // Weight must accept indexes beyond HalfWidth and return 0 there.
    for (int32_t h = k.HalfWidth + 1; h <= 100; ++h) EXPECT_EQ(k.Weight(h) + k.Weight(-h), 0u) << radius;
  }
  const TGaussianKernel tight = BuildGaussianKernel(0.1);
  EXPECT_EQ(tight.HalfWidth, 1);
  // The centre can hold the full 65536, one more than uint16_t can store. HalfWidth stays at 1
  // even though the neighbours vanish.
  EXPECT_EQ(tight.Weight(0), 65536u);
  // Radius 4: exp(-k^2/32) vanishes in 16 bits beyond a few sigma.
  const TGaussianKernel r4 = BuildGaussianKernel(4);
  EXPECT_GT(r4.Weight(r4.HalfWidth), 0u);
  EXPECT_LT(r4.HalfWidth, 30);
}

TEST(GaussianBlur, UniformStaysAndEdgesRepeat) {
  // A kernel sum off by 101 shifts 200 by only about 0.31, so each pass rounds back to exactly
  // 200.
  TPxBitmap flat(37, 5, px8g, 200.0);
  GaussianBlur(flat, 4);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 37; ++x) ASSERT_EQ(flat.Pixels_px8(x, y), 200);

  // A single bright column: symmetric spread, mass preserved up to rounding.
  TPxBitmap line(41, 1, px8g, 0.0);
  line.SetPixels_px8(20, 0, 255);
  GaussianBlur(line, 2);
  int sum = 0;
  for (int32_t x = 0; x < 41; ++x) {
    EXPECT_EQ(line.Pixels_px8(x, 0), line.Pixels_px8(40 - x, 0)) << x;
    sum += line.Pixels_px8(x, 0);
  }
  EXPECT_NEAR(sum, 255, 6);
  EXPECT_LT(line.Pixels_px8(20, 0), 255);

  // Exact value of one output: (sum of W(k) * in + 32768) >> 16 with edge repetition.
  TPxBitmap step(3, 1, px8g, 0.0);
  step.SetPixels_px8(0, 0, 100);
  const TGaussianKernel k = BuildGaussianKernel(1);
  uint32_t acc = 0;
  // For output x = 0, offsets d <= 0 all read pixel 0 or its repeats (100); positive offsets read
  // zeros.
  for (int32_t d = -k.HalfWidth; d <= k.HalfWidth; ++d) acc += k.Weight(d) * (d <= 0 ? 100u : 0u);
  GaussianBlur(step, 1);
  EXPECT_EQ(step.Pixels_px8(0, 0), (acc + 32768) >> 16);

  TPxBitmap gray16(4, 4, px16g, 7.0);
  GaussianBlur(gray16, 3);  // other formats are left alone
  EXPECT_EQ(gray16.Pixels_px16g(0, 0), 7);
}

TEST(GaussianBlur, ReportsProgressOverRowsThenColumns) {
  TPxBitmap b(3, 2, px24RGB, 0.0);
  std::vector<int32_t> reports;
  // Each report is finished lines * 100 / (2 rows + 3 columns), sent before the line is processed,
  // so 100 never appears.
  GaussianBlur(b, 1, nullptr, [&](TObject*, int32_t per) { reports.push_back(per); });
  // rows 0, 1 -> 0, 20; columns 0, 1, 2 -> 40, 60, 80
  EXPECT_EQ(reports, (std::vector<int32_t>{0, 20, 40, 60, 80}));
}

TEST(SoftShadow, OpaqueImageWithTheThumbnailSettings) {
  // TColor keeps red in the low byte: 0x336699 reads back as r = 0x99, b = 0x33.
  TPxBitmap b(50, 40, TColor{0x336699});
  AddSoftShadow(b, 4, 4, 4, true, TColor{0x0000FF}, 100, 128);
  ASSERT_EQ(b.Width(), 78);
  ASSERT_EQ(b.Height(), 68);
  TPxBitmap* A = b.AlphaChannelOpt();
  ASSERT_NE(A, nullptr);
  int shadowPixels = 0;
  for (int32_t y = 0; y < 68; ++y)
    for (int32_t x = 0; x < 78; ++x) {
      const TRGB p = b.Pixels_px24RGB(x, y);
      const uint8_t a = A->Pixels_px8(x, y);
      // The canvas grows by the extent of 28, half on each side, so the image starts at 14. Its
      // opaque pixels hide the shadow completely.
      if (x >= 14 && x < 64 && y >= 14 && y < 54) {
        ASSERT_EQ(a, 255);
        ASSERT_TRUE(p.r == 0x99 && p.g == 0x66 && p.b == 0x33) << x << "," << y;
      } else if (a != 0) {
        ++shadowPixels;
        ASSERT_TRUE(p.r == 0xFF && p.g == 0 && p.b == 0) << x << "," << y;
      } else {
        ASSERT_TRUE(p.r == 0 && p.g == 0 && p.b == 0) << x << "," << y;
      }
    }
  // Without this, the loop would also pass if no shadow were drawn at all.
  EXPECT_GT(shadowPixels, 0);
  // Bottom right of the image gets the shadow, the top left corner none.
  EXPECT_GT(A->Pixels_px8(66, 56), 0);
  // The shifted shadow starts at 18, over four radii away from this corner, where the blur has
  // faded to zero.
  EXPECT_EQ(A->Pixels_px8(0, 0), 0);
}

TEST(SoftShadow, IntensityAndThreshold) {
  // One opaque pixel in the middle, radius 0: the shadow is its hard copy, shifted.
  auto make = [] {
    auto b = std::make_unique<TPxBitmap>(5, 5, TColor{0});
    b->AlphaChannel()->Fill(0);
    b->AlphaChannel()->SetPixels_px8(1, 1, 255);
    b->AlphaChannel()->SetPixels_px8(3, 1, 100);  // below the threshold: background
    return b;
  };
  auto fullImage = make();
  TPxBitmap& full = *fullImage;
  AddSoftShadow(full, 0, 1, 1, false, TColor{0x00FF00}, 150, 128);  // 150 acts as 100
  EXPECT_EQ(full.AlphaChannelOpt()->Pixels_px8(2, 2), 255);
  EXPECT_EQ(full.Pixels_px24RGB(2, 2).g, 255);
  EXPECT_EQ(full.AlphaChannelOpt()->Pixels_px8(1, 1), 255);
  // The faint pixel counts as background: its own opacity, shifted, becomes shadow at (4, 2).
  EXPECT_EQ(full.AlphaChannelOpt()->Pixels_px8(4, 2), 100);
  // The faint pixel loses its own opacity, and no shadow source sits at (2, 0) to refill it.
  EXPECT_EQ(full.AlphaChannelOpt()->Pixels_px8(3, 1), 0);

  auto faintImage = make();
  TPxBitmap& faint = *faintImage;
  AddSoftShadow(faint, 0, 1, 1, false, TColor{0x00FF00}, 0, 128);
  // Zero intensity does not remove the shadow; it leaves a third of its opacity.
  EXPECT_EQ(faint.AlphaChannelOpt()->Pixels_px8(2, 2), 85);  // 255 / 3
}

TEST(SoftShadow, PartialOpacityBlendsImageShadowAndOpacity) {
  TPxBitmap b(1, 1, TColor{0x0000C8});  // red 200
  b.AlphaChannel()->SetPixels_px8(0, 0, 200);
  // The intermediate C must be truncated before the second blend: keeping 121.57 would give
  // 183.08, so 183 instead of 182.
  AddSoftShadow(b, 0, 0, 0, false, TColor{0x000064}, 100, 0);  // shadow red 100, s = a = 200
  // L = M = 200/255: C = Trunc(55/255*200 + 200/255*100) = 121; P = Trunc(55/255*121 + 200/255*200) = 182.
  EXPECT_EQ(b.Pixels_px24RGB(0, 0).r, 182);
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(0, 0), 243);  // Trunc((L + (1-L) M) 255)
}

TEST(SoftShadow, OtherFormatsOnlyChangeTheCompanion) {
  TPxBitmap b(6, 6, px8g, 77.0);
  b.AlphaChannel()->Fill(0);
  b.AlphaChannel()->SetPixels_px8(2, 2, 255);
  AddSoftShadow(b, 0, 1, 0, false, TColor{0}, 100, 128);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(b.Pixels_px8(x, y), 77);
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(3, 2), 255);
  // Here the companion ends up holding the shifted shadow alone; the source pixel's opacity is not
  // merged back in as it is for 24-bit images.
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(2, 2), 0);
}

}  // namespace
}  // namespace pixmora
