#include "app/difference.h"

#include <gtest/gtest.h>

#include <memory>

namespace pixmora {
namespace {

TThumbPicture Whole(TPxBitmap& b) { return {0, 0, b.Width(), b.Height(), false}; }

TRGB At(TPxBitmap& b, int32_t x, int32_t y) { return *b.PPixels_px24RGB(x, y); }

// A small picture whose every pixel differs from its neighbours, so that a shifted or mirrored
// read shows.
std::unique_ptr<TPxBitmap> Pattern(int32_t w, int32_t h) {
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b->SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(7 * x + y), static_cast<uint8_t>(40 + 11 * y),
                                      static_cast<uint8_t>(200 - 13 * x)});
  return b;
}

TEST(Difference, OfAPictureWithItselfIsBlackInEveryView) {
  const std::unique_ptr<TPxBitmap> owned = Pattern(5, 4);
  TPxBitmap& a = *owned;
  TPxBitmap d, shown;
  const TDifferenceStats s = AbsoluteDifference(a, Whole(a), a, Whole(a), d);
  EXPECT_EQ(s.Max, 0);
  EXPECT_EQ(s.Differing, 0);
  EXPECT_EQ(s.Pixels, 20);
  for (const TDifferenceView view : {TDifferenceView::Gain, TDifferenceView::Heat}) {
    ShowDifference(d, view, kMaxDifferenceGain, shown);
    ASSERT_EQ(shown.Width(), 5);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(At(shown, x, y), (TRGB{0, 0, 0}));
  }
}

TEST(Difference, KnownDifferenceThroughEachGain) {
  TPxBitmap a(2, 1, px24RGB, 0), b(2, 1, px24RGB, 0);
  a.SetPixels_px24RGB(0, 0, TRGB{30, 20, 10});  // b, g, r
  b.SetPixels_px24RGB(0, 0, TRGB{25, 20, 13});
  a.SetPixels_px24RGB(1, 0, TRGB{0, 255, 9});
  b.SetPixels_px24RGB(1, 0, TRGB{0, 255, 9});
  TPxBitmap d, shown;
  const TDifferenceStats s = AbsoluteDifference(a, Whole(a), b, Whole(b), d);
  EXPECT_EQ(s.Max, 5);
  EXPECT_EQ(s.Differing, 1);
  struct TCase {
    int32_t Gain;
    TRGB Expected;
  };
  // The gain is clamped to 1 ... 64 and each channel to 255.
  const TCase cases[] = {{1, {5, 0, 3}}, {8, {40, 0, 24}}, {64, {255, 0, 192}}, {0, {5, 0, 3}}, {1000, {255, 0, 192}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Gain);
    ShowDifference(d, TDifferenceView::Gain, c.Gain, shown);
    EXPECT_EQ(At(shown, 0, 0), c.Expected);
    EXPECT_EQ(At(shown, 1, 0), (TRGB{0, 0, 0}));
  }
  // The heat map takes the largest channel: 5 x 8 = 40 lies between black and blue.
  ShowDifference(d, TDifferenceView::Heat, 8, shown);
  EXPECT_EQ(At(shown, 0, 0), HeatColour(40));
}

TEST(Difference, HeatRampEndsAndStops) {
  struct TCase {
    uint8_t Value;
    TRGB Expected;  // b, g, r
  };
  const TCase cases[] = {{0, {0, 0, 0}},       {64, {255, 0, 0}},  {128, {0, 0, 255}},
                         {192, {0, 255, 255}}, {255, {255, 255, 255}}, {32, {128, 0, 0}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(int{c.Value});
    EXPECT_EQ(HeatColour(c.Value), c.Expected);
  }
  // Brighter with every step: no value maps darker than a smaller one.
  int previous = -1;
  for (int v = 0; v < 256; ++v) {
    const TRGB c = HeatColour(static_cast<uint8_t>(v));
    const int sum = c.r + c.g + c.b;
    if (v > 64) {
      EXPECT_GE(sum, previous - 2) << v;  // blue to red trades one channel for another
    }
    previous = sum;
  }
}

TEST(Difference, AreasInsideFramesAndOfOtherSizesAndFormats) {
  // The picture at (2, 1) of a larger bitmap against the same picture alone.
  const std::unique_ptr<TPxBitmap> owned = Pattern(4, 3);
  TPxBitmap& picture = *owned;
  TPxBitmap framed(8, 6, px24RGB, 255);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) framed.SetPixels_px24RGB(x + 2, y + 1, At(picture, x, y));
  TPxBitmap d;
  EXPECT_EQ(AbsoluteDifference(framed, {2, 1, 4, 3, true}, picture, Whole(picture), d).Max, 0);
  EXPECT_EQ(d.Width(), 4);
  EXPECT_EQ(d.Height(), 3);

  // Half the width: each pair of A's columns meets one column of B.
  TPxBitmap wide(4, 1, px24RGB, 0), narrow(2, 1, px24RGB, 0);
  narrow.SetPixels_px24RGB(1, 0, TRGB{9, 9, 9});
  wide.SetPixels_px24RGB(2, 0, TRGB{9, 9, 9});
  wide.SetPixels_px24RGB(3, 0, TRGB{9, 9, 9});
  EXPECT_EQ(AbsoluteDifference(wide, Whole(wide), narrow, Whole(narrow), d).Max, 0);

  // Gray against the same gray as colour: compared as colour, so equal.
  TPxBitmap gray(3, 2, px8g, 100), rgb(3, 2, px24RGB, 0);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) rgb.SetPixels_px24RGB(x, y, TRGB{100, 100, 100});
  EXPECT_EQ(AbsoluteDifference(gray, Whole(gray), rgb, Whole(rgb), d).Max, 0);
  EXPECT_EQ(gray.PixelFormat(), px8g);  // the input is not converted

  // An area that leaves its bitmap, or holds nothing, is refused.
  for (const TThumbPicture& bad : {TThumbPicture{1, 0, 4, 3}, TThumbPicture{0, 0, 0, 3}, TThumbPicture{-1, 0, 2, 2}})
    EXPECT_THROW(AbsoluteDifference(picture, bad, picture, Whole(picture), d), EPxException);
}

}  // namespace
}  // namespace pixmora
