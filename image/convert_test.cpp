/*
 * Checks bitmap format conversion by writing known samples, converting them, and comparing the
 * stored results with fixed numbers. Conversion runs either between two bitmaps with
 * CopyAndConvertFormat or in place with SetPixelFormat, and some pairs pass through px24RGB on the
 * way. The helpers build a small test image in a given format and predict which pairs take that
 * detour. Later tests cover alpha, which lives either in a companion px8g bitmap or in the fourth
 * bytes of px32RGB, along with refused formats and file-backed storage. The gray coefficients are
 * process-wide state, so tests that change or closely depend on them reset the global settings
 * first.
 */
#include "image/convert.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "image/bitmap.h"
#include "image/global_settings.h"

namespace pixmora {
namespace {

// The pair test runs this list against itself, 100 combinations, and the in-place test runs it
// once. A format added here also needs a case in PutBlackOrWhite, whose default branch writes
// nothing.
constexpr TPxPixelFormat kFormats[] = {px1g,  px8p,   px8g,     px16g,    px24RGB,
                                       px32f, pxCMYK, px48RGB, pxCIELab, px32RGB};

// Writes white or black in the format's own samples, without going through any conversion.
void PutBlackOrWhite(TPxBitmap& b, int32_t x, int32_t y, bool white) {
  const uint8_t v8 = white ? 255 : 0;
  const uint16_t v16 = white ? 65535 : 0;
  switch (b.PixelFormat()) {
    case px1g: b.SetPixels_px1g(x, y, white); break;
    // Both palette entries are set on each call, so the index written below has its colour
    // whichever pixel comes first.
    case px8p:
      b.SetPalette(0, TRGB{0, 0, 0});
      b.SetPalette(1, TRGB{255, 255, 255});
      b.SetPixels_px8(x, y, white ? 1 : 0);
      break;
    case px8g: b.SetPixels_px8(x, y, v8); break;
    case px16g: b.SetPixels_px16g(x, y, v16); break;
    case px24RGB: b.SetPixels_px24RGB(x, y, TRGB{v8, v8, v8}); break;
    case px32f: b.SetPixels_px32f(x, y, white ? 1.0F : 0.0F); break;
    // CMYK bytes are stored inverted, and a channel comes back as k * stored / 255. With the three
    // inks at 255, k alone decides: 255 gives 255 * 255 / 255 = 255, and k = 0 gives black.
    case pxCMYK: b.SetPixels_pxCMYK(x, y, TCMYK{255, 255, 255, v8}); break;
    case px48RGB: b.SetPixels_px48RGB(x, y, TRGB48{v16, v16, v16}); break;
    case pxCIELab: b.SetPixels_pxCIELab(x, y, TCIELab{v8, 0, 0}); break;
    case px32RGB: b.SetPixels_px32RGB(x, y, TRGBA{v8, v8, v8, 255}); break;
    default: break;
  }
}

// 3 x 2 (an odd width, so rows have padding): pixel (0, 0) white, the others black.
std::unique_ptr<TPxBitmap> WhiteDot(TPxPixelFormat f) {
  auto b = std::make_unique<TPxBitmap>(3, 2, f);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) PutBlackOrWhite(*b, x, y, x == 0 && y == 0);
  return b;
}

// The pairs that are converted by first turning the source into px24RGB.
bool ExpectedThrough24(TPxPixelFormat s, TPxPixelFormat d) {
  // The order of these checks matters. A px24RGB source needs no detour, so it leaves before the
  // CMYK and CIELab rule, which would otherwise claim it. Examples: px8g to pxCMYK is true,
  // px32RGB to px8g is true, pxCMYK to px32RGB is false because that pair has a direct rule.
  if (s == d || s == px24RGB) return false;
  if (d == pxCMYK || d == pxCIELab) return true;
  if (s == px32RGB) return d != px24RGB;
  if (s == pxCMYK || s == pxCIELab) return d != px24RGB && d != px32RGB;
  return s == px48RGB && (d == px8p || d == px1g);  // px1g by the default threshold method
}

TEST(Convert, EveryPairKeepsSizeBlackWhiteAndCompanion) {
  ResetGlobalSettings();
  for (const TPxPixelFormat sf : kFormats) {
    for (const TPxPixelFormat df : kFormats) {
      SCOPED_TRACE(std::string(PixelFormatName(sf)) + " -> " + std::string(PixelFormatName(df)));
      auto src = WhiteDot(sf);
      // Asking for AlphaChannel() creates the companion when there is none. One value of 7 in the
      // last pixel, with 255 elsewhere, shows after the conversion that the companion was copied
      // by position and not merely refilled.
      src->AlphaChannel()->SetPixels_px8(2, 1, 7);
      TPxBitmap dst(3, 2, df);
      dst.CopyAndConvertFormat(*src);

      EXPECT_EQ(dst.Width(), 3);
      EXPECT_EQ(dst.Height(), 2);
      EXPECT_EQ(dst.PixelFormat(), df);
      // The source is not left untouched: for pairs that take the detour it stays in px24RGB after
      // the call. A caller that still needs the old format has to convert a copy.
      EXPECT_EQ(src->PixelFormat(), ExpectedThrough24(sf, df) ? px24RGB : sf);
      // Stored L is Trunc(2.55 * 100), one step short of white.
      const uint8_t white = df == pxCIELab && sf != pxCIELab ? 254 : 255;
      EXPECT_EQ(dst.Pixels(0, 0), (TRGB{white, white, white}));
      EXPECT_EQ(dst.Pixels(1, 0), (TRGB{0, 0, 0}));
      EXPECT_EQ(dst.Pixels(2, 1), (TRGB{0, 0, 0}));
      ASSERT_NE(dst.AlphaChannelOpt(), nullptr);
      EXPECT_EQ(dst.AlphaChannelOpt()->Pixels_px8(2, 1), 7);
      EXPECT_EQ(dst.AlphaChannelOpt()->Pixels_px8(0, 0), 255);
    }
  }
}

TEST(Convert, InPlaceChangeKeepsPixelsAndCompanion) {
  for (const TPxPixelFormat df : kFormats) {
    SCOPED_TRACE(PixelFormatName(df));
    auto b = WhiteDot(px24RGB);
    b->AlphaChannel()->SetPixels_px8(1, 1, 9);
    b->SetPixelFormat(df);
    EXPECT_EQ(b->PixelFormat(), df);
    EXPECT_EQ(b->BitCount(), BitCountOf(df));
    EXPECT_EQ(b->RowLen(), ComputeRowLen(3, BitCountOf(df), 32));
    EXPECT_EQ(b->Pixels(1, 0), (TRGB{0, 0, 0}));
    // The bound is 254 and not 255 because of pxCIELab, where white is stored as L = 254. Only the
    // green channel is compared, since the pixel is neutral.
    EXPECT_GE(b->Pixels(0, 0).g, 254);
    ASSERT_NE(b->AlphaChannelOpt(), nullptr);
    EXPECT_EQ(b->AlphaChannelOpt()->Pixels_px8(1, 1), 9);
    // The storage is the format's own now: allocating the same geometry keeps the pixels.
    b->Allocate(3, 2, df, -1, 255);
    EXPECT_EQ(b->Pixels(1, 0), (TRGB{0, 0, 0}));
    EXPECT_GE(b->Pixels(0, 0).g, 254);
  }
}

TEST(Convert, GrayUsesTheSettingsCoefficients) {
  ResetGlobalSettings();
  struct Case {
    TRGB c;
    uint8_t gray;
  };
  // Colours are written (b, g, r), so the cases are red, green, blue and white. The single
  // channels give 53 + 181 + 20 = 254, yet white gives 255: the weighted sum is truncated once,
  // not channel by channel.
  const Case cases[] = {{{0, 0, 255}, 53}, {{0, 255, 0}, 181}, {{255, 0, 0}, 20}, {{255, 255, 255}, 255}};
  for (const Case& k : cases) {
    TPxBitmap b(1, 1, px24RGB);
    b.SetPixels_px24RGB(0, 0, k.c);
    b.SetPixelFormat(px8g);
    EXPECT_EQ(b.Pixels_px8(0, 0), k.gray);
    EXPECT_EQ(GrayOf(k.c.r, k.c.g, k.c.b), k.gray);
  }
  // With the whole weight on red, the gray must equal the red argument, 77, whatever green and
  // blue hold. The reset at the end keeps these coefficients from reaching the tests that run
  // afterwards.
  PxGlobalSettings().RedToGrayCoef = 100;
  PxGlobalSettings().GreenToGrayCoef = 0;
  PxGlobalSettings().BlueToGrayCoef = 0;
  EXPECT_EQ(GrayOf(77, 200, 200), 77);
  ResetGlobalSettings();
}

TEST(Convert, RGB24To32AndBackIsExact) {
  TPxBitmap b(5, 3, px24RGB);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x)
      b.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x * 50), static_cast<uint8_t>(y * 80), 17});
  b.SetPixelFormat(px32RGB);
  // Row 2 has green 2 * 80 = 160. The fourth byte, which the 24-bit source does not have, is
  // filled with 255.
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(b.Pixels_px32RGB(x, 2), (TRGBA{static_cast<uint8_t>(x * 50), 160, 17, 255}));
  b.SetPixelFormat(px24RGB);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x)
      EXPECT_EQ(b.Pixels_px24RGB(x, y), (TRGB{static_cast<uint8_t>(x * 50), static_cast<uint8_t>(y * 80), 17}));
  // A round trip through px32RGB must not invent a companion: the fourth bytes were never declared
  // to be alpha, so they are dropped on the way back.
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
}

TEST(Convert, FourthBytesSurviveOnlyWhenAlphaLivesThere) {
  for (const bool rgba : {true, false}) {
    SCOPED_TRACE(rgba);
    TPxBitmap b(2, 1, px32RGB);
    b.SetPixels_px32RGB(0, 0, TRGBA{1, 2, 3, 40});
    b.SetPixels_px32RGB(1, 0, TRGBA{4, 5, 6, 200});
    // This call is the only difference between the two runs. With it, the bytes 40 and 200 count
    // as alpha and move into a new companion when the format has no fourth byte; without it, the
    // same bytes are discarded. Either way the location afterwards reads iaAlphaChannel.
    if (rgba) b.SetAlphaLocation(iaRGBA);
    EXPECT_EQ(b.AlphaLocation(), rgba ? iaRGBA : iaAlphaChannel);
    b.SetPixelFormat(px24RGB);
    EXPECT_EQ(b.Pixels_px24RGB(1, 0), (TRGB{4, 5, 6}));
    EXPECT_EQ(b.AlphaLocation(), iaAlphaChannel);
    if (rgba) {
      ASSERT_NE(b.AlphaChannelOpt(), nullptr);
      EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(0, 0), 40);
      EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(1, 0), 200);
      EXPECT_FALSE(b.AlphaChannelOpt()->Full());
    } else {
      EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
    }
  }
}

TEST(Convert, HighBytesOfWideSamples) {
  struct Case {
    uint16_t v;
    uint8_t byte;
  };
  // Wide samples keep their high byte without rounding: 0x1234 gives 0x12, 256 gives 1, and 255
  // gives 0 although it is nearly 256.
  for (const Case& k : {Case{65535, 255}, Case{256, 1}, Case{255, 0}, Case{0x1234, 0x12}}) {
    TPxBitmap g(1, 1, px16g);
    g.SetPixels_px16g(0, 0, k.v);
    g.SetPixelFormat(px24RGB);
    EXPECT_EQ(g.Pixels_px24RGB(0, 0), (TRGB{k.byte, k.byte, k.byte}));
  }
  TPxBitmap w(1, 1, px48RGB);
  // TRGB48 lists red first while TRGB lists blue first, so the expected result appears reversed:
  // red 0x1234 becomes 0x12 in the last place, and blue 0x00FF becomes 0x00 in the first.
  w.SetPixels_px48RGB(0, 0, TRGB48{0x1234, 0xABCD, 0x00FF});
  w.SetPixelFormat(px24RGB);
  EXPECT_EQ(w.Pixels_px24RGB(0, 0), (TRGB{0x00, 0xAB, 0x12}));
}

TEST(Convert, DirectRulesForOtherPairs) {
  // px8p -> px16g / px48RGB, px48RGB -> px16g, px8g -> px32f, px16g -> px32f, px32f -> words.
  TPxBitmap p(1, 1, px8p);
  p.SetPalette(0, TRGB{30, 20, 10});  // blue 30, green 20, red 10
  p.SetPixels_px8(0, 0, 0);
  TPxBitmap p16(1, 1, px16g), p48(1, 1, px48RGB);
  p16.CopyAndConvertFormat(p);
  p48.CopyAndConvertFormat(p);
  // Bytes widen to words by * 257, which maps 255 exactly to 65535. The weighted sum is 544840 +
  // 3664820 + 578250 = 4787910, and the division by 1000 truncates it to 4787. The weights apply
  // to the widened words, so precision is not lost by going through an 8-bit gray.
  EXPECT_EQ(p16.Pixels_px16g(0, 0), (10 * 257 * 212 + 20 * 257 * 713 + 30 * 257 * 75) / 1000);
  EXPECT_EQ(p48.Pixels_px48RGB(0, 0), (TRGB48{2570, 5140, 7710}));

  TPxBitmap w(1, 1, px48RGB), w16(1, 1, px16g);
  w.SetPixels_px48RGB(0, 0, TRGB48{1000, 2000, 3000});
  w16.CopyAndConvertFormat(w);
  EXPECT_EQ(w16.Pixels_px16g(0, 0), (1000 * 212 + 2000 * 713 + 3000 * 75) / 1000);

  TPxBitmap g(1, 1, px8g), gf(1, 1, px32f);
  g.SetPixels_px8(0, 0, 51);
  gf.CopyAndConvertFormat(g);
  EXPECT_EQ(gf.Pixels_px32f(0, 0), 0.2F);

  TPxBitmap f(2, 1, px32f), f16(2, 1, px16g);
  f.SetPixels_px32f(0, 0, 0.5F);
  f.SetPixels_px32f(1, 0, 0.25F);
  f16.CopyAndConvertFormat(f);
  // Floats scale by 65535 and truncate: 0.5 gives 32767.5 and is stored as 32767, 0.25 gives
  // 16383.75 and is stored as 16383.
  EXPECT_EQ(f16.Pixels_px16g(0, 0), 32767);
  EXPECT_EQ(f16.Pixels_px16g(1, 0), 16383);

  // The brightest 48-bit words stay a valid float sample, so white does not wrap to black.
  TPxBitmap bright(1, 1, px48RGB);
  bright.SetPixels_px48RGB(0, 0, TRGB48{65535, 65535, 65535});
  bright.SetPixelFormat(px32f);
  EXPECT_EQ(bright.Pixels_px32f(0, 0), 1.0F);
  bright.SetPixelFormat(px24RGB);
  EXPECT_EQ(bright.Pixels_px24RGB(0, 0), (TRGB{255, 255, 255}));
}

TEST(Convert, FloatSamplesOutsideTheRangeAreNotClamped) {
  const float samples[] = {2.0F, -0.5F, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), 1e30F};
  // 2.0 * 255 = 510, which is 0x1FE, so the low byte is 254. -0.5 * 255 = -127.5 truncates to
  // -127, whose low byte is 256 - 127 = 129. The other three have no integer value in range and
  // end as 0.
  const uint8_t bytes[] = {254, 129, 0, 0, 0};  // low bytes of 510, -127 and of "no integer"
  TPxBitmap f(5, 1, px32f);
  for (int32_t x = 0; x < 5; ++x) f.SetPixels_px32f(x, 0, samples[x]);
  // Even with traps on, the conversion must not raise: its exceptions are masked.
  feclearexcept(FE_ALL_EXCEPT);
  // An unmasked floating-point exception would end the process with SIGFPE, so a conversion that
  // failed to mask them would be stopped by the NaN sample here. The flags are cleared beforehand
  // so that no earlier exception is mistaken for one of the conversion's.
  feenableexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO);
  TPxBitmap g(5, 1, px8g);
  g.CopyAndConvertFormat(f);
  // The trap mask is read before it is switched off, to show that the conversion gave the caller's
  // mask back. The traps go off before the first EXPECT so the checks themselves do not run with
  // them enabled.
  const int traps = fegetexcept();
  fedisableexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(traps, FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO);
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(g.Pixels_px8(x, 0), bytes[x]) << x;
}

TEST(Convert, GrayStretchFromBlackAndWhiteValues) {
  const uint8_t values[] = {40, 50, 75, 100, 101};
  // Destination values: v <= black 0, v > white 255, else rounded; then both reset.
  TPxBitmap d(5, 1, px8g);
  for (int32_t x = 0; x < 5; ++x) d.SetPixels_px8(x, 0, values[x]);
  d.SetBlackValue(50);
  d.SetWhiteValue(100);
  d.SetPixelFormat(px24RGB);
  // For 75 the stretch is (75 - 50) * 255 / (100 - 50) = 127.5, rounded up to 128 on this path.
  // The value equal to black gives 0 and the one equal to white gives 255.
  const uint8_t byDest[] = {0, 0, 128, 255, 255};
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(d.Pixels_px24RGB(x, 0).r, byDest[x]) << x;
  EXPECT_EQ(d.BlackValue(), 0);
  EXPECT_EQ(d.WhiteValue(), 0);

  // Source values (truncated): clamped, then truncated.
  TPxBitmap s(5, 1, px8g);
  for (int32_t x = 0; x < 5; ++x) s.SetPixels_px8(x, 0, values[x]);
  s.SetBlackValue(50.9);
  s.SetWhiteValue(100.2);
  TPxBitmap t(5, 1, px24RGB);
  t.CopyAndConvertFormat(s);
  // The limits 50.9 and 100.2 act as 50 and 100, so 75 again gives 127.5, but here it is truncated
  // to 127. With untruncated limits it would come out as 124.
  const uint8_t bySource[] = {0, 0, 127, 255, 255};
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(t.Pixels_px24RGB(x, 0).g, bySource[x]) << x;
  // Unlike the in-place change, which resets both limits, copying leaves the source's own value as
  // it was set, fraction included.
  EXPECT_EQ(s.BlackValue(), 50.9);

  // 16-bit samples take the same stretch in their own units.
  TPxBitmap w(2, 1, px16g);
  w.SetPixels_px16g(0, 0, 1000);
  w.SetPixels_px16g(1, 0, 3000);
  w.SetBlackValue(1000);
  w.SetWhiteValue(2000);
  w.SetPixelFormat(px24RGB);
  EXPECT_EQ(w.Pixels_px24RGB(0, 0).b, 0);
  EXPECT_EQ(w.Pixels_px24RGB(1, 0).b, 255);
}

// Level 12 (gray 48) against the matrix: white only where the entry is below 12.
TEST(Convert, OrderedDitherFollowsTheMatrix) {
  struct Case {
    TPxPixelFormat f;
    uint8_t rows[3];
  };
  // Each byte is one row of eight pixels, leftmost in the highest bit: 0x88 means pixels 0 and 4
  // are white, 0xAA pixels 0, 2, 4 and 6. The 16-bit inputs use 48 * 256 = 12288, so they reach
  // the same level as the 8-bit ones.
  const Case cases[] = {{px8p, {0x88, 0x00, 0xAA}},    {px8g, {0x88, 0x00, 0xAA}},
                        {px16g, {0x88, 0x00, 0xAA}},   {px24RGB, {0x88, 0x00, 0xAA}},
                        {px48RGB, {0x88, 0x00, 0xAA}}, {px32f, {0x80, 0x00, 0x00}}};  // v * 0.5 beats only 0
  for (const Case& k : cases) {
    SCOPED_TRACE(PixelFormatName(k.f));
    TPxBitmap src(8, 3, k.f);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        switch (k.f) {
          // Gray 48 sits at palette index 3, so the expected pattern appears only if the colour is
          // looked up; dithering the index itself would be far darker.
          case px8p: src.SetPalette(3, TRGB{48, 48, 48}); src.SetPixels_px8(x, y, 3); break;
          case px8g: src.SetPixels_px8(x, y, 48); break;
          case px16g: src.SetPixels_px16g(x, y, 12288); break;
          case px24RGB: src.SetPixels_px24RGB(x, y, TRGB{48, 48, 48}); break;
          case px48RGB: src.SetPixels_px48RGB(x, y, TRGB48{12288, 12288, 12288}); break;
          default: src.SetPixels_px32f(x, y, 1.0F); break;
        }
      }
    TPxBitmap dst(8, 3, px1g);
    // The method is taken from the destination when copying. For an in-place change the bitmap is
    // its own destination, which is why the threshold test sets it on the image itself.
    dst.SetDefaultDitherMethod(pxOrdered);
    dst.CopyAndConvertFormat(src);
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(dst.Scanline(y)[0], k.rows[y]) << y;
    // Ordered dithering reads px48RGB directly, so the source keeps its format here, whereas the
    // threshold method first turns that source into px24RGB.
    EXPECT_EQ(src.PixelFormat(), k.f);
  }
}

TEST(Convert, ThresholdIsTheGrayOfTheMeanColour) {
  // Mean 120: the two darker pixels go black.
  const uint8_t values[] = {10, 20, 200, 250, 120};
  TPxBitmap g(5, 1, px8g);
  for (int32_t x = 0; x < 5; ++x) g.SetPixels_px8(x, 0, values[x]);
  g.SetDefaultDitherMethod(pxThreshold);
  g.SetPixelFormat(px1g);
  // The mean is 600 / 5 = 120, and the last pixel, exactly 120, is white: only values below the
  // threshold go black.
  EXPECT_EQ(g.Scanline(0)[0], 0x38);  // 0011 1 then three unused bits

  // Colour: the mean (r 127, g 50, b 0) has gray 62; red alone has 53, the green 71.
  TPxBitmap c(2, 1, px24RGB);
  c.SetPixels_px24RGB(0, 0, TRGB{0, 0, 255});
  c.SetPixels_px24RGB(1, 0, TRGB{0, 100, 0});
  c.SetPixelFormat(px1g);
  EXPECT_FALSE(c.Pixels_px1g(0, 0));
  EXPECT_TRUE(c.Pixels_px1g(1, 0));
}

TEST(Convert, DitheringMethodLeavesTheRowsAlone) {
  // Source and destination start with opposite fills, so a single converted row would show as zero
  // bits in the destination.
  TPxBitmap src(9, 2, px24RGB, 0);
  TPxBitmap dst(9, 2, px1g, 1);
  dst.SetDefaultDitherMethod(pxDithering);
  dst.CopyAndConvertFormat(src);
  EXPECT_EQ(dst.Scanline(0)[0], 0xFF);
  EXPECT_EQ(dst.Scanline(1)[1], 0xFF);
}

TEST(Convert, BilevelToPaletteAndGray) {
  TPxBitmap b(10, 1, px1g, 0);
  // Pixel 9 lies in the second byte of the row, so this also checks that bits are addressed past
  // the first eight pixels.
  b.SetPixels_px1g(9, 0, true);
  TPxBitmap p(10, 1, px8p), f(10, 1, px32f), g16(10, 1, px16g);
  p.CopyAndConvertFormat(b);
  f.CopyAndConvertFormat(b);
  g16.CopyAndConvertFormat(b);
  EXPECT_EQ(p.Pixels_px8(9, 0), 1);
  EXPECT_EQ(p.Pixels_px8(8, 0), 0);
  EXPECT_EQ(p.GetPalette(1), (TRGB{255, 255, 255}));
  EXPECT_EQ(p.GetPalette(0), (TRGB{0, 0, 0}));
  EXPECT_EQ(f.Pixels_px32f(9, 0), 1.0F);
  EXPECT_EQ(g16.Pixels_px16g(9, 0), 65535);
  EXPECT_EQ(g16.Pixels_px16g(0, 0), 0);
}

TEST(Convert, GraySourcesToPaletteUseTheGrayRamp) {
  TPxBitmap g(2, 1, px8g);
  g.SetPixels_px8(0, 0, 7);
  g.SetPixels_px8(1, 0, 200);
  g.SetPixelFormat(px8p);
  EXPECT_EQ(g.Pixels_px8(1, 0), 200);
  for (const int32_t i : {0, 7, 128, 255})
    EXPECT_EQ(g.GetPalette(i), (TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)}));
}

TEST(Convert, FewColoursGoToThePaletteExactly) {
  TPxBitmap b(4, 4, px24RGB);
  // The first and last colours differ by one step of red, so any merging of near colours would
  // fail the exact comparison below. PaletteUsed is 3, which leaves no spare entry.
  const TRGB colours[] = {{1, 2, 3}, {200, 100, 50}, {1, 2, 4}};
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) b.SetPixels_px24RGB(x, y, colours[(x + y) % 3]);
  b.SetPaletteUsed(3);
  b.SetPixelFormat(px8p);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      EXPECT_LT(b.Pixels_px8(x, y), 3);
      EXPECT_EQ(b.Pixels(x, y), colours[(x + y) % 3]);
    }
}

TEST(Convert, ManyColoursStayWithinPaletteUsed) {
  TPxBitmap b(64, 64, px24RGB);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x)
      b.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4),
                                     static_cast<uint8_t>((x + y) * 2)});
  // The conversion works in place, so the copy must be taken first to have something to measure
  // the error against.
  TPxBitmap original(b);
  b.SetPaletteUsed(16);
  b.SetPixelFormat(px8p);
  int64_t error = 0;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      EXPECT_LT(b.Pixels_px8(x, y), 16);
      const TRGB a = b.Pixels(x, y), o = original.Pixels_px24RGB(x, y);
      error += std::abs(a.r - o.r) + std::abs(a.g - o.g) + std::abs(a.b - o.b);
    }
  // 4096 colours in 16: a coarse but faithful image (mean error per channel well below 32).
  EXPECT_LT(error / (64 * 64 * 3), 24);
}

TEST(Convert, CMYKPlainFormulas) {
  ResetGlobalSettings();
  struct Case {
    TRGB rgb;
    TCMYK cmyk;
  };
  // Stored bytes are inverted: 255 = no ink. TRGB is (b, g, r).
  const Case cases[] = {{{0, 0, 0}, {255, 255, 255, 0}},
                        {{255, 255, 255}, {255, 255, 255, 255}},
                        {{0, 0, 255}, {255, 0, 0, 255}},
                        {{40, 100, 200}, {255, 127, 51, 200}}};
  for (const Case& k : cases) {
    EXPECT_EQ(RGBToCMYKPlain(k.rgb), k.cmyk);
    TPxBitmap b(1, 1, px24RGB);
    b.SetPixels_px24RGB(0, 0, k.rgb);
    b.SetPixelFormat(pxCMYK);
    EXPECT_EQ(b.Pixels_pxCMYK(0, 0), k.cmyk);
  }
  // Back: channel = k * stored channel div 255.
  EXPECT_EQ(CMYKToRGBPlain(TCMYK{255, 127, 51, 200}), (TRGB{40, 99, 200}));
  TPxBitmap c(1, 1, pxCMYK);
  c.SetPixels_pxCMYK(0, 0, TCMYK{10, 128, 255, 100});
  c.SetPixelFormat(px32RGB);
  // Red is 100 * 10 / 255 = 3, green 100 * 128 / 255 = 50 and blue 100 * 255 / 255 = 100, each
  // truncated; the fourth byte is 255.
  EXPECT_EQ(c.Pixels_px32RGB(0, 0), (TRGBA{100, 50, 3, 255}));
}

TEST(Convert, CIELabOfKnownColours) {
  struct Case {
    TRGB rgb;  // (b, g, r)
    TCIELab lab;
  };
  // Published L*a*b* of the sRGB primaries under D65, stored as Trunc(2.55 L), Trunc(a), Trunc(b).
  const Case cases[] = {{{0, 0, 255}, {135, 80, 67}},      {{0, 255, 0}, {223, -86, 83}},
                        {{255, 0, 0}, {82, 79, -107}},     {{0, 0, 0}, {0, 0, 0}},
                        {{128, 128, 128}, {136, 0, 0}},    {{255, 255, 255}, {254, 0, 0}}};
  for (const Case& k : cases) EXPECT_EQ(RGBToCIELab(k.rgb), k.lab);

  EXPECT_EQ(CIELabToRGB(TCIELab{255, 0, 0}), (TRGB{255, 255, 255}));
  EXPECT_EQ(CIELabToRGB(TCIELab{0, 0, 0}), (TRGB{0, 0, 0}));
  // Gray 128 does not survive the round trip: its L was truncated to 136 when stored, and 136 /
  // 2.55 = 53.3 is slightly darker than the original, which gives 127.
  EXPECT_EQ(CIELabToRGB(TCIELab{136, 0, 0}), (TRGB{127, 127, 127}));
  // Red comes back close; out-of-gamut channels clamp to 0.
  EXPECT_EQ(CIELabToRGB(TCIELab{135, 80, 67}), (TRGB{0, 0, 254}));
  EXPECT_EQ(CIELabToRGB(TCIELab{255, -128, 127}).r, 0);
}

TEST(Convert, EmptyBitmapChangesOnlyItsFormat) {
  TPxBitmap b;
  b.SetPixelFormat(px8g);
  EXPECT_EQ(b.PixelFormat(), px8g);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 0);
  b.SetPixelFormat(px32RGB);
  EXPECT_EQ(b.PixelFormat(), px32RGB);
  EXPECT_EQ(b.RowLen(), 0);
}

TEST(Convert, CopyAndConvertFormatNeedsEqualSizes) {
  TPxBitmap src(2, 2, px8g, 200);
  src.AlphaChannel()->Fill(3);
  TPxBitmap dst(3, 2, px24RGB, 0);
  // Unequal sizes make the call do nothing and raise nothing: neither the pixels nor the companion
  // are taken over, so callers must size the destination first.
  dst.CopyAndConvertFormat(src);
  EXPECT_EQ(dst.Pixels_px24RGB(0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(dst.AlphaChannelOpt(), nullptr);
}

TEST(Convert, EqualFormatsCopyRowsAndPalette) {
  TPxBitmap src(3, 1, px8p);
  src.SetPalette(5, TRGB{9, 8, 7});
  src.SetPixels_px8(2, 0, 5);
  TPxBitmap dst(3, 1, px8p);
  dst.CopyAndConvertFormat(src);
  EXPECT_EQ(dst.Pixels(2, 0), (TRGB{9, 8, 7}));
}

TEST(Convert, ThirtyTwoBitSourceIsLeftIn24Bits) {
  TPxBitmap src(2, 1, px32RGB);
  src.SetPixels_px32RGB(0, 0, TRGBA{0, 0, 255, 10});
  src.SetPixels_px32RGB(1, 0, TRGBA{255, 255, 255, 20});
  TPxBitmap dst(2, 1, px8g);
  dst.CopyAndConvertFormat(src);
  EXPECT_EQ(src.PixelFormat(), px24RGB);
  EXPECT_EQ(dst.Pixels_px8(0, 0), 53);
  EXPECT_EQ(dst.Pixels_px8(1, 0), 255);
}

TEST(Convert, MergeOntoBackground) {
  struct Case {
    uint8_t alpha;
    TColor background;
    uint8_t v, expected;
  };
  // Each channel is background + Floor((v - background) * alpha / 256). Over black, 255 * 255 /
  // 256 = 254.004 gives 254. Over white with v = 0 and alpha 128, Floor(-127.5) = -128 gives 127,
  // where plain truncation would give 128.
  const Case cases[] = {
      {0, clWhite, 10, 255},   {255, clWhite, 10, 10},   // 255 + Floor(-245 * 255 / 256) = 10
      {255, clWhite, 255, 255}, {255, clBlack, 255, 254}, // opaque loses one step over black
      {0, clBlack, 200, 0},    {128, clBlack, 200, 100}, {128, clWhite, 0, 127},
  };
  for (const Case& k : cases) {
    TPxBitmap b(2, 2, px24RGB);
    b.Fill(static_cast<double>(RGBToColor(k.v, k.v, k.v)));
    b.AlphaChannel()->Fill(k.alpha);
    b.RemoveAlphaChannel(true, k.background);
    EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
    EXPECT_EQ(b.Pixels_px24RGB(1, 1), (TRGB{k.expected, k.expected, k.expected}))
        << int(k.alpha) << " " << int(k.v);
  }
  // System colours resolve to their current value.
  TPxBitmap s(1, 1, px24RGB, 0);
  s.AlphaChannel()->Fill(0);
  s.RemoveAlphaChannel(true, clBtnFace);
  EXPECT_EQ(s.Pixels_px24RGB(0, 0), (TRGB{0xF0, 0xF0, 0xF0}));
}

TEST(Convert, MergeOnOtherFormatsOnlyDropsTheCompanion) {
  for (const TPxPixelFormat f : {px32RGB, px8g}) {
    TPxBitmap b(2, 1, f, 0);
    // Alpha 0 over white would turn the pixels white if they were blended, so black pixels
    // afterwards prove that only the companion was removed.
    b.AlphaChannel()->Fill(0);
    b.RemoveAlphaChannel(true, clWhite);
    EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
    EXPECT_EQ(b.Pixels(1, 0), (TRGB{0, 0, 0}));
  }
  TPxBitmap none(1, 1, px24RGB, 0);
  none.RemoveAlphaChannel(true, clWhite);
  EXPECT_EQ(none.Pixels_px24RGB(0, 0), (TRGB{0, 0, 0}));
}

TEST(Convert, AlphaMovesBetweenFourthBytesAndCompanion) {
  TPxBitmap b(3, 1, px24RGB, 0);
  b.AlphaChannel()->SetPixels_px8(1, 0, 0);
  // Only px32RGB has fourth bytes, so choosing iaRGBA converts the image to it and fills those
  // bytes from the companion: 0 for pixel 1 and 255 for the rest.
  b.SetAlphaLocation(iaRGBA);
  EXPECT_EQ(b.PixelFormat(), px32RGB);
  EXPECT_EQ(b.AlphaLocation(), iaRGBA);
  EXPECT_EQ(b.Pixels_px32RGB(1, 0).a, 0);
  EXPECT_EQ(b.Pixels_px32RGB(0, 0).a, 255);
  EXPECT_EQ(b.Alpha(1, 0), 0);
  b.SetAlpha(2, 0, 90);  // lands in the fourth byte while alpha lives there
  EXPECT_EQ(b.Pixels_px32RGB(2, 0).a, 90);

  b.SetAlphaLocation(iaAlphaChannel);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(2, 0), 90);
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(1, 0), 0);
  EXPECT_FALSE(b.AlphaChannelOpt()->Full());
  EXPECT_EQ(b.PixelFormat(), px32RGB);

  // Reading the location of any other format answers iaAlphaChannel.
  TPxBitmap g(1, 1, px8g);
  g.SetAlphaLocation(iaRGBA);
  EXPECT_EQ(g.PixelFormat(), px32RGB);
  g.SetPixelFormat(px8g);
  EXPECT_EQ(g.AlphaLocation(), iaAlphaChannel);
}

TEST(Convert, SynchronizeRGBABothWays) {
  TPxBitmap b(2, 1, px32RGB, 0);
  b.SetPixels_px32RGB(0, 0, TRGBA{1, 1, 1, 255});
  b.SetPixels_px32RGB(1, 0, TRGBA{2, 2, 2, 255});
  // The first argument picks the direction: true moves the fourth bytes into a companion and
  // leaves px24RGB, false does the reverse. The companion is made even when fully opaque, yet
  // HasAlphaChannel(true) does not count such a one.
  b.SynchronizeRGBA(true, true);
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_TRUE(b.AlphaChannelOpt()->Full());
  EXPECT_FALSE(b.HasAlphaChannel(true));

  b.AlphaChannel()->SetPixels_px8(0, 0, 33);
  b.SynchronizeRGBA(false, true);
  EXPECT_EQ(b.PixelFormat(), px32RGB);
  EXPECT_EQ(b.Pixels_px32RGB(0, 0), (TRGBA{1, 1, 1, 33}));
  EXPECT_EQ(b.Pixels_px32RGB(1, 0), (TRGBA{2, 2, 2, 255}));
}

TEST(Convert, SyncAlphaChannel) {
  // A companion of another size is brought to the image's size and its Full recomputed.
  TPxBitmap b(4, 2, px24RGB, static_cast<double>(clWhite));
  TPxBitmap* a = b.AlphaChannel();
  a->SetWidth(2);
  a->SetPixels_px8(1, 0, 0);
  // Full is set to a wrong value on purpose, as pixel (1, 0) is already 0; the sync must work it
  // out again from the samples.
  a->SetFull(true);
  b.SyncAlphaChannel(false, false);
  ASSERT_TRUE(b.AlphaChannelOpt()->IsSize(4, 2, px8g));
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(2, 0), 0);  // column 2 of 4 comes from column 1 of 2
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(0, 0), 255);
  EXPECT_FALSE(b.AlphaChannelOpt()->Full());

  // Hidden content: every fully transparent pixel turns black, nearly transparent ones stay.
  b.AlphaChannelOpt()->SetPixels_px8(0, 1, 1);
  b.SyncAlphaChannel(false, true);
  EXPECT_EQ(b.Pixels_px24RGB(2, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.Pixels_px24RGB(0, 1), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.Pixels_px24RGB(1, 0), (TRGB{255, 255, 255}));

  // Without a companion: one is made, unless hidden content is to be cleared.
  TPxBitmap c(2, 2, px24RGB, 0);
  // With no companion no pixel can be hidden, so a request to clear hidden content has nothing to
  // do and creates nothing.
  c.SyncAlphaChannel(false, true);
  EXPECT_EQ(c.AlphaChannelOpt(), nullptr);
  c.SyncAlphaChannel(false, false);
  ASSERT_NE(c.AlphaChannelOpt(), nullptr);
  EXPECT_TRUE(c.AlphaChannelOpt()->Full());
}

TEST(Convert, RefusedFormatLeavesTheImageAsItWas) {
  TPxBitmap b(2, 1, px24RGB, static_cast<double>(clRed));
  b.AlphaChannel()->SetPixels_px8(1, 0, 5);
  b.SetLocation(pxTBitmap);
  ASSERT_EQ(b.Location(), pxTBitmap);
  // The exception must come before anything is lost: format, size, pixels and companion are all
  // compared with their earlier state, and the bitmap must still accept a valid format afterwards.
  EXPECT_THROW(b.SetPixelFormat(px32f), EPxException);
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.Pixels_px24RGB(1, 0), (TRGB{0, 0, 255}));
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_px8(1, 0), 5);
  b.SetPixelFormat(px8g);  // a format a system bitmap can hold
  EXPECT_EQ(b.Pixels_px8(1, 0), 53);
}

TEST(Convert, FileStorageConvertsLikeMemory) {
  TPxBitmap b;
  // A minimum of 0 sends even this 7 x 5 image to file storage; the ASSERT below stops the test if
  // it stayed in memory.
  b.SetMinFileSize(0);
  b.Allocate(7, 5, px24RGB, -1, 255);
  ASSERT_EQ(b.Location(), pxFile);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x)
      b.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 50), 0});
  // The chain is lossless for this image: byte * 257 has the original byte as its high byte, and
  // the 7 * 5 = 35 distinct colours fit a palette exactly.
  b.SetPixelFormat(px48RGB);
  b.SetPixelFormat(px8p);
  b.SetPixelFormat(px24RGB);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x)
      EXPECT_EQ(b.Pixels_px24RGB(x, y), (TRGB{static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 50), 0}));
}

}  // namespace
}  // namespace pixmora
