/*
 * Checks the projections on small images whose results can be worked out by hand. Character
 * pictures are turned into bitmaps, projected, and turned back into pictures for comparison, with
 * the same cases run on 24-bit and 1-bit sources. Further tests fix the threshold at 128, the
 * progress values, and the outcome when the filter is reached through the bitmap's own Resample
 * method.
 */
#include "resample/projection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pixmora {
namespace {

// Images as rows of characters: '#' dark (black, or a clear bit), '.' light.
std::unique_ptr<TPxBitmap> FromRows(const std::vector<std::string>& rows, TPxPixelFormat format) {
  // The first string sets the width, so the list must not be empty and no row may be shorter than
  // the first.
  const auto w = static_cast<int32_t>(rows[0].size()), h = static_cast<int32_t>(rows.size());
  auto b = std::make_unique<TPxBitmap>(w, h, format);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Only a dot is light; every other character is drawn dark.
      const bool light = rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '.';
      if (format == px1g)
        b->SetPixels_px1g(x, y, light);
      else
        b->SetPixels_px24RGB(x, y, light ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    }
  return b;
}

std::vector<std::string> ToRows(TPxBitmap& b) {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < b.Height(); ++y) {
    std::string r;
    for (int32_t x = 0; x < b.Width(); ++x) r += b.Pixels_px1g(x, y) ? '.' : '#';
    rows.push_back(r);
  }
  return rows;
}

// The size w x h is that of the target; want uses the same characters as source.
struct WindowCase {
  std::vector<std::string> source;
  int32_t w, h;
  bool whiteOnBlack;
  std::vector<std::string> want;
};

// Column 0 looks at source column 0 alone, column k > 0 at Trunc((k - 1) r) ... Trunc(k r); rows alike.
TEST(Projection, WindowsShareTheirBorderColumnAndRow) {
  // In the 2 x 2 to 4 x 4 case the ratio is 0.5 and the column bounds are 0, 0, 1, 1. Target
  // columns 2 and 3 both reach source column 1, the light one, while target row 3 sees only source
  // row 1, which is all dark.
  const std::vector<WindowCase> cases = {
      {{"......#."}, 2, 1, false, {".."}},  // column 6 falls in no window
      {{"...#...."}, 2, 1, false, {".#"}},
      {{".#"}, 4, 1, false, {"..##"}},  // enlarged: windows 0, 0, 0 ... 1, 1
      {{"#."}, 4, 1, false, {"###."}},
      {{"."}, 3, 1, false, {"..."}},
      {{".", ".", ".", ".", ".", ".", "#", "."}, 1, 2, false, {".", "."}},
      {{".", ".", ".", "#", ".", ".", ".", "."}, 1, 2, false, {".", "#"}},
      {{"######.#"}, 2, 1, true, {"##"}},  // white on black: any light pixel makes the target white
      {{"###.####"}, 2, 1, true, {"#."}},
      {{"#.", "##"}, 4, 4, true, {"##..", "##..", "##..", "####"}},
      {{"....", "....", "..#.", "...."}, 2, 2, false, {"..", ".#"}},
  };
  for (const TPxPixelFormat format : {px24RGB, px1g}) {
    for (const auto& c : cases) {
      auto src = FromRows(c.source, format);
      // Starts as 24-bit on purpose, so that the change of the target to px1g is covered as well.
      TPxBitmap dst(c.w, c.h, px24RGB);
      if (format == px1g)
        ProjectMono(*src, dst, c.whiteOnBlack);
      else
        ProjectRGBToMono(*src, dst, c.whiteOnBlack);
      // Stops here on a wrong format, because ToRows reads the pixels as 1-bit.
      ASSERT_EQ(dst.PixelFormat(), px1g);
      EXPECT_EQ(ToRows(dst), c.want) << PixelFormatName(format) << " " << c.source[0] << " to " << c.w << "x" << c.h
                                     << (c.whiteOnBlack ? " white on black" : " black on white");
    }
  }
}

TEST(Projection, ComponentsOfExactly128AreNeitherLightNorDark) {
  struct Case {
    TRGB pixel;  // stored b, g, r
    bool whiteOnBlack, targetWhite;
  };
  // Pure 128 gray is a hit in neither mode, so the background stays: black under white on black,
  // white under black on white.
  const std::vector<Case> cases = {
      {{128, 200, 200}, true, false},  // (200, 200, 128): blue is not above 128
      {{129, 129, 129}, true, true},
      {{127, 127, 127}, false, false},  // dark
      {{0, 0, 128}, false, true},       // (128, 0, 0): red is not below 128
      {{128, 128, 128}, true, false},
      {{128, 128, 128}, false, true},
  };
  for (const auto& c : cases) {
    TPxBitmap src(1, 1, px24RGB);
    src.SetPixels_px24RGB(0, 0, c.pixel);
    TPxBitmap dst(2, 1, px1g);
    ProjectRGBToMono(src, dst, c.whiteOnBlack);
    EXPECT_EQ(dst.Pixels_px1g(0, 0), c.targetWhite)
        << int(c.pixel.r) << "," << int(c.pixel.g) << "," << int(c.pixel.b) << (c.whiteOnBlack ? " WB" : " BW");
  }
}

TEST(Projection, ReportsProgressPerRowFromZero) {
  // Only the target's height sets the number of reports: four rows give four calls.
  TPxBitmap src(8, 8, px24RGB, 0.0), dst(3, 4, px1g);
  TObject sender;
  std::vector<int32_t> got;
  ProjectRGBToMono(src, dst, false, &sender, [&](TObject* s, int32_t per) {
    EXPECT_EQ(s, &sender);
    got.push_back(per);
  });
  EXPECT_EQ(got, (std::vector<int32_t>{0, 22, 44, 66}));  // Trunc(j x 100 / 4.5)
}

TEST(Projection, ThroughTheEngineColourFormatsBecomeOneBitAndGrayStaysGray) {
  // A thin dark line survives a reduction by 8 under rfProjectBW.
  for (const TPxPixelFormat format : {px24RGB, px32RGB, px48RGB, px8p, pxCMYK}) {
    // The ratio is 64 / 8 = 8, so target column 3 searches source columns 16 to 24 and finds the
    // line at 21. Column 4 starts at 24 and misses it, which leaves x = 3 as the only dark column.
    TPxBitmap b(64, 64, px24RGB, static_cast<double>(clWhite));
    for (int32_t y = 0; y < 64; ++y) b.SetPixels_px24RGB(21, y, TRGB{0, 0, 0});
    // The line is drawn while the bitmap is still 24-bit, and converted afterwards.
    b.SetPixelFormat(format);
    b.Resample(8, 8, rfProjectBW);
    ASSERT_EQ(b.PixelFormat(), px1g) << PixelFormatName(format);
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(b.Pixels_px1g(x, 5), x != 3) << PixelFormatName(format) << " " << x;
  }
  TPxBitmap mono(64, 64, px1g, static_cast<double>(clWhite));
  for (int32_t y = 0; y < 64; ++y) mono.SetPixels_px1g(21, y, false);
  mono.Resample(8, 8, rfProjectBW);
  ASSERT_EQ(mono.PixelFormat(), px1g);
  EXPECT_FALSE(mono.Pixels_px1g(3, 0));
  EXPECT_TRUE(mono.Pixels_px1g(4, 0));
}

}  // namespace
}  // namespace pixmora
