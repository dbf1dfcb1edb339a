/*
 * Checks the two unfiltered resizes by filling small bitmaps with values that identify their
 * source position, then comparing the target with positions worked out by hand or by a second copy
 * of the index formula. The stretch tests go from the choice of source index to whole-unit and
 * 1-bit copying, targets larger than one index table, palettes, access flags, the format check and
 * progress reports. The remaining tests fill targets from a 1 x 1 source, where the result depends
 * on the pairing of source and target formats.
 */
#include "image/stretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/bitmap.h"

namespace pixmora {
namespace {

// A px8g row (or column) whose pixel i holds i, so the copied values name the source columns.
std::unique_ptr<TPxBitmap> IndexRow(int32_t n, bool vertical) {
  // Values are stored as bytes, so n must not exceed 256 if each pixel is to name its own
  // position.
  auto b = std::make_unique<TPxBitmap>(vertical ? 1 : n, vertical ? n : 1, px8g);
  for (int32_t i = 0; i < n; ++i) b->SetPixels_px8(vertical ? 0 : i, vertical ? i : 0, static_cast<uint8_t>(i));
  return b;
}

// One resize along a single axis: taken[i] is the source index expected at target position i, so
// taken needs exactly as many entries as to.
struct StretchCase {
  int32_t from, to;
  std::vector<int> taken;
};

TEST(UnfilteredStretch, TakesTruncatedSourceColumnsAndRows) {
  const std::vector<StretchCase> cases = {
      {4, 8, {0, 0, 1, 1, 2, 2, 3, 3}},
      {10, 4, {0, 2, 5, 7}},
      {5, 3, {0, 1, 3}},
      // 3 x (1/3 as a double) lies just below 1 in extended precision.
      {3, 9, {0, 0, 0, 0, 1, 1, 1, 2, 2}},
      {6, 9, {0, 0, 1, 1, 2, 3, 3, 4, 5}},
      {1, 3, {0, 0, 0}},
      {7, 1, {0}},
  };
  for (const auto& c : cases) {
    // Columns and rows get their indices from separate tables in the stretch, so each case runs
    // along both axes and must give the same list.
    for (const bool vertical : {false, true}) {
      auto src = IndexRow(c.from, vertical);
      TPxBitmap dst(vertical ? 1 : c.to, vertical ? c.to : 1, px8g);
      UnfilteredStretch(src.get(), &dst);
      std::vector<int> got;
      for (int32_t i = 0; i < c.to; ++i) got.push_back(dst.Pixels_px8(vertical ? 0 : i, vertical ? i : 0));
      EXPECT_EQ(got, c.taken) << c.from << " -> " << c.to << (vertical ? " rows" : " columns");
    }
  }
}

TEST(UnfilteredStretch, CopiesWholeUnitsOfEveryFormat) {
  // The units here run from 1 to 6 bytes, which reaches each CopyUnits width the stretch can
  // select.
  for (const TPxPixelFormat f : {px8p, px16g, px24RGB, px32f, pxCMYK, px48RGB, pxCIELab, px32RGB}) {
    const auto unit = static_cast<std::size_t>(BitCountOf(f) / 8);
    TPxBitmap src(3, 2, f);
    for (int32_t y = 0; y < 2; ++y) {
      uint8_t* row = src.Scanline(y);
      // Row 0 holds 1, 2, 3 and so on, row 1 holds 101, 102, 103. With at most 18 bytes a row the
      // values never repeat, so a wrong row, column or byte order shows up in the comparison.
      for (std::size_t i = 0; i < 3 * unit; ++i) row[i] = static_cast<uint8_t>(static_cast<std::size_t>(y) * 100 + i + 1);
    }
    TPxBitmap dst(9, 4, f);
    UnfilteredStretch(&src, &dst);
    const std::size_t cols[] = {0, 0, 0, 0, 1, 1, 1, 2, 2};
    for (int32_t y = 0; y < 4; ++y) {
      // Two source rows over four target rows give a ratio of exactly 0.5, so integer division
      // names the same source row as the stretch: 0, 0, 1, 1.
      const uint8_t* s = src.Scanline(y / 2);
      const uint8_t* d = dst.Scanline(y);
      for (std::size_t x = 0; x < 9; ++x)
        EXPECT_EQ(std::memcmp(d + x * unit, s + cols[x] * unit, unit), 0) << PixelFormatName(f) << " " << x << "," << y;
    }
  }
}

TEST(UnfilteredStretch, SetsAndClearsBitsAndLeavesTheTailOfTheLastByte) {
  TPxBitmap src(3, 2, px1g);
  src.Scanline(0)[0] = 0xA0;  // 1, 0, 1
  src.Scanline(1)[0] = 0x40;  // 0, 1, 0
  // A target preset to zeros shows that bits get set, and one preset to ones shows that they get
  // cleared. Nine pixels take one full byte plus one tail bit, so the tail mask is 0x80 and the
  // low seven bits of the second byte must keep the preset.
  for (const uint8_t before : {uint8_t{0x00}, uint8_t{0xFF}}) {
    TPxBitmap dst(9, 4, px1g);
    for (int32_t y = 0; y < 4; ++y) std::memset(dst.Scanline(y), before, 2);
    UnfilteredStretch(&src, &dst);
    for (int32_t y = 0; y < 4; ++y) {
      std::vector<bool> bits;
      for (int32_t x = 0; x < 9; ++x) bits.push_back(dst.Pixels_px1g(x, y));
      EXPECT_EQ(bits, y < 2 ? (std::vector<bool>{1, 1, 1, 1, 0, 0, 0, 1, 1})
                            : (std::vector<bool>{0, 0, 0, 0, 1, 1, 1, 0, 0}))
          << "row " << y;
      EXPECT_EQ(dst.Scanline(y)[1] & 0x7F, before & 0x7F) << "bits beyond the width, row " << y;
    }
  }
}

// Targets wider or taller than one column or row table take their tables block by block;
// every pixel still comes from Min(size - 1, Trunc(i x ratio)), the product in extended precision.
TEST(UnfilteredStretch, TargetsBeyondOneTableTakeTheSameColumnsAndRows) {
  struct Case {
    TPxPixelFormat format;
    int32_t sw, sh, dw, dh;
  };
  // The quotient is rounded to double before it is widened, as in the stretch. Dividing in long
  // double instead could move products that lie just below a whole number, and the expected index
  // with them.
  const auto taken = [](int32_t i, int32_t from, int32_t to) {
    const long double ratio = static_cast<double>(from) / to;
    return static_cast<int32_t>(std::min<int64_t>(from - 1, static_cast<int64_t>(i * ratio)));
  };
  // Two full blocks and a short third one: 13 columns for the wide targets, which for px1g means
  // one whole byte and five tail bits, and 5 rows for the tall one.
  for (const Case& c : std::vector<Case>{{px1g, 7, 1, 2 * 65536 + 13, 2},
                                         {px24RGB, 7, 1, 2 * 65536 + 13, 2},
                                         {px8g, 2, 7, 3, 2 * 65536 + 5}}) {
    TPxBitmap src(c.sw, c.sh, c.format);
    for (int32_t y = 0; y < c.sh; ++y)
      for (int32_t x = 0; x < c.sw; ++x)
        src.SetPixels(x, y, (x + y) % 3 == 0 ? TRGB{0, 0, 0} : TRGB{static_cast<uint8_t>(x * 40 + y), 255, 200});
    TPxBitmap dst(c.dw, c.dh, c.format);
    int32_t reports = 0;
    UnfilteredStretch(&src, &dst, nullptr, [&](TObject*, int32_t) { ++reports; });
    // Mismatches are counted and checked once, as a check per pixel would run hundreds of
    // thousands of times per case.
    int32_t wrong = 0;
    for (int32_t y = 0; y < c.dh; ++y)
      for (int32_t x = 0; x < c.dw; ++x)
        wrong += !(dst.Pixels(x, y) == src.Pixels(taken(x, c.sw, c.dw), taken(y, c.sh, c.dh)));
    EXPECT_EQ(wrong, 0) << PixelFormatName(c.format) << " " << c.dw << " x " << c.dh;
    // With 131077 rows many neighbours share a percentage and only changes are reported, giving 0
    // to 99; with 2 rows the reports are 0 and 40.
    EXPECT_EQ(reports, std::min(c.dh, 100)) << "one report per percentage";
  }
}

// Indices are copied as they are, so target columns 0 and 1 hold 7 and columns 2 and 3 hold 9.
// They show the right colours only because the palette is copied as well.
TEST(UnfilteredStretch, PalettedTargetGetsThePaletteAndTheIndices) {
  TPxBitmap src(2, 1, px8p);
  src.SetPalette(7, TRGB{1, 2, 3});
  src.SetPalette(9, TRGB{4, 5, 6});
  src.SetPixels_px8(0, 0, 7);
  src.SetPixels_px8(1, 0, 9);
  TPxBitmap dst(4, 2, px8p);
  UnfilteredStretch(&src, &dst);
  EXPECT_EQ(dst.Pixels_px8(1, 1), 7);
  EXPECT_EQ(dst.Pixels_px8(2, 0), 9);
  EXPECT_EQ(dst.GetPalette(7), (TRGB{1, 2, 3}));
  EXPECT_EQ(dst.Pixels(3, 1), (TRGB{4, 5, 6}));
}

// The empty target returns before the format comparison and before the write scope opens, so its
// access flag is never touched. In the second stretch the scope narrows the target to pxdWrite and
// must put back both flags on leaving.
TEST(UnfilteredStretch, EmptyTargetIsLeftAloneAndAccessIsRestored) {
  TPxBitmap src(4, 4, px8g, 9.0);
  TPxBitmap empty;
  empty.SetAccess(pxdRead);
  UnfilteredStretch(&src, &empty);
  EXPECT_EQ(empty.Access(), pxdRead);
  EXPECT_TRUE(empty.IsEmpty());

  TPxBitmap dst(2, 2, px8g);
  src.SetAccess(pxdWrite);
  UnfilteredStretch(&src, &dst);
  EXPECT_EQ(src.Access(), pxdWrite);
  EXPECT_EQ(dst.Access(), pxdRead | pxdWrite);
  UnfilteredStretch(nullptr, &dst);  // no effect, no crash
}

TEST(UnfilteredStretch, RefusesATargetOfAnotherFormat) {
  TPxBitmap src(4, 4, px48RGB);
  TPxBitmap dst(8, 8, px8g);
  EXPECT_THROW(UnfilteredStretch(&src, &dst), EPxException);
}

// Percentages follow target rows, not the five source rows: y * 100 / (height + 0.5), truncated.
// Height 4 gives steps of 22.2, hence 0, 22, 44, 66. The last row is height - 1, so 100 is never
// reached.
TEST(UnfilteredStretch, ReportsTruncatedRowPercentagesBelowHundred) {
  struct Case {
    int32_t height;
    std::vector<int32_t> reports;
  };
  const std::vector<Case> cases = {
      {1, {0}},
      {4, {0, 22, 44, 66}},
      // p = 100 / 37.5 as a double lies below 8/3, so every third row truncates one lower.
      {37, {0,  2,  5,  7,  10, 13, 15, 18, 21, 23, 26, 29, 31, 34, 37, 39, 42, 45, 47,
            50, 53, 55, 58, 61, 63, 66, 69, 71, 74, 77, 79, 82, 85, 87, 90, 93, 95}},
  };
  for (const auto& c : cases) {
    TPxBitmap src(3, 5, px24RGB, 0.0);
    TPxBitmap dst(2, c.height, px24RGB);
    TObject sender;
    std::vector<int32_t> got;
    UnfilteredStretch(&src, &dst, &sender, [&](TObject* s, int32_t per) {
      EXPECT_EQ(s, &sender);
      got.push_back(per);
    });
    EXPECT_EQ(got, c.reports) << c.height;
  }
}

TEST(FillFromSinglePixel, FillsEveryPixelWithTheOneColour) {
  TPxBitmap src(1, 1, px24RGB);
  src.SetPixels_px24RGB(0, 0, TRGB{30, 20, 10});
  TPxBitmap rgb(50, 20, px24RGB);
  FillFromSinglePixel(src, rgb);
  int same = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 50; ++x) same += rgb.Pixels_px24RGB(x, y) == TRGB{30, 20, 10};
  EXPECT_EQ(same, 1000);

  TPxBitmap gray(3, 3, px8g);
  FillFromSinglePixel(src, gray);
  // TRGB lists blue, green, red, so the 10 in third place is the red value.
  EXPECT_EQ(gray.Pixels_px8(2, 2), 10) << "a gray target takes the red component";
}

TEST(FillFromSinglePixel, OneBitSourceGivesAllOnesOrAllZeros) {
  for (const bool white : {true, false}) {
    TPxBitmap src(1, 1, px1g, white ? 1.0 : 0.0);
    // The target starts as the opposite of the source bit, so a fill that did nothing would fail.
    // A width of 13 also covers a partly used last byte.
    TPxBitmap dst(13, 3, px1g, white ? 0.0 : 1.0);
    FillFromSinglePixel(src, dst);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(dst.Pixels_px1g(x, y), white);
  }
}

// Same-format pairs skip the conversion to a colour: the palette index is kept together with its
// palette, and the float sample is passed on directly. 0.25 is exact in binary, so the values can
// be compared for equality.
TEST(FillFromSinglePixel, PalettedAndFloatSourcesKeepTheirValue) {
  TPxBitmap pal(1, 1, px8p);
  pal.SetPalette(200, TRGB{11, 22, 33});
  pal.SetPixels_px8(0, 0, 200);
  TPxBitmap palTarget(4, 4, px8p);
  FillFromSinglePixel(pal, palTarget);
  EXPECT_EQ(palTarget.Pixels_px8(3, 3), 200);
  EXPECT_EQ(palTarget.Pixels(3, 3), (TRGB{11, 22, 33}));

  TPxBitmap f(1, 1, px32f);
  f.SetPixels_px32f(0, 0, 0.25f);
  TPxBitmap fTarget(4, 4, px32f);
  FillFromSinglePixel(f, fTarget);
  EXPECT_EQ(fTarget.Pixels_px32f(3, 3), 0.25f);
}

}  // namespace
}  // namespace pixmora
