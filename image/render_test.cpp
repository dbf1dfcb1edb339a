/*
 * Renders small bitmaps through RenderToTPxBitmapEx and RenderToTPxBitmap and reads back which
 * source pixel ended up where. Coordinates paints a source whose red and green channels hold the
 * column and row, Canvas supplies a destination in one marker colour, and ColumnsTaken and
 * RowsTaken turn the result back into source indices. Geometry can therefore be compared as plain
 * integer lists, while the blending and format tests compare colours directly. The longer
 * RenderToTPxBitmap calls add lookup tables that persist between calls and an optional update
 * rectangle.
 */
#include "image/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "platform/heap.h"

namespace pixmora {
namespace {

// Coordinates writes blue 100 throughout and this colour has blue 1, so a pixel copied from such a
// source cannot be mistaken for an untouched one.
constexpr TRGB kUntouched{1, 2, 3};

// A px24RGB source whose pixel (x, y) names itself: red = x, green = y, blue = 100.
std::unique_ptr<TPxBitmap> Coordinates(int32_t w, int32_t h, TPxPixelFormat f = px24RGB) {
  auto b = std::make_unique<TPxBitmap>(w, h, f, -1, 255);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // TRGB lists blue first. The casts would wrap a coordinate of 256 to 0; the largest source
      // built here is 103 by 103, so the encoding stays unique.
      const TRGB c{100, static_cast<uint8_t>(y), static_cast<uint8_t>(x)};
      if (f == px32RGB)
        b->SetPixels_px32RGB(x, y, TRGBA{c.b, c.g, c.r, 0});
      else
        b->SetPixels_px24RGB(x, y, c);
    }
  return b;
}

std::unique_ptr<TPxBitmap> Canvas(int32_t w, int32_t h) {
  auto d = std::make_unique<TPxBitmap>(w, h, px24RGB, -1, 255);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) d->SetPixels_px24RGB(x, y, kUntouched);
  return d;
}

// Source column of each destination column along row y ('-' for untouched), and likewise rows.
std::vector<int> ColumnsTaken(TPxBitmap& d, int32_t y) {
  std::vector<int> v;
  for (int32_t x = 0; x < d.Width(); ++x) {
    const TRGB p = d.Pixels_px24RGB(x, y);
    // Red carries the source column. -1 lies outside the range of a byte, so the marker cannot
    // collide with a real index.
    v.push_back(p == kUntouched ? -1 : p.r);
  }
  return v;
}
std::vector<int> RowsTaken(TPxBitmap& d, int32_t x) {
  std::vector<int> v;
  for (int32_t y = 0; y < d.Height(); ++y) {
    const TRGB p = d.Pixels_px24RGB(x, y);
    v.push_back(p == kUntouched ? -1 : p.g);
  }
  return v;
}

// One render: source size, canvas size, destination rectangle, source rectangle, then the canvas
// row and column to inspect. The probes walk the whole canvas, so columns must hold dw entries and
// rows must hold dh.
struct GeometryCase {
  const char* name;
  int32_t sw, sh, dw, dh;
  int32_t xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
  int32_t probeRow, probeColumn;
  std::vector<int> columns, rows;
};

TEST(Render, NearestPixelGeometryAndClipping) {
  // The source index is the truncated product of destination offset and scale. For 2x2 into 4x4
  // the scale is 2 / 4 = 0.5, so offsets 0, 0.5, 1 and 1.5 give 0, 0, 1, 1; the reduction from 9
  // to 3 has scale 3 and takes 0, 3, 6.
  const std::vector<GeometryCase> cases = {
      {"left cut, 1:1", 10, 10, 10, 1, -5, 0, 10, 10, 0, 0, 10, 10, 0, 0,
       {5, 6, 7, 8, 9, -1, -1, -1, -1, -1}, {0}},
      {"2x2 into 4x4", 2, 2, 4, 4, 0, 0, 4, 4, 0, 0, 2, 2, 3, 3, {0, 0, 1, 1}, {0, 0, 1, 1}},
      {"inside a larger canvas", 2, 2, 6, 5, 1, 2, 4, 2, 0, 0, 2, 2, 2, 2,
       {-1, 0, 0, 1, 1, -1}, {-1, -1, 0, 1, -1}},
      // Leading cut of 3 at scale 0.5: the source start moves by Round(1.5) = 2.
      {"left cut, enlarging", 4, 1, 6, 1, -3, 0, 8, 1, 0, 0, 4, 1, 0, 0, {2, 2, 3, 3, 3, -1}, {0}},
      // Trailing cut of 3 at scale 0.5 shortens the source by Trunc(1.5) = 1.
      {"right cut, enlarging", 4, 1, 5, 1, 0, 0, 8, 1, 0, 0, 4, 1, 0, 0, {0, 0, 1, 1, 2}, {0}},
      // A source rectangle starting left of the source moves the destination by Round(2 / 0.5).
      {"source cut", 4, 1, 10, 1, 0, 0, 10, 1, -2, 0, 5, 1, 0, 4, {-1, -1, -1, -1, 0, 0, 1, 1, 2, 2}, {0}},
      {"reduction", 9, 1, 3, 1, 0, 0, 3, 1, 0, 0, 9, 1, 0, 0, {0, 3, 6}, {0}},
      {"outside to the right", 4, 4, 4, 4, 4, 0, 4, 4, 0, 0, 4, 4, 0, 0, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
      {"outside below", 4, 4, 4, 4, 0, 4, 4, 4, 0, 0, 4, 4, 0, 0, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
  };
  for (const GeometryCase& c : cases) {
    auto src = Coordinates(c.sw, c.sh);
    auto dst = Canvas(c.dw, c.dh);
    // Transparency 255 and opacity 255.0 make this a plain copy. A blend would mix the canvas
    // colour into the channels and the indices could no longer be read back.
    RenderToTPxBitmapEx(*src, *dst, c.xDst, c.yDst, c.dxDst, c.dyDst, c.xSrc, c.ySrc, c.dxSrc, c.dySrc, false, 255,
                        rfNone, pxlNormal, 255.0);
    EXPECT_EQ(ColumnsTaken(*dst, c.probeRow), c.columns) << c.name;
    EXPECT_EQ(RowsTaken(*dst, c.probeColumn), c.rows) << c.name;
  }
}

TEST(Render, TileCellSkipsSourceColumnsAndRowsThirtyFourSixtyEightAndHundredTwo) {
  auto src = Coordinates(103, 103, px32RGB);  // a 32-bit entry is read by its first three bytes
  auto dst = Canvas(206, 206);
  // The cell begins at 103 but is only 100 wide and high, so it covers 103..202; column and row
  // 203 belong to the canvas beyond it.
  RenderToTPxBitmapEx(*src, *dst, 103, 103, 100, 100, 0, 0, 103, 103, false, 255, rfNone, pxlNormal, 255.0);
  std::set<int> usedColumns, usedRows;
  for (int32_t j = 0; j < 100; ++j)
    for (int32_t i = 0; i < 100; ++i) {
      const TRGB p = dst->Pixels_px24RGB(103 + i, 103 + j);
      // The product is truncated, not rounded: i = 33 gives 33.99 and therefore column 33, while i
      // = 34 gives 35.02 and column 35.
      ASSERT_EQ(p.r, static_cast<int>(static_cast<long double>(i) * 1.03)) << i << "," << j;
      ASSERT_EQ(p.g, static_cast<int>(static_cast<long double>(j) * 1.03)) << i << "," << j;
      usedColumns.insert(p.r);
      usedRows.insert(p.g);
    }
  // Scale 1.03 steps over three indices: 33.99 to 35.02 misses 34, 67.98 to 69.01 misses 68, and
  // the last offset 99 gives 101.97, so 102 is not reached.
  for (const int skipped : {34, 68, 102}) {
    EXPECT_EQ(usedColumns.count(skipped), 0u) << skipped;
    EXPECT_EQ(usedRows.count(skipped), 0u) << skipped;
  }
  // A step of 1.03 is larger than 1, so no source column repeats and 100 destination columns use
  // 100 different ones.
  EXPECT_EQ(usedColumns.size(), 100u);
  // The cell's last column and row stay untouched.
  EXPECT_EQ(dst->Pixels_px24RGB(203, 150), kUntouched);
  EXPECT_EQ(dst->Pixels_px24RGB(150, 203), kUntouched);
}

TEST(Render, RefusalsAndEmptyRectangles) {
  auto src = Coordinates(4, 4);
  for (const TPxPixelFormat f : {px32RGB, px8g, px1g}) {
    TPxBitmap dst(4, 4, f, 0);
    try {
      RenderToTPxBitmapEx(*src, dst, 0, 0, 4, 4, 0, 0, 4, 4, false, 255, rfNone, pxlNormal, 255.0);
      // EXPECT_THROW would check the exception type alone, so the call sits in a try block to have
      // its message compared too. Getting here means the render accepted the format.
      ADD_FAILURE() << "no error for format " << f;
    } catch (const EPxException& e) {
      EXPECT_STREQ(e.what(), "Dest bitmap must be px24RGB");
    }
  }
  auto dst = Canvas(4, 4);
  // This call differs from the successful one at the end of the test only in pxlAdd, so that mode
  // is what raises.
  EXPECT_THROW(RenderToTPxBitmapEx(*src, *dst, 0, 0, 4, 4, 0, 0, 4, 4, false, 255, rfNone, pxlAdd, 1.0),
               EPxException);
  int changes = 0;
  dst->OnChanged = [&](TObject*) { ++changes; };
  // The order is destination width and height, then source width and height. The first four
  // entries set one of them to 0 in turn, the last makes the destination width negative; such
  // renders return quietly, without raising or reporting a change.
  const int extents[][4] = {{0, 4, 4, 4}, {4, 0, 4, 4}, {4, 4, 0, 4}, {4, 4, 4, 0}, {-1, 4, 4, 4}};
  for (const auto& e : extents)
    RenderToTPxBitmapEx(*src, *dst, 0, 0, e[0], e[1], 0, 0, e[2], e[3], false, 255, rfNone, pxlNormal, 1.0);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(ColumnsTaken(*dst, 0), (std::vector<int>{-1, -1, -1, -1}));
  // The control case: a valid render fires OnChanged exactly once, which shows that the zero count
  // above did not come from a callback that is never called.
  RenderToTPxBitmapEx(*src, *dst, 0, 0, 4, 4, 0, 0, 4, 4, false, 255, rfNone, pxlNormal, 1.0);
  EXPECT_EQ(changes, 1);
}

TEST(Render, BlendingByAlphaTransparencyAndOpacity) {
  // Source colour 200 over destination 100 in every channel; d + Floor((c - d) * a / 256).
  const auto blended = [](int a) { return static_cast<uint8_t>(100 + (100 * a) / 256); };
  struct Case {
    const char* name;
    bool enableAlpha;
    int32_t transparency;
    double opacity;
    uint8_t companion;  // 0 for none
    uint8_t expected;
  };
  // Transparency 64 with alpha 128 expects weight 64, not the 32 that scaling 128 by 64 / 256
  // would give, whereas opacity 0.5 does halve 128 to 64. Opacity 0.25 becomes 255 * 0.25 = 63.75,
  // cut to 63, and a negative opacity leaves the destination as it was.
  const std::vector<Case> cases = {
      {"opaque copy", true, 255, 255.0, 0, 200},
      {"opacity 1 equals 255", true, 255, 1.0, 0, 200},
      {"alpha 128", true, 255, 1.0, 128, blended(128)},
      {"alpha 128, transparency 64", true, 64, 1.0, 128, blended(64)},
      {"alpha 128, opacity 0.5", true, 255, 0.5, 128, blended(64)},
      {"alpha 255 companion is opaque", true, 255, 1.0, 255, 200},
      {"alpha ignored when not enabled", false, 255, 1.0, 10, 200},
      {"uniform transparency", false, 100, 255.0, 0, blended(100)},
      {"uniform opacity", false, 255, 0.25, 0, blended(63)},
      {"negative opacity", false, 255, -3.0, 0, 100},
  };
  for (const Case& c : cases) {
    TPxBitmap src(2, 2, px24RGB, RGBToColor(200, 200, 200));
    // Cases with 0 skip the call, because a companion filled with 0 would mean fully transparent
    // pixels instead of a source without alpha.
    if (c.companion != 0) src.AlphaChannel()->Fill(c.companion);
    TPxBitmap dst(2, 2, px24RGB, RGBToColor(100, 100, 100));
    RenderToTPxBitmapEx(src, dst, 0, 0, 2, 2, 0, 0, 2, 2, c.enableAlpha, c.transparency, rfNone, pxlNormal, c.opacity);
    EXPECT_EQ(dst.Pixels_px24RGB(1, 1), (TRGB{c.expected, c.expected, c.expected})) << c.name;
  }
}

TEST(Render, ThirtyTwoBitSourceUsesItsFourthBytesOnlyWithAlphaEnabled) {
  TPxBitmap src(1, 1, px32RGB, -1, 255);
  src.SetPixels_px32RGB(0, 0, TRGBA{50, 150, 250, 0});
  src.SetAlphaLocation(iaRGBA);
  for (const bool enable : {false, true}) {
    TPxBitmap dst(1, 1, px24RGB, RGBToColor(10, 20, 30));
    RenderToTPxBitmapEx(src, dst, 0, 0, 1, 1, 0, 0, 1, 1, enable, 255, rfNone, pxlNormal, 1.0);
    // The fourth byte is 0. Ignored, it lets the source colour through whole; used as alpha, it
    // gives weight 0 and the destination keeps its own colour, which reads 30, 20, 10 because TRGB
    // starts with blue.
    EXPECT_EQ(dst.Pixels_px24RGB(0, 0), enable ? (TRGB{30, 20, 10}) : (TRGB{50, 150, 250})) << enable;
  }
}

TEST(Render, OtherSourceFormatsAreReadAsTwentyFourBitColours) {
  TPxBitmap gray(2, 1, px8g, 77);
  TPxBitmap mono(2, 1, px1g, 0);
  mono.SetPixels_px1g(1, 0, true);
  TPxBitmap wide(1, 1, px48RGB, -1, 255);
  // Only the high byte of a 16-bit channel survives: 0x1234 becomes 0x12. TRGB48 starts with red
  // and TRGB with blue, so 0x12 is last in the expected colour.
  wide.SetPixels_px48RGB(0, 0, TRGB48{0x1234, 0xABCD, 0xFF00});
  TPxBitmap paletted(1, 1, px8p, 3);
  paletted.SetPalette(3, TRGB{9, 8, 7});
  // x is passed as xSrc, so a 1x1 render picks out one source pixel; the mono bitmap is rendered
  // twice to see both a clear and a set bit.
  struct Case { TPxBitmap* src; int32_t x; TRGB expected; };
  const Case cases[] = {{&gray, 1, {77, 77, 77}}, {&mono, 0, {0, 0, 0}}, {&mono, 1, {255, 255, 255}},
                        {&wide, 0, {0xFF, 0xAB, 0x12}}, {&paletted, 0, {9, 8, 7}}};
  for (const Case& c : cases) {
    auto dst = Canvas(1, 1);
    RenderToTPxBitmapEx(*c.src, *dst, 0, 0, 1, 1, c.x, 0, 1, 1, false, 255, rfNone, pxlNormal, 1.0);
    EXPECT_EQ(dst->Pixels_px24RGB(0, 0), c.expected) << c.src->PixelFormat();
  }
}

TEST(Render, TablesAreHandedBackUnlessFreedAndCallerTablesAreUsed) {
  auto src = Coordinates(4, 1);
  auto dst = Canvas(4, 1);
  // Both tables are passed by reference and keep their contents from call to call, so the order of
  // the renders below matters.
  TPxLUT x, y;
  RenderToTPxBitmap(*src, *dst, x, y, nullptr, 0, 0, 4, 1, 0, 0, 4, 1, false, false, 255, rfNone, false,
                    pxlNormal, 1.0);
  // A 1:1 opaque 24-bit render is a straight copy and builds no tables.
  EXPECT_TRUE(x.empty());
  // Stretching 2 columns over 4 needs tables, but the true after rfNone has them freed before the
  // call returns.
  RenderToTPxBitmap(*src, *dst, x, y, nullptr, 0, 0, 4, 1, 0, 0, 2, 1, false, false, 255, rfNone, true,
                    pxlNormal, 1.0);
  EXPECT_TRUE(x.empty());
  RenderToTPxBitmap(*src, *dst, x, y, nullptr, 0, 0, 4, 1, 0, 0, 2, 1, false, false, 255, rfNone, false,
                    pxlNormal, 1.0);
  // One entry per destination column, holding the source column at scale 2 / 4: 0, 0, 1, 1. The
  // single row needs one entry.
  EXPECT_EQ(x, (TPxLUT{0, 0, 1, 1}));
  EXPECT_EQ(y, (TPxLUT{0}));
  // A caller's table that fits is used as it is; one that reaches outside the source is rebuilt.
  x = {3, 2, 1, 0};
  // Entries 3 and 2 lie outside the 2-wide source rectangle but inside the 4-wide bitmap, so a
  // table fits when it stays within the bitmap. The mirrored output proves that it was not
  // recomputed.
  RenderToTPxBitmap(*src, *dst, x, y, nullptr, 0, 0, 4, 1, 0, 0, 2, 1, false, false, 255, rfNone, false,
                    pxlNormal, 1.0);
  EXPECT_EQ(ColumnsTaken(*dst, 0), (std::vector<int>{3, 2, 1, 0}));
  x = {0, 1, 2, 400};
  RenderToTPxBitmap(*src, *dst, x, y, nullptr, 0, 0, 4, 1, 0, 0, 2, 1, false, false, 255, rfNone, false,
                    pxlNormal, 1.0);
  // The entry 400 discards the whole table: had only that entry been replaced, the row would still
  // begin 0, 1, 2.
  EXPECT_EQ(ColumnsTaken(*dst, 0), (std::vector<int>{0, 0, 1, 1}));
}

TEST(Render, UpdateRectangleLimitsTheWrittenPixels) {
  auto src = Coordinates(4, 4);
  auto dst = Canvas(4, 4);
  TPxLUT x, y;
  // Left 1, top 2, right 2, bottom 5. The bottom lies below the 4-row canvas and is cut to row 3,
  // so columns 1..2 of rows 2..3 are written.
  const TRect upd{1, 2, 2, 5};  // inclusive
  RenderToTPxBitmap(*src, *dst, x, y, &upd, 0, 0, 4, 4, 0, 0, 2, 2, false, false, 255, rfNone, true, pxlNormal,
                    1.0);
  // A full render would give 0, 0, 1, 1. The update rectangle masks that result and does not shift
  // or rescale it, so columns 1 and 2 keep the values 0 and 1.
  EXPECT_EQ(ColumnsTaken(*dst, 2), (std::vector<int>{-1, 0, 1, -1}));
  EXPECT_EQ(RowsTaken(*dst, 1), (std::vector<int>{-1, -1, 1, 1}));
}

TEST(Render, RowThatCannotBeReadStopsTheRenderingAndStillReportsTheChange) {
  TPxGlobalSettings& settings = PxGlobalSettings();
  const int64_t saved = settings.DefMinFileSize;
  settings.DefMinFileSize = 100;
  auto src = Coordinates(40, 4);  // 120-byte rows in a temporary file
  // Restored before the canvas is made, so the lowered threshold puts only the source (40 * 3 * 4
  // = 480 bytes) into a file.
  settings.DefMinFileSize = saved;
  ASSERT_EQ(src->Location(), pxFile);
  auto dst = Canvas(40, 4);
  int changes = 0;
  dst->OnChanged = [&](TObject*) { ++changes; };
  {
    // Requests of 120 to 199 bytes fail until the end of this block, which covers the buffer for
    // one 120-byte source row.
    const TScopedHeapFailure noRows([](THeapKind, std::size_t size) { return size >= 120 && size < 200; });
    RenderToTPxBitmapEx(*src, *dst, 0, 0, 40, 4, 0, 0, 20, 4, false, 255, rfNone, pxlNormal, 1.0);
  }
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(dst->Pixels_px24RGB(0, 0), kUntouched);
  // Afterwards the same render goes through.
  RenderToTPxBitmapEx(*src, *dst, 0, 0, 40, 4, 0, 0, 20, 4, false, 255, rfNone, pxlNormal, 1.0);
  // The last column takes Trunc(39 * 20 / 40) = Trunc(19.5) = 19, and row 3 shows that the
  // rendering ran to the bottom.
  EXPECT_EQ(ColumnsTaken(*dst, 3)[39], 19);
}

TEST(Render, FilteredRenderingWithoutTheEngineRaises) {
  // The image model's own tests run without the resampling engine.
  auto src = Coordinates(4, 4);
  auto dst = Canvas(2, 2);
  EXPECT_THROW(RenderToTPxBitmapEx(*src, *dst, 0, 0, 2, 2, 0, 0, 4, 4, false, 255, rfTriangle, pxlNormal, 1.0),
               EPxException);
  // The refusal comes before the first pixel is written, so a caller that catches the exception
  // still has its old destination.
  EXPECT_EQ(ColumnsTaken(*dst, 0), (std::vector<int>{-1, -1}));
  // Equal extents need no filter.
  RenderToTPxBitmapEx(*src, *dst, 0, 0, 2, 2, 1, 1, 2, 2, false, 255, rfTriangle, pxlNormal, 1.0);
  EXPECT_EQ(ColumnsTaken(*dst, 1), (std::vector<int>{1, 2}));
}

TEST(Render, IntoItself) {
  auto b = Coordinates(4, 1);
  // Source columns 1..2 spread over columns 0..3 of the same bitmap, so the written area covers
  // the pixels being read. The outcome must match a render from a separate copy: 1, 1, 2, 2.
  RenderToTPxBitmapEx(*b, *b, 0, 0, 4, 1, 1, 0, 2, 1, false, 255, rfNone, pxlNormal, 1.0);
  EXPECT_EQ(ColumnsTaken(*b, 0), (std::vector<int>{1, 1, 2, 2}));
}

}  // namespace
}  // namespace pixmora
