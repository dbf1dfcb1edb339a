/*
 * Exercises a TPxBitmap whose rows are held by a system bitmap. The tests build a bitmap in some
 * format, make it move its pixels by asking for Canvas() or VclBitmap(), then draw, resize,
 * convert or edit the palette on one side and read the result on the other. They compare rows,
 * format, location and companion opacity, so both views have to stay in step. The border and fill
 * tests run for both origins, because the origin decides which system row Scanline(0) is. Since
 * the first request causes the move, snapshots and notification counts are taken around that call.
 */
#include "image/surface.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "platform/sysbitmap.h"

namespace pixmora {
namespace {

// TRGB lists blue, green, red, so the last member is the one set here.
constexpr TRGB kRed{0, 0, 255};

// One character per pixel read through Scanline: '#' red, '.' anything else.
std::string Picture(TPxBitmap& b) {
  // The cast below needs 24-bit rows, so the bitmap has to be px24RGB. Row 0 comes first and a
  // newline ends each row: a 3 x 2 bitmap with only its first pixel red gives "#..\n...\n".
  std::string s;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(b.Scanline(y));
    for (int32_t x = 0; x < b.Width(); ++x) s += row[x] == kRed ? '#' : '.';
    s += '\n';
  }
  return s;
}

void Border(TPxBitmap& b) {
  const int32_t w = b.Width(), h = b.Height();
  // Repeating the first corner closes the ring. For a 1 x 1 bitmap all five points fall on (0, 0),
  // and that single pixel still has to be painted.
  const std::array<TPoint, 5> ring{{{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}, {0, 0}}};
  TCanvas* canvas = b.Canvas();
  // A fatal assertion in a void helper returns from the helper only; the calling test goes on to
  // its own checks.
  ASSERT_NE(canvas, nullptr);
  canvas->Pen.Color = clRed;
  canvas->Polyline(ring);
}

TEST(Surface, BorderPolylineSetsTheOutermostRingForBothOrigins) {
  for (const TPxBitmapOrigin origin : {pxboBOTTOMLEFT, pxboTOPLEFT})
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 2}, {100, 75}}) {
      TPxBitmap b;
      b.SetOrigin(origin);
      b.Allocate(w, h, clWhite);
      Border(b);
      EXPECT_EQ(b.Location(), pxTBitmap);
      for (int32_t y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const TRGB*>(b.Scanline(y));
        for (int32_t x = 0; x < w; ++x) {
          // In the 1 x 1 and 2 x 2 cases this holds for all pixels; only 100 x 75 has an interior
          // that must stay white.
          const bool ring = x == 0 || y == 0 || x == w - 1 || y == h - 1;
          ASSERT_EQ(row[x] == kRed, ring) << w << "x" << h << " origin " << origin << " at " << x << "," << y;
          if (!ring) {
            ASSERT_EQ(row[x], (TRGB{255, 255, 255}));
          }
        }
      }
    }
}

// The right and bottom edges of a rectangle are excluded, so {1, 0, 1, 3} has no width and paints
// nothing, while {-3, 1, 9, 9} on a 4 x 3 bitmap is cut to columns 0 to 3 and rows 1 to 2. The
// expected picture is the same for both origins.
TEST(Surface, FillRectThenScanlineForBothOrigins) {
  struct Case { TRect r; const char* picture; };
  const Case cases[] = {
      {{1, 0, 1, 3}, "....\n....\n....\n"},   // right = left
      {{0, 0, 2, 1}, "##..\n....\n....\n"},   // row 0 at once
      {{-3, 1, 9, 9}, "....\n####\n####\n"},  // clipped
  };
  for (const TPxBitmapOrigin origin : {pxboBOTTOMLEFT, pxboTOPLEFT})
    for (const Case& c : cases) {
      TPxBitmap b(4, 3, clWhite);
      b.SetOrigin(origin);
      TCanvas* canvas = b.Canvas();
      canvas->Brush.Color = clRed;
      // With pxboTOPLEFT, Scanline(0) is system row 2 of 3, so a fill of drawing row 0 must land
      // in that row to give the "##.." picture. The canvas has to mirror vertically for that.
      canvas->FillRect(c.r);
      EXPECT_EQ(Picture(b), c.picture) << "origin " << origin;
      // The pixels are the system bitmap's own rows.
      EXPECT_EQ(b.Scanline(0), b.VclBitmap()->ScanLine(origin == pxboTOPLEFT ? 2 : 0));
    }
}

TEST(Surface, OrientationTransformFollowsTheOriginAndReportsTheChange) {
  TPxBitmap b(2, 2, clWhite);
  int changes = 0;
  b.OnChanged = [&](TObject*) { ++changes; };
  b.Canvas();
  const int moved = changes;  // the move into a system bitmap
  EXPECT_FALSE(b.Canvas()->FlipVertical());
  b.SetOrigin(pxboTOPLEFT);
  EXPECT_TRUE(b.Canvas()->FlipVertical());
  // Changing the origin and asking for the canvas again count as one change together. The repeated
  // request below, with the origin unchanged, must add none.
  EXPECT_EQ(changes, moved + 1);
  b.Canvas();
  EXPECT_EQ(changes, moved + 1);
  b.SetOrigin(pxboBOTTOMLEFT);
  // The canvas is reached through VclBitmap() here instead of Canvas(), and the mirroring must
  // have been dropped all the same.
  EXPECT_FALSE(b.VclBitmap()->Canvas().FlipVertical());
  EXPECT_EQ(changes, moved + 2);
}

TEST(Surface, EmptyBitmapGetsAnEmptyTwentyFourBitSurface) {
  TPxBitmap b;
  TCanvas* canvas = b.Canvas();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_TRUE(b.VclBitmap()->Empty());
  // Drawing on a surface of no size must not give the bitmap a size.
  canvas->Brush.Color = clRed;
  canvas->FillRect({0, 0, 5, 5});
  EXPECT_TRUE(b.IsEmpty());
  // A later allocation builds its rows in a new system bitmap, with a canvas of its own.
  ASSERT_TRUE(b.Allocate(3, 2, clWhite));
  EXPECT_EQ(b.Location(), pxTBitmap);
  // The canvas is requested afresh because the pointer taken above belonged to the earlier system
  // bitmap.
  b.Canvas()->Brush.Color = clRed;
  b.Canvas()->FillRect({0, 0, 1, 1});
  EXPECT_EQ(Picture(b), "#..\n...\n");
}

TEST(Surface, FormatsNoSystemBitmapHoldsAreRefused) {
  const std::pair<TPxPixelFormat, const char*> cases[] = {
      {px32f, "px32f pixel format not allowed when PxBitmap.Location=pxTBitmap"},
      {pxCMYK, "pxCMYK pixel format not allowed when PxBitmap.Location=pxTBitmap"},
      {px48RGB, "pxRGB48 pixel format not allowed when PxBitmap.Location=pxTBitmap"},
      {pxCIELab, "pxCIELab pixel format not allowed when PxBitmap.Location=pxTBitmap"}};
  for (const auto& [f, message] : cases)
    for (const bool empty : {false, true}) {
      // The format is reached in two ways, set on an empty bitmap or allocated as 2 x 2, so the
      // refusal must not depend on there being pixels.
      TPxBitmap b;
      if (empty)
        b.SetPixelFormat(f);
      else
        b.Allocate(2, 2, f, 0.0, 255);
      try {
        b.Canvas();
        ADD_FAILURE() << f;
      } catch (const EPxException& e) {
        EXPECT_STREQ(e.what(), message);
      }
      // These run after the catch to show that a refused request leaves the format and size as
      // they were and does not change the location to a system bitmap.
      EXPECT_NE(b.Location(), pxTBitmap);
      EXPECT_EQ(b.PixelFormat(), f);
      EXPECT_EQ(b.Width(), empty ? 0 : 2);
    }
}

TEST(Surface, MovingIntoASystemBitmapKeepsPixelsPaletteAndCompanion) {
  struct Case { TPxPixelFormat f; TPixelFormat depth; };
  const Case cases[] = {{px1g, pf1bit}, {px8p, pf8bit}, {px8g, pf8bit}, {px24RGB, pf24bit}, {px32RGB, pf32bit}};
  for (const Case& c : cases) {
    TPxBitmap b(5, 3, c.f, 0.0, 255);
    b.SetPalette(1, TRGB{10, 20, 30});
    for (int32_t y = 0; y < 3; ++y) std::memset(b.Scanline(y), 0, static_cast<std::size_t>(b.RowLen()));
    // 0x81 is 1000 0001 in binary. In the 5-pixel px1g row the lowest bit lies beyond the last
    // pixel, so the byte check below also shows that whole bytes are moved, not just the visible
    // pixels.
    b.Scanline(2)[0] = 0x81;
    b.SetAlpha(4, 1, 99);
    // This copy has to be made before the first VclBitmap() call, which is what moves b;
    // afterwards it supplies the colours to compare with.
    TPxBitmap before(b);
    ASSERT_NE(b.VclBitmap(), nullptr);
    EXPECT_EQ(b.VclBitmap()->PixelFormat(), c.depth) << c.f;
    EXPECT_EQ(b.PixelFormat(), c.f);
    EXPECT_EQ(b.Scanline(2)[0], 0x81) << c.f;
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(b.Pixels(x, 2), before.Pixels(x, 2)) << c.f;
    EXPECT_EQ(b.Alpha(4, 1), 99);
    if (c.f == px8g) {
      EXPECT_EQ(b.VclBitmap()->Palette()[200], RGBQuad(200, 200, 200));
    }
  }
}

// The low byte is cut off, not rounded: 0x0199 gives 0x01, where rounding to the nearest would
// give 0x02.
TEST(Surface, SixteenBitGrayIsHeldAsEightBitGrayKeepingTheHighByte) {
  TPxBitmap b(2, 1, px16g, -1, 255);
  b.SetPixels_px16g(0, 0, 0xAB12);
  b.SetPixels_px16g(1, 0, 0x0199);
  b.Canvas();
  EXPECT_EQ(b.PixelFormat(), px8g);
  EXPECT_EQ(b.Pixels_px8(0, 0), 0xAB);
  EXPECT_EQ(b.Pixels_px8(1, 0), 0x01);
}

TEST(Surface, ChangesMadeThroughTheSystemBitmapAreFollowed) {
  TPxBitmap b(4, 4, clWhite);
  b.SetAlpha(0, 0, 10);
  // The pointer is fetched once and the edits below go straight through it. The test makes no call
  // on b to announce them, so b's getters have to reflect the new state by themselves.
  TBitmap* s = b.VclBitmap();
  struct Step { const char* name; void (*change)(TBitmap&); int32_t w, h; TPxPixelFormat f; };
  const Step steps[] = {
      {"resize", [](TBitmap& t) { t.SetSize(6, 2); }, 6, 2, px24RGB},
      {"32 bits", [](TBitmap& t) { t.SetPixelFormat(pf32bit); }, 6, 2, px32RGB},
      {"device", [](TBitmap& t) { t.SetPixelFormat(pfDevice); }, 6, 2, px24RGB},
      {"16 bits", [](TBitmap& t) { t.SetPixelFormat(pf16bit); }, 6, 2, px24RGB},
      {"gray ramp", [](TBitmap& t) { t.SetPixelFormat(pf8bit); }, 6, 2, px8g},
      {"colour palette",
       [](TBitmap& t) { t.SetPaletteEntry(3, RGBQuad(1, 2, 3)); }, 6, 2, px8p},
      {"1 bit", [](TBitmap& t) { t.SetPixelFormat(pf1bit); }, 6, 2, px1g},
      {"emptied", [](TBitmap& t) { t.SetSize(0, 0); }, 0, 0, px1g},
  };
  // The steps build on one another, so their order matters: the palette step needs the 8-bit gray
  // ramp left by the step before it, and emptying keeps the 1-bit format.
  for (const Step& st : steps) {
    st.change(*s);
    EXPECT_EQ(b.Width(), st.w) << st.name;
    EXPECT_EQ(b.Height(), st.h) << st.name;
    EXPECT_EQ(b.PixelFormat(), st.f) << st.name;
    EXPECT_EQ(b.RowLen(), s->RowBytes()) << st.name;
    EXPECT_EQ(b.AlphaLocation(), iaAlphaChannel) << st.name;
    // A bitmap without rows has no row 0 to compare, so the emptied step skips these checks.
    if (st.h > 0) {
      EXPECT_EQ(b.Scanline(0), s->ScanLine(0)) << st.name;
      EXPECT_EQ(b.AlphaChannelOpt()->Width(), st.w) << st.name;
      EXPECT_EQ(b.AlphaChannelOpt()->Height(), st.h) << st.name;
    }
  }
  EXPECT_TRUE(b.IsEmpty());
}

TEST(Surface, PixelFormatConvertsTheSystemBitmap) {
  struct Case { TPxPixelFormat from, to; TPixelFormat depth; TRGB pixel; };
  const Case cases[] = {
      {px24RGB, px8g, pf8bit, {78, 78, 78}},       // gray of (b 10, g 100, r 30)
      {px24RGB, px32RGB, pf32bit, {10, 100, 30}},
      {px24RGB, px1g, pf1bit, {0, 0, 0}},          // below the image's mean gray
      {px8g, px24RGB, pf24bit, {60, 60, 60}},
      {px1g, px8g, pf8bit, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    TPxBitmap b(2, 1, c.from, 0.0, 255);
    if (c.from == px24RGB) {
      b.SetPixels_px24RGB(0, 0, TRGB{10, 100, 30});
      // The white neighbour sets the threshold for px1g: grays 78 and 255 average 166.5, so the
      // first pixel falls below it and turns black.
      b.SetPixels_px24RGB(1, 0, TRGB{255, 255, 255});
    } else if (c.from == px8g) {
      b.SetPixels_px8(0, 0, 60);
    } else {
      b.SetPixels_px1g(0, 0, true);
    }
    // Moving first makes SetPixelFormat work on system bitmap storage; without this call the
    // conversion would start from the storage the constructor chose.
    b.Canvas();
    b.SetPixelFormat(c.to);
    EXPECT_EQ(b.Location(), pxTBitmap);
    ASSERT_NE(b.VclBitmap(), nullptr);
    EXPECT_EQ(b.VclBitmap()->PixelFormat(), c.depth) << c.from << "->" << c.to;
    EXPECT_EQ(b.PixelFormat(), c.to);
    EXPECT_EQ(b.Pixels(0, 0), c.pixel) << c.from << "->" << c.to;
  }
  TPxBitmap empty;
  empty.Canvas();
  empty.SetPixelFormat(px1g);
  EXPECT_EQ(empty.PixelFormat(), px1g);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(Surface, PaletteImageKeepsItsSystemPaletteInStep) {
  // Both pixels hold index 3, so changing entry 3 recolours the whole picture without touching a
  // row.
  TPxBitmap b(2, 1, px8p, 3.0, 255);
  b.Canvas();
  b.SetPalette(3, TRGB{7, 8, 9});
  // RGBQuad takes red first and TRGB lists blue first, so {7, 8, 9} appears here as (9, 8, 7).
  EXPECT_EQ(b.VclBitmap()->Palette()[3], RGBQuad(9, 8, 7));
  EXPECT_EQ(b.PixelFormat(), px8p);
  EXPECT_EQ(b.Pixels(1, 0), (TRGB{7, 8, 9}));
  // And the other way: an entry set through the system bitmap.
  b.VclBitmap()->SetPaletteEntry(3, RGBQuad(70, 80, 90));
  EXPECT_EQ(b.PixelFormat(), px8p);
  EXPECT_EQ(b.Pixels(0, 0), (TRGB{90, 80, 70}));
}

// The target is put on system bitmap storage first, where a copy is kept at 1, 24 or 32 bits, so
// 4, 8 and 16 bits become 24. Outside that storage the same 8-bit source would give px8p.
TEST(Surface, CopyingASystemBitmapIntoOneKeepsTheDepthRule) {
  struct Case { TPixelFormat depth; TPxPixelFormat expected; };
  const Case cases[] = {{pf1bit, px1g}, {pf4bit, px24RGB}, {pf8bit, px24RGB}, {pf16bit, px24RGB},
                        {pf24bit, px24RGB}, {pf32bit, px32RGB}};
  for (const Case& c : cases) {
    TBitmap s;
    s.SetPixelFormat(c.depth);
    s.SetSize(3, 2);
    s.Canvas().Brush.Color = clWhite;
    s.Canvas().FillRect({0, 0, 3, 2});
    s.Canvas().Brush.Color = clBlack;
    // Paints the single pixel (1, 1) and leaves (2, 1) white for the second colour check.
    s.Canvas().FillRect({1, 1, 2, 2});
    TPxBitmap b;
    b.Canvas();
    b.CopyFromTBitmap(s, false);
    EXPECT_EQ(b.Location(), pxTBitmap);
    EXPECT_EQ(b.PixelFormat(), c.expected) << c.depth;
    EXPECT_EQ(b.AlphaLocation(), c.expected == px32RGB ? iaRGBA : iaAlphaChannel) << c.depth;
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Pixels(1, 1), (TRGB{0, 0, 0})) << c.depth;
    const TRGBQuad white = s.PixelColor(2, 1);  // 5-6-5 white is (248, 252, 248)
    EXPECT_EQ(b.Pixels(2, 1), (TRGB{white.b, white.g, white.r})) << c.depth;
  }
}

TEST(Surface, StorageMovesWithSwitchToAndLeavesForMemory) {
  TPxBitmap b(3, 3, clWhite);
  TBitmap* s = b.VclBitmap();
  b.Canvas()->Brush.Color = clRed;
  b.Canvas()->FillRect({0, 0, 1, 1});
  TPxBitmap target;
  b.SwitchTo(target);
  EXPECT_TRUE(b.IsEmpty());
  // The same pointer shows that the storage itself was handed over, not copied.
  EXPECT_EQ(target.VclBitmap(), s);
  EXPECT_EQ(target.Location(), pxTBitmap);
  target.SetLocation(pxMemory);
  EXPECT_EQ(target.Location(), pxMemory);
  EXPECT_EQ(Picture(target), "#..\n...\n...\n");
  // Width written on system-bitmap storage keeps the top-left pixels.
  target.Canvas();
  target.SetWidth(2);
  EXPECT_EQ(Picture(target), "#.\n..\n..\n");
  EXPECT_EQ(target.VclBitmap()->Width(), 2);
}

TEST(Surface, PxCanvasWrapsTheCurrentCanvas) {
  TPxBitmap b(2, 2, clWhite);
  ASSERT_NE(b.PxCanvas(), nullptr);
  EXPECT_EQ(&b.PxCanvas()->Canvas(), b.Canvas());
  b.Allocate(5, 5, clWhite);
  // Both sides are asked again after Allocate, so the wrapper must follow the bitmap to whichever
  // canvas is current.
  EXPECT_EQ(&b.PxCanvas()->Canvas(), b.Canvas());
}

}  // namespace
}  // namespace pixmora
