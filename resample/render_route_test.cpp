// Filtered rendering goes through the engine's routes; these run where the engine is linked.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/bitmap.h"
#include "image/render.h"
#include "resample/fast_linear.h"
#include "resample/resample.h"

namespace pixmora {
namespace {

// Flattens a w x h area starting at (x, y) into b, g, r bytes, so that part of one bitmap can be
// compared with the whole of another.
std::vector<uint8_t> Rows(TPxBitmap& b, int32_t x, int32_t y, int32_t w, int32_t h) {
  std::vector<uint8_t> v;
  for (int32_t r = y; r < y + h; ++r)
    for (int32_t c = x; c < x + w; ++c) {
      const TRGB p = b.Pixels(c, r);
      v.insert(v.end(), {p.b, p.g, p.r});
    }
  return v;
}

TEST(RenderRoutes, FilteredRenderEqualsTheResampledVisiblePartRenderedOneToOne) {
  TPxBitmap src(12, 9, px24RGB, -1, 255);
  // The largest products are 11 x 20 = 220 and 8 x 25 = 200, so the gradients do not wrap in a
  // byte.
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 12; ++x)
      src.SetPixels_px24RGB(x, y, TRGB{uint8_t(x * 20), uint8_t(y * 25), uint8_t((x * y) % 256)});
  for (const TResampleFilter f : {rfFastLinear, rfTriangle, rfLanczos3}) {
    TPxBitmap dst(10, 10, px24RGB, clBlack);
    RenderToTPxBitmapEx(src, dst, 2, 1, 5, 4, 0, 0, 12, 9, false, 255, f, pxlNormal, 255.0);
    TPxBitmap expected(5, 4, px24RGB, -1, 255);
    ResampleFiltered(src, expected, nullptr, f);
    EXPECT_EQ(Rows(dst, 2, 1, 5, 4), Rows(expected, 0, 0, 5, 4)) << f;
    // The drawn area covers columns 2 to 6 and rows 1 to 4. These two pixels lie diagonally just
    // outside its corners and must keep the black background.
    EXPECT_EQ(dst.Pixels_px24RGB(1, 1), (TRGB{0, 0, 0}));
    EXPECT_EQ(dst.Pixels_px24RGB(7, 5), (TRGB{0, 0, 0}));
  }
}

TEST(RenderRoutes, ReducedMonoSourceIsAveragedIntoGray) {
  TPxBitmap src(8, 8, px1g, 0);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) src.SetPixels_px1g(x, y, (x + y) % 3 == 0);
  TPxBitmap dst(3, 3, px24RGB, clBlack);
  // Lanczos is asked for, yet the expected image comes from ShrinkMonoToGray: for this reduced
  // 1-bit source the kernel plays no part.
  RenderToTPxBitmapEx(src, dst, 0, 0, 3, 3, 0, 0, 8, 8, false, 255, rfLanczos3, pxlNormal, 1.0);
  TPxBitmap expected(3, 3, px24RGB, -1, 255);
  ShrinkMonoToGray(src, 0, 0, 7, 7, expected);
  EXPECT_EQ(Rows(dst, 0, 0, 3, 3), Rows(expected, 0, 0, 3, 3));
}

TEST(RenderRoutes, FilteredCompanionBlendsTheResult) {
  TPxBitmap src(4, 4, px24RGB, RGBToColor(255, 255, 255));
  src.AlphaChannel()->Fill(0);
  TPxBitmap dst(2, 2, px24RGB, RGBToColor(10, 10, 10));
  RenderToTPxBitmapEx(src, dst, 0, 0, 2, 2, 0, 0, 4, 4, true, 255, rfTriangle, pxlNormal, 1.0);
  EXPECT_EQ(dst.Pixels_px24RGB(1, 1), (TRGB{10, 10, 10}));  // fully transparent: nothing shows
  // The same zero-filled companion is still attached; with the flag off it has no effect and the
  // white source replaces the 10, 10, 10 left by the first call.
  RenderToTPxBitmapEx(src, dst, 0, 0, 2, 2, 0, 0, 4, 4, false, 255, rfTriangle, pxlNormal, 1.0);
  EXPECT_EQ(dst.Pixels_px24RGB(1, 1), (TRGB{255, 255, 255}));
}

}  // namespace
}  // namespace pixmora
