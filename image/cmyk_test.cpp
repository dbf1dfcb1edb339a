/*
 * Tests CMYK conversion with a real print profile and with unusable ones. The fixture loads an
 * installed profile and resets the global settings around each test, because they decide whether
 * the profile is used at all. Its tests convert whole images, read and fill single pixels, and
 * compare transform pointers to prove the caching. The standalone tests feed garbage, truncated
 * and corrupted bytes, expecting the plain formulas where no transform can be built and a
 * completed conversion otherwise.
 */
#include "image/cmyk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "image/bitmap.h"
#include "image/convert.h"
#include "image/global_settings.h"

namespace pixmora {
namespace {

// A free CMYK profile from the distribution's ghostscript ICC package, when installed.
std::vector<uint8_t> CMYKProfile() {
  // A missing file leaves the stream unreadable, so the vector comes back empty and callers take
  // that as "not installed".
  std::ifstream in("/usr/share/color/icc/ghostscript/default_cmyk.icc", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sum of the three channel differences, from 0 for equal colours to 765 between black and white.
int Distance(TRGB a, TRGB b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

class CMYKProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGlobalSettings();
    fProfile = CMYKProfile();
    // Skipping in SetUp keeps the test body from running, so the tests can rely on a non-empty
    // profile.
    if (fProfile.empty()) GTEST_SKIP() << "no CMYK ICC profile installed (package libgs-common)";
  }
  void TearDown() override { ResetGlobalSettings(); }
  std::vector<uint8_t> fProfile;
};

TEST_F(CMYKProfileTest, ConversionsGoThroughTheProfile) {
  TPxBitmap b(3, 1, px24RGB);
  b.SetColorProfile(fProfile);
  b.SetPixels_px24RGB(0, 0, TRGB{255, 255, 255});
  b.SetPixels_px24RGB(1, 0, TRGB{0, 0, 0});
  // TRGB lists blue first, so this is pure red.
  b.SetPixels_px24RGB(2, 0, TRGB{0, 0, 255});
  b.SetPixelFormat(pxCMYK);
  EXPECT_EQ(b.ColorProfile(), fProfile);
  // White needs no ink at all (stored 255); the plain formula gives the same here.
  EXPECT_EQ(b.Pixels_pxCMYK(0, 0), (TCMYK{255, 255, 255, 255}));
  // A print profile makes black with all four inks and red with magenta and yellow, unlike the
  // plain formula (no ink for black but K, full cyan ink never for red).
  const TCMYK black = b.Pixels_pxCMYK(1, 0), red = b.Pixels_pxCMYK(2, 0);
  EXPECT_NE(black, RGBToCMYKPlain(TRGB{0, 0, 0}));
  EXPECT_LT(black.k, 64);
  EXPECT_GT(red.c, 200);  // little cyan
  EXPECT_LT(red.m, 64);   // much magenta
  b.SetPixelFormat(px24RGB);
  EXPECT_LE(Distance(b.Pixels_px24RGB(0, 0), TRGB{255, 255, 255}), 6);
  // The bound covers three channels together, about 30 each, since ink black is lighter than
  // screen black.
  EXPECT_LE(Distance(b.Pixels_px24RGB(1, 0), TRGB{0, 0, 0}), 90);
  EXPECT_GT(b.Pixels_px24RGB(2, 0).r, 180);
}

TEST_F(CMYKProfileTest, PixelReadsAndFillsUseTheProfile) {
  TPxBitmap b(2, 1, pxCMYK);
  b.SetColorProfile(fProfile);
  b.Fill(static_cast<double>(clWhite));
  EXPECT_EQ(b.Pixels_pxCMYK(1, 0), (TCMYK{255, 255, 255, 255}));
  b.SetPixels_pxCMYK(0, 0, TCMYK{0, 0, 0, 0});  // every ink at full
  const TRGB ink = b.Pixels(0, 0);
  EXPECT_EQ(CMYKToRGBPlain(TCMYK{0, 0, 0, 0}), (TRGB{0, 0, 0}));
  EXPECT_LT(ink.r + ink.g + ink.b, 3 * 64);
  EXPECT_GT(ink.r + ink.g + ink.b, 0);  // a real print never reaches pure black
  TPxBitmap rgba(2, 1, px32RGB);
  // Converts whole rows to 32 bits, which must agree with the single pixel read above.
  rgba.CopyAndConvertFormat(b);
  EXPECT_EQ((TRGB{rgba.Pixels_px32RGB(0, 0).b, rgba.Pixels_px32RGB(0, 0).g, rgba.Pixels_px32RGB(0, 0).r}), ink);
}

TEST_F(CMYKProfileTest, TransformIsBuiltOncePerProfile) {
  TPxBitmap b(1, 1, pxCMYK);
  b.SetColorProfile(fProfile);
  const TPxCMYKTransform* first = CMYKTransformOf(b);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->CanToRGB());
  EXPECT_TRUE(first->CanFromRGB());
  // An equal pointer shows that the cached transform was reused, not rebuilt.
  EXPECT_EQ(CMYKTransformOf(b), first);
  b.Pixels(0, 0);
  EXPECT_EQ(CMYKTransformOf(b), first);

  // The setting is checked on each lookup, before the cache, so it takes effect at once.
  PxGlobalSettings().UseCMYKProfile = false;
  EXPECT_EQ(CMYKTransformOf(b), nullptr);
  b.SetPixels_pxCMYK(0, 0, TCMYK{0, 0, 0, 0});
  EXPECT_EQ(b.Pixels(0, 0), (TRGB{0, 0, 0}));
}

TEST(CMYKTransform, UnusableProfilesFallBackToThePlainFormulas) {
  ResetGlobalSettings();
  const std::vector<uint8_t> garbage(300, 0x5A);
  std::vector<uint8_t> headerOnly = CMYKProfile();
  // Without an installed profile this stays empty and merely repeats the third case.
  headerOnly.resize(std::min<std::size_t>(headerOnly.size(), 200));
  for (const auto& icc : {garbage, headerOnly, std::vector<uint8_t>{}}) {
    TPxBitmap b(1, 1, px24RGB);
    b.SetColorProfile(icc);
    b.SetPixels_px24RGB(0, 0, TRGB{40, 100, 200});
    b.SetPixelFormat(pxCMYK);
    // The largest channel, 200, becomes k; 100 * 255 / 200 gives 127 and 40 * 255 / 200 gives 51.
    EXPECT_EQ(b.Pixels_pxCMYK(0, 0), (TCMYK{255, 127, 51, 200}));
    // Green loses one to truncation on the way back: 200 * 127 / 255 is 99.
    EXPECT_EQ(b.Pixels(0, 0), (TRGB{40, 99, 200}));
  }
}

TEST(CMYKTransform, DamagedProfileConvertsWithoutFault) {
  std::vector<uint8_t> cut = CMYKProfile();
  if (cut.empty()) GTEST_SKIP() << "no CMYK ICC profile installed (package libgs-common)";
  for (const std::size_t keep : {cut.size() / 3, cut.size() - 1}) {
    std::vector<uint8_t> icc(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(keep));
    // Flips every 97th byte from offset 400 on, leaving the start of the profile intact.
    for (std::size_t i = 400; i < icc.size(); i += 97) icc[i] ^= 0xFF;
    TPxBitmap b(16, 4, px24RGB, static_cast<double>(clTeal));
    b.SetColorProfile(icc);
    b.SetPixelFormat(pxCMYK);
    b.SetPixelFormat(px24RGB);
    EXPECT_EQ(b.PixelFormat(), px24RGB);
  }
}

}  // namespace
}  // namespace pixmora
