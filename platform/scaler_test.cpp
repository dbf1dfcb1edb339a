/*
 * Checks the bitmap scaler by feeding it pictures held in memory and comparing the result with
 * exact values, averages, error bounds or a second run. A test fills a source, hands it to a
 * helper that initializes a fresh scaler and pulls the target one row at a time, then examines the
 * collected status, format and bytes. The source can expose its rows directly or force them to be
 * copied, and can be told to fail at a row, so both ways of reading and the error path are
 * reached. Random contents come from fixed seeds, so a failure repeats with the same pixels.
 */
#include "platform/scaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/vector_paths.h"

namespace pixmora {
namespace {

// A bitmap source over a byte buffer, rows packed at the format's row length.
class TBufferSource : public TPxBitmapSource {
 public:
  // Rows have no padding beyond the last byte: 37 pixels at 1 bit take (37 + 7) / 8 = 5 bytes. The
  // buffer size is computed from fRowBytes, so that field must stay declared before fBytes.
  TBufferSource(TPxScalerPixelFormat format, int32_t w, int32_t h, bool inPlace = true)
      : fFormat(format), fW(w), fH(h), fInPlace(inPlace),
        fRowBytes((int64_t{w} * ScalerBitsPerPixel(format) + 7) / 8),
        fBytes(static_cast<std::size_t>(fRowBytes * h)) {}

  HRESULT GetSize(uint32_t* w, uint32_t* h) override {
    *w = static_cast<uint32_t>(fW);
    *h = static_cast<uint32_t>(fH);
    return S_OK;
  }
  HRESULT GetPixelFormat(TPxScalerPixelFormat* f) override {
    *f = fFormat;
    // An undefined format is reported as an error, which the refusal test expects to get back from
    // Initialize unchanged.
    return fFormat == wpfUndefined ? E_NOTIMPL : S_OK;
  }
  // The two values differ so that swapped axes would show up in the test that reads them back.
  HRESULT GetResolution(double* x, double* y) override {
    *x = 72;
    *y = 150;
    return S_OK;
  }
  HRESULT CopyPalette(TPxScalerPalette* p) override {
    if (fPalette.empty()) return WINCODEC_ERR_PALETTEUNAVAILABLE;
    return p->InitializeCustom(fPalette.data(), static_cast<uint32_t>(fPalette.size()));
  }
  HRESULT CopyPixels(const TPxScalerRect* prc, uint32_t stride, uint32_t, uint8_t* buffer) override {
    // Only the first row of the request is compared, so the failure strikes a request that starts
    // at fFailRow.
    if (prc->Y == fFailRow) return E_FAIL;
    // Whole rows are copied whatever the requested width, which is right only for requests
    // starting at the left edge.
    EXPECT_EQ(prc->X, 0);
    for (int32_t r = 0; r < prc->Height; ++r)
      std::memcpy(buffer + int64_t{stride} * r, Row(prc->Y + r), static_cast<std::size_t>(fRowBytes));
    return S_OK;
  }
  // A null pointer tells the scaler that it has to fetch the row through CopyPixels instead.
  const uint8_t* RowInPlace(uint32_t y) override { return fInPlace ? Row(static_cast<int32_t>(y)) : nullptr; }

  uint8_t* Row(int32_t y) { return fBytes.data() + fRowBytes * y; }
  void Randomize(uint32_t seed) {
    // The standard fixes the output sequence of mt19937, so one seed gives the same picture on any
    // platform.
    std::mt19937 rng(seed);
    for (uint8_t& b : fBytes) b = static_cast<uint8_t>(rng());
  }

  TPxScalerPixelFormat fFormat;
  int32_t fW, fH;
  bool fInPlace;
  int64_t fRowBytes;
  std::vector<uint8_t> fBytes;
  std::vector<uint32_t> fPalette;
  // Row numbers start at 0, so -1 means that no request fails.
  int32_t fFailRow = -1;
};

// What one run produced. After a failed Initialize only hr is meaningful: format stays undefined
// and bytes stays empty.
struct TScaled {
  HRESULT hr = S_OK;
  TPxScalerPixelFormat format = wpfUndefined;
  int64_t rowBytes = 0;
  std::vector<uint8_t> bytes;
};

TScaled Scale(const std::shared_ptr<TBufferSource>& src, int32_t w, int32_t h, TPxInterpolationMode mode,
              int32_t threads = 1, bool vector = true) {
  TScaled out;
  // Declared before the scaler and therefore destroyed after it, so the chosen paths hold for the
  // scaler's whole life.
  const TPxVectorPathsScope paths(vector);
  TPxBitmapScaler scaler;
  scaler.SetThreadCount(threads);
  out.hr = scaler.Initialize(src, static_cast<uint32_t>(w), static_cast<uint32_t>(h), mode);
  if (Failed(out.hr)) return out;
  // The format must be asked for, not taken from the source, because interpolation can change it:
  // 1-bit input comes out as 8-bit gray. The row length below depends on the answer.
  EXPECT_EQ(scaler.GetPixelFormat(&out.format), S_OK);
  out.rowBytes = (int64_t{w} * ScalerBitsPerPixel(out.format) + 7) / 8;
  out.bytes.resize(static_cast<std::size_t>(out.rowBytes * h));
  const auto stride = static_cast<uint32_t>(out.rowBytes);
  // Row by row, as the bridge asks for them.
  for (int32_t y = 0; y < h && !Failed(out.hr); ++y) {
    const TPxScalerRect rect{0, y, w, 1};
    // The first failure ends the loop and stays in hr; rows not reached keep the zeros from
    // resize.
    out.hr = scaler.CopyPixels(&rect, stride, stride, out.bytes.data() + out.rowBytes * y);
  }
  return out;
}

const TPxInterpolationMode kModes[] = {wimNearestNeighbor, wimLinear, wimCubic, wimFant, wimHighQualityCubic};
const TPxScalerPixelFormat kSampleFormats[] = {wpf8bppGray, wpf24bppBGR, wpf32bppBGRA, wpf32bppCMYK, wpf16bppGray,
                                               wpf48bppRGB};

// Source width and height, then target width and height.
struct TSize {
  int32_t sw, sh, dw, dh;
};
// Covers shrinking, enlarging, and mixtures of both: 40x3 to 7x12 narrows the picture while making
// it taller.
const TSize kSizes[] = {{37, 23, 11, 7}, {9, 5, 31, 17}, {40, 3, 7, 12}, {5, 64, 64, 5}, {3, 2, 200, 1}};

// Interpolation weights have to add up to exactly one: with a constant picture, a rounding error
// in their sum would shift some byte away from the input.
TEST(Scaler, FlatImageStaysFlat) {
  for (TPxScalerPixelFormat f : kSampleFormats)
    for (const TSize& s : kSizes)
      for (TPxInterpolationMode m : kModes) {
        auto src = std::make_shared<TBufferSource>(f, s.sw, s.sh);
        const int64_t pixelBytes = ScalerBitsPerPixel(f) / 8;
        std::vector<uint8_t> pixel(static_cast<std::size_t>(pixelBytes));
        // Gives the bytes of a pixel different values, 201, 238, 19, 56, 93, 130 after wrapping at
        // 256, so mixed-up channels are noticed.
        for (std::size_t i = 0; i < pixel.size(); ++i) pixel[i] = static_cast<uint8_t>(37 * i + 201);
        // The pattern can run on across row ends because these formats use whole bytes and the
        // rows are packed.
        for (std::size_t i = 0; i < src->fBytes.size(); ++i) src->fBytes[i] = pixel[i % pixel.size()];
        const TScaled out = Scale(src, s.dw, s.dh, m);
        ASSERT_EQ(out.hr, S_OK);
        EXPECT_EQ(out.format, f);
        for (std::size_t i = 0; i < out.bytes.size(); ++i)
          ASSERT_EQ(out.bytes[i], pixel[i % pixel.size()]) << f << " mode " << m << " " << s.dw << "x" << s.dh;
      }
}

TEST(Scaler, NearestNeighbourCopiesTheSourcePixelUnderEachCentre) {
  for (TPxScalerPixelFormat f : {wpf8bppIndexed, wpf24bppBGR, wpf48bppRGB, wpfBlackWhite})
    for (const TSize& s : kSizes) {
      auto src = std::make_shared<TBufferSource>(f, s.sw, s.sh);
      src->Randomize(7);
      // Most random indices lie past these two entries, which does no harm: nearest neighbour
      // keeps the indexed format and the test compares indices, not colours.
      if (f == wpf8bppIndexed) src->fPalette = {0xFF102030u, 0x00405060u};
      const TScaled out = Scale(src, s.dw, s.dh, wimNearestNeighbor);
      ASSERT_EQ(out.hr, S_OK);
      EXPECT_EQ(out.format, f);
      const uint32_t bits = ScalerBitsPerPixel(f);
      for (int32_t y = 0; y < s.dh; ++y)
        for (int32_t x = 0; x < s.dw; ++x) {
          // The target centre (x + 0.5) * sw / dw with both sides doubled to stay in integers. For
          // 37 pixels reduced to 11, x = 5 gives 11 * 37 / 22 = 18 after truncation.
          const int32_t sx = static_cast<int32_t>((2 * int64_t{x} + 1) * s.sw / (2 * int64_t{s.dw}));
          const int32_t sy = static_cast<int32_t>((2 * int64_t{y} + 1) * s.sh / (2 * int64_t{s.dh}));
          const uint8_t* o = out.bytes.data() + out.rowBytes * y;
          const uint8_t* i = src->Row(sy);
          if (bits == 1) {
            // The leftmost pixel sits in the highest bit of its byte, so single bits are shifted
            // out before comparing.
            ASSERT_EQ((o[x / 8] >> (7 - x % 8)) & 1, (i[sx / 8] >> (7 - sx % 8)) & 1);
          } else {
            ASSERT_EQ(std::memcmp(o + int64_t{x} * bits / 8, i + int64_t{sx} * bits / 8, bits / 8), 0) << f << " " << x << "," << y;
          }
        }
    }
}

TEST(Scaler, InterpolatedBitsBecomeGrayAndIndexedPixelsTheirColours) {
  auto bits = std::make_shared<TBufferSource>(wpfBlackWhite, 16, 1);
  bits->fBytes = {0xFF, 0x00};  // 8 white, 8 black
  // Each target pixel covers four source pixels, so the edge after pixel 8 falls exactly between
  // the second and third and no gray arises.
  const TScaled gray = Scale(bits, 4, 1, wimFant);
  EXPECT_EQ(gray.format, wpf8bppGray);
  EXPECT_EQ(gray.bytes, (std::vector<uint8_t>{255, 255, 0, 0}));

  auto indexed = std::make_shared<TBufferSource>(wpf8bppIndexed, 4, 1);
  indexed->fBytes = {0, 0, 1, 7};  // 7 is past the palette: black
  indexed->fPalette = {0xFF102030u, 0x00405060u};
  const TScaled rgb = Scale(indexed, 2, 1, wimFant);
  EXPECT_EQ(rgb.format, wpf24bppBGR);
  // Bytes run blue, green, red. The first pixel is entry 0 unchanged; the second averages 0x405060
  // with black, giving 0x20, 0x28, 0x30. The zero top byte of entry 1 has no influence.
  EXPECT_EQ(rgb.bytes, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x30, 0x28, 0x20}));
}

TEST(Scaler, FantAveragesExactAreas) {
  // Whole blocks: each target pixel is the rounded mean of its 3 x 2 block.
  auto src = std::make_shared<TBufferSource>(wpf8bppGray, 6, 4);
  src->Randomize(3);
  const TScaled blocks = Scale(src, 2, 2, wimFant);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 2; ++x) {
      int32_t sum = 0;
      for (int32_t j = 0; j < 2; ++j)
        for (int32_t i = 0; i < 3; ++i) sum += src->Row(2 * y + j)[3 * x + i];
      // Half a step is the largest error that correct rounding can leave; the tiny extra absorbs
      // floating-point noise in the division.
      EXPECT_NEAR(blocks.bytes[static_cast<std::size_t>(2 * y + x)], sum / 6.0, 0.5 + 1e-9);
    }
  // Uneven ratios keep the mean.
  for (TPxScalerPixelFormat f : {wpf8bppGray, wpf16bppGray}) {
    auto big = std::make_shared<TBufferSource>(f, 97, 61);
    big->Randomize(11);
    const TScaled small = Scale(big, 13, 7, wimFant);
    auto mean = [f](const std::vector<uint8_t>& b) {
      double s = 0;
      const std::size_t n = f == wpf8bppGray ? b.size() : b.size() / 2;
      for (std::size_t i = 0; i < n; ++i) {
        uint16_t v = b[i];
        // 16-bit samples are assembled by memcpy, which needs no alignment of the byte buffer.
        if (f == wpf16bppGray) std::memcpy(&v, b.data() + 2 * i, 2);
        s += v;
      }
      return s / static_cast<double>(n);
    };
    // The bound for 16 bits is about the same share of the range as for 8 bits: 128 / 257 is
    // roughly 0.5.
    EXPECT_NEAR(mean(small.bytes), mean(big->fBytes), f == wpf8bppGray ? 0.5 : 128);
  }
}

TEST(Scaler, EnlargingByTwoAndReducingBackComesClose) {
  const int32_t w = 48, h = 32;
  auto src = std::make_shared<TBufferSource>(wpf24bppBGR, w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w * 3; ++x)
      src->Row(y)[x] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.13 + y * 0.21 + x % 3));
  for (TPxInterpolationMode m : kModes) {
    const TScaled up = Scale(src, 2 * w, 2 * h, m);
    auto mid = std::make_shared<TBufferSource>(wpf24bppBGR, 2 * w, 2 * h);
    mid->fBytes = up.bytes;
    const TScaled back = Scale(mid, w, h, m);
    double se = 0;
    int32_t worst = 0;
    for (std::size_t i = 0; i < back.bytes.size(); ++i) {
      const int32_t d = back.bytes[i] - src->fBytes[i];
      se += d * d;
      worst = std::max(worst, std::abs(d));
    }
    // The small addend keeps the logarithm finite when the pictures are identical; the result is
    // then about 168 dB, well above the 99 asked for.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(back.bytes.size()) + 1e-12));
    // Nearest neighbour must return the exact input: doubling repeats each pixel, and halving
    // picks position 2x + 1, the second copy of pixel x. For the other modes 38 dB allows a mean
    // squared error of about 10.
    EXPECT_GT(psnr, m == wimNearestNeighbor ? 99.0 : 38.0) << "mode " << m;
    EXPECT_LE(worst, m == wimNearestNeighbor ? 0 : 12) << "mode " << m;
  }
}

TEST(Scaler, ThreadsAndVectorPassesDoNotChangeThePixels) {
  for (TPxScalerPixelFormat f : {wpf8bppGray, wpf24bppBGR, wpf32bppBGR, wpf48bppRGB, wpfBlackWhite})
    for (TPxInterpolationMode m : kModes)
      // Moderate and strong reductions (up to thousands of vertical taps) and an enlargement.
      for (const TSize& s : {TSize{501, 333, 97, 61}, TSize{1200, 90, 7, 3}, TSize{40, 2100, 9, 3},
                             TSize{61, 97, 333, 201}}) {
        auto src = std::make_shared<TBufferSource>(f, s.sw, s.sh);
        src->Randomize(static_cast<uint32_t>(f) * 10 + m);
        // The reference run uses one thread and no vector code; the other runs must match it byte
        // for byte.
        const TScaled plain = Scale(src, s.dw, s.dh, m, 1, false);
        ASSERT_EQ(plain.hr, S_OK);
        for (int32_t threads : {1, 4, 7}) {
          const TScaled vec = Scale(src, s.dw, s.dh, m, threads, true);
          ASSERT_EQ(vec.bytes, plain.bytes) << f << " mode " << m << " threads " << threads;
        }
        src->fInPlace = false;  // rows copied through CopyPixels give the same result
        ASSERT_EQ(Scale(src, s.dw, s.dh, m, 3, true).bytes, plain.bytes) << f << " mode " << m;
      }
  // Placed after the comparisons so that they still run without AVX2; the skip only reports that
  // the vector code was not exercised.
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor: only the plain passes were compared";
}

TEST(Scaler, RefusesWhatItCannotScale) {
  auto src = std::make_shared<TBufferSource>(wpf24bppBGR, 4, 4);
  TPxBitmapScaler idle;
  uint32_t w = 0, h = 0;
  EXPECT_EQ(idle.GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED);
  struct TCase {
    std::shared_ptr<TBufferSource> source;
    // Plain integers, so the table can hold a mode outside the enumeration and a size one above
    // the int32_t maximum.
    uint32_t w, h, mode;
    HRESULT want;
  };
  const std::vector<TCase> cases = {
      {src, 0, 4, wimLinear, E_INVALIDARG},
      {src, 4, 0x80000000u, wimLinear, E_INVALIDARG},
      {src, 4, 4, 5, E_INVALIDARG},
      {nullptr, 4, 4, wimLinear, E_INVALIDARG},
      {std::make_shared<TBufferSource>(wpfUndefined, 4, 4), 2, 2, wimLinear, E_NOTIMPL},
      {std::make_shared<TBufferSource>(wpf1bppIndexed, 4, 4), 2, 2, wimLinear, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
      {std::make_shared<TBufferSource>(wpf8bppGray, 0, 4), 2, 2, wimLinear, E_INVALIDARG},
  };
  for (const TCase& c : cases) {
    TPxBitmapScaler scaler;
    EXPECT_EQ(scaler.Initialize(c.source, c.w, c.h, static_cast<TPxInterpolationMode>(c.mode)), c.want);
  }

  TPxBitmapScaler scaler;
  ASSERT_EQ(scaler.Initialize(src, 3, 2, wimCubic), S_OK);
  // A scaler can be initialized successfully once; a further call is refused even with the same
  // arguments.
  EXPECT_EQ(scaler.Initialize(src, 3, 2, wimCubic), WINCODEC_ERR_WRONGSTATE);
  double dx = 0, dy = 0;
  EXPECT_EQ(scaler.GetResolution(&dx, &dy), S_OK);
  // The resolution is the source's own, not adjusted for the change from 4x4 to 3x2.
  EXPECT_EQ(dx, 72);
  EXPECT_EQ(dy, 150);
  TPxScalerPalette palette;
  EXPECT_EQ(scaler.CopyPalette(&palette), WINCODEC_ERR_PALETTEUNAVAILABLE);
  std::vector<uint8_t> buffer(64);
  // The first rectangle ends at column 1 + 3 = 4, one past the target width of 3.
  const TPxScalerRect outside{1, 0, 3, 1}, empty{0, 0, 0, 1}, whole{0, 0, 3, 2};
  EXPECT_EQ(scaler.CopyPixels(&outside, 16, 64, buffer.data()), E_INVALIDARG);
  EXPECT_EQ(scaler.CopyPixels(&whole, 8, 64, buffer.data()), E_INVALIDARG);  // stride below 9 bytes
  EXPECT_EQ(scaler.CopyPixels(&whole, 16, 24, buffer.data()), E_INVALIDARG);  // 16 + 9 bytes needed
  // An empty rectangle succeeds without a buffer or a stride, as there is nothing to write.
  EXPECT_EQ(scaler.CopyPixels(&empty, 0, 0, nullptr), S_OK);
  // A null rectangle means the whole picture. The last row needs no padding, so 16 + 9 = 25 bytes
  // are just enough.
  EXPECT_EQ(scaler.CopyPixels(nullptr, 16, 25, buffer.data()), S_OK);

  // A row the source cannot give fails the rows that need it.
  auto failing = std::make_shared<TBufferSource>(wpf8bppGray, 4, 4, false);
  // The source was built without direct row access, because only CopyPixels can fail. Halving four
  // rows makes the second target row depend on source rows 2 and 3.
  failing->fFailRow = 2;
  const TScaled out = Scale(failing, 2, 2, wimFant);
  EXPECT_EQ(out.hr, E_FAIL);
}

}  // namespace
}  // namespace pixmora
