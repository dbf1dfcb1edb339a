#include "thumbnail/convert_to_thumb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/pixel_format.h"
#include "image/resample_filter.h"

namespace pixmora {
namespace {

constexpr TColor kImage = 0x40A080, kFrame = 0x0000FF, kShade = 0x303030, kBack = 0xFFFFFF;

bool Is(TPxBitmap& b, int32_t x, int32_t y, TColor c) {
  const TRGB p = b.Pixels_px24RGB(x, y);
  return p.r == RedOf(c) && p.g == GreenOf(c) && p.b == BlueOf(c);
}

struct SizeCase {
  int32_t w, h;
  bool stretch, border, shadow;
  int32_t blur, offset;
  int32_t wantW, wantH;
};

TEST(ConvertToThumb, Sizes) {
  const std::vector<SizeCase> cases = {
      {400, 300, false, false, false, 4, 4, 100, 75},
      {50, 40, false, false, false, 4, 4, 50, 40},
      {50, 40, true, false, false, 4, 4, 100, 80},
      {1, 150, false, false, false, 4, 4, 1, 150},   // fitted width rounds to 1: not resampled
      {400, 300, false, false, true, 0, 4, 100, 76},  // hard: box 96 x 96, image 96 x 72
      {400, 300, false, false, true, 4, 4, 100, 82},  // soft: box 72 x 72, image 72 x 54, + 28
      {400, 300, false, false, true, 0, 0, 100, 75},  // hard with d = 0: nothing visible
      // Hostile settings: a hard shadow of 100 leaves a 0 x 0 box, whose fitted size 0 x 0 asks the
      // resample to keep the size; the shadow then grows the image past the box.
      {400, 300, false, false, true, 0, 100, 500, 400},
      {1, 10000, false, true, true, 4, 4, 29, 100},  // fitted into 72 x 72 as 1 x 72, then + 28
      {1, 1, false, true, true, 4, 4, 29, 29},       // no larger than the box: kept, then + 28
      {1, 1, true, true, true, 4, 4, 100, 100},
      {1, 10000, true, false, false, 4, 4, 1, 100},
  };
  for (const auto& c : cases) {
    TPxBitmap b(c.w, c.h, kImage);
    ConvertToThumb(b, 100, 100, c.stretch, rfFastLinear, c.border, kFrame, c.shadow, c.blur, c.offset, kShade,
                   kBack);
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " blur " + std::to_string(c.blur);
    EXPECT_EQ(b.Width(), c.wantW) << what;
    EXPECT_EQ(b.Height(), c.wantH) << what;
    EXPECT_EQ(b.AlphaChannelOpt(), nullptr) << what;
  }
}

TEST(ConvertToThumb, ASoftShadowMarginBeyondTheBoxAsksForAnInvalidResample) {
  // Radius and offset 100: margin 2 * 100 + 500 = 700, box -600 x -600, fitted -800 x -600.
  TPxBitmap b(400, 300, kImage);
  try {
    ConvertToThumb(b, 100, 100, false, rfLanczos3, true, kFrame, true, 100, 100, kShade, kBack);
    FAIL() << "no exception";
  } catch (const EPxException& e) {
    EXPECT_STREQ(e.what(), "Invalid resample size -800 x -600");
  }
  EXPECT_EQ(b.Width(), 400);
  EXPECT_EQ(b.Height(), 300);
}

TEST(ConvertToThumb, EveryFilterOnEveryPixelFormat) {
  for (int32_t f = rfNone; f <= rfWICCubicHQ; ++f) {
    for (int32_t p = px1g; p <= px32RGB; ++p) {
      for (const bool border : {false, true}) {
        const std::string what = std::string(ResampleFilterName(static_cast<TResampleFilter>(f))) + " " +
                                 std::string(PixelFormatName(static_cast<TPxPixelFormat>(p))) +
                                 (border ? " border" : "");
        TPxBitmap b(40, 30, kImage);
        b.SetPixelFormat(static_cast<TPxPixelFormat>(p));
        ConvertToThumb(b, 100, 100, true, static_cast<TResampleFilter>(f), border, kFrame, border, 0, 4, kShade,
                       kBack);
        ASSERT_EQ(b.Width(), 100) << what;
        ASSERT_EQ(b.Height(), border ? 76 : 75) << what;
        // The projections resample into black and white; every other filter keeps the 24 bits
        // the frame and the shadow asked for.
        if (border && f != rfProjectBW && f != rfProjectWB) {
          ASSERT_EQ(b.PixelFormat(), px24RGB) << what;
          EXPECT_TRUE(Is(b, 0, 0, kFrame)) << what;
          EXPECT_TRUE(Is(b, 95, 71, kFrame)) << what;
          EXPECT_TRUE(Is(b, 99, 75, kShade)) << what;
        }
      }
    }
  }
}

TEST(ConvertToThumb, BorderOnTheOuterRowsAndColumns) {
  TPxBitmap b(400, 300, px8g, 90.0);
  ConvertToThumb(b, 100, 100, false, rfFastLinear, true, kFrame, false, 4, 4, kShade, kBack);
  ASSERT_EQ(b.PixelFormat(), px24RGB);
  ASSERT_EQ(b.Width(), 100);
  ASSERT_EQ(b.Height(), 75);
  for (int32_t x = 0; x < 100; ++x) {
    ASSERT_TRUE(Is(b, x, 0, kFrame)) << x;
    ASSERT_TRUE(Is(b, x, 74, kFrame)) << x;
  }
  for (int32_t y = 0; y < 75; ++y) {
    ASSERT_TRUE(Is(b, 0, y, kFrame)) << y;
    ASSERT_TRUE(Is(b, 99, y, kFrame)) << y;
  }
  EXPECT_FALSE(Is(b, 1, 1, kFrame));

  // The frame of a 1 x 1 image is its one pixel; of a 2 x 2 image, all four.
  for (const int32_t side : {1, 2}) {
    TPxBitmap small(side, side, kImage);
    ConvertToThumb(small, 100, 100, false, rfFastLinear, true, kFrame, false, 4, 4, kShade, kBack);
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) EXPECT_TRUE(Is(small, x, y, kFrame)) << side << ": " << x << "," << y;
  }
}

TEST(ConvertToThumb, HardShadowBands) {
  TPxBitmap b(400, 300, kImage);
  ConvertToThumb(b, 100, 100, false, rfFastLinear, false, kFrame, true, 0, 4, kShade, kBack);
  ASSERT_EQ(b.Width(), 100);
  ASSERT_EQ(b.Height(), 76);
  for (int32_t y = 0; y < 76; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      const bool right = x >= 96, bottom = y >= 72;
      TColor want = kImage;
      if (right && y < 4) want = kBack;
      else if (bottom && x < 4) want = kBack;
      else if (right || bottom) want = kShade;
      ASSERT_TRUE(Is(b, x, y, want)) << x << "," << y;
    }
}

// An image with a companion keeps it; the shadow's bands are opaque there, not what the grown
// companion's memory happened to hold.
TEST(ConvertToThumb, HardShadowBandsAreOpaqueInTheCompanion) {
  TPxBitmap b(400, 300, kImage);
  b.AlphaChannel()->Fill(100.0);
  ConvertToThumb(b, 100, 100, false, rfFastLinear, false, kFrame, true, 0, 4, kShade, kBack);
  TPxBitmap* alpha = b.AlphaChannelOpt();
  ASSERT_NE(alpha, nullptr);
  ASSERT_EQ(alpha->Width(), 100);
  ASSERT_EQ(alpha->Height(), 76);
  for (int32_t y = 0; y < 76; ++y)
    for (int32_t x = 0; x < 100; ++x)
      ASSERT_EQ(alpha->Scanline(y)[x], x >= 96 || y >= 72 ? 255 : 100) << x << "," << y;
}

TEST(ConvertToThumb, SoftShadowIsFlattenedOntoTheBackground) {
  TPxBitmap b(400, 300, kImage);
  ConvertToThumb(b, 100, 100, false, rfFastLinear, false, kFrame, true, 4, 4, kShade, kBack);
  ASSERT_EQ(b.Width(), 100);
  ASSERT_EQ(b.Height(), 82);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_TRUE(Is(b, 0, 0, kBack));          // no shadow reaches the top-left corner
  EXPECT_TRUE(Is(b, 14 + 36, 14 + 27, kImage));  // the image sits e / 2 = 14 pixels in
  const TRGB s = b.Pixels_px24RGB(14 + 72 + 2, 14 + 54 + 2);  // under the shadow: between shade and white
  EXPECT_LT(s.r, 255);
  EXPECT_GT(s.r, 0x30);
}

}  // namespace
}  // namespace pixmora

namespace pixmora {
namespace {

// A pattern whose every pixel differs from its neighbours, so a misplaced rectangle shows.
void Pattern(TPxBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      *b.PPixels_px24RGB(x, y) = TRGB{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 5 + x * 3),
                                      static_cast<uint8_t>(x * y)};
}

TEST(ThumbPicture, LiesWhereTheConversionPutTheResampledImage) {
  struct Case {
    int32_t w, h;
    bool border, shadow;
    int32_t blur, offset;
  };
  for (const Case c : {Case{300, 200, false, false, 4, 4}, Case{300, 200, true, false, 4, 4},
                       Case{200, 300, false, true, 0, 6}, Case{300, 200, true, true, 0, 3},
                       Case{300, 200, false, true, 4, 4}, Case{250, 310, true, true, 3, 5},
                       Case{60, 40, true, true, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " border " << c.border << " shadow " << c.shadow << " blur "
                                    << c.blur << " offset " << c.offset);
    TPxBitmap made;
    Pattern(made, c.w, c.h);
    ConvertToThumb(made, 100, 100, false, rfLanczos3, c.border, kFrame, c.shadow, c.blur, c.offset, kShade, kBack);
    const TThumbPicture p = ThumbPicture(made.Width(), made.Height(), c.border, c.shadow, c.blur, c.offset);
    // The same picture alone: the resample to the rectangle's size, as the conversion makes it.
    TPxBitmap plain;
    Pattern(plain, c.w, c.h);
    if (p.Width != c.w) plain.Resample(p.Width, p.Height, rfLanczos3, false, false);
    ASSERT_EQ(p.Width, plain.Width());
    ASSERT_EQ(p.Height, plain.Height());
    EXPECT_EQ(p.Framed, c.border);
    const int32_t f = p.Framed ? 1 : 0;
    int32_t wrong = 0;
    for (int32_t y = f; y < p.Height - f; ++y)
      for (int32_t x = f; x < p.Width - f; ++x) {
        const TRGB a = *made.PPixels_px24RGB(p.Left + x, p.Top + y), b = *plain.PPixels_px24RGB(x, y);
        wrong += a.r != b.r || a.g != b.g || a.b != b.b;
      }
    EXPECT_EQ(wrong, 0);
    if (p.Framed) {
      EXPECT_TRUE(Is(made, p.Left, p.Top, kFrame));
    }
  }
}

}  // namespace
}  // namespace pixmora

namespace pixmora {
namespace {

// True when both hold the same pixels, companion included.
bool SameImage(TPxBitmap& a, TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const auto rowBytes = static_cast<std::size_t>((int64_t{a.Width()} * a.BitCount() + 7) / 8);
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), rowBytes) != 0) return false;
  TPxBitmap* alphaA = a.AlphaChannelOpt();
  TPxBitmap* alphaB = b.AlphaChannelOpt();
  if ((alphaA == nullptr) != (alphaB == nullptr)) return false;
  return alphaA == nullptr || SameImage(*alphaA, *alphaB);
}

// The distribution's CMYK profile, when installed: the one kind of profile the pixels depend on.
std::vector<uint8_t> CmykProfile() {
  std::ifstream in("/usr/share/color/icc/ghostscript/default_cmyk.icc", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every way a thumbnail is made keeps the source's profile on the result; where no CMYK
// conversion reads it, the pixels are those made without one.
TEST(ConvertToThumb, TheResultKeepsTheSourcesColourProfile) {
  struct TCase {
    const char* what;
    int32_t w, h;
    bool stretch, border, shadow;
    int32_t blur;
    TResampleFilter filter;
  };
  const std::vector<TCase> cases = {
      {"shrunk", 300, 200, false, false, false, 0, rfLanczos3},
      {"unfiltered", 300, 200, false, false, false, 0, rfNone},
      {"system scaler", 300, 200, false, false, false, 0, rfWICCubicHQ},
      {"stretched", 30, 20, true, false, false, 0, rfBicubic},
      {"kept, smaller than the box", 30, 20, false, false, false, 0, rfLanczos3},
      {"framed", 300, 200, false, true, false, 0, rfFastLinear},
      {"hard shadow", 300, 200, false, false, true, 0, rfLanczos3},
      {"soft shadow", 300, 200, false, true, true, 3, rfMitchell},
  };
  const std::vector<uint8_t> anyProfile = {'n', 'o', 't', ' ', 'r', 'e', 'a', 'd'};
  const std::vector<uint8_t> cmykProfile = CmykProfile();
  for (const TPxPixelFormat format : {px24RGB, px8g, px32RGB, px48RGB, pxCMYK}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(PixelFormatName(format)) + ", " + c.what);
      const bool cmyk = format == pxCMYK;
      const std::vector<uint8_t>& profile = cmyk && !cmykProfile.empty() ? cmykProfile : anyProfile;
      TPxBitmap with, without;
      for (TPxBitmap* b : {&with, &without}) {
        Pattern(*b, c.w, c.h);
        b->SetPixelFormat(format);
      }
      with.SetColorProfile(profile);
      for (TPxBitmap* b : {&with, &without})
        ConvertToThumb(*b, 100, 100, c.stretch, c.filter, c.border, kFrame, c.shadow, c.blur, 4, kShade, kBack);
      EXPECT_EQ(with.ColorProfile(), profile);
      if (!cmyk || profile == anyProfile) {
        EXPECT_TRUE(SameImage(with, without));
      }
    }
  }
}

// An unfiltered thumbnail of a CMYK image stays CMYK; turned into RGB later, it has the colours
// of the image turned into RGB first, pixel for pixel, because it is read through the same profile.
TEST(ConvertToThumb, ACmykThumbnailTurnsRgbThroughItsSourcesProfile) {
  const std::vector<uint8_t> profile = CmykProfile();
  if (profile.empty()) GTEST_SKIP() << "no CMYK profile installed";
  TPxBitmap cmyk, rgb;
  Pattern(cmyk, 300, 200);
  cmyk.SetPixelFormat(pxCMYK);
  cmyk.SetColorProfile(profile);
  rgb.Assign(&cmyk);
  rgb.SetPixelFormat(px24RGB);
  for (TPxBitmap* b : {&cmyk, &rgb})
    ConvertToThumb(*b, 100, 100, false, rfNone, false, kFrame, false, 0, 4, kShade, kBack);
  ASSERT_EQ(cmyk.PixelFormat(), pxCMYK);
  cmyk.SetPixelFormat(px24RGB);
  EXPECT_TRUE(SameImage(cmyk, rgb));
}

TEST(BitmapResample, TheResultKeepsTheSourcesColourProfile) {
  const std::vector<uint8_t> profile = {1, 2, 3, 4};
  TPxBitmap b;
  Pattern(b, 90, 60);
  b.SetColorProfile(profile);
  b.Resample(45, 30, rfLanczos3, true, true);
  ASSERT_EQ(b.Width(), 45);
  EXPECT_EQ(b.ColorProfile(), profile);
  // A canvas grown or cut by the size setters shows the same image.
  b.SetWidth(50);
  b.SetHeight(20);
  EXPECT_EQ(b.ColorProfile(), profile);
}

}  // namespace
}  // namespace pixmora
