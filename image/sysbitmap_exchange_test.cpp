/*
 * Checks the copying of pixels between system bitmaps and TPxBitmap in both directions, and the
 * choice AssignEx makes about opacity. Sources are filled with known bytes or single known pixels,
 * copied, and then compared with the colours the system bitmap itself reports through PixelColor
 * or with values worked out by hand. The receiving bitmaps are not put on system bitmap storage
 * beforehand, so the copy-in tests cover the conversion done separately for each source depth.
 */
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

// A 3 x 2 system bitmap of the given form whose rows are filled by a byte pattern.
void Patterned(TBitmap& b, TPixelFormat f, std::vector<TRGBQuad> palette = {}) {
  // The bytes step by 7 and wrap at 256: row 0 starts 0x31, 0x38, 0x3F and row 1 starts 0x62,
  // 0x69. The rows differ, so swapped or shifted rows show up. RowBytes() includes the padding,
  // which gets filled too.
  b.SetPixelFormat(f, palette);
  b.SetSize(3, 2);
  for (int32_t y = 0; y < 2; ++y)
    for (int64_t i = 0; i < b.RowBytes(); ++i) b.ScanLine(y)[i] = static_cast<uint8_t>(0x31 * (y + 1) + 7 * i);
}

TEST(CopyFromTBitmap, EachSourceDepth) {
  const std::vector<TRGBQuad> two{RGBQuad(10, 20, 30), RGBQuad(40, 50, 60)};
  struct Case {
    const char* name;
    TPixelFormat f;
    std::vector<TRGBQuad> palette;
    TPxPixelFormat expected;
  };
  // The two 1-bit cases differ only in palette: without one the source counts as monochrome and
  // gives px1g, while the two given colours force px8p.
  const std::vector<Case> cases = {
      {"monochrome", pf1bit, {}, px1g},  {"1 bit colour", pf1bit, two, px8p}, {"4 bits", pf4bit, {}, px8p},
      {"8 bits", pf8bit, {}, px8p},      {"15 bits", pf15bit, {}, px24RGB},   {"16 bits", pf16bit, {}, px24RGB},
      {"24 bits", pf24bit, {}, px24RGB}, {"32 bits", pf32bit, {}, px32RGB},   {"device", pfDevice, {}, px24RGB},
  };
  for (const Case& c : cases) {
    TBitmap s;
    Patterned(s, c.f, c.palette);
    TPxBitmap b;
    b.CopyFromTBitmap(s, false);
    ASSERT_EQ(b.PixelFormat(), c.expected) << c.name;
    ASSERT_EQ(b.Width(), 3);
    ASSERT_EQ(b.Height(), 2);
    EXPECT_FALSE(b.Full());
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) {
        // Every form shows the colours the system bitmap shows...
        const TRGBQuad q = s.PixelColor(x, y);
        EXPECT_EQ(b.Pixels(x, y), (TRGB{q.b, q.g, q.r})) << c.name << " " << x << "," << y;
        // ...and the byte-for-byte forms keep the bytes.
        if (c.expected == px32RGB) {
          EXPECT_EQ(b.Pixels_px32RGB(x, y).a, q.reserved) << c.name;
        }
      }
    // The remaining forms are left out because their pixels are unpacked or converted, so their
    // rows cannot match the source byte for byte.
    const bool byteForByte = (c.f == pf1bit && c.palette.empty()) || c.f == pf8bit || c.f == pf24bit || c.f == pf32bit;
    if (byteForByte) {
      EXPECT_EQ(std::memcmp(b.Scanline(1), s.ScanLine(1), static_cast<std::size_t>(b.RowLen())), 0) << c.name;
    }
    if (c.f == pf4bit) {
      // The pattern's first byte is 0x31, so the leftmost pixel must have index 3.
      EXPECT_EQ(b.Pixels_px8(0, 0), s.ScanLine(0)[0] >> 4) << "high nibble is the left pixel";
    }
  }
}

// Single-field words show that each field lands in the right member: 0xF800 has only the five red
// bits set, and 31 << 3 = 248 appears in the third member, red. In 0x8001 only bit 0 counts,
// giving blue 1 << 3 = 8.
TEST(CopyFromTBitmap, FiveSixFiveAndFiveFiveFiveWords) {
  struct Case { TPixelFormat f; uint16_t word; TRGB expected; };
  const Case cases[] = {
      {pf16bit, 0xFFFF, {248, 252, 248}},
      {pf16bit, 0xF800, {0, 0, 248}},
      {pf16bit, 0x07E0, {0, 252, 0}},
      {pf16bit, 0x001F, {248, 0, 0}},
      {pf15bit, 0x7FFF, {248, 248, 248}},
      {pf15bit, 0x7C00, {0, 0, 248}},
      {pf15bit, 0x03E0, {0, 248, 0}},
      {pf15bit, 0x8001, {8, 0, 0}},  // the top bit is not a colour bit
  };
  for (const Case& c : cases) {
    TBitmap s;
    s.SetPixelFormat(c.f);
    s.SetSize(1, 1);
    // The low byte goes first, the order in which CopyFromTBitmap puts the word together.
    s.ScanLine(0)[0] = static_cast<uint8_t>(c.word);
    s.ScanLine(0)[1] = static_cast<uint8_t>(c.word >> 8);
    TPxBitmap b;
    b.CopyFromTBitmap(s, false);
    EXPECT_EQ(b.Pixels_px24RGB(0, 0), c.expected) << c.f << " " << c.word;
  }
}

TEST(CopyFromTBitmap, ThirtyTwoBitsWithAndWithoutSyncRGBA) {
  TBitmap s;
  s.SetPixelFormat(pf32bit);
  s.SetSize(2, 1);
  // Two pixels of blue, green, red and opacity. The first has opacity 200, so the row is not fully
  // opaque.
  const uint8_t row[8] = {1, 2, 3, 200, 4, 5, 6, 255};
  std::memcpy(s.ScanLine(0), row, 8);

  TPxBitmap kept;
  kept.CopyFromTBitmap(s, false);
  EXPECT_EQ(kept.PixelFormat(), px32RGB);
  EXPECT_EQ(kept.AlphaLocation(), iaRGBA);
  // Without SyncRGBA the opacity stays in the fourth bytes and no companion is made.
  EXPECT_EQ(kept.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(std::memcmp(kept.Scanline(0), row, 8), 0);

  TPxBitmap moved;
  moved.CopyFromTBitmap(s, true);
  EXPECT_EQ(moved.PixelFormat(), px24RGB);
  ASSERT_NE(moved.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(moved.AlphaChannelOpt()->Pixels_px8(0, 0), 200);
  EXPECT_EQ(moved.AlphaChannelOpt()->Pixels_px8(1, 0), 255);
  EXPECT_EQ(moved.Pixels_px24RGB(1, 0), (TRGB{4, 5, 6}));
  // The 200 keeps the companion in place even when the call may free an opaque one.
  EXPECT_TRUE(moved.HasAlphaChannel(true));

  // All opaque: the companion stays until HasAlphaChannel(true) frees it.
  s.ScanLine(0)[3] = 255;
  TPxBitmap opaque;
  opaque.CopyFromTBitmap(s, true);
  // The order of these two calls matters, since the second one frees the companion that the first
  // one reports.
  EXPECT_TRUE(opaque.HasAlphaChannel(false));
  EXPECT_FALSE(opaque.HasAlphaChannel(true));
  EXPECT_EQ(opaque.AlphaChannelOpt(), nullptr);
}

// The source is 3 x 2 and the target 1 x 1, so a copy of any kind would show in the width.
// SyncRGBA is passed as true, yet the custom case returns before it is looked at.
TEST(CopyFromTBitmap, CustomLayoutLeavesThePixels) {
  TBitmap s;
  Patterned(s, pfCustom);
  TPxBitmap b(1, 1, px8g, 9);
  b.CopyFromTBitmap(s, true);
  EXPECT_EQ(b.Width(), 1);
  EXPECT_EQ(b.Pixels_px8(0, 0), 9);
}

TEST(AssignEx, SystemBitmapMovesOpacityUnlessNativePixelFormat) {
  TBitmap s;
  s.SetPixelFormat(pf32bit);
  s.SetSize(1, 1);
  // Only the opacity byte is set; the native bitmap must still hold this 77 in its pixel
  // afterwards.
  s.ScanLine(0)[3] = 77;
  TPxBitmap plain;
  plain.AssignEx(s, true);
  EXPECT_EQ(plain.PixelFormat(), px24RGB);
  TPxBitmap native;
  // This bitmap has no owner, so AssignEx falls back on the bitmap's own record, the one set here.
  native.Params().NativePixelFormat = true;
  native.AssignEx(s, true);
  EXPECT_EQ(native.PixelFormat(), px32RGB);
  EXPECT_EQ(native.Pixels_px32RGB(0, 0).a, 77);
}

TEST(CopyToTBitmap, FormatsAndRefusals) {
  struct Case { TPxPixelFormat f; TPixelFormat expected; };
  const Case cases[] = {{px1g, pf1bit}, {px8p, pf8bit}, {px8g, pf8bit}, {px16g, pf8bit},
                        {px32f, pf8bit}, {px24RGB, pf24bit}, {px32RGB, pf32bit}};
  for (const Case& c : cases) {
    TPxBitmap b(5, 3, c.f, -1, 255);
    // Clears whole rows, padding included, so that only the pixel set below differs from zero.
    for (int32_t y = 0; y < 3; ++y) std::memset(b.Scanline(y), 0, static_cast<std::size_t>(b.RowLen()));
    // The marked pixel (4, 2) is the last column of the last row of 5 x 3, so a row or width that
    // falls short is noticed.
    if (c.f == px16g) b.SetPixels_px16g(4, 2, 0xAB12);
    if (c.f == px32f) b.SetPixels_px32f(4, 2, 0.5f);
    if (c.f == px8p) b.SetPalette(7, TRGB{1, 2, 3});
    if (c.f == px8p || c.f == px8g) b.SetPixels_px8(4, 2, 7);
    if (c.f == px1g) b.SetPixels_px1g(4, 2, true);
    if (c.f == px24RGB) b.SetPixels_px24RGB(4, 2, TRGB{9, 8, 7});
    if (c.f == px32RGB) b.SetPixels_px32RGB(4, 2, TRGBA{9, 8, 7, 6});
    TBitmap d;
    b.CopyToTBitmap(d, false);
    ASSERT_EQ(d.PixelFormat(), c.expected) << c.f;
    ASSERT_EQ(d.Width(), 5);
    ASSERT_EQ(d.Height(), 3);
    const TRGBQuad q = d.PixelColor(4, 2);
    // The two deeper gray formats are reduced to a byte, so their results are given by hand:
    // 0xAB12 keeps 0xAB, and 0.5 x 255 = 127.5 is cut to 127. The others must match what the
    // bitmap itself reports.
    const TRGB expected = c.f == px16g ? TRGB{0xAB, 0xAB, 0xAB}
                          : c.f == px32f ? TRGB{127, 127, 127}
                          : b.Pixels(4, 2);
    EXPECT_EQ((TRGB{q.b, q.g, q.r}), expected) << c.f;
  }
  const std::pair<TPxPixelFormat, const char*> refused[] = {{pxCMYK, "CMYK to TBitmap not supported"},
                                                            {px48RGB, "RGB48 to TBitmap not supported"},
                                                            {pxCIELab, "CIELab to TBitmap not supported"}};
  for (const auto& [f, message] : refused) {
    TPxBitmap b(2, 2, f, -1, 255);
    TBitmap d;
    try {
      b.CopyToTBitmap(d, false);
      ADD_FAILURE() << f;
    } catch (const EPxException& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(CopyToTBitmap, AlphaToRGBACarriesTheCompanion) {
  TPxBitmap b(2, 1, px24RGB, clWhite);
  // Setting one opacity gives the 24-bit bitmap its companion. The untouched pixel (0, 0) has to
  // come out opaque, 255.
  b.SetAlpha(1, 0, 40);
  TBitmap d;
  b.CopyToTBitmap(d, true);
  EXPECT_EQ(d.PixelFormat(), pf32bit);
  EXPECT_EQ(d.PixelColor(1, 0).reserved, 40);
  EXPECT_EQ(d.PixelColor(0, 0).reserved, 255);
}

}  // namespace
}  // namespace pixmora
