/*
 * Checks the resampling engine from three sides: the rules that turn a request into a target size,
 * the route each filter and pixel format takes, and the image model's own resizes that go through
 * the engine. Most tests walk a table or loop over the filter and format enums, build a small
 * bitmap, resample it and compare size, format or raw bytes. Expected results are either worked
 * out by hand or produced by a second path that must agree, such as a memory source against a file
 * source. The helpers in between build patterned sources, collect row bytes without padding, and
 * keep a refusal as text so that it can be compared like a result.
 */
#include "resample/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/global_settings.h"
#include "image/resizer.h"

namespace pixmora {
namespace {

// ---------------------------------------------------------------- size rules

struct SizeCase {
  // curW x curH is the present size, w and h the request as a caller passes it, and keep asks for
  // the aspect ratio to be kept.
  int32_t curW, curH, w, h;
  bool keep;
  int32_t wantW, wantH;
};

// The rules depend on order: a height of -1 uses the width already resolved, while a width of -1
// uses the height exactly as passed. In the last row 100000 x 50000 = 5000000000 wraps to
// 705032704, and div 3 gives 235010901, so widening the product to 64 bits would change the result
// and fail here.
TEST(ResolveResampleSize, AppliesTheSizeRules) {
  const std::vector<SizeCase> cases = {
      {200, 100, 0, 50, true, 200, 50},     // one size 0: the aspect ratio is not kept
      {200, 100, -1, 50, false, 100, 50},   // 200 x 50 div 100
      {200, 100, 300, -1, false, 300, 150}, // 100 x 300 div 200
      {200, 100, -300, 40, false, 300, 40}, // other negatives count as their absolute value
      {200, 100, 0, 0, false, 200, 100},
      {200, 100, 0, -1, false, 200, 100},   // -1 height from the resolved width
      {200, 100, -1, 0, false, 1, 100},     // -1 width from the height as passed, at least 1
      {200, 100, 1, -1, false, 1, 1},       // 100 x 1 div 200 = 0, at least 1
      {1000, 333, 100, 100, true, 100, 33},
      {50, 20, 100, 100, true, 100, 40},    // small images are enlarged to the box
      {20, 50, 100, 100, true, 40, 100},
      {1000, 1, 10, 10, true, 10, 1},       // a fitted size below 1 becomes 1
      {200, 100, -5, -7, true, -5, -7},     // both negative: returned as they are
      {100000, 3, -1, 50000, false, 235010901, 50000},  // the product wraps in 32 bits
  };
  for (const auto& c : cases) {
    // The sizes are both input and output of the call, so each row works on copies and the message
    // can still print the original request.
    int32_t w = c.w, h = c.h;
    ResolveResampleSize(w, h, c.curW, c.curH, c.keep);
    EXPECT_EQ(w, c.wantW) << c.curW << "x" << c.curH << " (" << c.w << ", " << c.h << ")";
    EXPECT_EQ(h, c.wantH) << c.curW << "x" << c.curH << " (" << c.w << ", " << c.h << ")";
  }
}

// left and top are the box's corner. want holds exclusive Right and Bottom, so its width is simply
// Right - Left.
struct FitCase {
  int32_t iw, ih, bw, bh, left, top;
  bool stretch, shrink, centerH, centerV;
  int32_t crop;
  bool fill;
  TRect want;
};

// The crop percentage reduces the side that limits the scale: 300 x 200 with crop 20 counts its
// width as 240, the scale is 100 / 240, and the result is 125 x 83. At crop 100 the 400 x 100
// image stops at covering the box, the same rectangle the fill row gives. Centring truncates the
// offset first and then adds the size: 25 rows in a box of 100 start at 37 and end at 62. Fitted
// sizes are cut towards zero, also for the negative box, where -13.3 becomes -13.
TEST(FitRectWithinBox, ScalesCropsAndCentres) {
  const std::vector<FitCase> cases = {
      {400, 100, 100, 100, 0, 0, true, true, false, false, 0, false, {0, 0, 100, 25}},
      {400, 100, 100, 100, 0, 0, true, true, false, false, 50, false, {0, 0, 200, 50}},
      {400, 100, 100, 100, 0, 0, true, true, false, false, 100, false, {0, 0, 400, 100}},
      {400, 100, 100, 100, 0, 0, true, false, false, false, 0, true, {0, 0, 400, 100}},   // covers the box
      {400, 100, 100, 100, 0, 0, true, true, true, true, 0, false, {0, 37, 100, 62}},     // Trunc(50 - 12.5)
      {400, 100, 100, 100, 10, 20, true, true, true, true, 0, false, {10, 57, 110, 82}},
      {100, 400, 100, 100, 0, 0, true, true, true, true, 0, false, {37, 0, 62, 100}},
      {400, 100, 100, 100, 0, 0, true, false, false, false, 0, false, {0, 0, 400, 100}},  // may not shrink
      {50, 20, 100, 100, 0, 0, false, true, false, false, 0, false, {0, 0, 50, 20}},      // may not stretch
      {50, 20, 100, 100, 0, 0, true, true, false, false, 0, false, {0, 0, 100, 40}},
      {1000, 333, 100, 100, 0, 0, true, true, false, false, 0, false, {0, 0, 100, 33}},
      {300, 200, 100, 100, 0, 0, true, true, false, false, 20, false, {0, 0, 125, 83}},  // 100 / 240
      {400, 300, -10, -10, 0, 0, true, true, false, false, 0, false, {0, 0, -13, -10}},  // negative box
      {0, 300, 100, 100, 5, 6, true, true, true, true, 0, false, {5, 6, 5, 6}},
  };
  for (const auto& c : cases) {
    const TRect r = FitRectWithinBox(c.iw, c.ih, c.bw, c.bh, c.left, c.top, c.stretch, c.shrink, c.centerH,
                                     c.centerV, c.crop, c.fill);
    EXPECT_EQ(r, c.want) << c.iw << "x" << c.ih << " in " << c.bw << "x" << c.bh << " crop " << c.crop << " -> "
                         << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
  }
}

// A zero on any side gives (0, 0) instead of a division by zero. For 640 x 480 in 100 x 100, plain
// fitting is limited by the width and gives 100 x 75, while filling is limited by the height: 640
// x 100 / 480 = 133. Without stretching, 64 x 48 keeps its size.
TEST(FitSizeWithinBox, ZeroSizesGiveZeroAndOthersFit) {
  using P = std::pair<int32_t, int32_t>;
  EXPECT_EQ(FitSizeWithinBox(0, 50, 100, 100, true, false), P(0, 0));
  EXPECT_EQ(FitSizeWithinBox(50, 0, 100, 100, true, false), P(0, 0));
  EXPECT_EQ(FitSizeWithinBox(50, 50, 0, 100, true, false), P(0, 0));
  EXPECT_EQ(FitSizeWithinBox(50, 50, 100, 0, true, false), P(0, 0));
  EXPECT_EQ(FitSizeWithinBox(640, 480, 100, 100, false, false), P(100, 75));
  EXPECT_EQ(FitSizeWithinBox(640, 480, 100, 100, true, true), P(133, 100));
  EXPECT_EQ(FitSizeWithinBox(64, 48, 100, 100, false, false), P(64, 48));
}

// ---------------------------------------------------------------- TPxBitmap::Resample

struct ChangeCounter {
  int changes = 0;
  // The handler holds a pointer to this counter, so the counter must stay where it is for as long
  // as the bitmap may raise changes. Watch replaces whatever handler was set before.
  void Watch(TPxBitmap& b) {
    b.OnChanged = [this](TObject*) { ++changes; };
  }
};

// shrinkOnly skips the resample unless both sides get smaller, in which case wantW x wantH is the
// size the bitmap had.
struct BitmapSizeCase {
  int32_t w, h, newW, newH;
  bool keep, shrinkOnly;
  int32_t wantW, wantH;
};

TEST(BitmapResample, ResolvesTheSizeAndRaisesChanged) {
  const std::vector<BitmapSizeCase> cases = {
      {200, 100, 0, 50, true, false, 200, 50},
      {200, 100, -1, 50, false, false, 100, 50},
      {200, 100, 300, -1, false, false, 300, 150},
      {200, 100, -300, 40, false, false, 300, 40},
      {1000, 333, 100, 100, true, false, 100, 33},
      {50, 20, 100, 100, true, false, 100, 40},
      {50, 200, 100, 100, false, true, 50, 200},  // the height would grow: no resample
      {200, 300, 100, 100, false, true, 100, 100},
      {200, 300, 100, 300, false, true, 200, 300},  // one size unchanged is not a shrink
  };
  for (const auto& c : cases) {
    // A flat red source lets the last pixel be checked whatever the scale. TRGB lists blue first,
    // so red reads back as {0, 0, 255}.
    TPxBitmap b(c.w, c.h, px24RGB, static_cast<double>(clRed));
    ChangeCounter counter;
    counter.Watch(b);
    b.Resample(c.newW, c.newH, rfNone, c.keep, c.shrinkOnly);
    EXPECT_EQ(b.Width(), c.wantW) << c.w << "x" << c.h << " (" << c.newW << ", " << c.newH << ")";
    EXPECT_EQ(b.Height(), c.wantH) << c.w << "x" << c.h << " (" << c.newW << ", " << c.newH << ")";
    EXPECT_EQ(b.PixelFormat(), px24RGB);
    // The bottom right pixel is the one that a target row or column left unwritten would show up
    // in first.
    EXPECT_EQ(b.Pixels(b.Width() - 1, b.Height() - 1), (TRGB{0, 0, 255}));
    // Only a lower bound: how often one resample raises the event is left open, but it must be
    // raised at least once.
    EXPECT_GE(counter.changes, 1) << "Changed, also when ShrinkOnly skipped the resample";
  }
}

// This function only rounds and checks the range, so 0 and negative sizes come back as they are;
// their meaning is settled later by ResolveResampleSize. 3 x -2.5 = -7.5 goes to the even -8, and
// 2 x 1073741823.5 is exactly 2147483647, the largest size accepted.
TEST(ScaledResampleSize, RoundsHalvesToEvenAndRefusesSizesNoBitmapHas) {
  struct Case {
    int32_t w, h;
    double scale;
    int32_t wantW, wantH;
  };
  for (const Case& c : std::vector<Case>{{101, 51, 0.5, 50, 26},
                                         {200, 100, 0.004, 1, 0},
                                         {10, 3, -2.5, -25, -8},
                                         {1, 2, 1073741823.5, 1073741824, 2147483647}}) {
    EXPECT_EQ(ScaledResampleSize(c.w, c.h, c.scale), std::pair(c.wantW, c.wantH)) << c.w << " x " << c.scale;
  }
  // On a 1 x 1 image the scale is itself the size, so 2147483648.0 is just one above the largest
  // 32-bit value.
  for (const double bad : {std::nan(""), 1e300, -1e300, 2147483648.0})
    EXPECT_THROW(ScaledResampleSize(1, 1, bad), EPxException) << bad;
}

TEST(BitmapResample, ScaleByRoundsHalvesToEven) {
  TPxBitmap b(101, 51, px8g, 0.0);
  b.Resample(0.5, rfNone);
  EXPECT_EQ(b.Width(), 50);   // Round(50.5)
  EXPECT_EQ(b.Height(), 26);  // Round(25.5)

  // A size that rounds to 0 means the current size.
  TPxBitmap tiny(200, 100, px8g, 0.0);
  tiny.Resample(0.004, rfNone);  // (1, 0)
  EXPECT_EQ(tiny.Width(), 1);
  EXPECT_EQ(tiny.Height(), 100);
}

// Three separate ways to do nothing: the current size asked for again, a scale of 0, and an empty
// bitmap. None may raise Changed, unlike a resample skipped by shrinkOnly, which does raise it.
TEST(BitmapResample, NoOpRequestsRaiseNothing) {
  TPxBitmap b(20, 10, px8g, 5.0);
  ChangeCounter counter;
  counter.Watch(b);
  b.Resample(20, 10, rfLanczos3, true, false);  // the size as passed is the current size
  b.Resample(0.0, rfLanczos3);
  TPxBitmap empty;
  empty.Resample(5, 5, rfNone);
  EXPECT_EQ(counter.changes, 0);
  EXPECT_EQ(b.Width(), 20);
  EXPECT_TRUE(empty.IsEmpty());
}

// Two negative sizes pass through ResolveResampleSize unchanged, so (-5, -7) has to be refused
// after that step. The scales fail earlier, when the size is computed: 20 x 1e12 does not fit in
// 32 bits.
TEST(BitmapResample, InvalidSizesFailAndKeepTheImage) {
  TPxBitmap b(20, 10, px8g, 5.0);
  // The address of the pixel storage is compared afterwards as well, which shows that a refused
  // request did not even reallocate the image.
  const uint8_t* block = b.MemoryBlock();
  EXPECT_THROW(b.Resample(-5, -7, rfNone), EPxException);
  EXPECT_THROW(b.Resample(1e12, rfNone), EPxException);
  EXPECT_THROW(b.Resample(std::nan(""), rfNone), EPxException);
  EXPECT_EQ(b.Width(), 20);
  EXPECT_EQ(b.Height(), 10);
  EXPECT_EQ(b.MemoryBlock(), block);
}

// Resampling a companion directly replaces its pixels in place, and it must still know that it is
// an alpha channel afterwards. AlphaChannel() supplies a companion here although the new bitmap
// had none.
TEST(BitmapResample, ACompanionStaysACompanion) {
  TPxBitmap b(8, 8, px24RGB, 0.0);
  TPxBitmap* alpha = b.AlphaChannel();
  alpha->Fill(40);
  alpha->Resample(4, 4, rfNone);
  EXPECT_TRUE(alpha->IsAlpha());
  EXPECT_EQ(alpha->Pixels_px8(3, 3), 40);
}

TEST(BitmapResample, ReportsProgressWithTheBitmapAsSender) {
  TPxBitmap b(10, 10, px24RGB, 0.0);
  std::vector<int32_t> got;
  b.OnProgress = [&](TObject* sender, int32_t per) {
    EXPECT_EQ(sender, &b);
    got.push_back(per);
  };
  b.Resample(5, 4, rfNone);
  // One report for each of the four target rows, beginning at 0. The exact list also fixes that no
  // closing 100 is sent from here.
  EXPECT_EQ(got, (std::vector<int32_t>{0, 22, 44, 66}));
}

// ---------------------------------------------------------------- ResampleBitmapTo and the alpha step

std::unique_ptr<TPxBitmap> WithAlpha(int32_t w, int32_t h, TPxPixelFormat f) {
  // Each alpha sample encodes its own position as x * 10 + y, so (3, 2) holds 32 and a wrong
  // source pixel can be read straight from a failure. This stays unambiguous for the small sizes
  // used here.
  auto b = std::make_unique<TPxBitmap>(w, h, f, 0.0);
  TPxBitmap* a = b->AlphaChannel();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) a->SetPixels_px8(x, y, static_cast<uint8_t>(x * 10 + y));
  return b;
}

TEST(ResampleBitmapTo, SameSizeCopiesEverythingIncludingTheCompanion) {
  auto src = WithAlpha(4, 3, px24RGB);
  src->SetPixels_px24RGB(2, 1, TRGB{1, 2, 3});
  src->AlphaChannel()->SetFull(true);  // copied as it stands
  // The target is gray on purpose: with equal sizes the source is copied whole, so the target must
  // take over the format too, and the filter plays no part.
  TPxBitmap dst(4, 3, px8g);
  int reports = 0;
  ResampleBitmapTo(*src, dst, rfLanczos3, [&](TObject*, int32_t) { ++reports; });
  EXPECT_EQ(dst.PixelFormat(), px24RGB);
  EXPECT_EQ(dst.Pixels_px24RGB(2, 1), (TRGB{1, 2, 3}));
  ASSERT_NE(dst.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(dst.AlphaChannelOpt()->Pixels_px8(3, 2), 32);
  EXPECT_TRUE(dst.AlphaChannelOpt()->Full());
  EXPECT_EQ(reports, 0);
}

// Three columns stretched to nine do not split evenly: the first source column is repeated four
// times, the second three times and the last twice. Colour and companion must use this same
// mapping, or alpha would slide against the picture. Target row 3 of 4 comes from source row 1,
// hence the + 1 in the expected alpha.
TEST(ResampleBitmapTo, UnfilteredCompanionFollowsTheSamePixelsAndKeepsItsFullFlag) {
  for (const bool full : {false, true}) {
    auto src = WithAlpha(3, 2, px8g);
    for (int32_t x = 0; x < 3; ++x) src->SetPixels_px8(x, 1, static_cast<uint8_t>(100 + x));
    src->AlphaChannel()->SetFull(full);
    TPxBitmap dst(9, 4, px8g);
    int reports = 0;
    ResampleBitmapTo(*src, dst, rfNone, [&](TObject*, int32_t) { ++reports; });
    const int cols[] = {0, 0, 0, 0, 1, 1, 1, 2, 2};
    TPxBitmap* a = dst.AlphaChannelOpt();
    ASSERT_NE(a, nullptr);
    for (int32_t x = 0; x < 9; ++x) {
      EXPECT_EQ(dst.Pixels_px8(x, 3), 100 + cols[x]);
      EXPECT_EQ(a->Pixels_px8(x, 3), cols[x] * 10 + 1);
    }
    EXPECT_EQ(a->Full(), full) << "copied, not recomputed";
    // One report for each target row. If the companion reported as well, a caller's progress would
    // run through twice.
    EXPECT_EQ(reports, 4) << "the companion reports nothing";
  }
}

TEST(ResampleBitmapTo, UnfilteredKeepsEveryFormat) {
  for (int32_t f = px1g; f < PixelFormatCount; ++f) {
    const auto format = static_cast<TPxPixelFormat>(f);
    TPxBitmap b(6, 4, format, 0.0);
    // One side grows and the other shrinks, so both directions of the unfiltered stretch are run
    // for each format.
    b.Resample(9, 2, rfNone);
    EXPECT_EQ(b.PixelFormat(), format) << PixelFormatName(format);
    EXPECT_EQ(b.Width(), 9);
    EXPECT_EQ(b.Height(), 2);
  }
}

// A single pixel leaves nothing to filter, so the source's format is kept even where the route
// would change it: px8p stays px8p here, while the routing table below turns it into px24RGB for
// rfTriangle. px1g has a test of its own, since it has no whole byte per pixel to compare.
TEST(ResampleFiltered, OneByOneSourceFillsWithItsColourWhateverTheFilter) {
  for (const TPxPixelFormat format : {px8p, px8g, px16g, px24RGB, px32f, pxCMYK, px48RGB, pxCIELab, px32RGB}) {
    for (int32_t f = rfTriangle; f < ResampleFilterCount; ++f) {
      const auto filter = static_cast<TResampleFilter>(f);
      TPxBitmap b(1, 1, format, static_cast<double>(RGBToColor(200, 120, 40)));
      // The indexed format needs its colour in the palette: entry 200 gets the same colour as the
      // constructor argument, written blue first.
      if (format == px8p) b.SetPalette(200, TRGB{40, 120, 200});
      if (format == px32f) b.SetPixels_px32f(0, 0, 0.5f);
      const TRGB colour = b.Pixels(0, 0);
      // CMYK and Lab pixels take the colour through their own conversion, which need not
      // give back the very same RGB.
      const bool exact = format != pxCMYK && format != pxCIELab;
      const auto unit = static_cast<std::size_t>(BitCountOf(format) / 8);
      b.Resample(5, 3, filter);
      ASSERT_EQ(b.PixelFormat(), format) << PixelFormatName(format) << " " << ResampleFilterName(filter);
      ASSERT_EQ(b.Width(), 5);
      // The first pixel is the reference for all others, byte by byte. This proves flatness even
      // for CMYK and Lab, where the colour itself is not compared.
      std::vector<uint8_t> first(b.Scanline(0), b.Scanline(0) + unit);
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) {
          ASSERT_EQ(std::memcmp(b.Scanline(y) + static_cast<std::size_t>(x) * unit, first.data(), unit), 0)
              << PixelFormatName(format) << " " << ResampleFilterName(filter) << " is not flat";
          if (exact) {
            ASSERT_EQ(b.Pixels(x, y), colour) << PixelFormatName(format) << " " << ResampleFilterName(filter);
          }
        }
    }
  }
}

// Results are compared as colours through Pixels rather than as bytes, so the test does not
// prescribe a result format.
TEST(ResampleFiltered, OneByOneMonoSourceFillsWhateverTheFilter) {
  for (const bool white : {false, true}) {
    for (int32_t f = rfTriangle; f < ResampleFilterCount; ++f) {
      const auto filter = static_cast<TResampleFilter>(f);
      TPxBitmap b(1, 1, px1g);
      b.SetPixels_px1g(0, 0, white);
      b.Resample(5, 3, filter);
      const TRGB want = white ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
          ASSERT_EQ(b.Pixels(x, y), want) << ResampleFilterName(filter) << (white ? " white" : " black");
    }
  }
}

// A source with some structure in every channel (and every bit).
std::unique_ptr<TPxBitmap> Patterned(int32_t w, int32_t h, TPxPixelFormat f) {
  // The pattern is always drawn in 24 bits and then converted, so that all formats start from the
  // same picture. Red and blue rise and wrap at 256, and green alternates between 250 and 5 like a
  // chessboard.
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b->SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>((x + y) % 2 ? 250 : 5),
                                      static_cast<uint8_t>(y * 29 + x * 3)});
  if (f != px24RGB) b->SetPixelFormat(f);
  return b;
}

std::vector<uint8_t> Bytes(TPxBitmap& b) {
  std::vector<uint8_t> out;
  // Counts only the bytes that hold pixels, rounded up, so undefined row padding cannot cause a
  // difference: 11 pixels of 1 bit take (11 + 7) / 8 = 2 bytes. The product is taken in 64 bits.
  const auto n = static_cast<std::size_t>((static_cast<int64_t>(b.Width()) * b.BitCount() + 7) / 8);
  for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + n);
  return out;
}

// The result format of each source format, by filter group: rfNone, rfTriangle ... rfLinear,
// rfFastLinear, rfBilinear and rfBicubic, the projections, rfWICNearestNeighbor, and the
// interpolating system-scaler filters (whose output format is the scaler's).
struct RouteRow {
  TPxPixelFormat source;
  TPxPixelFormat none, kernel, fastLinear, interpolated, projection, scalerNearest, scalerOther;
};

// Relies on rfTriangle to rfLinear being contiguous in the enum. Whatever is not named falls to
// the last line, so a new filter counts as an interpolating scaler filter until it gets a line
// here.
TPxPixelFormat RouteResult(const RouteRow& r, TResampleFilter f) {
  if (f == rfNone) return r.none;
  if (f >= rfTriangle && f <= rfLinear) return r.kernel;
  if (f == rfFastLinear) return r.fastLinear;
  if (f == rfBilinear || f == rfBicubic) return r.interpolated;
  if (f == rfProjectBW || f == rfProjectWB) return r.projection;
  return f == rfWICNearestNeighbor ? r.scalerNearest : r.scalerOther;
}

TEST(ResampleRouting, EveryFilterAndFormatGivesItsResultFormatAndSize) {
  const std::vector<RouteRow> table = {
      // source   none      kernel   fast     interp   project  scaler nearest, other
      {px1g, px1g, px24RGB, px24RGB, px24RGB, px1g, px1g, px8g},
      {px8g, px8g, px8g, px8g, px8g, px8g, px8g, px8g},
      {px16g, px16g, px16g, px16g, px16g, px16g, px16g, px16g},
      {px24RGB, px24RGB, px24RGB, px24RGB, px24RGB, px1g, px24RGB, px24RGB},
      {px32RGB, px32RGB, px24RGB, px24RGB, px32RGB, px1g, px32RGB, px32RGB},
      {px48RGB, px48RGB, px24RGB, px24RGB, px48RGB, px1g, px48RGB, px48RGB},
      {px8p, px8p, px24RGB, px24RGB, px24RGB, px1g, px8p, px24RGB},
      {pxCMYK, pxCMYK, px24RGB, px24RGB, px24RGB, px1g, pxCMYK, pxCMYK},
      // The scaler does not read these: the target stays as allocated, in the source's format.
      {px32f, px32f, px24RGB, px24RGB, px24RGB, px1g, px32f, px32f},
      {pxCIELab, pxCIELab, px24RGB, px24RGB, px24RGB, px1g, pxCIELab, pxCIELab},
  };
  // A format added to the enum without a row in the table fails here instead of going untested.
  // The count includes one value that has no row.
  ASSERT_EQ(static_cast<int32_t>(table.size()), PixelFormatCount - 1);
  for (const auto& row : table) {
    for (int32_t i = 0; i < ResampleFilterCount; ++i) {
      const auto f = static_cast<TResampleFilter>(i);
      // From 9 x 6, the first size reduces and the second enlarges on both sides.
      for (const auto& [w, h] : {std::pair{5, 3}, std::pair{17, 11}}) {
        // Resample works in place and may change the format, so each combination needs a fresh
        // source.
        auto b = Patterned(9, 6, row.source);
        const bool companion = w > 9;  // the enlargement carries an alpha companion along
        // A flat companion must stay at 100 under every filter, so one pixel is enough to show
        // that it was really resampled and not just allocated.
        if (companion) b->AlphaChannel()->Fill(100);
        b->Resample(w, h, f);
        const std::string what = std::string(PixelFormatName(row.source)) + " " + std::string(ResampleFilterName(f));
        EXPECT_EQ(b->PixelFormat(), RouteResult(row, f)) << what << " to " << w << "x" << h;
        EXPECT_EQ(b->Width(), w) << what;
        EXPECT_EQ(b->Height(), h) << what;
        if (!companion) continue;
        ASSERT_NE(b->AlphaChannelOpt(), nullptr) << what;
        EXPECT_EQ(b->AlphaChannelOpt()->PixelFormat(), px8g) << what;
        EXPECT_EQ(b->AlphaChannelOpt()->Width(), w) << what;
        EXPECT_EQ(b->AlphaChannelOpt()->Height(), h) << what;
        EXPECT_EQ(b->AlphaChannelOpt()->Pixels_px8(w - 1, h - 1), 100) << what;
      }
    }
  }
}

TEST(ResampleRouting, LowDepthRowsReachTheirKernelPasses) {
  // 1 1 0 0 -> 2 columns with rfTriangle: 24-bit gray 199 and 28.
  TPxBitmap mono(4, 1, px1g);
  // The highest bit is the leftmost pixel, so 0xC0 gives 1 1 0 0.
  mono.Scanline(0)[0] = 0xC0;
  mono.Resample(2, 1, rfTriangle);
  ASSERT_EQ(mono.PixelFormat(), px24RGB);
  EXPECT_EQ(mono.Pixels_px24RGB(0, 0), (TRGB{199, 199, 199}));
  // The two results do not mirror each other: 255 - 199 would be 56, not 28. The numbers therefore
  // also pin down how the kernel sits on the row and treats its ends.
  EXPECT_EQ(mono.Pixels_px24RGB(1, 0), (TRGB{28, 28, 28}));

  // 0 65535 -> 4 columns with rfLinear.
  TPxBitmap deep(2, 1, px16g);
  deep.SetPixels_px16g(1, 0, 65535);
  deep.SetPixels_px16g(0, 0, 0);
  deep.Resample(4, 1, rfLinear);
  ASSERT_EQ(deep.PixelFormat(), px16g);
  std::vector<int> got;
  for (int32_t x = 0; x < 4; ++x) got.push_back(deep.Pixels_px16g(x, 0));
  // The weights are rounded to 1/256: one third becomes 85 and two thirds 171. 65535 x 85 / 256 =
  // 21759.7 and 65535 x 171 / 256 = 43775.3, both cut down, where exact thirds would give 21845
  // and 43690.
  EXPECT_EQ(got, (std::vector<int>{0, 21759, 43775, 65535}));
}

// Even at 1 bit per pixel this row takes 256 MB of address space, which is why it matters that
// nothing touches it.
TEST(ResampleRouting, AnExtremeReductionOfAWideRowIsRefusedAtOnce) {
  // A 1-bit row as wide as a bitmap may be, never filled: the refusal comes before any row or
  // list is made, so its pages are never touched.
  TPxBitmap wide(INT32_MAX, 1, px1g, -1);
  ASSERT_EQ(wide.Width(), INT32_MAX);
  for (int32_t f = rfTriangle; f <= rfLinear; ++f) {
    SCOPED_TRACE(ResampleFilterName(static_cast<TResampleFilter>(f)));
    TPxBitmap target(5, 5, px1g, -1);
    // Caught by hand rather than with EXPECT_THROW, because the message must show that the size of
    // the contributor lists was the cause and not, for example, a failed allocation.
    try {
      ResampleBitmapTo(wide, target, static_cast<TResampleFilter>(f));
      ADD_FAILURE() << "not refused";
    } catch (const EPxException& e) {
      EXPECT_NE(std::string(e.what()).find("Contributor lists too large"), std::string::npos) << e.what();
    }
  }
}

TEST(ResampleRouting, AFileStoredSourceReadsLikeOneInMemory) {
  // File rows are read through a buffer of their own, one row at a time: every path that reads
  // the source that way must give the bytes the memory rows give, and leave the source as it was.
  for (const TPxPixelFormat f : {px1g, px8g, px16g, px24RGB}) {
    const auto memory = Patterned(37, 23, f);
    TPxBitmap file;
    // With a minimum of 0 even this small bitmap qualifies for file storage. Where the platform
    // still puts it elsewhere, the test is skipped, as it would only compare memory with memory.
    file.SetMinFileSize(0);
    ASSERT_TRUE(file.Allocate(37, 23, f));
    if (file.Location() != pxFile) GTEST_SKIP() << "no file storage here";
    for (int32_t y = 0; y < 23; ++y) std::memcpy(file.Scanline(y), memory->Scanline(y), static_cast<std::size_t>(memory->RowLen()));
    // Taken before the first resample and compared after the last, so a path that writes into the
    // source's row buffer is noticed.
    const std::vector<uint8_t> before = Bytes(file);
    for (const TResampleFilter filter : {rfTriangle, rfLanczos3, rfFastLinear})
      for (const auto& [w, h] : {std::pair{11, 7}, std::pair{50, 31}}) {
        SCOPED_TRACE(std::string(PixelFormatName(f)) + " " + std::string(ResampleFilterName(filter)) + " " +
                     std::to_string(w) + "x" + std::to_string(h));
        // Fresh targets for each run, because the filter may change the target's format: px1g
        // becomes px24RGB here.
        TPxBitmap a(w, h, f), b(w, h, f);
        ResampleBitmapTo(*memory, a, filter);
        ResampleBitmapTo(file, b, filter);
        EXPECT_EQ(a.PixelFormat(), b.PixelFormat());
        EXPECT_EQ(Bytes(a), Bytes(b));
      }
    EXPECT_EQ(Bytes(file), before);
  }
}

TEST(ResampleRouting, FiltersSharingAPathGiveTheSameResult) {
  struct Same {
    TPxPixelFormat format;
    std::vector<TResampleFilter> filters;  // all give the first one's bytes
  };
  const std::vector<Same> cases = {
      {px1g, {rfFastLinear, rfBilinear, rfBicubic}},        // the fast linear 1-bit path
      {px8g, {rfFastLinear, rfProjectBW, rfProjectWB}},     // gray is never projected
      {px16g, {rfFastLinear, rfProjectBW}},
      {px8p, {rfFastLinear, rfBilinear, rfBicubic}},        // the default filter stands in
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> first;
    for (const TResampleFilter f : c.filters) {
      auto b = Patterned(9, 6, c.format);
      // 9 x 6 to 4 x 13 reduces the width and enlarges the height, so one result covers both
      // directions.
      b->Resample(4, 13, f);
      const std::vector<uint8_t> bytes = Bytes(*b);
      if (first.empty())
        first = bytes;
      else
        EXPECT_EQ(bytes, first) << PixelFormatName(c.format) << " " << ResampleFilterName(f);
    }
  }
}

TEST(ResampleRouting, CompanionGoesThroughTheGrayPathWhateverTheColourDid) {
  for (const auto& [format, filter] :
       {std::pair{px24RGB, rfTriangle}, std::pair{px1g, rfLanczos3}, std::pair{px32RGB, rfFastLinear},
        std::pair{px8g, rfMitchell}, std::pair{px24RGB, rfProjectBW}, std::pair{px32RGB, rfBicubic},
        std::pair{px24RGB, rfBilinear}, std::pair{px48RGB, rfBilinear}, std::pair{px24RGB, rfWICFant},
        std::pair{px1g, rfProjectWB}}) {
    auto b = Patterned(20, 10, format);
    auto a = Patterned(20, 10, px8g);
    // One 0 in a field of 255 makes the filters differ around that spot; a flat companion would
    // look the same whichever path it took.
    a->Fill(255);
    a->SetPixels_px8(3, 4, 0);
    a->SetFull(false);
    b->ReplaceAlphaChannel(std::make_unique<TPxBitmap>(*a));
    b->AlphaChannel()->SetFull(false);

    TPxBitmap expected(10, 5, px8g);
    // The expected alpha comes from the gray router called directly with the same filter. For the
    // projections that means a fast linear alpha, even though the colour itself becomes 1-bit.
    ResampleGray8(*a, expected, filter);
    b->Resample(10, 5, filter);
    ASSERT_NE(b->AlphaChannelOpt(), nullptr);
    TPxBitmap* alpha = b->AlphaChannelOpt();
    EXPECT_EQ(alpha->PixelFormat(), px8g);
    EXPECT_EQ(alpha->Width(), 10);
    EXPECT_EQ(alpha->Height(), 5);
    EXPECT_EQ(Bytes(*alpha), Bytes(expected)) << PixelFormatName(format) << " " << ResampleFilterName(filter);
    EXPECT_FALSE(alpha->Full());
  }
}

TEST(ResampleFiltered, AFilterWithoutRouteFailsAndLeavesTheImage) {
  ResetGlobalSettings();
  // A px8p image with rfBilinear falls back on the default filter. rfBicubic cannot stand in
  // there, so no route is left and the engine must raise before it touches the image.
  PxGlobalSettings().DefaultResampleFilter = rfBicubic;  // not a usable default
  TPxBitmap b(10, 8, px8p, 3.0);
  EXPECT_THROW(b.Resample(5, 4, rfBilinear), EPxException);
  // The settings are global to the process, so they are restored before the checks; otherwise
  // later tests would run with the unusable default.
  ResetGlobalSettings();
  EXPECT_EQ(b.Width(), 10);
  EXPECT_EQ(b.PixelFormat(), px8p);
  EXPECT_EQ(b.Pixels_px8(9, 7), 3);
}

// ---------------------------------------------------------------- the image model's filtered resizes

// A bitmap whose samples vary smoothly and unevenly, so that filters and the plain stretch differ.
std::unique_ptr<TPxBitmap> Pattern(int32_t w, int32_t h, TPxPixelFormat f) {
  auto b = std::make_unique<TPxBitmap>(w, h, f);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    // Writes the raw row bytes, padding included, for any format. The y * y term shifts each row
    // by a different amount, so vertical filtering shows as well as horizontal.
    for (int64_t i = 0; i < b->RowLen(); ++i) row[i] = static_cast<uint8_t>((i * 37 + y * y * 11) % 251);
  }
  return b;
}

// What a resize gives: the pixels, or the engine's refusal.
struct TResized {
  // Null when the resize was refused; refusal then holds the exception's text.
  std::unique_ptr<TPxBitmap> image;
  std::string refusal;
};

template <class Fn>
TResized Resized(Fn&& resize) {
  // Only the engine's own exception becomes a result. Any other one passes through and fails the
  // test.
  try {
    return TResized{resize(), {}};
  } catch (const EPxException& e) {
    return TResized{nullptr, e.what()};
  }
}

// Source resampled by the engine itself with Filter into w x h of Source's format.
TResized Engine(const TPxBitmap& Source, int32_t w, int32_t h, TResampleFilter Filter) {
  return Resized([&] {
    // ResampleBitmapTo takes its source as non-const, so the caller's bitmap is protected by
    // working on a copy.
    TPxBitmap copy(Source);
    auto out = std::make_unique<TPxBitmap>(w, h, Source.PixelFormat());
    ResampleBitmapTo(copy, *out, Filter);
    return out;
  });
}

bool SamePixels(TPxBitmap& a, TPxBitmap& b) {
  // Size and format must agree first, since the loop below reads rows of b with a's dimensions.
  if (!a.IsSize(b.Width(), b.Height(), b.PixelFormat())) return false;
  const auto bytes = static_cast<std::size_t>((int64_t{a.Width()} * a.BitCount() + 7) / 8);
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), bytes) != 0) return false;
  return true;
}

// The same pixels as the engine's own result, or the same refusal.
void ExpectSame(const TResized& got, const TResized& want, const std::string& what) {
  // If the engine refuses, the image model must refuse with the same words. A resize that
  // succeeded has an empty refusal and so fails this comparison.
  if (!want.image) {
    EXPECT_EQ(got.refusal, want.refusal) << what;
    return;
  }
  ASSERT_TRUE(got.image) << what << ": " << got.refusal;
  EXPECT_TRUE(SamePixels(*got.image, *want.image)) << what;
}

TEST(ImageModelResize, FilteredGetAtSizeTakesFastLinearOrBicubicForGray) {
  // Without an installed engine each filtered resize would raise, so the test stops here instead
  // of reporting that as a pixel difference.
  ASSERT_TRUE(ResizerInstalled());
  for (const auto& [format, filter] : {std::pair{px24RGB, rfFastLinear}, std::pair{px8g, rfBicubic}}) {
    const auto b = Pattern(20, 16, format);
    const TResized want = Engine(*b, 9, 7, filter);
    const TResized plain = Engine(*b, 9, 7, rfNone);
    // Guards the test itself: if filtered and plain results were equal, the comparisons below
    // could not tell which path was taken.
    if (want.image) {
      ASSERT_FALSE(SamePixels(*want.image, *plain.image)) << "the pattern cannot tell the filter";
    }
    const auto at = [&](bool filtered) {
      // The bitmap that GetAtSize returns is not the caller's to own, so it is copied into one
      // that TResized can hold.
      return Resized([&] { return std::make_unique<TPxBitmap>(*b->GetAtSize(9, 7, pxNull, true, filtered)); });
    };
    ExpectSame(at(true), want, std::string(PixelFormatName(format)) + " filtered");
    ExpectSame(at(false), plain, std::string(PixelFormatName(format)) + " unfiltered");
  }
}

TEST(ImageModelResize, SyncAlphaChannelResamplesTheCompanionToTheImageSize) {
  for (const bool antiAlias : {true, false}) {
    const auto alpha = Pattern(10, 8, px8g);
    const TResized want = Engine(*alpha, 20, 16, antiAlias ? rfBicubic : rfNone);
    // The image is 20 x 16 but gets a 10 x 8 companion, so SyncAlphaChannel has to double it.
    // Detaching then hands over ownership, which lets the companion outlive the image built inside
    // the lambda.
    const TResized got = Resized([&] {
      auto b = Pattern(20, 16, px24RGB);
      b->ReplaceAlphaChannel(std::make_unique<TPxBitmap>(*alpha));
      b->SyncAlphaChannel(antiAlias, false);
      EXPECT_NE(b->AlphaChannelOpt(), nullptr);
      return b->DetachAlphaChannel(false);
    });
    ExpectSame(got, want, antiAlias ? "anti-aliased" : "plain");
  }
}

}  // namespace
}  // namespace pixmora
