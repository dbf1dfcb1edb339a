#include "thumbnail/fidelity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "image/pixel_format.h"

namespace pixmora {
namespace {

using TBits = std::unique_ptr<TPxBitmap>;

TBits Filled(int32_t w, int32_t h, uint8_t v) {
  auto b = std::make_unique<TPxBitmap>();
  b->Allocate(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y) std::fill_n(b->Scanline(y), w * 3, v);
  return b;
}

TBits Noise(int32_t w, int32_t h, uint32_t seed) {
  auto b = std::make_unique<TPxBitmap>();
  b->Allocate(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w * 3; ++x) {
      seed = seed * 1664525 + 1013904223;
      b->Scanline(y)[x] = static_cast<uint8_t>(seed >> 24);
    }
  return b;
}

bool Equal(TPxBitmap& a, TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (!std::equal(a.Scanline(y), a.Scanline(y) + a.Width() * 3, b.Scanline(y))) return false;
  return true;
}

TEST(ExactReference, SameSizeIsTheSourceAndAFlatImageStaysFlat) {
  TBits noise = Noise(37, 23, 7);
  TPxBitmap same;
  ExactReference(*noise, 37, 23, same);
  EXPECT_TRUE(Equal(same, *noise));
  TBits flat = Filled(640, 480, 93);
  TPxBitmap small;
  ExactReference(*flat, 100, 75, small);
  EXPECT_TRUE(Equal(small, *Filled(100, 75, 93)));
  // Gray in, the same gray out in colour.
  TPxBitmap gray, g;
  gray.Allocate(50, 40, px8g, 200);
  ExactReference(gray, 10, 8, g);
  EXPECT_TRUE(Equal(g, *Filled(10, 8, 200)));
  EXPECT_THROW(ExactReference(*flat, 0, 10, g), EPxException);
  // A column turned into a row would need an intermediate far larger than either image.
  TBits column = Filled(1, 100000, 0);
  EXPECT_THROW(ExactReference(*column, 100000, 1, g), EPxException);
}

TEST(ExactReference, AReductionAveragesAcrossTheWholeKernel) {
  // Columns alternating 0 and 255 quarter to mid-gray: every target pixel sees both evenly.
  TPxBitmap stripes, r;
  stripes.Allocate(400, 4, px24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 400 * 3; ++x) stripes.Scanline(y)[x] = (x / 3) % 2 ? 255 : 0;
  ExactReference(stripes, 100, 1, r);
  for (int32_t x = 5; x < 95; ++x) EXPECT_NEAR(r.Scanline(0)[3 * x], 128, 1) << x;
}

TEST(Fidelity, KnownCases) {
  const TThumbPicture whole{0, 0, 16, 16, false};
  const auto same = Fidelity(*Noise(16, 16, 3), whole, *Noise(16, 16, 3));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->Psnr, std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(same->Ssim, 1.0);

  // Flat 100 against flat 110: MSE 100; SSIM is the luminance term alone.
  const auto off = Fidelity(*Filled(16, 16, 100), whole, *Filled(16, 16, 110));
  ASSERT_TRUE(off);
  EXPECT_NEAR(off->Psnr, 10 * std::log10(255.0 * 255 / 100), 1e-12);
  const double c1 = 2.55 * 2.55;
  EXPECT_NEAR(off->Ssim, (2 * 100.0 * 110 + c1) / (100.0 * 100 + 110.0 * 110 + c1), 1e-12);

  // One sample of 16 x 16 x 3 off by 48: MSE 48 * 48 / 768 = 3.
  TBits r = Filled(16, 16, 50);
  r->Scanline(7)[22] = 98;
  EXPECT_NEAR(Fidelity(*r, whole, *Filled(16, 16, 50))->Psnr, 10 * std::log10(255.0 * 255 / 3), 1e-12);
}

TEST(Fidelity, OnlyThePictureInsideFrameAndShadowCounts) {
  // A 20 x 14 picture at (3, 2) of a 30 x 20 result, framed: the frame and the rest differ.
  TBits reference = Noise(20, 14, 11);
  TBits result = Filled(30, 20, 0);
  for (int32_t y = 1; y < 13; ++y)
    std::copy_n(reference->Scanline(y) + 3, 18 * 3, result->Scanline(2 + y) + (3 + 1) * 3);
  const auto f = Fidelity(*result, {3, 2, 20, 14, true}, *reference);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Psnr, std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(f->Ssim, 1.0);
  // Without the frame left out the figures see it.
  EXPECT_LT(Fidelity(*result, {3, 2, 20, 14, false}, *reference)->Psnr, 30);
  // Nothing to compare: the wrong size, outside the result, all frame.
  EXPECT_FALSE(Fidelity(*result, {3, 2, 21, 14, true}, *reference));
  EXPECT_FALSE(Fidelity(*result, {11, 2, 20, 14, true}, *reference));
  EXPECT_FALSE(Fidelity(*result, {0, 0, 2, 2, true}, *Filled(2, 2, 0)));
  // An area narrower than the window still gives figures.
  EXPECT_DOUBLE_EQ(Fidelity(*Noise(5, 30, 2), {0, 0, 5, 30, false}, *Noise(5, 30, 2))->Ssim, 1.0);
}

}  // namespace
}  // namespace pixmora
