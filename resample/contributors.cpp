#include "resample/contributors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "image/types.h"
#include "platform/system.h"

namespace pixmora {
namespace {

// Kernels are evaluated in extended precision and handed back as doubles.
using LD = long double;

// Round, halves to even, in the default rounding mode: llrint rounds and converts in one
// step, without nearbyint's floating-point environment round trip or a truncating
// conversion's control-word switches, which would dominate building a list.
int64_t RoundWeight(LD v) { return static_cast<int64_t>(std::llrint(v)); }

double Triangle(double x) {
  const LD a = std::fabs(static_cast<LD>(x));
  return a < 1 ? static_cast<double>(1 - a) : 0.0;
}

double Hermite(double x) {
  const LD a = std::fabs(static_cast<LD>(x));
  return a < 1 ? static_cast<double>((2 * a - 3) * a * a + 1) : 0.0;
}

double Bell(double x) {
  const LD a = std::fabs(static_cast<LD>(x));
  if (a < 0.5L) return static_cast<double>(0.75L - a * a);
  if (a < 1.5L) {
    const LD t = a - 1.5L;
    return static_cast<double>(0.5L * t * t);
  }
  return 0.0;
}

double BSpline(double x) {
  const LD a = std::fabs(static_cast<LD>(x));
  if (a < 1) return static_cast<double>(0.5L * a * a * a - a * a + 2.0L / 3.0L);
  if (a < 2) {
    const LD t = 2 - a;
    return static_cast<double>(t * t * t / 6.0L);
  }
  return 0.0;
}

// In double precision: the extended sine costs ten times as much, and a double result only
// moves a weight where it falls within a rounding error of a tie.
double Sinc(double t) {
  if (t == 0) return 1;
  const double pt = std::numbers::pi * t;
  return std::sin(pt) / pt;
}

double Lanczos3(double x) {
  const double a = std::fabs(x);
  return a < 3 ? Sinc(a) * Sinc(a / 3) : 0.0;
}

double Mitchell(double x) {
  const LD a = std::fabs(static_cast<LD>(x));
  const LD a2 = a * a;
  if (a < 1) return static_cast<double>((7 * a * a2 - 12 * a2 + 16.0L / 3.0L) / 6);
  if (a < 2) return static_cast<double>((-(7.0L / 3.0L) * a * a2 + 12 * a2 - 20 * a + 32.0L / 3.0L) / 6);
  return 0.0;
}

// The box holds its upper edge, not its lower one.
double Nearest(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

double Linear(double x) {
  if (x >= -1 && x < 0) return 1 + x;
  if (x >= 0 && x < 1) return 1 - x;
  return 0.0;
}

constexpr TResampleKernel kKernels[] = {
    {Triangle, 1.0}, {Hermite, 1.0}, {Bell, 1.5},    {BSpline, 2.0},
    {Lanczos3, 3.0}, {Mitchell, 2.0}, {Nearest, 1.0}, {Linear, 1.0},
};

}  // namespace

const TResampleKernel& ResampleFilterKernels(TResampleFilter FilterType) {
  if (FilterType < rfTriangle || FilterType > rfLinear)
    throw std::invalid_argument("not a kernel filter");
  return kKernels[FilterType - rfTriangle];
}

double ResampleScale(int32_t SrcLen, int32_t DstLen) {
  if (SrcLen == 1 || DstLen == 1) return static_cast<double>(static_cast<LD>(DstLen) / SrcLen);
  return static_cast<double>(static_cast<LD>(DstLen - 1) / (SrcLen - 1));
}

namespace {

// The kernel's radius in source samples: widened by 1 / Scale for a reduction.
double ListWidth(double Scale, const TResampleKernel& Kernel) {
  return Scale < 1 ? static_cast<double>(static_cast<LD>(Kernel.Support) / Scale) : Kernel.Support;
}

int64_t ListCapacity(double width) { return Trunc(2 * static_cast<LD>(width) + 1); }

// What one entry costs: the list's own (8 bytes) and the packed runs the passes build from the
// lists (weights, their padded copy, row and pair tables).
constexpr int64_t kBytesPerEntry = 16;

}  // namespace

void CheckContributorLists(int32_t SrcLen, int32_t DstLen, const TResampleKernel& Kernel) {
  if (SrcLen <= 0 || DstLen <= 0) return;
  const int64_t capacity = ListCapacity(ListWidth(ResampleScale(SrcLen, DstLen), Kernel));
  // Every list of an axis has the same room, and the packed passes pad each run by up to one
  // block of 16 taps; all of them are counted with 32-bit integers. Half the machine's memory
  // is the most they may take: the source, the intermediate and the planes need the rest.
  const long double entries = static_cast<long double>(DstLen) * (static_cast<long double>(capacity) + 16);
  int64_t limit = std::numeric_limits<int32_t>::max();
  if (const auto mem = TotalPhysicalMemory())
    limit = std::min(limit, static_cast<int64_t>(*mem / 2 / static_cast<uint64_t>(kBytesPerEntry)));
  if (entries <= static_cast<long double>(limit)) return;
  throw EPxException("Contributor lists too large: " + std::to_string(DstLen) + " target samples from " +
                     std::to_string(SrcLen) + " source samples need " + std::to_string(capacity) +
                     " taps each (at most " + std::to_string(limit) + " taps in all)");
}

// Scale, center, Width and FScale are doubles; every expression that is rounded, truncated,
// floored or handed to the kernel is formed in extended precision first.
TCList BuildContributorList(int32_t i, int32_t SrcLen, double Scale, const TResampleKernel& Kernel) {
  const double center = static_cast<double>(static_cast<LD>(i) / Scale);
  const bool reduce = Scale < 1;
  const double width = ListWidth(Scale, Kernel);
  const double fscale = reduce ? static_cast<double>(1.0L / Scale) : 1.0;

  TCList list;
  list.p.resize(static_cast<std::size_t>(ListCapacity(width)));
  const int64_t left = static_cast<int64_t>(std::floor(static_cast<LD>(center) - width));
  const int64_t right = static_cast<int64_t>(std::ceil(static_cast<LD>(center) + width));
  const auto append = [&](int64_t j, int64_t weight) {
    // Mirrored once at the edges, then clamped.
    int64_t pixel = j;
    if (pixel < 0)
      pixel = -pixel;
    else if (pixel >= SrcLen)
      pixel = 2 * static_cast<int64_t>(SrcLen) - 1 - pixel;
    if (pixel < 0) pixel = 0;
    if (pixel > SrcLen - 1) pixel = SrcLen - 1;
    const TContributor c{static_cast<int32_t>(pixel), static_cast<int32_t>(weight)};
    // Rounding at the support's edge can in principle admit one tap beyond the room: grow
    // rather than overrun.
    if (static_cast<std::size_t>(list.n) < list.p.size())
      list.p[static_cast<std::size_t>(list.n)] = c;
    else
      list.p.push_back(c);
    ++list.n;
  };
  const auto reducedArgument = [&](int64_t j) { return static_cast<double>((static_cast<LD>(center) - j) / fscale); };
  for (int64_t j = left; j <= right; ++j) {
    int64_t weight;
    if (reduce) {
      weight = RoundWeight(static_cast<LD>(Kernel.K(reducedArgument(j))) * 256 / fscale);
    } else {
      weight = RoundWeight(static_cast<LD>(Kernel.K(static_cast<double>(static_cast<LD>(center) - j))) * 256);
    }
    if (weight != 0) append(j, weight);
  }
  // Beyond a reduction of about 512 times every lowered weight rounds to 0, and an empty list
  // would turn the whole target black. Such a list averages the taps under the kernel's
  // positive part instead, each with weight 1 (the passes divide by the actual sum).
  if (reduce && list.n == 0)
    for (int64_t j = left; j <= right; ++j)
      if (Kernel.K(reducedArgument(j)) > 0) append(j, 1);
  return list;
}

TCListList BuildContributorLists(int32_t SrcLen, int32_t DstLen, const TResampleKernel& Kernel) {
  CheckContributorLists(SrcLen, DstLen, Kernel);
  const double scale = ResampleScale(SrcLen, DstLen);
  TCListList lists(static_cast<std::size_t>(DstLen));
  for (int32_t i = 0; i < DstLen; ++i) lists[static_cast<std::size_t>(i)] = BuildContributorList(i, SrcLen, scale, Kernel);
  return lists;
}

}  // namespace pixmora
