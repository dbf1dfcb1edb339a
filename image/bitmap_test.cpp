/*
 * Exercises TPxBitmap against fixed expected bytes, sizes and notification counts: allocation,
 * filling, the alpha companion, resizing, copying, storage settings and change events. Tests
 * number the pixels with a helper so that a value read back tells which source pixel it came from,
 * then run one operation and compare pixels, addresses or heap traffic. Addresses and served-block
 * counts show whether storage was reused or rebuilt, which pixel values alone cannot. Some tests
 * change process-wide settings, so those values have to be in place before the bitmap that depends
 * on them is built or filled.
 */
#include "image/bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "image/global_settings.h"
#include "image/resizer.h"
#include "image/test_temp_dir.h"
#include "platform/colors.h"
#include "platform/heap.h"

namespace pixmora {
namespace {

// Pixel (x, y) of a px8g bitmap holds 10 * y + x, so a read names where it came from.
void Number8(TPxBitmap& b) {
  // The numbers are unique only for widths up to 10 and values up to 255. Pixel (10, 0) and pixel
  // (0, 1) would both hold 10, and row 26 would wrap in the byte cast, so keep numbered bitmaps
  // small.
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) b.SetPixels_px8(x, y, static_cast<uint8_t>(10 * y + x));
}

// The same for px24RGB: red = 10 * y + x, green = y, blue = x.
void Number24(TPxBitmap& b) {
  // TRGB is initialised blue first, so the position number that comes last in the braces lands in
  // red.
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      b.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(10 * y + x)});
}

// The value Number24 writes at (x, y), for use as an expectation. The two formulas must change
// together.
TRGB Numbered24(int32_t x, int32_t y) {
  return TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(10 * y + x)};
}

// Counts the blocks the heaps serve while it lives.
class ServedCounter {
 public:
  // The callback keeps this object's address, so the counter has to stay where it was constructed
  // for as long as the trace is installed.
  ServedCounter()
      : fTrace([this](THeapKind, THeapEvent e, void*) {
          if (e == THeapEvent::Served) ++fServed;
        }) {}
  int served() const { return fServed; }

 private:
  // Must be declared before fTrace. Members are built in order and destroyed in reverse, so the
  // count is zero before the first event can arrive and still exists when the trace is removed.
  int fServed = 0;
  TScopedHeapTrace fTrace;
};

class BitmapTest : public PrivateTempDirTest {};

// ---------------------------------------------------------------- geometry

TEST_F(BitmapTest, RowLengthFollowsFormatAndAlignment) {
  struct Case {
    int32_t width;
    TPxPixelFormat format;
    int32_t alignment;
    int64_t rowLen;
  };
  // Row bits are rounded up to a multiple of the alignment. Five px48RGB pixels take 240 bits: at
  // 32 that becomes 256 bits, or 32 bytes, while at 16 it is already a multiple and stays at 30
  // bytes. Likewise 33 px1g pixels need 33 bits, which become 64 bits, or 8 bytes.
  const Case cases[] = {
      {1, px24RGB, 32, 4}, {33, px1g, 32, 8}, {3, px24RGB, 8, 9},  {8, px1g, 32, 4},   {9, px1g, 8, 2},
      {3, px8g, 32, 4},    {3, px16g, 32, 8}, {5, px48RGB, 32, 32}, {5, px48RGB, 16, 30}, {7, px32f, 64, 32},
  };
  for (const Case& c : cases) {
    TPxBitmap b;
    // Set while the bitmap is still empty, so the first allocation already uses this alignment and
    // no rebuild is involved.
    b.SetBitAlignment(c.alignment);
    ASSERT_TRUE(b.Allocate(c.width, 2, c.format));
    EXPECT_EQ(b.RowLen(), c.rowLen) << c.width << " px of " << PixelFormatName(c.format) << " at " << c.alignment;
    EXPECT_EQ(b.RowLen(), ComputeRowLen(c.width, BitCountOf(c.format), c.alignment));
    EXPECT_EQ(b.BitCount(), BitCountOf(c.format));
    EXPECT_EQ(b.ChannelCount(), ChannelCountOf(c.format));
  }
}

TEST_F(BitmapTest, ContiguousRowsRunBottomUpUnlessOriginIsTopLeft) {
  TPxBitmap b(10, 5, px24RGB);
  ASSERT_EQ(b.Location(), pxMemory);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.MemoryBlock()) % 64, 0u);
  // Ten px24RGB pixels take 30 bytes, padded to 32. Row 0 therefore starts at offset 128 and row 4
  // at offset 0.
  for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(b.Scanline(r), b.MemoryBlock() + (4 - r) * b.RowLen());
  // SetOrigin only stores the value and moves no bytes. On a bitmap with content the same memory
  // is then read in the opposite row order, so set the origin before writing pixels.
  b.SetOrigin(pxboTOPLEFT);
  for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(b.Scanline(r), b.MemoryBlock() + r * b.RowLen());
  // Column 3 of a 3-byte format begins 9 bytes into the row.
  EXPECT_EQ(b.GetSegment(2, 3, 1), b.Scanline(2) + 9);
}

TEST_F(BitmapTest, CreationDefaults) {
  TPxBitmap b;
  EXPECT_EQ(b.PixelFormat(), pxNull);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Location(), pxFile);
  EXPECT_EQ(b.Origin(), pxboBOTTOMLEFT);
  EXPECT_EQ(b.BitAlignment(), 32);
  EXPECT_EQ(b.MemoryAllocator(), pxmaAuto);
  EXPECT_EQ(b.GetPaletteUsed(), 256);
  EXPECT_EQ(b.Access(), pxdRead | pxdWrite);
  EXPECT_TRUE(b.FullReallocate());
  EXPECT_FALSE(b.Modified());
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_FALSE(b.ParamsEnabled());
  EXPECT_GT(b.MinFileSize(), 0);

  PxGlobalSettings().DefMinFileSize = 1234;
  // The global default is read when a bitmap is constructed, so the temporary picks up the value
  // written just above.
  EXPECT_EQ(TPxBitmap().MinFileSize(), 1234);
  TPxBitmap filled(2, 2, px8g, 7);
  // Filling as part of construction does not count as a modification, unlike a later call to Fill.
  EXPECT_FALSE(filled.Modified());
  EXPECT_EQ(filled.Pixels_px8(1, 1), 7);
}

TEST_F(BitmapTest, AllocateFailsCleanlyForEmptyOrImpossibleSizes) {
  struct Case {
    int32_t w, h;
    TPxPixelFormat format;
  };
  // INT_MAX pixels of 6 bytes make a row of about 1.3e10 bytes, and INT_MAX such rows come to
  // about 2.8e19, beyond the signed 64-bit limit of about 9.2e18. The 2^30 square needs 3 * 2^60
  // bytes, about 3.5e18, so its size computes correctly and the failure has to come from obtaining
  // the storage.
  const Case cases[] = {
      {0, 5, px24RGB},         {5, 0, px24RGB},          {-3, 5, px8g},          {5, 5, pxNull},
      {INT_MAX, INT_MAX, px48RGB},  // row length x height overflows 64 bits
      {1 << 30, 1 << 30, px24RGB},  // fits in 64 bits, but no memory, fragment set or file holds it
  };
  for (const Case& c : cases) {
    // Starts with a real image, so the checks also show that a failed Allocate gives up the old
    // storage and does not leave the old size behind.
    TPxBitmap b(3, 3, px8g);
    EXPECT_FALSE(b.Allocate(c.w, c.h, c.format)) << c.w << " x " << c.h;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_TRUE(b.IsEmpty());
    // The requested format is kept even on failure. AssignMakesAnIndependentCopy relies on this to
    // get an empty bitmap that still has a format.
    EXPECT_EQ(b.PixelFormat(), c.format);
    EXPECT_EQ(b.Scanline(0), nullptr);
  }
}

TEST_F(BitmapTest, AllocateKeepsStorageUnlessSomethingChangesOrRebuildIsForced) {
  TPxBitmap b(4, 4, px24RGB);
  b.SetPixels_px24RGB(1, 2, TRGB{1, 2, 3});
  TPxBitmap* alpha = b.AlphaChannel();
  const uint8_t* block = b.MemoryBlock();
  {
    ServedCounter counter;
    int changes = 0;
    b.OnChanged = [&](TObject*) { ++changes; };
    EXPECT_TRUE(b.Allocate(4, 4, px24RGB, -1, 255));
    // Same size and format, a fill of -1 and an alpha of 255 ask for nothing new, so no block is
    // requested. OnChanged still fires once, so a listener cannot take a notification as proof
    // that storage was replaced.
    EXPECT_EQ(counter.served(), 0);
    EXPECT_EQ(changes, 1);
  }
  EXPECT_EQ(b.MemoryBlock(), block);
  EXPECT_EQ(b.Pixels_px24RGB(1, 2), (TRGB{1, 2, 3}));
  EXPECT_EQ(b.AlphaChannelOpt(), alpha);

  struct Case {
    const char* what;
    int32_t w;
    TPxPixelFormat format;
    double fill;
    int32_t alpha;
    bool force;
  };
  // Each case differs from the existing 4 x 4 px24RGB image in one respect only, so a failure
  // names the condition that no longer triggers a rebuild. A fill of 0 is a real value, black,
  // while -1 means no fill.
  const Case cases[] = {
      {"forced", 4, px24RGB, -1, 255, true}, {"other size", 5, px24RGB, -1, 255, false},
      {"other format", 4, px8g, -1, 255, false}, {"fill", 4, px24RGB, 0, 255, false},
      {"alpha", 4, px24RGB, -1, 100, false},
  };
  for (const Case& c : cases) {
    TPxBitmap d(4, 4, px24RGB);
    d.AlphaChannel();
    d.SetFullReallocate(c.force);
    ServedCounter counter;
    EXPECT_TRUE(d.Allocate(c.w, 4, c.format, c.fill, c.alpha));
    EXPECT_GE(counter.served(), 1) << c.what;
    EXPECT_FALSE(d.FullReallocate());
    // The companion goes with the old image; only an Alpha below 255 brings a new one.
    EXPECT_EQ(d.AlphaChannelOpt() != nullptr, c.alpha < 255) << c.what;
  }
}

// ---------------------------------------------------------------- filling

TEST_F(BitmapTest, FillWritesEachFormatAndSetsFull) {
  // System colours keep blue in the high byte, so 0x123456 is blue 0x12, green 0x34, red 0x56. The
  // clBtnFace case expects exactly those bytes in px24RGB memory order. The colour must be set
  // before the fill that resolves it.
  SetSysColor(COLOR_BTNFACE, 0x123456);
  struct Case {
    TPxPixelFormat format;
    double value;
    std::vector<uint8_t> firstPixel;
    bool full;
  };
  // Integer formats store the low bits of the value: 0x10203 in px16g keeps 0x0203, stored low
  // byte first as 03 02. Full is judged on the whole value, which is why 0x1FF writes 0xFF without
  // setting it. A px1g fill writes whole bytes, so three pixels still give 0xFF. Note that px48RGB
  // stores red first while px24RGB stores blue first.
  const Case cases[] = {
      {px1g, 1, {0xFF}, true},
      {px1g, 0, {0x00}, false},
      {px8g, 255, {255}, true},
      {px8g, 254, {254}, false},
      {px8p, 0x1FF, {0xFF}, false},  // low byte written, but the value is not 255
      {px16g, 65535, {0xFF, 0xFF}, true},
      {px16g, 0x10203, {0x03, 0x02}, false},
      {px24RGB, clRed, {0, 0, 255}, false},
      {px24RGB, clWhite, {255, 255, 255}, true},
      {px24RGB, static_cast<double>(clBtnFace), {0x12, 0x34, 0x56}, false},
      {px32RGB, clWhite, {255, 255, 255, 0}, true},
      {px48RGB, clRed, {0xFF, 0xFF, 0, 0, 0, 0}, false},
      {px48RGB, clWhite, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
  };
  for (const Case& c : cases) {
    TPxBitmap b(3, 2, c.format);
    b.Fill(c.value);
    EXPECT_EQ(b.Full(), c.full) << PixelFormatName(c.format) << " " << c.value;
    for (int32_t y = 0; y < 2; ++y) {
      const uint8_t* row = b.Scanline(y);
      EXPECT_EQ(std::vector<uint8_t>(row, row + c.firstPixel.size()), c.firstPixel) << PixelFormatName(c.format);
    }
  }
  // The override is process-wide. Only EXPECT checks stand above, so a failed case still gets
  // here; an ASSERT would return early and leave the changed colour to later tests.
  ResetSysColors();

  TPxBitmap f(2, 2, px32f);
  f.Fill(0.25);
  EXPECT_FLOAT_EQ(f.Pixels_px32f(1, 1), 0.25f);
  EXPECT_FALSE(f.Full());
  f.Fill(1.0);
  EXPECT_TRUE(f.Full());
  // Only the flag is checked for these formats. White has to set it and a following black has to
  // clear it again.
  for (const TPxPixelFormat format : {pxCMYK, pxCIELab}) {
    TPxBitmap w(2, 2, format);
    w.Fill(clWhite);
    EXPECT_TRUE(w.Full()) << PixelFormatName(format);
    w.Fill(clBlack);
    EXPECT_FALSE(w.Full()) << PixelFormatName(format);
  }
}

TEST_F(BitmapTest, FillRectClipsAndKeepsFullTruthful) {
  TPxBitmap b(5, 4, px24RGB, clWhite);
  ASSERT_TRUE(b.Full());
  // Corners are inclusive and are clipped to the 5 x 4 bitmap, so columns -3..1 become 0..1 and
  // rows 2..10 become 2..3. Writing a colour other than white must also drop Full.
  b.FillRect(-3, 2, 1, 10, clBlue);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x)
      EXPECT_EQ(b.Pixels_px24RGB(x, y), ((x <= 1 && y >= 2) ? TRGB{255, 0, 0} : TRGB{255, 255, 255})) << x << "," << y;
  EXPECT_FALSE(b.Full());

  // A companion recomputes Full from its bytes.
  TPxBitmap parent(4, 4, px24RGB);
  TPxBitmap* a = parent.AlphaChannel();
  a->FillRect(1, 1, 2, 2, 0);
  EXPECT_FALSE(a->Full());
  a->FillRect(0, 0, 3, 3, 255);
  EXPECT_TRUE(a->Full());

  // Bits inside a byte of a px1g row.
  TPxBitmap m(12, 1, px1g, 0);
  m.FillRect(3, 0, 9, 0, 1);
  // The leftmost pixel is the highest bit. Pixels 3..7 set the low five bits of byte 0, giving
  // 0x1F, and pixels 8 and 9 set the top two bits of byte 1, giving 0xC0.
  EXPECT_EQ(m.Scanline(0)[0], 0x1F);
  EXPECT_EQ(m.Scanline(0)[1], 0xC0);
}

TEST_F(BitmapTest, AllocateFillsWhiteTransparentAndAlpha) {
  TPxBitmap b(3, 3, px24RGB, FillWhiteTransparent);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Pixels_px24RGB(2, 2), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(2, 2), 0);
  EXPECT_FALSE(b.AlphaChannelOpt()->Full());

  TPxBitmap c(3, 3, px24RGB, clRed, 128);
  // The colour stays pure red: the alpha of 128 goes to the companion and is not multiplied into
  // the pixels.
  EXPECT_EQ(c.Pixels_px24RGB(0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(c.Alpha(1, 1), 128);
}

// ---------------------------------------------------------------- alpha companion

TEST_F(BitmapTest, CompanionIsCreatedOpaqueAndDroppedWhenItCarriesNoTransparency) {
  TPxBitmap b(4, 3, px24RGB);
  EXPECT_FALSE(b.HasAlphaChannel(false));
  TPxBitmap* a = b.AlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->IsAlpha());
  EXPECT_EQ(a->PixelFormat(), px8g);
  EXPECT_TRUE(a->Full());
  EXPECT_EQ(a->Width(), 4);
  EXPECT_EQ(a->Height(), 3);
  EXPECT_EQ(a->AlphaChannel(), nullptr);  // a companion has none of its own
  EXPECT_TRUE(b.HasAlphaChannel(false));
  // Validation looks at the content, and a companion that is opaque throughout is deleted. The
  // pointer a is dangling from here on, so fetch the companion again after a validating call.
  EXPECT_FALSE(b.HasAlphaChannel(true));
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);

  // No companion exists at this point. SetAlpha creates an opaque one and then writes 9, so this
  // time validation finds real transparency and keeps it.
  b.SetAlpha(2, 1, 9);
  EXPECT_EQ(b.Alpha(2, 1), 9);
  EXPECT_FALSE(b.AlphaChannelOpt()->Full());
  EXPECT_TRUE(b.HasAlphaChannel(true));
}

TEST_F(BitmapTest, ReplaceAndDetachHandOwnershipOver) {
  TPxBitmap b(2, 2, px24RGB);
  int changes = 0;
  b.OnChanged = [&](TObject*) { ++changes; };

  auto fresh = std::make_unique<TPxBitmap>(2, 2, px8g, 7);
  // Kept because fresh is empty after the move; the checks below compare identity, not content.
  TPxBitmap* raw = fresh.get();
  b.ReplaceAlphaChannel(std::move(fresh));
  EXPECT_EQ(b.AlphaChannelOpt(), raw);
  EXPECT_TRUE(raw->IsAlpha());
  EXPECT_EQ(changes, 1);

  // Handing back the companion it already owns changes nothing and frees nothing.
  b.ReplaceAlphaChannel(std::unique_ptr<TPxBitmap>(raw));
  // During that call two owning pointers refer to one object. The function has to release the one
  // passed in, otherwise the companion would be deleted while the bitmap still uses it.
  EXPECT_EQ(b.AlphaChannelOpt(), raw);
  EXPECT_EQ(changes, 1);

  std::unique_ptr<TPxBitmap> detached = b.DetachAlphaChannel(false);
  EXPECT_EQ(detached.get(), raw);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(changes, 2);
  // With nothing to detach and creation not asked for, the result is null and no notification goes
  // out. Asking for creation hands over a new opaque companion and does notify.
  EXPECT_EQ(b.DetachAlphaChannel(false), nullptr);
  EXPECT_EQ(changes, 2);
  std::unique_ptr<TPxBitmap> created = b.DetachAlphaChannel(true);
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->Full());
  EXPECT_EQ(changes, 3);
}

TEST_F(BitmapTest, SyncFullLooksAtPixelBytesOnly) {
  TPxBitmap b(3, 2, px8g, 255);  // 3 pixel bytes, one padding byte per row
  // Three pixel bytes are padded to a 4-byte row, so index 3 lies outside the image. Comparing
  // whole rows would wrongly report the bitmap as not full.
  b.Scanline(1)[3] = 0;
  EXPECT_TRUE(b.SyncFull());
  b.Scanline(1)[2] = 254;
  EXPECT_FALSE(b.SyncFull());
  EXPECT_FALSE(b.Full());
  TPxBitmap empty;
  // With no pixels there is none that differs from full, so the answer is true.
  EXPECT_TRUE(empty.SyncFull());
}

// ---------------------------------------------------------------- size change

TEST_F(BitmapTest, SizeChangeKeepsTopLeftOfImageAndCompanion) {
  // Both origins are tried because a height change moves the rows. With the bottom-left origin row
  // 0 sits at the far end of the block, so the copy has to go by row number and not by offset from
  // the block start.
  for (const TPxBitmapOrigin origin : {pxboBOTTOMLEFT, pxboTOPLEFT}) {
    TPxBitmap b;
    b.SetOrigin(origin);
    ASSERT_TRUE(b.Allocate(4, 3, px24RGB));
    Number24(b);
    TPxBitmap* a = b.AlphaChannel();
    Number8(*a);

    b.SetWidth(2);
    b.SetHeight(5);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Height(), 5);
    // The companion is resized as the same object, so pointers to it survive a size change of its
    // parent.
    EXPECT_EQ(b.AlphaChannelOpt(), a);
    EXPECT_EQ(a->Width(), 2);
    EXPECT_EQ(a->Height(), 5);
    EXPECT_FALSE(b.Full());
    // Shrinking 4 columns to 2 and growing 3 rows to 5 leaves 2 x 3 pixels common to both sizes.
    // Only those have defined content to compare.
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 2; ++x) {
        EXPECT_EQ(b.Pixels_px24RGB(x, y), Numbered24(x, y)) << x << "," << y;
        EXPECT_EQ(a->Pixels_px8(x, y), 10 * y + x) << x << "," << y;
      }
  }
}

TEST_F(BitmapTest, SizeChangeOfEmptyBitmapAndClear) {
  TPxBitmap b;
  b.SetWidth(3);  // pxNull: only the field
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Scanline(0), nullptr);

  TPxBitmap g(1, 1, px8g);
  g.Clear();
  g.SetWidth(3);  // the other side is 0: only the field
  g.SetHeight(2);  // now both sides: storage comes into being
  ASSERT_NE(g.Scanline(1), nullptr);
  // The format outlived Clear, so storage could be built from the two sides alone: 3 bytes per
  // row, padded to 4.
  EXPECT_EQ(g.RowLen(), 4);

  TPxBitmap c(3, 3, px24RGB, clRed);
  c.AlphaChannel();
  c.Clear();
  EXPECT_EQ(c.Width(), 0);
  EXPECT_EQ(c.Height(), 0);
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_EQ(c.PixelFormat(), px24RGB);
  ASSERT_NE(c.AlphaChannelOpt(), nullptr);
  EXPECT_TRUE(c.AlphaChannelOpt()->IsEmpty());
}

TEST_F(BitmapTest, SizeChangeKeepsPaletteAndAlphaLocation) {
  TPxBitmap p(2, 2, px8p, 5);
  p.SetPalette(5, TRGB{1, 2, 3});
  p.SetWidth(3);
  // The index 5 was copied with the pixels, but it reads as this colour only if the palette also
  // survives the rebuild.
  EXPECT_EQ(p.Pixels(1, 1), (TRGB{1, 2, 3}));

  TPxBitmap q(2, 2, px32RGB);
  q.SetAlphaLocation(iaRGBA);
  ASSERT_EQ(q.AlphaLocation(), iaRGBA);
  q.SetPixels_px32RGB(1, 1, TRGBA{0, 0, 0, 77});
  q.SetHeight(3);
  // If the rebuild lost this setting, Alpha would ignore the fourth byte and read 255 from a
  // companion created on demand instead of 77.
  EXPECT_EQ(q.AlphaLocation(), iaRGBA);
  EXPECT_EQ(q.Alpha(1, 1), 77);
}

// ---------------------------------------------------------------- copying and moving

TEST_F(BitmapTest, AssignMakesAnIndependentCopy) {
  TPxBitmap src;
  src.SetOrigin(pxboTOPLEFT);
  ASSERT_TRUE(src.Allocate(3, 2, px24RGB));
  Number24(src);
  src.AlphaChannel()->Fill(40);
  src.Params().FileName = "a.png";

  TPxBitmap copy;
  copy.Assign(&src);
  EXPECT_TRUE(copy.IsSize(3, 2, px24RGB));
  EXPECT_EQ(copy.Origin(), pxboTOPLEFT);
  EXPECT_TRUE(copy.FullReallocate());
  EXPECT_EQ(copy.Params().FileName, "a.png");
  ASSERT_NE(copy.AlphaChannelOpt(), nullptr);
  EXPECT_NE(copy.AlphaChannelOpt(), src.AlphaChannelOpt());
  EXPECT_TRUE(copy.AlphaChannelOpt()->IsAlpha());

  // The source is changed after the copy was made. Shared pixels or a shared companion would show
  // up as 9 or 1 in the checks that follow.
  src.SetPixels_px24RGB(0, 0, TRGB{9, 9, 9});
  src.AlphaChannelOpt()->Fill(1);
  EXPECT_EQ(copy.Pixels_px24RGB(0, 0), Numbered24(0, 0));
  EXPECT_EQ(copy.Pixels_px24RGB(2, 1), Numbered24(2, 1));
  EXPECT_EQ(copy.AlphaChannelOpt()->Pixels_px8(1, 1), 40);

  TPxBitmap noParams;
  noParams.AssignImage(&src);
  EXPECT_FALSE(noParams.ParamsEnabled());

  // A source without a companion takes the target's away.
  TPxBitmap plain(2, 2, px8g, 3);
  copy.Assign(&plain);
  EXPECT_EQ(copy.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(copy.Pixels_px8(1, 0), 3);

  TPxBitmap empty;
  // Allocate reports failure for a zero size but records the format, which Assign then has to
  // carry over to the copy.
  EXPECT_FALSE(empty.Allocate(0, 0, px16g));
  copy.Assign(&empty);
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(copy.PixelFormat(), px16g);

  copy.Assign(nullptr);  // a missing source does nothing
  EXPECT_EQ(copy.PixelFormat(), px16g);
}

TEST_F(BitmapTest, AssignFromOwnCompanion) {
  TPxBitmap b(2, 2, px24RGB);
  b.AlphaChannel()->Fill(66);
  // The source is owned by the target. Its pixels must be taken before the old companion is
  // released, or the copy would read freed memory.
  b.Assign(b.AlphaChannelOpt());
  EXPECT_TRUE(b.IsSize(2, 2, px8g));
  EXPECT_EQ(b.Pixels_px8(1, 1), 66);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
}

TEST_F(BitmapTest, SwitchToMovesStorageWithoutCopying) {
  TPxBitmap giver(5, 4, px24RGB);
  giver.SetOrigin(pxboTOPLEFT);
  Number24(giver);
  TPxBitmap* alpha = giver.AlphaChannel();
  std::vector<uint8_t*> rows;
  // Row addresses are recorded before the move. Finding the same addresses in the target proves
  // that the storage itself changed hands.
  for (int32_t y = 0; y < 4; ++y) rows.push_back(giver.Scanline(y));

  TPxBitmap target(7, 7, px8g);
  target.AlphaChannel();
  giver.SwitchTo(target);

  EXPECT_TRUE(target.IsSize(5, 4, px24RGB));
  EXPECT_EQ(target.Origin(), pxboTOPLEFT);
  EXPECT_EQ(target.AlphaChannelOpt(), alpha);
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(target.Scanline(y), rows[static_cast<std::size_t>(y)]);
  EXPECT_EQ(target.Pixels_px24RGB(4, 3), Numbered24(4, 3));

  EXPECT_TRUE(giver.IsEmpty());
  EXPECT_EQ(giver.PixelFormat(), pxNull);
  // The giver falls back to the default origin, but its location becomes pxMemory and not the
  // pxFile of a newly constructed bitmap.
  EXPECT_EQ(giver.Origin(), pxboBOTTOMLEFT);
  EXPECT_EQ(giver.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(giver.MemoryBlock(), nullptr);
  EXPECT_TRUE(giver.FullReallocate());
  EXPECT_EQ(giver.Location(), pxMemory);
}

TEST_F(BitmapTest, SaveAndRestoreStateFormAStack) {
  TPxBitmap b(2, 2, px8g, 1);
  b.RestoreState();  // empty stack: nothing
  EXPECT_EQ(b.Pixels_px8(0, 0), 1);
  b.SaveState();
  b.Fill(2);
  b.SaveState();
  // The top saved state holds 2 and the one below holds 1. Changing size and format here shows
  // that a restore brings back the geometry as well as the pixels.
  ASSERT_TRUE(b.Allocate(3, 3, px24RGB, clRed));
  b.RestoreState();
  EXPECT_TRUE(b.IsSize(2, 2, px8g));
  EXPECT_EQ(b.Pixels_px8(1, 1), 2);
  b.RestoreState();
  EXPECT_EQ(b.Pixels_px8(1, 1), 1);
}

TEST_F(BitmapTest, GetAtSizeReturnsItselfOrACachedCopy) {
  TPxBitmap b(4, 4, px24RGB, clRed);
  // A format of pxNull means the bitmap's own format. An exact match returns the bitmap itself
  // even when Recreate and ApplyFilter are set, so no engine is needed for it.
  EXPECT_EQ(b.GetAtSize(4, 4, pxNull, false, false), &b);
  EXPECT_EQ(b.GetAtSize(4, 4, px24RGB, true, true), &b);

  // The scaled copy is cached and owned by b. Callers must not free it, and asking for the same
  // size without Recreate yields the same pointer.
  TPxBitmap* half = b.GetAtSize(2, 2, pxNull, false, false);
  ASSERT_NE(half, &b);
  EXPECT_TRUE(half->IsSize(2, 2, px24RGB));
  EXPECT_EQ(half->Pixels_px24RGB(1, 1), (TRGB{0, 0, 255}));
  EXPECT_EQ(b.GetAtSize(2, 2, pxNull, false, false), half);
  EXPECT_TRUE(b.IsSize(4, 4, px24RGB));  // the bitmap itself is untouched

  // An unfiltered companion copy takes nearest pixels.
  TPxBitmap parent(2, 1, px24RGB);
  TPxBitmap* a = parent.AlphaChannel();
  a->SetPixels_px8(0, 0, 10);
  a->SetPixels_px8(1, 0, 20);
  TPxBitmap* wide = a->GetAtSize(4, 1, px8g, false, false);
  ASSERT_TRUE(wide->IsSize(4, 1, px8g));
  EXPECT_TRUE(wide->IsAlpha());
  const uint8_t expected[] = {10, 10, 20, 20};
  EXPECT_EQ(std::memcmp(wide->Scanline(0), expected, 4), 0);
}

// This program installs no resampling engine: a filtered resize of the image model raises
// rather than handing back unfiltered pixels; rfNone needs no engine.
TEST_F(BitmapTest, FilteredResizesWithoutAnEngineRaise) {
  // The expected exceptions depend on this. Linking a resampling engine into the test program
  // would make the filtered calls succeed.
  ASSERT_FALSE(ResizerInstalled());
  TPxBitmap b(4, 4, px24RGB, clRed);
  EXPECT_THROW(b.GetAtSize(2, 2, pxNull, true, true), EPxException);
  EXPECT_TRUE(b.GetAtSize(2, 2, pxNull, true, false)->IsSize(2, 2, px24RGB));

  for (const bool antiAlias : {true, false}) {
    TPxBitmap c(4, 4, px24RGB, clRed);
    // The companion is deliberately smaller than its parent, so SyncAlphaChannel has to resize it:
    // through the engine when smoothing is asked for, by nearest pixel otherwise.
    c.ReplaceAlphaChannel(std::make_unique<TPxBitmap>(2, 2, px8g, 9.0));
    if (antiAlias) {
      EXPECT_THROW(c.SyncAlphaChannel(true, false), EPxException);
    } else {
      c.SyncAlphaChannel(false, false);
      EXPECT_TRUE(c.AlphaChannelOpt()->IsSize(4, 4, px8g));
      EXPECT_EQ(c.AlphaChannelOpt()->Pixels_px8(3, 3), 9);
    }
  }
}

TEST_F(BitmapTest, CopyRectToClipsAgainstBothBitmaps) {
  struct Case {
    const char* what;
    int32_t srcX, srcY, dstX, dstY, w, h;
    // Destination pixels written: dst (x, y) holds source (x + shiftX, y + shiftY).
    int32_t x0, y0, x1, y1, shiftX, shiftY;
  };
  // In the "negative DstX" case eight columns start at -5 and cover -5..2. Clipping leaves 0..2,
  // and the source start moves by the same 5, so column 0 receives source column 5. In "past the
  // source" only columns 6..7 and row 4 exist, so two pixels are written.
  const Case cases[] = {
      {"inside", 1, 1, 2, 3, 3, 2, 2, 3, 4, 4, -1, -2},
      {"negative DstX", 0, 0, -5, 0, 8, 2, 0, 0, 2, 1, 5, 0},
      {"negative DstY", 2, 0, 0, -2, 2, 4, 0, 0, 1, 1, 2, 2},
      {"negative SrcX", -2, 0, 0, 0, 4, 1, 2, 0, 3, 0, -2, 0},
      {"past the right edge", 0, 0, 4, 0, 10, 1, 4, 0, 5, 0, -4, 0},
      {"past the source", 6, 4, 0, 0, 10, 10, 0, 0, 1, 0, 6, 4},
  };
  for (const Case& c : cases) {
    TPxBitmap src(8, 5, px8g);
    Number8(src);
    // The background of 200 cannot be mistaken for copied data, because the 8 x 5 source holds
    // nothing above 47.
    TPxBitmap dst(6, 6, px8g, 200);
    src.CopyRectTo(dst, c.srcX, c.srcY, c.dstX, c.dstY, c.w, c.h, false);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        const bool written = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
        const int expected = written ? 10 * (y + c.shiftY) + (x + c.shiftX) : 200;
        EXPECT_EQ(dst.Pixels_px8(x, y), expected) << c.what << " at " << x << "," << y;
      }
  }
}

TEST_F(BitmapTest, CopyRectToCopiesNothingOutsideOrAcrossUnlikeFormats) {
  TPxBitmap src(4, 4, px8g, 9);
  TPxBitmap dst(4, 4, px8g, 1);
  int changes = 0;
  dst.OnChanged = [&](TObject*) { ++changes; };
  src.CopyRectTo(dst, 0, 0, 10, 0, 4, 4, false);
  src.CopyRectTo(dst, 0, 0, -4, 0, 4, 4, false);
  // Rectangles clipped away completely copy nothing but still notify. A zero width returns before
  // that point.
  EXPECT_EQ(changes, 2);
  src.CopyRectTo(dst, 0, 0, 0, 0, 0, 4, false);  // no rectangle: not even Changed
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(dst.Pixels_px8(0, 0), 1);

  TPxBitmap rgb(4, 4, px24RGB, clBlue);
  src.CopyRectTo(rgb, 0, 0, 0, 0, 4, 4, false);
  rgb.CopyRectTo(dst, 0, 0, 0, 0, 4, 4, false);
  EXPECT_EQ(rgb.Pixels_px24RGB(0, 0), (TRGB{255, 0, 0}));
  EXPECT_EQ(dst.Pixels_px8(0, 0), 1);
}

TEST_F(BitmapTest, CopyRectToFromOneBitPixels) {
  TPxBitmap mono(10, 1, px1g, 0);
  for (const int32_t x : {1, 4, 5, 9}) mono.SetPixels_px1g(x, 0, true);

  TPxBitmap bits(12, 1, px1g, 1);
  // Source pixel 1 goes to target pixel 3, so bits shift by two and cross byte borders at
  // different places on each side. Target pixels 0..2 keep their 1.
  mono.CopyRectTo(bits, 1, 0, 3, 0, 9, 1, false);  // unaligned on both sides
  for (int32_t x = 0; x < 12; ++x) {
    const bool expected = x < 3 || (mono.Pixels_px1g(x - 2, 0));
    EXPECT_EQ(bits.Pixels_px1g(x, 0), expected) << x;
  }
  EXPECT_FALSE(bits.Full());

  TPxBitmap rgb(3, 1, px24RGB, clRed);
  // One-bit pixels are expanded when the target is px24RGB. Source pixels 3, 4 and 5 hold 0, 1, 1,
  // which become black, white, white.
  mono.CopyRectTo(rgb, 3, 0, 0, 0, 3, 1, false);
  EXPECT_EQ(rgb.Pixels_px24RGB(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(rgb.Pixels_px24RGB(1, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(rgb.Pixels_px24RGB(2, 0), (TRGB{255, 255, 255}));
}

TEST_F(BitmapTest, CopyRectToPassesPaletteAndCompanion) {
  TPxBitmap pal(2, 2, px8p, 3);
  pal.SetPalette(3, TRGB{7, 8, 9});
  TPxBitmap whole(2, 2, px8p, 0);
  whole.SetPalette(0, TRGB{1, 1, 1});
  pal.CopyRectTo(whole, 0, 0, 0, 0, 2, 2, false);  // covers all of the target
  EXPECT_EQ(whole.GetPalette(3), (TRGB{7, 8, 9}));
  TPxBitmap part(4, 4, px8p, 0);
  part.SetPalette(0, TRGB{1, 1, 1});
  pal.CopyRectTo(part, 0, 0, 0, 0, 2, 2, false);  // part only, own palette not black
  // Replacing the palette here would recolour the pixels of part that lie outside the copied area,
  // so its own palette stays and entry 3 is still black.
  EXPECT_EQ(part.GetPalette(3), (TRGB{0, 0, 0}));

  TPxBitmap src(3, 3, px24RGB, clRed);
  src.AlphaChannel()->Fill(50);
  TPxBitmap dst(3, 3, px24RGB, clBlue);
  src.CopyRectTo(dst, 0, 0, 1, 1, 2, 2, true);
  ASSERT_NE(dst.AlphaChannelOpt(), nullptr);
  // The target had no companion, so an opaque one is made for it. Pixel (0, 0) lies outside the
  // copied rectangle and keeps 255.
  EXPECT_EQ(dst.AlphaChannelOpt()->Pixels_px8(0, 0), 255);
  EXPECT_EQ(dst.AlphaChannelOpt()->Pixels_px8(2, 2), 50);
  EXPECT_FALSE(dst.AlphaChannelOpt()->Full());

  TPxBitmap opaque(3, 3, px24RGB);
  opaque.AlphaChannel();
  TPxBitmap dst2(3, 3, px24RGB);
  opaque.CopyRectTo(dst2, 0, 0, 0, 0, 3, 3, true);
  EXPECT_TRUE(dst2.AlphaChannelOpt()->Full());
}

TEST_F(BitmapTest, CopyRectToWithinOneBitmapOverlapping) {
  TPxBitmap b(6, 6, px8g);
  Number8(b);
  // Source and target overlap, shifted one step down and right. Pixel (1, 1) receives 0, but its
  // old value 11 is still needed for (2, 2), so copying top to bottom in place would spread
  // already copied rows.
  b.CopyRectTo(b, 0, 0, 1, 1, 4, 4, false);
  for (int32_t y = 1; y < 5; ++y)
    for (int32_t x = 1; x < 5; ++x) EXPECT_EQ(b.Pixels_px8(x, y), 10 * (y - 1) + (x - 1)) << x << "," << y;
  EXPECT_EQ(b.Pixels_px8(0, 0), 0);
  EXPECT_EQ(b.Pixels_px8(5, 5), 55);
}

TEST_F(BitmapTest, RectangleConstructorCopiesPixelsAndAlpha) {
  TPxBitmap src(5, 5, px24RGB);
  Number24(src);
  src.AlphaChannel()->SetPixels_px8(2, 3, 17);
  TPxBitmap part(src, TRect{1, 2, 3, 4});
  ASSERT_TRUE(part.IsSize(3, 3, px24RGB));
  EXPECT_EQ(part.Pixels_px24RGB(0, 0), Numbered24(1, 2));
  EXPECT_EQ(part.Pixels_px24RGB(2, 2), Numbered24(3, 4));
  // The rectangle is inclusive, so {1, 2, 3, 4} gives 3 x 3 pixels, and source pixel (2, 3)
  // becomes (1, 1) after subtracting the corner.
  EXPECT_EQ(part.AlphaChannelOpt()->Pixels_px8(1, 1), 17);

  TPxBitmap inverted(src, TRect{3, 3, 1, 1});
  EXPECT_TRUE(inverted.IsEmpty());
}

// ---------------------------------------------------------------- pixel reads

TEST_F(BitmapTest, PixelsReadsEveryFormatAsRGB) {
  TPxBitmap mono(9, 1, px1g, 0);
  mono.SetPixels_px1g(8, 0, true);
  EXPECT_EQ(mono.Pixels(8, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(mono.Pixels(7, 0), (TRGB{0, 0, 0}));

  TPxBitmap pal(1, 1, px8p, 4);
  pal.SetPalette(4, TRGB{1, 2, 3});
  EXPECT_EQ(pal.Pixels(0, 0), (TRGB{1, 2, 3}));

  TPxBitmap g16(1, 1, px16g);
  g16.SetPixels_px16g(0, 0, 0x1234);
  // Wider samples are reduced to their high byte, here 0x12 out of 0x1234.
  EXPECT_EQ(g16.Pixels(0, 0), (TRGB{0x12, 0x12, 0x12}));

  TPxBitmap g32(1, 1, px32f, 0.5);
  // 0.5 * 255 is 127.5, and the fraction is dropped.
  EXPECT_EQ(g32.Pixels(0, 0), (TRGB{127, 127, 127}));

  TPxBitmap rgb48(1, 1, px48RGB);
  rgb48.SetPixels_px48RGB(0, 0, TRGB48{0x1234, 0x5678, 0x9ABC});
  // TRGB48 lists red first and TRGB blue first, so the components come out in reverse order.
  EXPECT_EQ(rgb48.Pixels(0, 0), (TRGB{0x9A, 0x56, 0x12}));

  TPxBitmap rgba(1, 1, px32RGB);
  rgba.SetPixels_px32RGB(0, 0, TRGBA{1, 2, 3, 4});
  EXPECT_EQ(rgba.Pixels(0, 0), (TRGB{1, 2, 3}));

  TPxBitmap none;
  EXPECT_EQ(none.Pixels(0, 0), (TRGB{0, 0, 0}));
}

// ---------------------------------------------------------------- storage settings

TEST_F(BitmapTest, BitAlignmentRebuildsRowsKeepingContent) {
  TPxBitmap b(3, 2, px24RGB);
  Number24(b);
  b.AlphaChannel()->Fill(5);
  int changes = 0;
  b.OnChanged = [&](TObject*) { ++changes; };
  b.SetBitAlignment(8);
  EXPECT_EQ(b.RowLen(), 9);
  // The rebuild of the image and its companion is reported as one change.
  EXPECT_EQ(changes, 1);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(b.Pixels_px24RGB(x, y), Numbered24(x, y));
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(2, 1), 5);
  b.SetBitAlignment(12);  // not a whole number of bytes: refused
  EXPECT_EQ(b.BitAlignment(), 8);
}

TEST_F(BitmapTest, MemoryAllocatorWriteFreesTheImage) {
  TPxBitmap b(3, 3, px8g, 1);
  b.SetMemoryAllocator(pxmaSystem);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.PixelFormat(), px8g);
  ASSERT_TRUE(b.Allocate(3, 3, px8g));
  EXPECT_EQ(b.Pixels_px8(2, 2), 0);  // the global heap delivers zeroed blocks
}

TEST_F(BitmapTest, SystemBitmapLocationRefusesFormatsItCannotHold) {
  struct Case {
    TPxPixelFormat format;
    const char* message;
  };
  const Case cases[] = {
      {px32f, "px32f pixel format not allowed when PxBitmap.Location=pxTBitmap"},
      {pxCMYK, "pxCMYK pixel format not allowed when PxBitmap.Location=pxTBitmap"},
      {px48RGB, "pxRGB48 pixel format not allowed when PxBitmap.Location=pxTBitmap"},
      {pxCIELab, "pxCIELab pixel format not allowed when PxBitmap.Location=pxTBitmap"},
  };
  for (const Case& c : cases) {
    TPxBitmap b;
    b.SetLocation(pxTBitmap);
    try {
      b.Allocate(4, 4, c.format);
      ADD_FAILURE() << "no exception for " << PixelFormatName(c.format);
    } catch (const EPxException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(b.IsEmpty());

    // Moving an image there is refused the same way, and the image stays where it was.
    TPxBitmap m(2, 2, c.format);
    EXPECT_THROW(m.SetLocation(pxTBitmap), EPxException);
    // The refusal must come before the old storage is given up, otherwise the failed move would
    // lose the image.
    EXPECT_TRUE(m.IsSize(2, 2, c.format));
    EXPECT_EQ(m.Location(), pxMemory);
  }
  TPxBitmap ok;
  ok.SetLocation(pxTBitmap);
  EXPECT_TRUE(ok.Allocate(4, 4, px24RGB, clRed));
  EXPECT_EQ(ok.Location(), pxTBitmap);
  // The companion stays in ordinary memory even when its parent lives in a system bitmap.
  EXPECT_EQ(ok.AlphaChannel()->Location(), pxMemory);
}

// ---------------------------------------------------------------- notification

TEST_F(BitmapTest, ChangedAndModified) {
  TPxBitmap b(2, 2, px8g);
  EXPECT_FALSE(b.Modified());
  TObject* sender = nullptr;
  int changes = 0;
  b.OnChanged = [&](TObject* s) {
    sender = s;
    ++changes;
  };
  b.Fill(3);
  EXPECT_TRUE(b.Modified());
  EXPECT_EQ(sender, &b);
  b.SetModified(false);
  EXPECT_FALSE(b.Modified());
  EXPECT_EQ(changes, 1);
  // Setting the flag notifies, while clearing it above did not.
  b.SetModified(true);
  EXPECT_EQ(changes, 2);

  // Operations that only move or free storage stay silent.
  TPxBitmap other;
  b.SwitchTo(other);
  other.SwitchTo(b);
  b.SaveState();
  b.RestoreState();
  b.FreeImage(true);
  EXPECT_EQ(changes, 2);
}

TEST_F(BitmapTest, UpdateOwnerSwallowsViewErrors) {
  struct View : TPxBitmapOwner {
    TPxUpdateReason last = pxurDefault;
    void BitmapUpdated(TPxUpdateReason reason) override {
      // Recorded before the throw, so the last check can tell a swallowed exception from a
      // callback that was never made.
      last = reason;
      throw std::runtime_error("refresh failed");
    }
  } view;
  TPxBitmap b;
  b.UpdateOwner(pxurImageEdited);  // no owner: nothing
  b.SetOwner(&view);
  EXPECT_NO_THROW(b.UpdateOwner(pxurImageEdited));
  EXPECT_EQ(view.last, pxurImageEdited);
}

}  // namespace
}  // namespace pixmora
