/*
 * Checks the interpolating resampler against numbers worked out by hand, and its optimised loops
 * against the plain sweep, which serves as the reference. The first tests feed tiny bitmaps
 * through the public calls, where each expected sample can be traced on paper. The later ones use
 * the Ex calls to choose the loops and need identical samples, and in two of them identical
 * progress reports, on random data from fixed seeds. The rest cover rounding ties, very long axes,
 * file-backed rows and the cubic kernel itself. Expected halves go to the even integer throughout,
 * so 37.5 is 38 but 212.5 is 212.
 */
#include "resample/interpolated.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/vector_paths.h"

namespace pixmora {
namespace {

// An px8g line, along x (one row) or along y (one column).
std::unique_ptr<TPxBitmap> Line(const std::vector<int>& v, bool vertical) {
  const auto n = static_cast<int32_t>(v.size());
  // The unused axis has length 1 in source and target alike, so its ratio is 1 and the expected
  // numbers depend on the other axis alone.
  auto b = std::make_unique<TPxBitmap>(vertical ? 1 : n, vertical ? n : 1, px8g);
  for (int32_t i = 0; i < n; ++i)
    b->SetPixels_px8(vertical ? 0 : i, vertical ? i : 0, static_cast<uint8_t>(v[static_cast<size_t>(i)]));
  return b;
}

// Reads px8g only. The row by row order is what the expected tables rely on: in a 4 x 4 result,
// index 5 is pixel (1, 1).
std::vector<int> Samples(TPxBitmap& b) {
  std::vector<int> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) out.push_back(b.Pixels_px8(x, y));
  return out;
}

// One line resampled to length samples. want must hold exactly length entries, since whole vectors
// are compared.
struct LineCase {
  std::vector<int> source;
  bool vertical, bicubic;
  int32_t length;
  std::vector<int> want;
};

TEST(ResampleInterpolated8, LinesEnlargeAtTheRightEndAndReduceByArea) {
  // Enlarging 3 to 6, target pixel i ends at (i + 1) / 2: pixel 0 at 0.5 lies between 0 and 100
  // and gives 50, pixel 4 at 2.5 has no sample after 200 and repeats it. The bicubic neighbours
  // repeat at the ends too: pixel 0 is (5 x 0 + 5 x 100 - 0 - 200) / 8 = 37.5. Reducing 4 to 3, a
  // target pixel is 4/3 wide: pixel 0 is (0 x 1 + 100 x 1/3) / (4/3) = 25, and pixel 2 is (200 x
  // 1/3 + 50 x 1) / (4/3) = 87.5, stored as 88.
  const std::vector<LineCase> cases = {
      {{0, 100, 200}, false, false, 6, {50, 100, 150, 200, 200, 200}},
      {{0, 100, 200}, false, true, 6, {38, 100, 162, 200, 212, 200}},  // 37.5 and 212.5 to even
      {{0, 100, 200, 50}, false, false, 8, {50, 100, 150, 200, 125, 50, 50, 50}},
      {{0, 100, 200, 50}, false, true, 8, {38, 100, 181, 200, 138, 50, 31, 50}},
      {{0, 100, 200, 50}, false, false, 2, {50, 125}},
      {{0, 100, 200, 50}, false, true, 2, {50, 125}},
      {{0, 100, 200, 50}, false, false, 3, {25, 150, 88}},  // pieces 1 and 1/3, 2/3 and 2/3, 1/3 and 1
      {{0, 100, 200, 50}, false, true, 3, {25, 150, 88}},
      {{0, 255, 0, 255, 0}, false, true, 10, {159, 255, 128, 0, 128, 255, 159, 0, 0, 0}},  // overshoot clamped
      {{0, 100}, true, false, 4, {50, 100, 100, 100}},
      {{0, 100, 200}, true, true, 6, {38, 100, 162, 200, 212, 200}},
      {{0, 100, 200, 50}, true, false, 3, {25, 150, 88}},
  };
  for (const auto& c : cases) {
    auto src = Line(c.source, c.vertical);
    TPxBitmap dst(c.vertical ? 1 : c.length, c.vertical ? c.length : 1, px8g);
    ResampleInterpolated8(*src, dst, nullptr, c.bicubic);
    EXPECT_EQ(Samples(dst), c.want) << (c.bicubic ? "bicubic" : "bilinear") << (c.vertical ? " column" : " row")
                                    << " to " << c.length;
  }
}

TEST(ResampleInterpolated8, TwoByTwoGridEnlargesAlongBothAxes) {
  TPxBitmap src(2, 2, px8g);
  src.SetPixels_px8(0, 0, 0);
  src.SetPixels_px8(1, 0, 100);
  src.SetPixels_px8(0, 1, 200);
  src.SetPixels_px8(1, 1, 50);
  // Pixel (0, 0) ends half a step along both axes: (0 + 100 + 200 + 50) / 4 = 87.5, stored as 88.
  // Pixel (1, 0) stands on the right column, halfway down: (100 + 50) / 2 = 75. From the second
  // row on the lower samples are reached and repeated, so those rows are equal.
  const std::vector<int> bilinear = {88, 75, 75, 75, 125, 50, 50, 50, 125, 50, 50, 50, 125, 50, 50, 50};
  // Here the rows differ because the cubic overshoots past the last sample. Pixel (2, 1) stands on
  // the lower source row, half a step after 50, with neighbours 200, 50, 50, 50: (-200 + 250 + 250
  // - 50) / 8 = 31.25, stored as 31.
  const std::vector<int> bicubic = {88, 75, 72, 75, 125, 50, 31, 50, 134, 44, 21, 44, 125, 50, 31, 50};
  for (const bool cubic : {false, true}) {
    TPxBitmap dst(4, 4, px8g);
    ResampleInterpolated8(src, dst, nullptr, cubic);
    EXPECT_EQ(Samples(dst), cubic ? bicubic : bilinear) << (cubic ? "bicubic" : "bilinear");
  }
}

TEST(ResampleInterpolated8, BilinearEnlargementTakesTheMoreOpaqueNeighboursColour) {
  const TRGB red{0, 0, 255}, blue{255, 0, 0};
  TPxBitmap src(2, 2, px24RGB);
  TPxBitmap alpha(2, 2, px8g);
  // Both source rows are the same, so the result varies along x only and one expected row serves
  // for the whole target. The left column is opaque and the right one fully transparent.
  for (int32_t y = 0; y < 2; ++y) {
    src.SetPixels_px24RGB(0, y, red);
    src.SetPixels_px24RGB(1, y, blue);
    alpha.SetPixels_px8(0, y, 255);
    alpha.SetPixels_px8(1, y, 0);
  }
  // An empty row stands for the bicubic result computed below without a companion, so no bicubic
  // colours are written out by hand.
  struct Case {
    TPxBitmap* alpha;
    bool bicubic;
    std::vector<TRGB> row;
  };
  const TRGB purple{128, 0, 128};
  // Target pixels 0 and 1 lie in the cell of source column 0, whose neighbours are red at 255 and
  // blue at 0. With the companion both take red, even pixel 1, whose end stands exactly on the
  // blue sample and which is blue without it. Pixels 2 and 3 see only the repeated blue column, so
  // there is no alpha difference to act on.
  const std::vector<Case> cases = {
      {&alpha, false, {red, red, blue, blue}},
      {nullptr, false, {purple, blue, blue, blue}},
      {&alpha, true, {}},  // bicubic has no alpha rule: the same as without the companion
  };
  std::vector<TRGB> plainBicubic;
  {
    TPxBitmap dst(4, 4, px24RGB);
    ResampleInterpolated8(src, dst, nullptr, true);
    // Row 2 can stand for the other rows because the source does not vary along y.
    for (int32_t x = 0; x < 4; ++x) plainBicubic.push_back(dst.Pixels_px24RGB(x, 2));
  }
  for (const auto& c : cases) {
    TPxBitmap dst(4, 4, px24RGB);
    ResampleInterpolated8(src, dst, c.alpha, c.bicubic);
    const std::vector<TRGB>& want = c.row.empty() ? plainBicubic : c.row;
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x)
        EXPECT_EQ(dst.Pixels_px24RGB(x, y), want[static_cast<size_t>(x)])
            << (c.alpha ? "with" : "without") << " alpha, " << (c.bicubic ? "bicubic" : "bilinear") << " at " << x
            << "," << y;
  }
  // Through the engine's front door the companion reaches the rule by itself.
  TPxBitmap b(src);
  b.ReplaceAlphaChannel(std::make_unique<TPxBitmap>(alpha));
  b.Resample(4, 4, rfBilinear);
  ASSERT_EQ(b.PixelFormat(), px24RGB);
  // This pixel tells the two outcomes apart: red if the attached alpha channel was used, blue if
  // it was ignored. Pixel 2 would be blue either way.
  EXPECT_EQ(b.Pixels_px24RGB(1, 3), red);
  EXPECT_EQ(b.Pixels_px24RGB(2, 3), blue);
}

// The fourth byte must follow the same arithmetic as the other three: in column 0 it becomes (40 +
// 80) / 2 = 60. From column 1 on, the positions reach the right source pixel and repeat it.
TEST(ResampleInterpolated8, FourByteFormatInterpolatesEveryByte) {
  TPxBitmap src(2, 2, px32RGB);
  for (int32_t y = 0; y < 2; ++y) {
    src.SetPixels_px32RGB(0, y, TRGBA{10, 20, 30, 40});
    src.SetPixels_px32RGB(1, y, TRGBA{50, 60, 70, 80});
  }
  TPxBitmap dst(4, 4, px32RGB);
  ResampleInterpolated8(src, dst, nullptr, false);
  for (int32_t y = 0; y < 4; ++y) {
    EXPECT_EQ(dst.Pixels_px32RGB(0, y), (TRGBA{30, 40, 50, 60}));
    for (int32_t x = 1; x < 4; ++x) EXPECT_EQ(dst.Pixels_px32RGB(x, y), (TRGBA{50, 60, 70, 80}));
  }
}

TEST(ResampleInterpolated16, WordsAreClampedAndChannelsAgree) {
  // The bicubic overshoot of 0, 65535, 0, 65535, 0 is cut at 65535 and 0; px48RGB gives every
  // channel the px16g result.
  const std::vector<int> v = {0, 65535, 0, 65535, 0};
  // The same values go into the single-channel bitmap and into each of the three channels, so a
  // mistake in channel stride would show as a difference between the two results.
  TPxBitmap gray(5, 1, px16g), rgb(5, 1, px48RGB);
  for (int32_t x = 0; x < 5; ++x) {
    const auto s = static_cast<uint16_t>(v[static_cast<size_t>(x)]);
    gray.SetPixels_px16g(x, 0, s);
    rgb.SetPixels_px48RGB(x, 0, TRGB48{s, s, s});
  }
  TPxBitmap g10(10, 1, px16g), c10(10, 1, px48RGB);
  ResampleInterpolated16(gray, g10, true);
  ResampleInterpolated16(rgb, c10, true);
  std::vector<int> got;
  for (int32_t x = 0; x < 10; ++x) {
    got.push_back(g10.Pixels_px16g(x, 0));
    const TRGB48 p = c10.Pixels_px48RGB(x, 0);
    EXPECT_EQ(p.r, g10.Pixels_px16g(x, 0));
    EXPECT_EQ(p.g, p.r);
    EXPECT_EQ(p.b, p.r);
  }
  // Target pixels 1, 3 and 5 end on source samples 1, 2 and 3, where the convolution gives back
  // the sample itself. Pixel 2 ends halfway between 65535 and 0.
  EXPECT_EQ(got[1], 65535);
  EXPECT_EQ(got[3], 0);
  EXPECT_EQ(got[5], 65535);
  EXPECT_EQ(got[2], 32768);  // 32767.5 to even
  // A reduction by area: (0 + 65535) / 2 and so on.
  TPxBitmap g2(2, 1, px16g);
  TPxBitmap four(4, 1, px16g);
  for (int32_t x = 0; x < 4; ++x) four.SetPixels_px16g(x, 0, static_cast<uint16_t>(x % 2 ? 65535 : 0));
  ResampleInterpolated16(four, g2, false);
  // Each target pixel covers one 0 and one 65535 with equal weight: 32767.5, which goes to the
  // even 32768.
  EXPECT_EQ(g2.Pixels_px16g(0, 0), 32768);
  EXPECT_EQ(g2.Pixels_px16g(1, 0), 32768);
}

TEST(ResampleInterpolated8, ReportsProgressPerTargetRow) {
  // The target has 10 rows in both runs, so the reports step by 10 percent whatever the source
  // height is. A report per source row would give 5 or 20 calls instead.
  for (const int32_t h : {5, 20}) {  // enlarging and reducing the rows
    TPxBitmap src(7, h, px24RGB, 0.0);
    TPxBitmap dst(3, 10, px24RGB);
    std::vector<int32_t> got;
    TObject sender;
    ResampleInterpolated8(src, dst, nullptr, false, [&](TObject* s, int32_t per) {
      // The sender passed to the call must arrive unchanged in the callback.
      EXPECT_EQ(s, &sender);
      got.push_back(per);
    }, &sender);
    EXPECT_EQ(got, (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100})) << h << " rows";
  }
}

TEST(ResampleInterpolated8, OtherFormatsLeaveTheTargetAndMismatchesFail) {
  TPxBitmap cmyk(6, 4, pxCMYK, 0.0), out(3, 2, pxCMYK, 0.0);
  // A marker in the second pixel of the second target row. The source is filled with 0.0, so a
  // resample that did run would not leave a 9 here.
  out.Scanline(1)[5] = 9;
  ResampleInterpolated8(cmyk, out, nullptr, false);
  EXPECT_EQ(out.Scanline(1)[5], 9);
  TPxBitmap rgb(6, 4, px24RGB, 0.0), gray(3, 2, px8g);
  // Unlike an unsupported format, which returns quietly, a supported source with a target of
  // another format raises an exception.
  EXPECT_THROW(ResampleInterpolated8(rgb, gray, nullptr, true), EPxException);
}

// Cases where adding each piece's product to its sum in extended precision, with one rounding to
// the double sum, gives another sample than rounding the product to a double first (the value in
// the comment). Every route gives it: the sweep as written, the fast loops, with and without AVX2.
TEST(ResampleInterpolated, EachPieceIsAddedToItsSumInExtendedPrecision) {
  struct Case {
    TPxPixelFormat format;
    int32_t sw, sh;
    std::vector<int> source, alpha;  // samples row by row; opacity or none
    bool bicubic;
    int32_t dw, dh;
    size_t at;  // the sample that shows it, counted row by row
    int want;
  };
  const std::vector<Case> cases = {
      // Pixel (3, 0) takes 33 and 51 with heights 1 and 0.33333333333333326: 37 (rounded first, 37.5 gives 38).
      {px8g, 4, 4, {4, 17, 22, 33, 17, 29, 36, 51, 33, 42, 58, 64, 45, 57, 66, 81}, {}, false, 4, 3, 3, 37},
      {px24RGB, 4, 2, {163, 252, 71, 39, 30, 176, 221, 89, 197, 32, 213, 146, 121, 135, 48, 218, 245, 63, 0, 80, 0,
                       202, 205, 50}, {}, false, 3, 1, 3, 120},  // 119
      {px16g, 2, 2, {7777, 30306, 5724, 44980}, {}, false, 1, 7, 2, 24450},  // 24451
      {px16g, 2, 2, {64068, 3495, 34212, 52794}, {}, true, 3, 4, 10, 54170},  // 54171
      {px48RGB, 2, 2, {49017, 36887, 13455, 10235, 38725, 19853, 40368, 834, 54222, 37971, 6699, 29202}, {}, false, 3,
       1, 5, 24527},  // 24528
      {px48RGB, 2, 2, {36918, 56607, 62244, 9106, 27896, 45996, 65230, 25830, 29141, 48491, 46130, 4850}, {}, true, 3,
       1, 6, 28799},  // 28798
      // The alpha rule gives the piece one neighbour's colour (195 without the companion).
      {px24RGB, 2, 2, {237, 78, 72, 57, 130, 200, 66, 138, 55, 170, 138, 193}, {255, 255, 255, 121}, false, 3, 3, 5,
       128},  // 127
  };
  for (const auto& c : cases) {
    const bool words = c.format == px16g || c.format == px48RGB;
    // Samples per source pixel times target pixels. For the 4 x 2 px24RGB case, 24 / 8 = 3
    // channels times 3 x 1 pixels gives 9. The at index counts these channel samples, not pixels,
    // so at 3 is the first byte of pixel 1.
    const auto samples = c.source.size() / static_cast<size_t>(c.sw * c.sh) * static_cast<size_t>(c.dw * c.dh);
    TPxBitmap src(c.sw, c.sh, c.format), alpha(c.sw, c.sh, px8g);
    // Rows are filled one by one through Scanline, with perRow counted in samples. For the 16-bit
    // formats the index therefore steps by words, not bytes.
    const size_t perRow = c.source.size() / static_cast<size_t>(c.sh);
    for (int32_t y = 0; y < c.sh; ++y)
      for (size_t i = 0; i < perRow; ++i) {
        const int v = c.source[static_cast<size_t>(y) * perRow + i];
        if (words)
          reinterpret_cast<uint16_t*>(src.Scanline(y))[i] = static_cast<uint16_t>(v);
        else
          src.Scanline(y)[i] = static_cast<uint8_t>(v);
      }
    for (size_t i = 0; i < c.alpha.size(); ++i)
      alpha.SetPixels_px8(static_cast<int32_t>(i) % c.sw, static_cast<int32_t>(i) / c.sw,
                          static_cast<uint8_t>(c.alpha[i]));
    // The target is created anew in each run, so no route can pass on samples left by an earlier
    // one. The companion is handed over only where the case lists opacities; otherwise alpha is
    // not used.
    auto run = [&](TInterpolatedPath path) {
      TPxBitmap dst(c.dw, c.dh, c.format);
      if (words)
        ResampleInterpolated16Ex(src, dst, c.bicubic, {}, nullptr, path);
      else
        ResampleInterpolated8Ex(src, dst, c.alpha.empty() ? nullptr : &alpha, c.bicubic, {}, nullptr, path);
      std::vector<int> out;
      for (int32_t y = 0; y < c.dh; ++y)
        for (size_t i = 0; i < samples / static_cast<size_t>(c.dh); ++i)
          out.push_back(words ? reinterpret_cast<uint16_t*>(dst.Scanline(y))[i] : dst.Scanline(y)[i]);
      return out;
    };
    // The plain sweep is tied to the literal expected value first, and only then used as the
    // reference for the complete output of the other routes. Without that first check, an error
    // common to all routes would pass.
    const std::vector<int> plain = run(TInterpolatedPath::Plain);
    const std::string name = std::string(PixelFormatName(c.format)) + (c.bicubic ? " bicubic " : " bilinear ") +
                             std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) + "x" +
                             std::to_string(c.dh);
    ASSERT_EQ(plain.size(), samples) << name;
    EXPECT_EQ(plain[c.at], c.want) << name;
    for (const bool vector : {true, false}) {
      // The setting belongs to this object, so it must stay alive until run has returned.
      const TPxVectorPathsScope paths(vector);
      EXPECT_EQ(run(TInterpolatedPath::Auto), plain) << name << (vector ? " (vector)" : " (plain C++)");
    }
  }
}

// The reduction loops against the sweep as written, on uneven ratios where the pieces are
// fractions, so every tie and rounding is compared.
TEST(ResampleInterpolated8, FastReductionsMatchThePlainSweep) {
  struct Case {
    TPxPixelFormat format;
    int32_t sw, sh, dw, dh;
  };
  // The mix covers fractional ratios on both axes (97 to 13), a whole ratio (300 to 75), an axis
  // that keeps its length (45 to 45, 33 to 33) and a single target pixel that averages the
  // complete source.
  const std::vector<Case> cases = {
      {px24RGB, 97, 61, 13, 7},  {px24RGB, 300, 200, 75, 50}, {px24RGB, 601, 400, 100, 67},
      {px32RGB, 50, 33, 7, 33},  {px8g, 64, 48, 3, 47},       {px8g, 1000, 3, 333, 1},
      {px24RGB, 45, 45, 45, 44}, {px32RGB, 7, 9, 1, 1},
      // Whole widths and uneven heights: rows near the top need extended sums, the others not.
      {px24RGB, 6, 1200, 3, 700}, {px8g, 5, 1500, 5, 877},
  };
  // A fixed seed makes a failure repeatable. About a quarter of the bytes are forced to 255, so
  // the top of the range occurs often in the sums.
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    TPxBitmap src(c.sw, c.sh, c.format);
    const auto bytes = static_cast<size_t>(c.sw) * static_cast<size_t>(ChannelCountOf(c.format));
    for (int32_t y = 0; y < c.sh; ++y)
      for (size_t i = 0; i < bytes; ++i) src.Scanline(y)[i] = static_cast<uint8_t>(rng() % 4 == 0 ? 255 : rng());
    TPxBitmap plain(c.dw, c.dh, c.format);
    std::vector<int32_t> plainReports;
    ResampleInterpolated8Ex(src, plain, nullptr, false, [&](TObject*, int32_t p) { plainReports.push_back(p); },
                            nullptr, TInterpolatedPath::Plain);
    // Only the bytes that hold pixels are compared, so the contents of any row padding have no
    // influence.
    const auto out = static_cast<size_t>(c.dw) * static_cast<size_t>(ChannelCountOf(c.format));
    for (const bool vector : {true, false}) {
      const TPxVectorPathsScope paths(vector);
      TPxBitmap fast(c.dw, c.dh, c.format);
      std::vector<int32_t> fastReports;
      ResampleInterpolated8Ex(src, fast, nullptr, false, [&](TObject*, int32_t p) { fastReports.push_back(p); },
                              nullptr, TInterpolatedPath::Auto);
      for (int32_t y = 0; y < c.dh; ++y)
        ASSERT_EQ(std::vector<uint8_t>(fast.Scanline(y), fast.Scanline(y) + out),
                  std::vector<uint8_t>(plain.Scanline(y), plain.Scanline(y) + out))
            << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << " row " << y
            << (vector ? " (vector)" : " (plain C++)");
      EXPECT_EQ(fastReports, plainReports);
    }
  }
}

// Enlargements along one or both axes (and 16-bit reductions) against the sweep as written, with
// opacity that varies so the alpha rule fires on some pieces and not on others.
TEST(ResampleInterpolated, FastEnlargementsMatchThePlainSweep) {
  struct Case {
    TPxPixelFormat format;
    int32_t sw, sh, dw, dh;
  };
  // The companion is passed for each 8-bit case, but the alpha rule needs px24RGB, bilinear, and
  // both axes enlarged. Only 13 x 9 to 40 x 31 meets all three; the other cases also check that
  // both routes ignore it alike.
  const std::vector<Case> cases = {
      {px24RGB, 13, 9, 40, 31}, {px24RGB, 13, 9, 40, 5},  {px24RGB, 13, 9, 4, 31}, {px32RGB, 7, 6, 23, 17},
      {px8g, 5, 4, 17, 13},     {px8g, 6, 40, 25, 7},     {px16g, 9, 7, 31, 20},   {px48RGB, 9, 7, 4, 20},
      {px48RGB, 30, 20, 7, 6},  {px16g, 12, 2, 5, 9},
  };
  std::mt19937 rng(9);
  for (const auto& c : cases) {
    TPxBitmap src(c.sw, c.sh, c.format);
    TPxBitmap alpha(c.sw, c.sh, px8g);
    // Counted in bytes through the bit depth, so the 16-bit formats are filled completely: 9
    // pixels of px48RGB take 9 x 48 / 8 = 54 bytes.
    const auto bytes = static_cast<size_t>((static_cast<int64_t>(c.sw) * BitCountOf(c.format)) / 8);
    for (int32_t y = 0; y < c.sh; ++y) {
      for (size_t i = 0; i < bytes; ++i) src.Scanline(y)[i] = static_cast<uint8_t>(rng());
      for (int32_t x = 0; x < c.sw; ++x) alpha.SetPixels_px8(x, y, static_cast<uint8_t>(rng() % 3 == 0 ? 255 : rng()));
    }
    for (const bool bicubic : {false, true}) {
      TPxBitmap fast(c.dw, c.dh, c.format), plain(c.dw, c.dh, c.format);
      std::vector<int32_t> fastReports, plainReports;
      auto run = [&](TPxBitmap& dst, std::vector<int32_t>& reports, TInterpolatedPath path) {
        const TPxProgressEvent progress = [&](TObject*, int32_t p) { reports.push_back(p); };
        // Bits per channel select the entry point: 48 / 3 = 16 goes to the word version, 24 / 3 =
        // 8 to the byte version.
        if (BitCountOf(c.format) / ChannelCountOf(c.format) == 16)
          ResampleInterpolated16Ex(src, dst, bicubic, progress, nullptr, path);
        else
          ResampleInterpolated8Ex(src, dst, &alpha, bicubic, progress, nullptr, path);
      };
      run(fast, fastReports, TInterpolatedPath::Auto);
      run(plain, plainReports, TInterpolatedPath::Plain);
      const auto out = static_cast<size_t>((static_cast<int64_t>(c.dw) * BitCountOf(c.format)) / 8);
      for (int32_t y = 0; y < c.dh; ++y)
        ASSERT_EQ(std::vector<uint8_t>(fast.Scanline(y), fast.Scanline(y) + out),
                  std::vector<uint8_t>(plain.Scanline(y), plain.Scanline(y) + out))
            << PixelFormatName(c.format) << " " << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh
            << (bicubic ? " bicubic" : " bilinear") << " row " << y;
      EXPECT_EQ(fastReports, plainReports);
    }
  }
}

// Positions accumulate by repeated addition; at these lengths the last target boundary ends more
// than the tolerance past the last source boundary. No piece may read past the last sample.
TEST(ResampleInterpolated8, AccumulatedPositionErrorNeverReadsPastTheLastSample) {
  struct Case {
    int32_t source, target;
    int lastLo, lastHi;  // range of the last target sample; the source ends in one 177 among 77s
  };
  // In the reduction a target pixel is about 4.1 samples wide, so the last one mixes the single
  // 177 with 77s and must fall strictly between them, near 101. In the enlargement a target pixel
  // is about 0.27 samples wide, so the last one lies wholly in the final sample and must be
  // exactly 177.
  const std::vector<Case> cases = {
      {4817306, 1174351, 78, 176},  // a reduction: the last target pixel averages about four samples
      {1124050, 4233761, 177, 177},  // an enlargement: the last pixels stand in the last sample
  };
  for (const auto& c : cases) {
    for (const bool vertical : {false, true}) {
      for (const auto path : {TInterpolatedPath::Auto, TInterpolatedPath::Plain}) {
        TPxBitmap src(vertical ? 1 : c.source, vertical ? c.source : 1, px8g, 77.0);
        src.SetPixels_px8(vertical ? 0 : c.source - 1, vertical ? c.source - 1 : 0, 177);
        TPxBitmap dst(vertical ? 1 : c.target, vertical ? c.target : 1, px8g, 0.0);
        ResampleInterpolated8Ex(src, dst, nullptr, false, {}, nullptr, path);
        auto at = [&](int32_t i) { return static_cast<int>(dst.Pixels_px8(vertical ? 0 : i, vertical ? i : 0)); };
        const int32_t last = c.target - 1;
        EXPECT_EQ(at(0), 77);
        // Eight pixels before the end is about 33 samples away in the reduction and 2.1 in the
        // enlargement. Both are far enough that the 177 must not show yet.
        EXPECT_EQ(at(last - 8), 77);
        EXPECT_GE(at(last), c.lastLo) << c.source << " to " << c.target << (vertical ? " rows" : " columns");
        EXPECT_LE(at(last), c.lastHi) << c.source << " to " << c.target << (vertical ? " rows" : " columns");
      }
    }
  }
}

// A file keeps one row mapped at a time: each row must be copied before the next is asked for.
TEST(ResampleInterpolated8, FileStoredBitmapsGiveTheSameResult) {
  auto fileStored = [](int32_t w, int32_t h, TPxPixelFormat f) {
    auto b = std::make_unique<TPxBitmap>();
    // The threshold has to be lowered before Allocate, which decides where the pixels are kept.
    // The Location check below makes sure that the file case is really the one tested.
    b->SetMinFileSize(0);
    b->Allocate(w, h, f);
    return b;
  };
  std::mt19937 rng(3);
  for (const auto& [dw, dh] : {std::pair{40, 30}, std::pair{7, 5}}) {  // enlarged (ring of rows), reduced
    for (const bool bicubic : {false, true}) {
      TPxBitmap memory(19, 13, px24RGB);
      auto file = fileStored(19, 13, px24RGB);
      ASSERT_EQ(file->Location(), pxFile);
      for (int32_t y = 0; y < 13; ++y) {
        // 57 bytes are one row of 19 pixels with three bytes each.
        for (int32_t i = 0; i < 57; ++i) memory.Scanline(y)[i] = static_cast<uint8_t>(rng());
        std::memcpy(file->Scanline(y), memory.Scanline(y), 57);
      }
      TPxBitmap a(dw, dh, px24RGB);
      auto b = fileStored(dw, dh, px24RGB);
      ResampleInterpolated8(memory, a, nullptr, bicubic);
      // Source and target are both file-backed here, so reading and writing rows are covered in
      // one call.
      ResampleInterpolated8(*file, *b, nullptr, bicubic);
      for (int32_t y = 0; y < dh; ++y) {
        const std::vector<uint8_t> ra(a.Scanline(y), a.Scanline(y) + 3 * dw);
        const std::vector<uint8_t> rb(b->Scanline(y), b->Scanline(y) + 3 * dw);
        ASSERT_EQ(ra, rb) << dw << "x" << dh << (bicubic ? " bicubic" : " bilinear") << " row " << y;
      }
    }
  }
}

TEST(CubicConvolve4, PassesThroughItsSamplesAndClamps) {
  EXPECT_EQ(CubicConvolve4(10, 20, 30, 40, 0.0, 0, 255), 20);
  EXPECT_EQ(CubicConvolve4(10, 20, 30, 40, 1.0, 0, 255), 30);
  // At offset 0.5 the weights are -1/8, 5/8, 5/8, -1/8, so this is (500 + 1000) / 8 = 187.5. The
  // result stays a fraction: the function clamps but does not round.
  EXPECT_EQ(CubicConvolve4(0, 100, 200, 0, 0.5, 0, 255), 187.5);
  EXPECT_EQ(CubicConvolve4(0, 255, 0, 255, 0.5, 0, 255), 127.5);
  EXPECT_EQ(CubicConvolve4(255, 0, 255, 0, 0.5, 0, 255), 127.5);
  EXPECT_EQ(CubicConvolve4(0, 255, 255, 0, 0.5, 0, 255), 255);   // 318.75 clamped to Hi
  EXPECT_EQ(CubicConvolve4(255, 0, 0, 255, 0.5, 0, 255), 0);     // -63.75 clamped to Lo
}

}  // namespace
}  // namespace pixmora
