/*
 * Checks the bridge to the system scaler in halves and then as a whole. The wrapper tests ask
 * TPxWICBitmapWrapper for formats, pixels and palettes directly, with no scaler involved. The
 * copy-back tests feed CopyScalerOutput from TFakeOutput, whose bytes can be computed by hand. The
 * remaining tests run the real scaler and compare formats, flat colours, palettes, progress and
 * storage kinds. The global settings are the one state shared between tests, so the test that
 * changes them resets them.
 */
#include "resample/system_scaler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "image/global_settings.h"
#include "resample/resample.h"

namespace pixmora {
namespace {

// The caller passes the pixel bytes alone, since padding at the end of a row has no defined value
// to compare. The row must exist, as a null Scanline is not handled. The copy stays valid when
// another row is fetched later.
std::vector<uint8_t> Row(TPxBitmap& b, int32_t y, int64_t bytes) {
  const uint8_t* r = b.Scanline(y);
  return {r, r + bytes};
}

// Neighbouring bytes and rows differ, so a shifted column or swapped row shows up. Byte 2 of row 1
// is 14 + 13 = 27, and values wrap at 256. The whole RowLen is filled, padding included.
void Ramp(TPxBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int64_t i = 0; i < b.RowLen(); ++i) b.Scanline(y)[i] = static_cast<uint8_t>(i * 7 + y * 13);
}

// ---------------------------------------------------------------- wrapper

TEST(SystemScalerWrapper, PresentsEachFormatAsTheScalerKnowsIt) {
  struct TCase {
    TPxPixelFormat format;
    bool alpha;
    TPxScalerPixelFormat want;
    HRESULT hr;
  };
  const std::vector<TCase> cases = {
      {px1g, false, wpfBlackWhite, S_OK},       {px8p, false, wpf8bppIndexed, S_OK},
      {px8g, false, wpf8bppGray, S_OK},         {px16g, false, wpf16bppGray, S_OK},
      {px24RGB, false, wpf24bppBGR, S_OK},      {px24RGB, true, wpf32bppBGRA, S_OK},
      {px32RGB, false, wpf32bppBGR, S_OK},      {px32RGB, true, wpf32bppPBGRA, S_OK},
      {px48RGB, false, wpf48bppRGB, S_OK},      {pxCMYK, false, wpf32bppCMYK, S_OK},
      {px32f, false, wpfUndefined, E_NOTIMPL},  {pxCIELab, false, wpfUndefined, E_NOTIMPL},
  };
  for (const TCase& c : cases) {
    TPxBitmap b(5, 3, c.format, -1);
    TPxBitmap alpha(5, 3, px8g, 255);
    TPxWICBitmapWrapper w(b, c.alpha ? &alpha : nullptr);
    TPxScalerPixelFormat f = wpfUndefined;
    EXPECT_EQ(w.GetPixelFormat(&f), c.hr) << PixelFormatName(c.format);
    // On failure the wrapper does not write the format, so there is nothing to compare for px32f
    // and pxCIELab.
    if (c.hr == S_OK) {
      EXPECT_EQ(f, c.want) << PixelFormatName(c.format);
    }
  }
  // A default-built bitmap has no format the wrapper can present, and it must answer with a status
  // code, not let the exception out.
  TPxBitmap empty;
  TPxWICBitmapWrapper none(empty, nullptr);
  TPxScalerPixelFormat f = wpfUndefined;
  EXPECT_EQ(none.GetPixelFormat(&f), E_NOTIMPL);

  // A plane that does not match the bitmap is not taken as its alpha.
  TPxBitmap b(5, 3, px24RGB, -1), small(4, 3, px8g, 255);
  // The plane is 4 wide and the bitmap 5. The wrapper still accepts the bitmap but presents it as
  // plain 24-bit colour.
  TPxWICBitmapWrapper mismatched(b, &small);
  EXPECT_EQ(mismatched.GetPixelFormat(&f), S_OK);
  EXPECT_EQ(f, wpf24bppBGR);
}

TEST(SystemScalerWrapper, CopyPixelsFollowsTheRowRules) {
  // The filler is not zero, so bits that the wrapper forgets to clear would be noticed.
  std::vector<uint8_t> buf(64, 0xEE);
  // px1g: bits 3 .. 12 of the row, from the most significant bit of the first byte.
  TPxBitmap mono(16, 2, px1g, -1);
  mono.Scanline(1)[0] = 0b10110111;
  mono.Scanline(1)[1] = 0b01011000;
  TPxWICBitmapWrapper w1(mono, nullptr);
  // X 3 is not a multiple of 8, which forces the bit-by-bit path. Counted from bit 3, the row
  // 10110111 01011000 gives 10111010 and then 11.
  const TPxScalerRect bits{3, 1, 10, 1};
  // The buffer size is passed as 0 throughout this test, which works because the wrapper ignores
  // it.
  ASSERT_EQ(w1.CopyPixels(&bits, 8, 0, buf.data()), S_OK);
  EXPECT_EQ(buf[0], 0b10111010);
  // Ten pixels use only two bits of the second byte, so the other six are masked out.
  EXPECT_EQ(buf[1] & 0b11000000, 0b11000000);

  // px24RGB with a companion: blue, green, red, then the alpha byte of the same pixel.
  TPxBitmap rgb(3, 2, px24RGB, -1), alpha(3, 2, px8g, -1);
  Ramp(rgb);
  for (int32_t x = 0; x < 3; ++x) alpha.Scanline(1)[x] = static_cast<uint8_t>(100 + x);
  TPxWICBitmapWrapper w2(rgb, &alpha);
  // Starting at column 1 shows that colour and alpha are offset separately: colour begins at byte
  // 3 of its row, alpha at byte 1 of its own.
  const TPxScalerRect tail{1, 1, 2, 1};
  ASSERT_EQ(w2.CopyPixels(&tail, 8, 0, buf.data()), S_OK);
  const uint8_t* s = rgb.Scanline(1);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 8),
            (std::vector<uint8_t>{s[3], s[4], s[5], 101, s[6], s[7], s[8], 102}));

  // pxCMYK: each byte inverted. Other formats: raw bytes from X * bits / 8.
  TPxBitmap cmyk(2, 1, pxCMYK, -1);
  cmyk.SetPixels_pxCMYK(1, 0, TCMYK{0, 10, 250, 255});
  TPxWICBitmapWrapper w3(cmyk, nullptr);
  // Column 1 begins at 1 * 32 / 8 = byte 4. The inks 0, 10, 250, 255 must arrive as 255, 245, 5,
  // 0.
  const TPxScalerRect second{1, 0, 1, 1};
  ASSERT_EQ(w3.CopyPixels(&second, 4, 0, buf.data()), S_OK);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 4), (std::vector<uint8_t>{255, 245, 5, 0}));

  TPxBitmap deep(4, 2, px48RGB, -1);
  Ramp(deep);
  TPxWICBitmapWrapper w4(deep, nullptr);
  // X 2 at 48 bits per pixel is 96 bits, so reading starts at byte 12. Each row holds 12 bytes but
  // the stride is 16, so the second row must begin at buffer byte 16.
  const TPxScalerRect two{2, 0, 2, 2};
  ASSERT_EQ(w4.CopyPixels(&two, 16, 0, buf.data()), S_OK);
  EXPECT_EQ(std::memcmp(buf.data(), deep.Scanline(0) + 12, 12), 0);
  EXPECT_EQ(std::memcmp(buf.data() + 16, deep.Scanline(1) + 12, 12), 0);

  // An empty rectangle writes nothing; one outside the bitmap is refused.
  std::fill(buf.begin(), buf.end(), 0xEE);
  // The second rectangle ends at column 3 + 2 = 5 on a bitmap 4 wide, one column too far.
  const TPxScalerRect empty{0, 0, 0, 2}, outside{3, 1, 2, 1};
  EXPECT_EQ(w4.CopyPixels(&empty, 16, 0, buf.data()), S_OK);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(w4.CopyPixels(&outside, 16, 0, buf.data()), E_INVALIDARG);
}

TEST(SystemScalerWrapper, PaletteAndResolution) {
  TPxBitmap indexed(2, 2, px8p, -1);
  indexed.SetPaletteUsed(2);
  indexed.SetPalette(0, TRGB{1, 2, 3});
  // TRGB lists blue first, so this entry has red 0x10 and must be packed as 0x00102030. Three
  // different values reveal a swapped channel.
  indexed.SetPalette(1, TRGB{0x30, 0x20, 0x10});
  TPxWICBitmapWrapper w(indexed, nullptr);
  TPxScalerPalette palette;
  ASSERT_EQ(w.CopyPalette(&palette), S_OK);
  EXPECT_EQ(palette.Colors(), (std::vector<uint32_t>{0x00030201u, 0x00102030u}));

  TPxBitmap gray(2, 2, px8g, -1);
  TPxWICBitmapWrapper g(gray, nullptr);
  // The palette object passed is valid, so the refusal can only come from the px8g format.
  EXPECT_EQ(g.CopyPalette(&palette), WINCODEC_ERR_PALETTEUNAVAILABLE);

  ResetGlobalSettings();
  PxGlobalSettings().DefaultDpiX = 300;
  PxGlobalSettings().DefaultDpiY = 72.5;
  double x = 0, y = 0;
  EXPECT_EQ(g.GetResolution(&x, &y), S_OK);
  // Reset before the checks, as x and y already hold the answers. Later tests then start from the
  // defaults whatever the outcome here.
  ResetGlobalSettings();
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 72.5);
}

// ---------------------------------------------------------------- copy-back

// A scaler output of a given format whose every byte is its column index plus 10 times its row.
class TFakeOutput : public TPxBitmapSource {
 public:
  TFakeOutput(TPxScalerPixelFormat f, uint32_t w, uint32_t h) : fFormat(f), fW(w), fH(h) {}
  HRESULT GetSize(uint32_t* w, uint32_t* h) override {
    *w = fW;
    *h = fH;
    return S_OK;
  }
  HRESULT GetPixelFormat(TPxScalerPixelFormat* f) override {
    *f = fFormat;
    return S_OK;
  }
  HRESULT GetResolution(double*, double*) override { return E_NOTIMPL; }
  // Both entries are handed out whatever the pixel format. Their top bytes, 0xFF and 0x80, are
  // there to be dropped on the way into a TRGB.
  HRESULT CopyPalette(TPxScalerPalette* p) override { return p->InitializeCustom(fPalette.data(), 2); }
  HRESULT CopyPixels(const TPxScalerRect* prc, uint32_t, uint32_t, uint8_t* buffer) override {
    if (prc->Y == fFailRow) return E_FAIL;
    // Rounded up to whole bytes: six pixels of one bit need one byte. At least one bit per pixel
    // is assumed, so the undefined format has a size too.
    const int64_t bytes = (int64_t{prc->Width} * std::max<uint32_t>(1, ScalerBitsPerPixel(fFormat)) + 7) / 8;
    // Byte 3 of row 2 is 23, which lets a test tell both the row and the column a byte came from.
    for (int64_t i = 0; i < bytes; ++i) buffer[i] = static_cast<uint8_t>(i + 10 * prc->Y);
    return S_OK;
  }
  TPxScalerPixelFormat fFormat;
  uint32_t fW, fH;
  std::vector<uint32_t> fPalette = {0xFF112233u, 0x80445566u};
  // No row has index -1, so by default each row succeeds. A test sets a row number to make that
  // row fail.
  int32_t fFailRow = -1;
};

TEST(SystemScalerCopyBack, TheOutputFormatDecidesTheTargetFormat) {
  struct TCase {
    TPxScalerPixelFormat output;
    TPxPixelFormat want;
  };
  const std::vector<TCase> cases = {
      {wpf1bppIndexed, px1g}, {wpfBlackWhite, px1g},  {wpf8bppIndexed, px8p}, {wpf8bppGray, px8g},
      {wpf16bppGray, px16g},  {wpf24bppBGR, px24RGB}, {wpf32bppBGR, px32RGB}, {wpf32bppBGRA, px24RGB},
      {wpf32bppRGBA, px32RGB}, {wpf32bppPBGRA, px32RGB}, {wpf48bppRGB, px48RGB}, {wpf32bppCMYK, pxCMYK},
      {wpfUndefined, pxNull},
  };
  const auto factory = CreateImagingFactory();
  for (const TCase& c : cases) {
    TFakeOutput out(c.output, 6, 3);
    // Starts with a size that differs from the output's 6 by 3, so a target that was not
    // reallocated is caught.
    TPxBitmap dest(2, 2, px8g, 0.0);
    CopyScalerOutput(out, *factory, dest, nullptr, {}, nullptr);
    EXPECT_EQ(dest.PixelFormat(), c.want) << c.output;
    if (c.want == pxNull) continue;
    EXPECT_EQ(dest.Width(), 6);
    EXPECT_EQ(dest.Height(), 3);
    const int64_t bytes = (6 * int64_t{BitCountOf(c.want)} + 7) / 8;
    std::vector<uint8_t> want(static_cast<std::size_t>(bytes));
    for (int64_t i = 0; i < bytes; ++i) {
      // Row 2 starts at 20. For wpf32bppBGRA each fourth byte has been taken out as alpha, so
      // target byte 3 comes from output byte 4 and holds 24. For CMYK, 20 comes back as 235.
      const auto v = static_cast<uint8_t>((c.output == wpf32bppBGRA ? i / 3 * 4 + i % 3 : i) + 20);
      want[static_cast<std::size_t>(i)] = c.want == pxCMYK ? static_cast<uint8_t>(255 - v) : v;
    }
    EXPECT_EQ(Row(dest, 2, bytes), want) << c.output;
  }
}

TEST(SystemScalerCopyBack, AlphaBytesAndPaletteComeBack) {
  const auto factory = CreateImagingFactory();
  TFakeOutput bgra(wpf32bppBGRA, 3, 2);
  TPxBitmap dest(1, 1, px24RGB, 0.0);
  // A separate plane is not resized by the copy, so it must already have the output's size to
  // receive alpha.
  TPxBitmap alpha(3, 2, px8g, 0.0);
  CopyScalerOutput(bgra, *factory, dest, &alpha, {}, nullptr);
  // Row 1 of the output runs from 10 to 21. Bytes 3, 7 and 11 are alpha, giving 13, 17 and 21, and
  // the other nine are colour.
  EXPECT_EQ(Row(alpha, 1, 3), (std::vector<uint8_t>{13, 17, 21}));
  EXPECT_EQ(Row(dest, 1, 9), (std::vector<uint8_t>{10, 11, 12, 14, 15, 16, 18, 19, 20}));

  // Dest's own companion is looked up again after the allocation.
  TPxBitmap withAlpha(1, 1, px24RGB, 0.0);
  // The companion pointer is taken while the bitmap is 1 by 1. It must be recognised as the
  // bitmap's own before the allocation, or the alpha would miss the new 3 by 2 plane.
  CopyScalerOutput(bgra, *factory, withAlpha, withAlpha.AlphaChannel(), {}, nullptr);
  ASSERT_NE(withAlpha.AlphaChannelOpt(), nullptr);
  ASSERT_EQ(withAlpha.AlphaChannelOpt()->Width(), 3);
  EXPECT_EQ(Row(*withAlpha.AlphaChannelOpt(), 0, 3), (std::vector<uint8_t>{3, 7, 11}));

  TFakeOutput indexed(wpf8bppIndexed, 2, 2);
  TPxBitmap pal(1, 1, px24RGB, 0.0);
  CopyScalerOutput(indexed, *factory, pal, nullptr, {}, nullptr);
  EXPECT_EQ(pal.PixelFormat(), px8p);
  EXPECT_EQ(pal.GetPaletteUsed(), 2);
  // 0xFF112233 has blue 0x33 in its low byte, which is the first field of TRGB.
  EXPECT_EQ(pal.GetPalette(0), (TRGB{0x33, 0x22, 0x11}));
  EXPECT_EQ(pal.GetPalette(1), (TRGB{0x66, 0x55, 0x44}));
}

TEST(SystemScalerCopyBack, ProgressRunsFromZeroToBelowHundredAndStopsAtAFailedRow) {
  const auto factory = CreateImagingFactory();
  // Fifty rows make each row worth two percent, so the reports are 0, 2 and so on up to 98.
  TFakeOutput out(wpf8bppGray, 4, 50);
  TPxBitmap dest(1, 1, px8g, 0.0);
  std::vector<int32_t> seen;
  TObject sender;
  CopyScalerOutput(out, *factory, dest, nullptr,
                   [&](TObject* s, int32_t per) {
                     EXPECT_EQ(s, &sender);
                     seen.push_back(per);
                   },
                   &sender);
  std::vector<int32_t> want;
  for (int32_t p = 0; p < 100; p += 2) want.push_back(p);
  EXPECT_EQ(seen, want);

  out.fFailRow = 3;
  seen.clear();
  TPxBitmap partial(1, 1, px8g, 0.0);
  CopyScalerOutput(out, *factory, partial, nullptr, [&](TObject*, int32_t per) { seen.push_back(per); }, nullptr);
  // Progress is reported after a row is copied. Rows 0 to 2 report 0, 2 and 4, and row 3 fails
  // before its report.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 2, 4}));
  // Rows finished before the failure stay in the target.
  EXPECT_EQ(Row(partial, 2, 4), (std::vector<uint8_t>{20, 21, 22, 23}));
}

// ---------------------------------------------------------------- through the engine

TEST(SystemScaler, EveryFilterAndFormatEndsInTheScalersOutputFormat) {
  struct TCase {
    TPxPixelFormat format;
    // The two differ only for px8p: a blend of two palette indices is not the blend of their
    // colours, so interpolation needs real colour.
    TPxPixelFormat nearest, interpolated;
  };
  const std::vector<TCase> cases = {
      {px8p, px8p, px24RGB},       {px8g, px8g, px8g},          {px16g, px16g, px16g},
      {px24RGB, px24RGB, px24RGB}, {px32RGB, px32RGB, px32RGB}, {px48RGB, px48RGB, px48RGB},
      {pxCMYK, pxCMYK, pxCMYK},
  };
  std::vector<int32_t> everyOther;  // a 50-row target reports 0, 2, ..., 98
  for (int32_t p = 0; p < 100; p += 2) everyOther.push_back(p);
  for (const TCase& c : cases)
    for (TResampleFilter f : {rfWICNearestNeighbor, rfWICLinear, rfWICCubic, rfWICFant, rfWICCubicHQ}) {
      TPxBitmap src(13, 9, c.format, -1);
      Ramp(src);
      // Fifty rows again, so that the reports can be compared with everyOther.
      TPxBitmap target(5, 50, c.format, -1);
      std::vector<int32_t> reports;
      ResampleFiltered(src, target, nullptr, f, [&](TObject*, int32_t per) { reports.push_back(per); });
      EXPECT_EQ(target.PixelFormat(), f == rfWICNearestNeighbor ? c.nearest : c.interpolated)
          << PixelFormatName(c.format) << " " << f;
      EXPECT_EQ(target.Width(), 5);
      EXPECT_EQ(target.Height(), 50);
      EXPECT_EQ(reports, everyOther) << PixelFormatName(c.format) << " " << f;
    }
}

TEST(SystemScaler, KeepsColoursPalettesAndRefusedFormats) {
  // CMYK is inverted into the scaler and back: a flat image keeps its bytes.
  TPxBitmap cmyk(9, 7, pxCMYK, -1);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) cmyk.SetPixels_pxCMYK(x, y, TCMYK{12, 200, 77, 3});
  // A weighted mean of equal values is that value, so any change would come from an inversion done
  // on one side only: 12 would then read 243.
  TPxBitmap cmykOut(4, 3, pxCMYK, -1);
  ResampleWithSystemScaler(cmyk, cmykOut, nullptr, rfWICLinear);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(cmykOut.Pixels_pxCMYK(x, y), (TCMYK{12, 200, 77, 3}));

  // An indexed image scaled by nearest neighbour keeps its indices and palette.
  TPxBitmap indexed(4, 2, px8p, -1);
  indexed.SetPaletteUsed(3);
  for (int32_t i = 0; i < 3; ++i) indexed.SetPalette(i, TRGB{static_cast<uint8_t>(i), 9, 99});
  // Both rows hold the indices 0, 1, 2, 0. Doubling the width by nearest neighbour repeats each
  // one, which gives 0, 0, 1, 1, 2, 2, 0, 0.
  for (int32_t x = 0; x < 4; ++x) indexed.Scanline(0)[x] = indexed.Scanline(1)[x] = static_cast<uint8_t>(x % 3);
  TPxBitmap indexedOut(8, 4, px8p, -1);
  ResampleWithSystemScaler(indexed, indexedOut, nullptr, rfWICNearestNeighbor);
  EXPECT_EQ(indexedOut.GetPaletteUsed(), 3);
  EXPECT_EQ(indexedOut.GetPalette(2), (TRGB{2, 9, 99}));
  EXPECT_EQ(Row(indexedOut, 3, 8), (std::vector<uint8_t>{0, 0, 1, 1, 2, 2, 0, 0}));

  // Formats the scaler does not read leave the target as it was.
  for (TPxPixelFormat f : {px32f, pxCIELab}) {
    TPxBitmap src(6, 6, f, -1);
    TPxBitmap target(3, 3, f, -1);
    // A mark that the copy would overwrite. Together with the unchanged size and zero reports it
    // shows that the refusal came before any allocation or row.
    std::memset(target.Scanline(1), 0x5A, static_cast<std::size_t>(target.RowLen()));
    int32_t reports = 0;
    ResampleWithSystemScaler(src, target, nullptr, rfWICFant, [&](TObject*, int32_t) { ++reports; });
    EXPECT_EQ(target.PixelFormat(), f);
    EXPECT_EQ(target.Width(), 3);
    EXPECT_EQ(target.Scanline(1)[0], 0x5A);
    EXPECT_EQ(reports, 0);
  }
}

TEST(SystemScaler, AnAlphaCompanionTravelsAsTheFourthByteAndIsDropped) {
  // Channels are scaled independently, so the colour equals that of the image without alpha,
  // and the target stays px24RGB without a companion from this step.
  TPxBitmap src(40, 30, px24RGB, -1), alpha(40, 30, px8g, -1);
  Ramp(src);
  // The alpha varies across the plane, so colour that was weighted by it would differ from the run
  // without alpha.
  Ramp(alpha);
  TPxBitmap with(17, 11, px24RGB, -1), without(17, 11, px24RGB, -1);
  ResampleWithSystemScaler(src, with, &alpha, rfWICFant);
  ResampleWithSystemScaler(src, without, nullptr, rfWICFant);
  EXPECT_EQ(with.PixelFormat(), px24RGB);
  EXPECT_EQ(with.AlphaChannelOpt(), nullptr);
  // 17 pixels of three bytes make the 51 bytes compared.
  for (int32_t y = 0; y < 11; ++y) EXPECT_EQ(Row(with, y, 51), Row(without, y, 51));
}

TEST(SystemScaler, TheScalerObjectHandsTheScaledAlphaToADestinationPlane) {
  TPxBitmap src(30, 20, px24RGB, -1), alpha(30, 20, px8g, 77.0);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) src.SetPixels_px24RGB(x, y, TRGB{10, 20, 30});
  // Only dest is reallocated, from 1 by 1 px8g to 9 by 7 px24RGB. The alpha plane must have the
  // final size and format beforehand, or it would be ignored.
  TPxBitmap dest(1, 1, px8g, 0.0), destAlpha(9, 7, px8g, 0.0);
  TPxWICBitmapScaler scaler;
  EXPECT_TRUE(scaler.IsAvailable());
  ASSERT_TRUE(scaler.Resample(src, &alpha, dest, &destAlpha, 9, 7, wimHighQualityCubic));
  EXPECT_EQ(dest.PixelFormat(), px24RGB);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      EXPECT_EQ(dest.Pixels_px24RGB(x, y), (TRGB{10, 20, 30}));
      EXPECT_EQ(destAlpha.Pixels_px8(x, y), 77);
    }
  TPxBitmap lab(4, 4, pxCIELab, -1);
  EXPECT_FALSE(scaler.Resample(lab, nullptr, dest, nullptr, 2, 2, wimFant));
  EXPECT_FALSE(scaler.Resample(src, nullptr, dest, nullptr, 2, 2, 9));  // no such mode
  // Both refused calls asked for a width of 2, so the 9 left from the successful call proves that
  // dest was not reallocated.
  EXPECT_EQ(dest.Width(), 9);
}

TEST(SystemScaler, FileStoredSourceGivesTheSameResult) {
  TPxBitmap memory(300, 250, px24RGB, -1);
  Ramp(memory);
  TPxBitmap file;
  file.SetLocation(pxFile);
  // Location and size threshold are set before Allocate, which creates the storage.
  file.SetMinFileSize(0);
  file.Allocate(300, 250, px24RGB, -1.0, 255);
  // Each row is copied as soon as it is fetched, 300 pixels of three bytes, so the file's working
  // row may be reused for the next one.
  for (int32_t y = 0; y < 250; ++y) std::memcpy(file.Scanline(y), memory.Scanline(y), 900);
  // Rows in memory can be lent in place and read by several threads, while file rows are copied on
  // a single one. A filter that copies pixels and one that blends them must both be indifferent to
  // that.
  for (TResampleFilter f : {rfWICNearestNeighbor, rfWICCubicHQ}) {
    TPxBitmap a(77, 51, px24RGB, -1), b(77, 51, px24RGB, -1);
    ResampleWithSystemScaler(memory, a, nullptr, f);
    ResampleWithSystemScaler(file, b, nullptr, f);
    for (int32_t y = 0; y < 51; ++y) ASSERT_EQ(Row(a, y, 231), Row(b, y, 231)) << f << " row " << y;
  }
}

}  // namespace
}  // namespace pixmora
