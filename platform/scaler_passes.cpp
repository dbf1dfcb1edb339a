/*
 * Turns the resize of one axis into integer weights and applies them to rows of samples. BuildAxis
 * calls OutputTaps for each output position and packs the results into one flat table. The
 * vertical functions blend source rows into an intermediate row that keeps extra fractional bits;
 * the horizontal ones must run after them, because their final shift removes those bits along with
 * the weight scale. PickPixels bypasses both passes and only copies. The functions keep no mutable
 * state between calls, so results depend on the arguments alone.
 */
#include "platform/scaler_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace pixmora::scaler {

namespace {

constexpr int32_t WeightOne = 1 << WeightBits;

// Catmull-Rom, a = -0.5.
double CubicKernel(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  // Halfway between two pixels the four taps lie at 0.5 and 1.5: this branch gives 0.5625 and the
  // next one -0.0625, so the weights sum to 1 and the outer two are negative.
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  return 0;
}

double LinearKernel(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

// The taps of output i, quantised: First and the weights, zero weights trimmed at both ends.
int32_t OutputTaps(int32_t Src, int32_t Dst, TPxInterpolationMode Mode, int32_t i, std::vector<double>& w,
                   std::vector<int16_t>& q) {
  w.clear();
  int64_t lo = 0;
  // Centre (i + 0.5) * Src / Dst from an exact numerator.
  const int64_t num = (2 * static_cast<int64_t>(i) + 1) * Src, den = 2 * static_cast<int64_t>(Dst);
  if (Mode == wimNearestNeighbor) {
    lo = std::min<int64_t>(num / den, Src - 1);
    w.push_back(1);
  } else if (Mode == wimFant) {
    // Source pixel j is [j * Dst, (j + 1) * Dst), target i is [i * Src, (i + 1) * Src).
    const int64_t a = static_cast<int64_t>(i) * Src, b = a + Src;
    // For Src = 5 and Dst = 2, output 0 spans [0, 5) and gets overlaps 2, 2, 1 from pixels 0 to 2;
    // output 1 spans [5, 10) and gets 1, 2, 2 from pixels 2 to 4.
    lo = a / Dst;
    const int64_t hi = std::min<int64_t>((b - 1) / Dst, Src - 1);
    for (int64_t j = lo; j <= hi; ++j)
      w.push_back(static_cast<double>(std::min(b, (j + 1) * Dst) - std::max(a, j * Dst)));
  } else {
    const double c = static_cast<double>(num) / static_cast<double>(den);
    double scale = 1, radius = Mode == wimLinear ? 1 : 2;
    if (Mode == wimHighQualityCubic) scale = std::max(1.0, static_cast<double>(Src) / Dst);
    const double support = radius * scale;
    // Rounding outwards may admit pixels beyond the support; the kernel gives them 0. Clamping to
    // the source drops taps past the edges, and the division by sum below makes up for them.
    lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(c - support)));
    const int64_t hi = std::min<int64_t>(Src - 1, static_cast<int64_t>(std::ceil(c + support)));
    for (int64_t j = lo; j <= hi; ++j) {
      const double x = (static_cast<double>(j) + 0.5 - c) / scale;
      w.push_back(Mode == wimLinear ? LinearKernel(x) : CubicKernel(x));
    }
  }
  double sum = 0;
  for (double v : w) sum += v;
  if (!(sum > 0)) {
    // No tap inside the source carries weight: the pixel under the centre.
    lo = std::min<int64_t>(num / den, Src - 1);
    w.assign(1, 1.0);
    sum = 1;
  }
  q.resize(w.size());
  int32_t total = 0;
  std::size_t largest = 0;
  for (std::size_t t = 0; t < w.size(); ++t) {
    // Three equal weights become 5461 each, 16383 in total; the missing 1 goes to the largest
    // weight, here the first, where it distorts least.
    q[t] = static_cast<int16_t>(std::lrint(w[t] / sum * WeightOne));
    total += q[t];
    if (q[t] > q[largest]) largest = t;
  }
  q[largest] = static_cast<int16_t>(q[largest] + (WeightOne - total));
  std::size_t begin = 0, end = q.size();
  while (begin + 1 < end && q[begin] == 0) ++begin;
  while (end > begin + 1 && q[end - 1] == 0) --end;
  // The tail goes first because end indexes the untrimmed vector. At least one weight is left, and
  // the returned position moves forward by the number of leading zeros removed.
  q.erase(q.begin() + static_cast<std::ptrdiff_t>(end), q.end());
  q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(begin));
  return static_cast<int32_t>(lo + static_cast<int64_t>(begin));
}

int16_t Saturate16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

}  // namespace

TAxis BuildAxis(int32_t Src, int32_t Dst, TPxInterpolationMode Mode, int32_t PadTo) {
  TAxis axis;
  std::vector<double> w;
  std::vector<int16_t> q, all;
  // Taps is known only after every output has been computed, so the weights are first gathered
  // back to back, with offsets[i] marking where output i begins.
  std::vector<int64_t> offsets(static_cast<std::size_t>(Dst) + 1, 0);
  axis.First.resize(static_cast<std::size_t>(Dst));
  axis.Count.resize(static_cast<std::size_t>(Dst));
  int32_t maxCount = 1;
  for (int32_t i = 0; i < Dst; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    axis.First[ui] = OutputTaps(Src, Dst, Mode, i, w, q);
    axis.Count[ui] = static_cast<int32_t>(q.size());
    maxCount = std::max(maxCount, axis.Count[ui]);
    all.insert(all.end(), q.begin(), q.end());
    offsets[ui + 1] = static_cast<int64_t>(all.size());
  }
  axis.Taps = PadTo > 1 ? (maxCount + PadTo - 1) / PadTo * PadTo : maxCount;
  const int64_t cells = static_cast<int64_t>(Dst) * axis.Taps;
  if (cells > (int64_t{1} << 31)) throw std::bad_alloc();
  axis.Weights.assign(static_cast<std::size_t>(cells), 0);
  for (int32_t i = 0; i < Dst; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    const int32_t first = axis.First[ui], count = axis.Count[ui];
    int32_t start = first;
    // With Src = 10, maxCount = 4 and two taps from pixel 8, start becomes 6 and the weights land
    // in cells 2 and 3 behind two zeros. Only maxCount is considered, so cells added by rounding
    // Taps up can still reach past the source.
    if (PadTo > 0 && start + maxCount > Src) start = std::max(0, Src - maxCount);
    const int32_t offset = first - start;
    std::copy(all.begin() + offsets[ui], all.begin() + offsets[ui + 1],
              axis.Weights.begin() + static_cast<std::ptrdiff_t>(static_cast<int64_t>(i) * axis.Taps + offset));
    axis.First[ui] = start;
    axis.Count[ui] = offset + count;
  }
  return axis;
}

void VerticalU8Plain(const uint8_t* const* Rows, const int16_t* W, int32_t N, const TRun* Runs, std::size_t RunCount,
                     int64_t, int16_t* Out) {
  for (std::size_t r = 0; r < RunCount; ++r)
    for (int64_t j = Runs[r].first; j < Runs[r].second; ++j) {
      int32_t acc = 0;
      for (int32_t k = 0; k < N; ++k) acc += W[k] * Rows[k][j];
      // Weights carry 14 fractional bits, and dropping 8 leaves 6: a flat 255 becomes 16320. Cubic
      // overshoot and negative values stay in the 16-bit result until the horizontal pass clamps
      // them.
      Out[j] = Saturate16((acc + (1 << 7)) >> 8);
    }
}

void HorizontalU8Pixel(const int16_t* In, const int16_t* W, int32_t Taps, int32_t Channels, uint8_t* Out) {
  constexpr int32_t shift = WeightBits + Fraction8;
  for (int32_t c = 0; c < Channels; ++c) {
    int32_t acc = 0;
    for (int32_t t = 0; t < Taps; ++t) acc += W[t] * In[t * Channels + c];
    // The shift is 20, so 16320 under weights summing to 16384 returns to exactly 255.
    Out[c] = static_cast<uint8_t>(std::clamp((acc + (1 << (shift - 1))) >> shift, 0, 255));
  }
}

namespace {

void HorizontalU8Plain(const int16_t* In, const int32_t* First, const int16_t* Weights, int32_t Taps,
                       int32_t Channels, int32_t DstW, uint8_t* Out) {
  for (int32_t x = 0; x < DstW; ++x)
    HorizontalU8Pixel(In + static_cast<int64_t>(First[x]) * Channels, Weights + static_cast<int64_t>(x) * Taps, Taps,
                      Channels, Out + static_cast<int64_t>(x) * Channels);
}

}  // namespace

void PickPixels(const uint8_t* Row, const int32_t* Sx, int32_t DstW, int32_t SrcW, int32_t Bytes, uint8_t* Out) {
  int32_t x = 0;
  if (Bytes == 3) {
    // Four bytes at a time where the fourth stays inside the row (it is overwritten next).
    for (; x + 1 < DstW && Sx[x] + 1 < SrcW; ++x) {
      uint32_t v;
      std::memcpy(&v, Row + 3 * static_cast<int64_t>(Sx[x]), 4);
      std::memcpy(Out + 3 * static_cast<int64_t>(x), &v, 4);
    }
  }
  for (; x < DstW; ++x)
    std::memcpy(Out + int64_t{Bytes} * x, Row + int64_t{Bytes} * Sx[x], static_cast<std::size_t>(Bytes));
}

const TPasses& PlainPasses() {
  static const TPasses passes{VerticalU8Plain, HorizontalU8Plain};
  return passes;
}

#if !PIXMORA_AVX2_FILES
const TPasses* VectorPasses() { return nullptr; }
#endif

void VerticalU16(const uint16_t* const* Rows, const int16_t* W, int32_t N, int64_t Begin, int64_t End, int32_t* Out) {
  constexpr int32_t shift = WeightBits - Fraction16;
  for (int64_t j = Begin; j < End; ++j) {
    int64_t acc = 0;
    for (int32_t k = 0; k < N; ++k) acc += int64_t{W[k]} * Rows[k][j];
    // Left unclamped, so overshoot reaches the horizontal pass intact.
    Out[j] = static_cast<int32_t>((acc + (1 << (shift - 1))) >> shift);
  }
}

void HorizontalU16(const int32_t* In, const TAxis& Axis, int32_t Channels, int32_t DstW, uint16_t* Out) {
  constexpr int32_t shift = WeightBits + Fraction16;
  for (int32_t x = 0; x < DstW; ++x) {
    const auto ux = static_cast<std::size_t>(x);
    const int32_t* in = In + static_cast<int64_t>(Axis.First[ux]) * Channels;
    const int16_t* w = Axis.Weights.data() + static_cast<int64_t>(x) * Axis.Taps;
    for (int32_t c = 0; c < Channels; ++c) {
      // A full-scale sample arrives as 65535 * 256, and multiplying by a weight near 16384 exceeds
      // 32 bits.
      int64_t acc = 0;
      for (int32_t t = 0; t < Axis.Taps; ++t) acc += int64_t{w[t]} * in[t * Channels + c];
      Out[static_cast<int64_t>(x) * Channels + c] =
          static_cast<uint16_t>(std::clamp<int64_t>((acc + (int64_t{1} << (shift - 1))) >> shift, 0, 65535));
    }
  }
}

}  // namespace pixmora::scaler
