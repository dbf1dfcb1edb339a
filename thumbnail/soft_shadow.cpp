/*
 * Paints a blurred, shifted copy of an image's opacity behind the image as its shadow. The opacity
 * companion does double duty: it is blurred and moved in place to become the shadow, then
 * rewritten pixel by pixel as the final opacity. A copy taken before the blur tells image pixels
 * from background during that last step. The blur itself uses integer weights and runs over rows,
 * then columns. The helpers for extent and shift work out how far the canvas must grow and where
 * the shadow goes.
 */
#include "thumbnail/soft_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "thumbnail/canvas_resize.h"

namespace pixmora {

namespace {

// One pass over `count` lines of `length` samples with `channels` interleaved channels. Each line is
// copied into a buffer padded with its edge samples, so the taps need no clamping.
template <std::size_t Channels>
void BlurLine(const TGaussianKernel& kernel, const uint8_t* in, uint8_t* out, int32_t length, ptrdiff_t stride,
              std::vector<uint8_t>& padded) {
  const int32_t h = kernel.HalfWidth;
  const auto len = static_cast<std::size_t>(length);
  const auto hz = static_cast<std::size_t>(h);
  padded.resize((len + 2 * hz) * Channels);
  for (std::size_t i = 0; i < len + 2 * hz; ++i) {
    // Positions outside the line repeat its first or last sample. With a half-width of 2 and 3
    // samples, the sources are 0, 0, 0, 1, 2, 2, 2.
    const int64_t src = std::clamp<int64_t>(static_cast<int64_t>(i) - h, 0, length - 1);
    for (std::size_t c = 0; c < Channels; ++c) padded[i * Channels + c] = in[src * stride + static_cast<ptrdiff_t>(c)];
  }
  for (std::size_t x = 0; x < len; ++x) {
    uint32_t sum[Channels] = {};
    // The padding moves sample x to index x + h, so the window for x starts at padded index x.
    const uint8_t* p = padded.data() + x * Channels;
    for (int32_t k = -h; k <= h; ++k) {
      const uint32_t w = kernel.Weight(k);
      for (std::size_t c = 0; c < Channels; ++c) sum[c] += w * p[static_cast<std::size_t>(k + h) * Channels + c];
    }
    // The weights add up to about 65536, so a sum stays near 255 * 65536 and fits 32 bits. Adding
    // 32768 before the shift rounds to nearest, and the cap covers weights whose rounding pushes
    // their total above 65536.
    for (std::size_t c = 0; c < Channels; ++c)
      out[static_cast<ptrdiff_t>(x) * stride + static_cast<ptrdiff_t>(c)] =
          static_cast<uint8_t>(std::min<uint32_t>((sum[c] + 32768u) >> 16, 255u));
  }
}

template <std::size_t Channels>
void BlurPasses(TPxBitmap& Bitmap, const TGaussianKernel& kernel, TObject* Sender, const TPxProgressEvent& OnProgress) {
  const int32_t width = Bitmap.Width();
  const int32_t height = Bitmap.Height();
  const int64_t total = int64_t{width} + height;
  int32_t last = -1;
  std::vector<uint8_t> padded;
  // Shared by both passes, so it is sized for the longer side.
  std::vector<uint8_t> line(static_cast<std::size_t>(std::max(width, height)) * Channels);

  // A Gaussian is separable, so blurring rows and then columns gives the two-dimensional blur at
  // far lower cost. Progress counts lines of both passes: for 100 x 100, rows report 0 to 49 and
  // columns 50 to 99.
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = Bitmap.Scanline(y);
    BlurLine<Channels>(kernel, row, line.data(), width, static_cast<ptrdiff_t>(Channels), padded);
    std::copy_n(line.data(), static_cast<std::size_t>(width) * Channels, row);
    ReportProgress(Sender, static_cast<int32_t>(int64_t{y} * 100 / total), last, OnProgress);
  }

  // Columns go through a gathered copy: a file-stored bitmap lends one row at a time.
  std::vector<uint8_t> column(static_cast<std::size_t>(height) * Channels);
  for (int32_t x = 0; x < width; ++x) {
    for (int32_t y = 0; y < height; ++y)
      std::copy_n(Bitmap.Scanline(y) + static_cast<std::size_t>(x) * Channels, Channels,
                  column.data() + static_cast<std::size_t>(y) * Channels);
    BlurLine<Channels>(kernel, column.data(), line.data(), height, static_cast<ptrdiff_t>(Channels), padded);
    for (int32_t y = 0; y < height; ++y)
      std::copy_n(line.data() + static_cast<std::size_t>(y) * Channels, Channels,
                  Bitmap.Scanline(y) + static_cast<std::size_t>(x) * Channels);
    ReportProgress(Sender, static_cast<int32_t>((int64_t{x} + height) * 100 / total), last, OnProgress);
  }
}

// Calls f(image row, x, opacity before blurring, shadow opacity to update) for every pixel.
template <typename F>
void ForEachPixel(TPxBitmap& Bitmap, TPxBitmap& A, TPxBitmap& T, F f) {
  // A and T must be at least as large as Bitmap, whose size drives the loops. The callback gets
  // the row and x instead of a pixel address because one-bit pixels share a byte.
  for (int32_t y = 0; y < Bitmap.Height(); ++y) {
    const uint8_t* trow = T.Scanline(y);
    uint8_t* arow = A.Scanline(y);
    uint8_t* prow = Bitmap.Scanline(y);
    for (int32_t x = 0; x < Bitmap.Width(); ++x) f(prow, x, trow[x], arow[x]);
  }
}

// A byte as a fraction of 255, stored as a double from its extended-precision quotient.
double Fraction255(uint8_t v) { return static_cast<double>(static_cast<long double>(v) / 255); }

}  // namespace

// Radius acts as the standard deviation and must not be 0, which would divide 0 by 0 at the
// centre. Dividing by the sum makes the weights total about 65536, so flat areas keep their value.
TGaussianKernel BuildGaussianKernel(double Radius) {
  TGaussianKernel kernel;
  std::array<double, 201> raw{};
  double sum = 0;
  for (int32_t k = -100; k <= 100; ++k) {
    const long double q = static_cast<long double>(k) / Radius;
    const double g = static_cast<double>(std::exp(-(q * q) / 2));
    raw[static_cast<std::size_t>(k + 100)] = g;
    sum += g;
  }
  for (std::size_t i = 0; i < raw.size(); ++i)
    kernel.Weights[i] = static_cast<uint32_t>(Round(static_cast<long double>(raw[i]) * 65536 / sum));
  // Outer offsets whose weights rounded to 0 add nothing, so dropping them saves time without
  // changing the result. For Radius 1, offset 4 still weighs 9 and offset 5 rounds to 0, giving a
  // half-width of 4.
  while (kernel.HalfWidth > 1 && kernel.Weight(kernel.HalfWidth) == 0 && kernel.Weight(-kernel.HalfWidth) == 0)
    --kernel.HalfWidth;
  return kernel;
}

void GaussianBlur(TPxBitmap& Bitmap, double Radius, TObject* Sender, const TPxProgressEvent& OnProgress) {
  // Written as a negated comparison so that a NaN radius is turned away too.
  if (!(Radius > 0) || Bitmap.IsEmpty()) return;
  const TPxPixelFormat format = Bitmap.PixelFormat();
  if (format != px8g && format != px24RGB) return;
  const TGaussianKernel kernel = BuildGaussianKernel(Radius);
  if (format == px8g)
    BlurPasses<1>(Bitmap, kernel, Sender, OnProgress);
  else
    BlurPasses<3>(Bitmap, kernel, Sender, OnProgress);
  Bitmap.Changed();
}

int32_t ShadowExtent(int32_t OffsetX, int32_t OffsetY, double Radius) {
  const int64_t offset = std::max(std::llabs(OffsetX), std::llabs(OffsetY));
  // Radii beyond what a canvas side can hold saturate instead of overflowing.
  const long double spread = static_cast<long double>(Radius) * 5;
  // NaN counts as no blur, and clamping comes before the conversion because an infinite or huge
  // value has no int64_t equivalent.
  const int64_t blur = std::isnan(spread) ? 0 : Trunc(std::clamp<long double>(spread, -1e12L, 1e12L));
  const int64_t extent = std::max<int64_t>(2 * offset + blur, 1);
  return static_cast<int32_t>(std::min<int64_t>(extent, std::numeric_limits<int32_t>::max()));
}

TPoint ShadowOffset(int32_t Offset, TPxShadowPosition Position) {
  // Only the magnitude of Offset matters; the direction comes from Position. The cap is for the
  // lowest int32_t, whose magnitude is one more than the type can hold.
  const auto d = static_cast<int32_t>(std::min<int64_t>(std::llabs(Offset), std::numeric_limits<int32_t>::max()));
  switch (Position) {
    case pxspTopLeft: return {-d, -d};
    case pxspTopRight: return {d, -d};
    case pxspBottomLeft: return {-d, d};
    case pxspBottomRight: return {d, d};
    default: return {0, 0};
  }
}

void AddSoftShadow(TPxBitmap& Bitmap, double Radius, int32_t OffsetX, int32_t OffsetY, bool AdaptSize,
                   TColor ShadowColor, int32_t Intensity, int32_t BGAlphaThreshold, TObject* Sender,
                   const TPxProgressEvent& OnProgress) {
  Bitmap.AlphaChannel()->SetFull(false);
  if (AdaptSize) {
    const int32_t e = ShadowExtent(OffsetX, OffsetY, Radius);
    // The new margin gets opacity 0, so it counts as background and gives the shadow room to
    // spread.
    Resize(Bitmap, int32_t(std::min<int64_t>(int64_t{Bitmap.Width()} + e, std::numeric_limits<int32_t>::max())),
           int32_t(std::min<int64_t>(int64_t{Bitmap.Height()} + e, std::numeric_limits<int32_t>::max())), 0, 0,
           pxhCenter, pxvCenter);
  }
  TPxBitmap& A = *Bitmap.AlphaChannel();
  const int32_t width = Bitmap.Width();
  const int32_t height = Bitmap.Height();

  // The opacity before blurring, with faint pixels counted as background.
  TPxBitmap T;
  // Must be taken after the resize, to match the new size, and before the blur overwrites A.
  T.AssignEx(&A, false);
  // Only the copy is cut: with a threshold of 128, an opacity of 127 becomes background here but
  // still feeds the blur through A.
  if (BGAlphaThreshold > 0) {
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = T.Scanline(y);
      for (int32_t x = 0; x < width; ++x)
        if (row[x] < BGAlphaThreshold) row[x] = 0;
    }
  }

  GaussianBlur(A, Radius, Sender, OnProgress);
  // The area the shadow moves away from is filled with 0, meaning no shadow there.
  if (OffsetX != 0 || OffsetY != 0) MoveRegion(A, 0, 0, width - 1, height - 1, OffsetX, OffsetY, 0, true);

  const int32_t I = std::clamp(Intensity, 0, 100);
  // The divisor for shadow opacity runs from 1 at intensity 100 through 2 at 50 to 3 at 0, so even
  // intensity 0 leaves a third of the shadow. An opacity of 200 at intensity 50 becomes 100.
  const auto E = static_cast<double>(3 - static_cast<long double>(I) / 100 * 2);
  const auto fade = [E](uint8_t s) { return static_cast<uint8_t>(Trunc(s / static_cast<long double>(E))); };
  const TPxPixelFormat format = Bitmap.PixelFormat();
  if (format == px24RGB) {
    const TColor rgb = ColorToRGB(ShadowColor);
    const uint8_t S[3] = {BlueOf(rgb), GreenOf(rgb), RedOf(rgb)};  // in TRGB's byte order
    ForEachPixel(Bitmap, A, T, [&](uint8_t* prow, int32_t x, uint8_t a, uint8_t& s) {
      uint8_t* P = prow + static_cast<ptrdiff_t>(x) * 3;
      // Background: where the shadow reaches, its colour replaces the pixel outright and the
      // softness lives in the opacity alone.
      if (a == 0) {
        if (s == 0) return;
        std::copy_n(S, 3, P);
        if (E != 1) s = fade(s);
      } else if (a == 255) {
        // The blur has lowered the opacity near the image's edges, so opaque pixels get their 255
        // back.
        s = 255;
      } else {
        // A partly opaque pixel is blended over the shadow. With a = 153 (0.6), s = 102 (0.4), a
        // channel of 201 and a shadow channel of 0, C is 120, the channel becomes 168 and the
        // opacity 193.
        const auto L = static_cast<long double>(Fraction255(a));
        const auto M = static_cast<long double>(Fraction255(s));
        for (std::size_t c = 0; c < 3; ++c) {
          const int64_t C = Trunc((1 - M) * P[c] + M * S[c]);
          P[c] = static_cast<uint8_t>(Trunc((1 - L) * C + L * P[c]));
        }
        s = static_cast<uint8_t>(Trunc((L + (1 - L) * M) * 255));
      }
    });
  } else if (format == px1g) {
    ForEachPixel(Bitmap, A, T, [&](uint8_t* prow, int32_t x, uint8_t a, uint8_t& s) {
      if (a == 0 && s != 0) {
        // One bit per pixel, leftmost in the high bit: x = 10 is mask 0x20 of byte 1. The shadow
        // clears the bit, so ShadowColor has no effect in this format.
        prow[x >> 3] = static_cast<uint8_t>(prow[x >> 3] & ~(0x80 >> (x & 7)));
        if (E != 1) s = fade(s);
      } else {
        // Image pixels, and background the shadow misses, take back their opacity from before the
        // blur.
        s = a;
      }
    });
  }
  A.Changed();
  Bitmap.Changed();
}

}  // namespace pixmora
