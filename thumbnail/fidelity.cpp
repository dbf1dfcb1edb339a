/*
 * Measures how close a thumbnail's picture comes to an exact reduction of its source.
 * ExactReference builds one weight table per axis, filters every source row across into a plane of
 * doubles, then filters that plane down into the target, where the only rounding happens.
 * ComparedAreas cuts the same frame-free rectangle out of the result and the reference, and
 * Fidelity turns the two cuts into a squared error and per-channel planes for MeanSsim. The
 * reference has to be made at the picture's size first, otherwise no figures come back.
 */
#include "thumbnail/fidelity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "image/global_settings.h"
#include "image/pixel_format.h"
#include "image/types.h"
#include "resample/threads.h"

namespace pixmora {

namespace {

double Lanczos3(double x) {
  x = std::fabs(x);
  // The formula is 0 / 0 at the centre, so its limit is returned there.
  if (x < 1e-12) return 1;
  if (x >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// For every target sample: the first source sample it reads and the normalised weights.
struct TTaps {
  // Clamped to the source, so First[i] + Count[i] never passes its last sample.
  std::vector<int32_t> First;
  std::vector<int32_t> Count;
  std::vector<double> Weights;  // Count[i] entries per target sample, Stride apart
  int32_t Stride = 0;
};

// Reducing 300 to 100 gives scale 3 and support 9. Target sample 0 is centred at 1 and spans -8 to
// 10; the nine taps from -8 to 0 all fall on source sample 0, which leaves First 0 and Count 11.
// When enlarging, widen stays 1 and the kernel keeps its natural width.
TTaps BuildTaps(int32_t Src, int32_t Dst) {
  const double scale = static_cast<double>(Src) / Dst;
  const double widen = std::max(scale, 1.0);
  const double support = 3 * widen;
  TTaps t;
  // A span holds at most 2 * support + 1 samples, so every row of weights fits its stride.
  t.Stride = static_cast<int32_t>(std::ceil(2 * support)) + 2;
  t.First.resize(static_cast<std::size_t>(Dst));
  t.Count.resize(static_cast<std::size_t>(Dst));
  t.Weights.assign(static_cast<std::size_t>(Dst) * static_cast<std::size_t>(t.Stride), 0.0);
  for (int32_t i = 0; i < Dst; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;
    const auto lo = static_cast<int32_t>(std::ceil(centre - support));
    const auto hi = static_cast<int32_t>(std::floor(centre + support));
    // Samples beyond an edge repeat the edge: their weight goes to it.
    const int32_t first = std::clamp(lo, 0, Src - 1), last = std::clamp(hi, 0, Src - 1);
    double* w = &t.Weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(t.Stride)];
    double sum = 0;
    for (int32_t j = lo; j <= hi; ++j) {
      const double k = Lanczos3((j - centre) / widen);
      // Several j can clamp to one sample, hence the addition. Since first is lo clamped the same
      // way, the index is never negative.
      w[std::clamp(j, 0, Src - 1) - first] += k;
      sum += k;
    }
    // The raw weights add up to roughly widen, not 1; dividing by their sum keeps a flat colour
    // unchanged.
    for (int32_t j = 0; j <= last - first; ++j) w[j] /= sum;
    t.First[static_cast<std::size_t>(i)] = first;
    t.Count[static_cast<std::size_t>(i)] = last - first + 1;
  }
  return t;
}

// The kernel's negative lobes can push a value past either end near sharp edges. Clamping before
// the narrowing turns 258.6 into 255 instead of letting it wrap to 3.
uint8_t Rounded(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// A px24RGB image of Source's colour: Source itself, or a converted copy held in Copy.
TPxBitmap& AsRgb(TPxBitmap& Source, TPxBitmap& Copy) {
  // The result may refer to Copy, which must therefore outlive it. Source keeps its own format
  // either way.
  if (Source.PixelFormat() == px24RGB) return Source;
  Copy.AssignEx(&Source, false);
  Copy.SetPixelFormat(px24RGB);
  return Copy;
}

// Gaussian weights of half-width r, sigma 1.5, summing to 1.
std::vector<double> Gaussian(int32_t r) {
  std::vector<double> g(static_cast<std::size_t>(2 * r + 1));
  double sum = 0;
  for (int32_t k = -r; k <= r; ++k) sum += g[static_cast<std::size_t>(k + r)] = std::exp(-(k * k) / (2 * 1.5 * 1.5));
  for (double& v : g) v /= sum;
  return g;
}

// The Gaussian-weighted mean of every whole window of a w x h plane: (w - 2r) x (h - 2r) values.
std::vector<double> Blurred(const std::vector<double>& plane, std::size_t w, std::size_t h,
                            const std::vector<double>& g) {
  // The window must not exceed either side, or these unsigned differences wrap; MeanSsim chooses r
  // to guarantee that.
  const std::size_t n = g.size(), ow = w - n + 1, oh = h - n + 1;
  // The first pass keeps all h rows because each output row of the second reads n of them.
  std::vector<double> across(ow * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < ow; ++x) {
      double s = 0;
      for (std::size_t k = 0; k < n; ++k) s += g[k] * plane[y * w + x + k];
      across[y * ow + x] = s;
    }
  std::vector<double> out(ow * oh);
  for (std::size_t y = 0; y < oh; ++y)
    for (std::size_t x = 0; x < ow; ++x) {
      double s = 0;
      for (std::size_t k = 0; k < n; ++k) s += g[k] * across[(y + k) * ow + x];
      out[y * ow + x] = s;
    }
  return out;
}

double MeanSsim(const std::vector<double>& a, const std::vector<double>& b, std::size_t w, std::size_t h) {
  // A smaller side of 8 gives r = 3, a window of 7; from 11 upwards r stays 5. Both sides must be
  // at least 1, which ComparedAreas ensures.
  const auto r = static_cast<int32_t>(std::min<std::size_t>(5, (std::min(w, h) - 1) / 2));
  const std::vector<double> g = Gaussian(r);
  std::vector<double> aa(a.size()), bb(a.size()), ab(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    aa[i] = a[i] * a[i];
    bb[i] = b[i] * b[i];
    ab[i] = a[i] * b[i];
  }
  const std::vector<double> ma = Blurred(a, w, h, g), mb = Blurred(b, w, h, g), saa = Blurred(aa, w, h, g),
                            sbb = Blurred(bb, w, h, g), sab = Blurred(ab, w, h, g);
  constexpr double C1 = (0.01 * 255) * (0.01 * 255), C2 = (0.03 * 255) * (0.03 * 255);
  double sum = 0;
  for (std::size_t i = 0; i < ma.size(); ++i) {
    // Variance and covariance come from the weighted mean of the products minus the product of the
    // means, which is why five planes are blurred.
    const double va = saa[i] - ma[i] * ma[i], vb = sbb[i] - mb[i] * mb[i], cov = sab[i] - ma[i] * mb[i];
    sum += ((2 * ma[i] * mb[i] + C1) * (2 * cov + C2)) / ((ma[i] * ma[i] + mb[i] * mb[i] + C1) * (va + vb + C2));
  }
  return sum / static_cast<double>(ma.size());
}

}  // namespace

void ExactReference(TPxBitmap& Source, int32_t Width, int32_t Height, TPxBitmap& Target) {
  if (Source.IsEmpty() || Width < 1 || Height < 1) throw EPxException("ExactReference: empty source or target");
  // The intermediate holds a row of Width colours for every source row: never more samples than
  // the larger of the two images has.
  const int64_t between = int64_t{Source.Height()} * Width * 3;
  const int64_t larger = std::max(int64_t{Source.Width()} * Source.Height(), int64_t{Width} * Height) * 3;
  // Widening while lowering can outgrow both images: 10 x 1000 to 100 x 10 needs 300,000
  // intermediate samples against 30,000, and raises here before anything is allocated.
  if (int64_t{Width} * Height > PxGlobalSettings().MaxImagePixels || between > larger)
    throw EPxException("ExactReference: target too large");
  TPxBitmap copy;
  TPxBitmap& src = AsRgb(Source, copy);
  const int32_t sw = src.Width(), sh = src.Height();
  const TTaps across = BuildTaps(sw, Width), down = BuildTaps(sh, Height);

  // Across every source row, in bands on threads of their own.
  std::vector<double> mid(static_cast<std::size_t>(between));
  // Each band writes only its own rows of mid and reads the shared weights, so the threads need no
  // lock.
  const auto rowsAcross = [&](int32_t y0, int32_t n) {
    for (int32_t y = y0; y < y0 + n; ++y) {
      const uint8_t* row = src.Scanline(y);
      double* out = &mid[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) * 3];
      for (int32_t x = 0; x < Width; ++x) {
        const double* w = &across.Weights[static_cast<std::size_t>(x) * static_cast<std::size_t>(across.Stride)];
        const uint8_t* p = row + static_cast<std::ptrdiff_t>(across.First[static_cast<std::size_t>(x)]) * 3;
        double c0 = 0, c1 = 0, c2 = 0;
        for (int32_t k = 0; k < across.Count[static_cast<std::size_t>(x)]; ++k, p += 3) {
          c0 += w[k] * p[0];
          c1 += w[k] * p[1];
          c2 += w[k] * p[2];
        }
        out[3 * x] = c0;
        out[3 * x + 1] = c1;
        out[3 * x + 2] = c2;
      }
    }
  };
  {
    // The calling thread takes the first band itself. The jthreads join when this block closes, so
    // mid is complete before the downward pass reads it.
    const auto bands = ResampleBandLayout(sh, ResampleBandCount(src));
    std::vector<std::jthread> threads;
    for (std::size_t b = 1; b < bands.size(); ++b) threads.emplace_back(rowsAcross, bands[b].first, bands[b].second);
    rowsAcross(bands[0].first, bands[0].second);
  }

  TPxBitmap& out = Target;
  // Target is first touched here, after the last read of src, so an earlier exception leaves it as
  // it was.
  out.Allocate(Width, Height, px24RGB);
  for (int32_t y = 0; y < Height; ++y) {
    const double* w = &down.Weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(down.Stride)];
    const int32_t first = down.First[static_cast<std::size_t>(y)], count = down.Count[static_cast<std::size_t>(y)];
    uint8_t* row = out.Scanline(y);
    // Counts samples, not pixels, as all three channels of a row share the same weights.
    for (int32_t x = 0; x < Width * 3; ++x) {
      double c = 0;
      for (int32_t k = 0; k < count; ++k)
        c += w[k] * mid[static_cast<std::size_t>(first + k) * static_cast<std::size_t>(Width) * 3 +
                        static_cast<std::size_t>(x)];
      row[x] = Rounded(c);
    }
  }
}

bool ComparedAreas(TPxBitmap& Result, const TThumbPicture& Picture, TPxBitmap& Reference, TPxBitmap& ResultArea,
                   TPxBitmap& ReferenceArea) {
  const int32_t f = Picture.Framed ? 1 : 0;
  const int32_t w = Picture.Width - 2 * f, h = Picture.Height - 2 * f;
  if (w < 1 || h < 1 || Reference.Width() != Picture.Width || Reference.Height() != Picture.Height) return false;
  // The sums are 64-bit so that a large offset cannot overflow and pass the test.
  if (Picture.Left < 0 || Picture.Top < 0 || int64_t{Picture.Left} + Picture.Width > Result.Width() ||
      int64_t{Picture.Top} + Picture.Height > Result.Height())
    return false;
  TPxBitmap c1, c2;
  TPxBitmap& res = AsRgb(Result, c1);
  TPxBitmap& ref = AsRgb(Reference, c2);
  // Allocated only after every check, so a false return leaves both areas untouched.
  ResultArea.Allocate(w, h, px24RGB);
  ReferenceArea.Allocate(w, h, px24RGB);
  for (int32_t y = 0; y < h; ++y) {
    // The reference has no shadow canvas, so only the frame is skipped there. With Left 14 and a
    // frame, the result's row starts 15 pixels, or 45 bytes, in.
    std::copy_n(res.Scanline(Picture.Top + f + y) + static_cast<std::ptrdiff_t>(Picture.Left + f) * 3, w * 3,
                ResultArea.Scanline(y));
    std::copy_n(ref.Scanline(f + y) + static_cast<std::ptrdiff_t>(f) * 3, w * 3, ReferenceArea.Scanline(y));
  }
  return true;
}

std::optional<TFidelity> Fidelity(TPxBitmap& Result, const TThumbPicture& Picture, TPxBitmap& Reference) {
  TPxBitmap a, b;
  if (!ComparedAreas(Result, Picture, Reference, a, b)) return std::nullopt;
  const auto w = static_cast<std::size_t>(a.Width()), h = static_cast<std::size_t>(a.Height());
  const std::size_t n = w * h;
  std::vector<std::vector<double>> pa(3, std::vector<double>(n)), pb(3, std::vector<double>(n));
  double squares = 0;
  for (std::size_t y = 0; y < h; ++y) {
    const uint8_t* ra = a.Scanline(static_cast<int32_t>(y));
    const uint8_t* rb = b.Scanline(static_cast<int32_t>(y));
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < 3; ++c) {
        const double va = ra[3 * x + c], vb = rb[3 * x + c];
        pa[c][y * w + x] = va;
        pb[c][y * w + x] = vb;
        squares += (va - vb) * (va - vb);
      }
  }
  TFidelity f;
  const double mse = squares / (3.0 * static_cast<double>(n));
  // Equal images would divide by zero, hence the explicit infinity. If every sample is off by 1,
  // mse is 1 and the figure about 48.13 dB.
  f.Psnr = mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
  double ssim = 0;
  for (std::size_t c = 0; c < 3; ++c) ssim += MeanSsim(pa[c], pb[c], w, h);
  f.Ssim = ssim / 3;
  return f;
}

}  // namespace pixmora
