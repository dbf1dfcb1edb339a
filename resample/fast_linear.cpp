#include "resample/fast_linear.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "image/row_view.h"
#include "platform/vector_paths.h"
#include "resample/bitmap_rows.h"
#include "resample/exact_division.h"
#include "resample/fast_linear_avx2.h"
#include "resample/fast_linear_rows.h"

namespace pixmora {

namespace {

// Enlargements of the colour path are centred: a scale of s shifts the grid by Round(s/2 - 1/2).
constexpr bool CentreColourEnlargements = true;

// Uninitialised storage for rows x cols elements; a size that cannot exist is an out-of-memory error.
template <class T>
std::unique_ptr<T[]> AllocGrid(int64_t rows, int64_t cols) {
  if (rows < 0 || cols < 0) throw std::bad_alloc();
  const uint64_t limit = std::numeric_limits<std::size_t>::max() / sizeof(T);
  if (cols != 0 && static_cast<uint64_t>(rows) > limit / static_cast<uint64_t>(cols)) throw std::bad_alloc();
  return std::make_unique_for_overwrite<T[]>(Count(rows * cols));
}

// The inclusive target span to compute: everything, or the rectangle clamped into the target.
struct TSpan {
  int32_t Left, Top, Right, Bottom;
};

TSpan ResolveSpan(const TRect* r, int32_t DW, int32_t DH) {
  if (r == nullptr || *r == TRect{0, 0, -1, -1}) return {0, 0, DW - 1, DH - 1};
  return {std::clamp(r->Left, 0, DW - 1), std::clamp(r->Top, 0, DH - 1), std::clamp(r->Right, 0, DW - 1),
          std::clamp(r->Bottom, 0, DH - 1)};
}

// True when the fraction has so few bits that base + fraction * delta is exact in double.
inline bool ShortFraction(double f) {
  const double s = f * 16777216.0;  // 2^24
  return s == std::trunc(s);
}

// Round(base + fraction * delta) with the product and the sum formed in extended precision.
// The double form gives the same integer unless it lies within 1e-7 of a half, where it could
// only differ by rounding; there, or on an exact tie of an inexact fraction, the extended form decides.
inline int32_t RoundLerp(int32_t base, int32_t delta, double fraction, bool exact) {
  const double x = base + fraction * delta;
  const auto t = static_cast<int32_t>(x);
  const int32_t fl = t - (x < t ? 1 : 0);
  const double part = x - fl;
  if (exact) {
    if (part == 0.5) return fl + (fl & 1);
    return fl + (part > 0.5 ? 1 : 0);
  }
  if (std::fabs(part - 0.5) > 1e-7) return fl + (part > 0.5 ? 1 : 0);
  return static_cast<int32_t>(
      Round(static_cast<long double>(base) + static_cast<long double>(fraction) * static_cast<long double>(delta)));
}

// RoundLerp for one fraction and every delta in -Span .. Span, for rows that apply one weight to
// many samples: the integer to add to base and, on an exact half, the step to the even result.
// Products within 1e-7 of a half that are not one, and deltas outside the span, stay with RoundLerp.
class TLerpTable {
 public:
  explicit TLerpTable(int32_t Span) : fSpan(Span), fAdd(Count(2 * Span + 1)), fKind(Count(2 * Span + 1)) {}

  // Worth building when a row has this many samples or more.
  int64_t BreakEven() const { return 2 * static_cast<int64_t>(fAdd.size()); }

  void Build(double fraction, bool exact) {
    fFraction = fraction;
    fExact = exact;
    for (int32_t d = -fSpan; d <= fSpan; ++d) {
      // Exact for a short fraction; otherwise within 2^-40 of the product, which only matters
      // next to a half, and those deltas are marked unsure.
      const double y = fraction * d;
      const auto t = static_cast<int32_t>(y);
      const int32_t fl = t - (y < t ? 1 : 0);
      const double part = y - fl;
      const std::size_t i = Count(d + fSpan);
      fAdd[i] = fl + (part > 0.5 ? 1 : 0);
      fKind[i] = Plain;
      if (exact && part == 0.5) {
        fAdd[i] = fl;
        fKind[i] = Half;
      } else if (!exact && std::fabs(part - 0.5) <= 1e-7) {
        fKind[i] = Unsure;
      }
    }
  }

  int32_t operator()(int32_t base, int32_t delta) const {
    const auto i = static_cast<uint32_t>(delta + fSpan);
    if (i >= fAdd.size() || fKind[i] == Unsure) return RoundLerp(base, delta, fFraction, fExact);
    const int32_t r = base + fAdd[i];
    return r + (r & fKind[i]);
  }

 private:
  static constexpr int32_t Plain = 0, Half = 1, Unsure = 2;
  int32_t fSpan;
  double fFraction = 0;
  bool fExact = true;
  std::vector<int32_t> fAdd, fKind;
};

// Per target row of the vertical pass: the intermediate rows it reads and how.
struct TRowTap {
  int32_t y0, y1;  // averaging: rows y0 .. y1; interpolating: rows y0 (u) and y1 (u2)
  double w;        // interpolating weight of row y1
  bool exact;      // w is short enough for exact double arithmetic
};

// Lowest and highest intermediate row read by the vertical pass; empty when first > last.
void RowRange(const std::vector<TRowTap>& taps, int32_t& first, int32_t& last) {
  first = std::numeric_limits<int32_t>::max();
  last = -1;
  for (const TRowTap& t : taps) {
    first = std::min(first, std::min(t.y0, t.y1));
    last = std::max(last, std::max(t.y0, t.y1));
  }
}

// ---------------------------------------------------------------- shared passes

// Per target column of the horizontal pass: enlarging, the samples p and q and the weight of q;
// reducing, the run p .. q.
struct TColTap {
  int32_t p, q;
  double fr;
  bool exact;
};

std::vector<TRunGroup> GroupRuns(const std::vector<TColTap>& taps) {
  std::vector<TRunGroup> groups;
  const auto cols = static_cast<int32_t>(taps.size());
  for (int32_t j = 0; j < cols;) {
    const TColTap& c = taps[Count(j)];
    TRunGroup g{j, j + 1, c.p, 0, c.q - c.p + 1};
    if (j + 1 < cols) {
      g.step = taps[Count(j + 1)].p - c.p;
      while (g.j1 < cols && taps[Count(g.j1)].q - taps[Count(g.j1)].p + 1 == g.n &&
             taps[Count(g.j1)].p == c.p + static_cast<int64_t>(g.step) * (g.j1 - j))
        ++g.j1;
    }
    groups.push_back(g);
    j = g.j1;
  }
  return groups;
}

// Sums of one run of n samples per channel, with plain accumulators the compiler keeps in registers.
template <int C, int N, class TSample, class TSum>
inline void RunSums(const TSample* p, int32_t n, TSum* sum) {
  if constexpr (N > 0) n = N;
  if constexpr (C == 3) {
    TSum s0 = 0, s1 = 0, s2 = 0;
    for (int32_t k = 0; k < n; ++k, p += 3) {
      s0 += p[0];
      s1 += p[1];
      s2 += p[2];
    }
    sum[0] = s0;
    sum[1] = s1;
    sum[2] = s2;
  } else {
    TSum s0 = 0, s1 = 0;
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
      s0 += p[k];
      s1 += p[k + 1];
    }
    if (k < n) s0 += p[k];
    sum[0] = s0 + s1;
  }
}

// Means of a group of runs of N samples (N = 0: the group's own run length), C channels.
template <int C, int N, class TSample>
void AverageGroup(const TSample* s, int32_t* d, const TRunGroup& g, bool recip) {
  const int32_t n = N > 0 ? N : g.n;
  const TSample* p = s + static_cast<std::ptrdiff_t>(C) * g.start;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(C) * g.step;
  int32_t* out = d + static_cast<std::ptrdiff_t>(C) * g.j0;
  if (recip) {
    const TDivider div(static_cast<uint32_t>(n));
    for (int32_t j = g.j0; j < g.j1; ++j, p += stride, out += C) {
      uint32_t sum[static_cast<std::size_t>(C)];
      RunSums<C, N>(p, n, sum);
      if constexpr (N > 0 && std::has_single_bit(static_cast<unsigned>(N))) {
        for (int c = 0; c < C; ++c) out[c] = static_cast<int32_t>(sum[c] >> std::countr_zero(static_cast<unsigned>(N)));
      } else {
        for (int c = 0; c < C; ++c) out[c] = static_cast<int32_t>(div(sum[c]));
      }
    }
  } else {
    const double dn = n;
    for (int32_t j = g.j0; j < g.j1; ++j, p += stride, out += C) {
      int64_t sum[static_cast<std::size_t>(C)];
      RunSums<C, N>(p, n, sum);
      for (int c = 0; c < C; ++c) out[c] = static_cast<int32_t>(DivTrunc(sum[c], dn));
    }
  }
}

template <int C, class TSample>
void AverageRow(const TSample* s, int32_t* d, const std::vector<TRunGroup>& groups) {
  constexpr int64_t MaxSample = std::numeric_limits<TSample>::max();
  for (const TRunGroup& g : groups) {
    const bool recip = TDivider::Covers(g.n, MaxSample * g.n);
    switch (g.n) {
      case 1: AverageGroup<C, 1>(s, d, g, recip); break;
      case 2: AverageGroup<C, 2>(s, d, g, recip); break;
      case 3: AverageGroup<C, 3>(s, d, g, recip); break;
      case 4: AverageGroup<C, 4>(s, d, g, recip); break;
      case 5: AverageGroup<C, 5>(s, d, g, recip); break;
      case 6: AverageGroup<C, 6>(s, d, g, recip); break;
      case 8: AverageGroup<C, 8>(s, d, g, recip); break;
      case 9: AverageGroup<C, 9>(s, d, g, recip); break;
      default: AverageGroup<C, 0>(s, d, g, recip); break;
    }
  }
}


// ---------------------------------------------------------------- colour reduction, vector

#if PIXMORA_AVX2_FILES

// Scalar twin of one column for the padded layout: runs too long or too near the row's end.
inline void AveragePaddedColumn(const uint8_t* s, int64_t start, int32_t n, uint16_t* out) {
  uint64_t sum[3] = {0, 0, 0};  // a run may span a row too wide for 32-bit sums
  const uint8_t* p = s + 3 * start;
  for (int32_t k = 0; k < n; ++k, p += 3) {
    sum[0] += p[0];
    sum[1] += p[1];
    sum[2] += p[2];
  }
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint16_t>(sum[c] / static_cast<uint64_t>(n));
  out[3] = 0;
}

// Means of a group of runs into the padded row. Word sums hold runs of up to kWordRunLimit
// samples; up to kWordReciprocalLimit the vector kernel divides, past it the divider does.
void AverageGroupRgb(const uint8_t* s, int64_t rowBytes, uint16_t* d, const TRunGroup& g) {
  const int32_t n = g.n;
  int32_t j = g.j0;
  if (n <= kWordRunLimit) {
    const bool wordQuotient = n <= kWordReciprocalLimit;
    j = SumGroupRgbAvx2(s, rowBytes, d, g, n > 1 && wordQuotient ? WordReciprocal(n) : 0);
    if (!wordQuotient) {
      const TDivider div(static_cast<uint32_t>(n));
      for (int64_t k = int64_t{kPaddedRgb} * g.j0; k < int64_t{kPaddedRgb} * j; ++k)
        d[k] = static_cast<uint16_t>(div(d[k]));
    }
  }
  for (; j < g.j1; ++j)
    AveragePaddedColumn(s, g.start + static_cast<int64_t>(g.step) * (j - g.j0), n, d + int64_t{kPaddedRgb} * j);
}

std::vector<TRunBlock> RunBlocks(const std::vector<TColTap>& taps, int64_t rowBytes) {
  std::vector<TRunBlock> blocks(taps.size() / 4);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    TRunBlock& k = blocks[b];
    int32_t longest = 0, shortest = std::numeric_limits<int32_t>::max();
    for (std::size_t c = 0; c < 4; ++c) {
      const int32_t n = taps[4 * b + c].q - taps[4 * b + c].p + 1;
      longest = std::max(longest, n);
      shortest = std::min(shortest, n);
    }
    // Runs of one sample need the doubled form; runs of 12 or more the plain one.
    k.doubled = longest <= kHalfWordReciprocalLimit;
    k.pieces = k.doubled || (shortest >= 2 && longest <= kMixedRunLimit) ? (longest + 3) / 4 : 0;
    for (std::size_t c = 0; c < 4; ++c) {
      const TColTap& t = taps[4 * b + c];
      const int32_t n = std::min(t.q - t.p + 1, kMixedRunLimit);
      k.offset[c] = int64_t{3} * t.p;
      k.recip[c] = k.doubled ? HalfWordReciprocal(std::min(n, kHalfWordReciprocalLimit)) : WordReciprocal(std::max(n, 2));
      for (std::size_t p = 0; p < 4; ++p) k.size[p][c] = static_cast<uint8_t>(std::clamp(n - 4 * static_cast<int32_t>(p), 0, 4));
      // Every piece reads 16 bytes, which must lie inside the row.
      if (int64_t{3} * t.p + int64_t{12} * (k.pieces - 1) + 16 > rowBytes) k.pieces = 0;
    }
  }
  return blocks;
}

// Means of every column of a row whose runs vary, four columns per step, into the padded row.
void AverageBlocksRgb(const uint8_t* s, uint16_t* d, const std::vector<TRunBlock>& blocks,
                      const std::vector<TColTap>& taps) {
  AverageBlocksRgbAvx2(s, d, blocks.data(), blocks.size());
  auto column = [&](std::size_t j) { AveragePaddedColumn(s, taps[j].p, taps[j].q - taps[j].p + 1, d + kPaddedRgb * j); };
  for (std::size_t b = 0; b < blocks.size(); ++b)
    if (blocks[b].pieces == 0)
      for (std::size_t j = 4 * b; j < 4 * b + 4; ++j) column(j);
  for (std::size_t j = 4 * blocks.size(); j < taps.size(); ++j) column(j);
}

// The padded sums of cols pixels divided by n and written as 3-byte pixels.
void StoreMeansRgb(const uint16_t* acc, int32_t cols, int32_t n, uint8_t* d) {
  int32_t k = 0;
  if (n <= kWordReciprocalLimit) k = StoreMeansRgbAvx2(acc, cols, n > 1 ? WordReciprocal(n) : 0, d);
  const TDivider div(static_cast<uint32_t>(n));
  for (; k < cols; ++k)
    for (int64_t c = 0; c < 3; ++c)
      d[3 * int64_t{k} + c] = static_cast<uint8_t>(div(acc[kPaddedRgb * int64_t{k} + c]));
}

// Colour reduction along both axes with 16-bit row sums: every horizontal mean lies in 0 .. 255,
// so a target row of up to 257 source rows sums without overflow, and no clamp is needed.
constexpr int64_t WordRowLimit = 257;

void ReduceRgbVector(const TPxRowView& src, TPxBitmap& Target, const TSpan& span, const std::vector<TColTap>& colTaps,
                     const std::vector<TRunGroup>& groups, const std::vector<TRowTap>& rowTaps, bool wholeRows,
                     TRowProgress& progress) {
  const int32_t SH = src.Height();
  const auto cols = static_cast<int32_t>(colTaps.size());
  const int64_t rowBytes = int64_t{3} * src.Width();
  // Whole ratios give long groups of equal runs; others give short groups, taken four columns at a time.
  const bool uniform = groups.size() * 8 <= colTaps.size();
  const std::vector<TRunBlock> blocks = uniform ? std::vector<TRunBlock>{} : RunBlocks(colTaps, rowBytes);
  const TPxAccessScope writeTarget(Target, wholeRows ? pxdWrite : pxdRead | pxdWrite);
  const std::size_t words = Count(int64_t{kPaddedRgb} * cols);
  std::vector<uint16_t> row(words), acc(words);
  int32_t kept = -1;
  int32_t reported = 0;
  for (int32_t o = span.Top; o <= span.Bottom; ++o) {
    const TRowTap& tap = rowTaps[Count(o - span.Top)];
    for (int32_t y = tap.y0; y <= tap.y1; ++y) {
      if (y != kept) {
        const uint8_t* s = ReadableRow(src, y);
        if (uniform)
          for (const TRunGroup& g : groups) AverageGroupRgb(s, rowBytes, row.data(), g);
        else
          AverageBlocksRgb(s, row.data(), blocks, colTaps);
        kept = y;
        for (; reported <= y; ++reported) progress.SourceRow(reported);
      }
      if (y == tap.y0)
        std::copy(row.begin(), row.end(), acc.begin());
      else
        AddWordsAvx2(acc.data(), row.data(), words);
    }
    uint8_t* d = WritableRow(Target, o);
    StoreMeansRgb(acc.data(), cols, tap.y1 - tap.y0 + 1, d + int64_t{3} * span.Left);
  }
  for (; reported < SH; ++reported) progress.SourceRow(reported);
  for (int32_t o = span.Top; o <= span.Bottom; ++o) progress.TargetRow(o);
}

#endif  // PIXMORA_AVX2_FILES

template <int C, class TSample>
void LerpRow(const TSample* s, int32_t* d, const std::vector<TColTap>& taps) {
  for (const TColTap& c : taps) {
    const TSample* sp = s + static_cast<std::ptrdiff_t>(C) * c.p;
    const TSample* sq = s + static_cast<std::ptrdiff_t>(C) * c.q;
    // A negative fraction extrapolates beyond p; clamping waits for the vertical pass.
    for (int k = 0; k < C; ++k) *d++ = RoundLerp(sp[k], sq[k] - sp[k], c.fr, c.exact);
  }
}

// The horizontal pass of one source row: interpolated or averaged values, not clamped (only
// the vertical pass clamps them into the sample range).
template <int C, class TSample>
class THorizontalPass {
 public:
  THorizontalPass(const TPxRowView& src, bool GrowX, const std::vector<TColTap>& ColTaps)
      : fSrc(src), fGrowX(GrowX), fColTaps(ColTaps), fGroups(GrowX ? std::vector<TRunGroup>{} : GroupRuns(ColTaps)) {}
  void operator()(int32_t y, int32_t* d) const {
    const auto* s = reinterpret_cast<const TSample*>(ReadableRow(fSrc, y));
    if (fGrowX)
      LerpRow<C>(s, d, fColTaps);
    else
      AverageRow<C>(s, d, fGroups);
  }
  const std::vector<TRunGroup>& Groups() const { return fGroups; }

 private:
  const TPxRowView& fSrc;
  bool fGrowX;
  const std::vector<TColTap>& fColTaps;
  std::vector<TRunGroup> fGroups;
};

// Reduction along y: each target row averages a run of whole rows, so their horizontal results
// are summed as the source rows stream by, without an intermediate of all rows. Runs only move
// down and neighbours share at most their boundary row, which is kept from the previous run.
// The sums are 32-bit: the caller checks that the longest run fits.
template <int C, class TSample>
void StreamRowMeans(const TPxRowView& src, TPxBitmap& Target, const TSpan& span, const THorizontalPass<C, TSample>& horizontal,
                    int64_t width, const std::vector<TRowTap>& rowTaps, bool wholeRows, TRowProgress& progress) {
  constexpr int64_t MaxSample = std::numeric_limits<TSample>::max();
  const int32_t SH = src.Height();
  const TPxAccessScope writeTarget(Target, wholeRows ? pxdWrite : pxdRead | pxdWrite);
  std::vector<int32_t> row(Count(width)), acc(Count(width));
  int32_t kept = -1;     // source row whose horizontal result is in row
  int32_t reported = 0;  // source rows reported so far
  for (int32_t o = span.Top; o <= span.Bottom; ++o) {
    const TRowTap& tap = rowTaps[Count(o - span.Top)];
    for (int32_t y = tap.y0; y <= tap.y1; ++y) {
      if (y != kept) {
        horizontal(y, row.data());
        kept = y;
        for (; reported <= y; ++reported) progress.SourceRow(reported);
      }
      if (y == tap.y0) {
        std::copy(row.begin(), row.end(), acc.begin());
      } else {
        // Distinct buffers: the adds vectorise without an overlap check.
        int32_t* __restrict sum = acc.data();
        const int32_t* __restrict add = row.data();
        for (std::size_t k = 0; k < row.size(); ++k) sum[k] += add[k];
      }
    }
    TSample* d = reinterpret_cast<TSample*>(WritableRow(Target, o)) + int64_t{C} * span.Left;
    const int64_t n = tap.y1 - tap.y0 + 1;
    if (TDivider::Covers(n, MaxSample * n)) {
      // Sums at or below 0 give 0 and those of Max * n or more give Max after clamping.
      const TDivider div(static_cast<uint32_t>(n));
      const auto top = static_cast<int32_t>(MaxSample * n);
      for (std::size_t k = 0; k < acc.size(); ++k) {
        const int32_t v = acc[k];
        d[k] = static_cast<TSample>(v <= 0 ? 0 : v >= top ? MaxSample : div(static_cast<uint32_t>(v)));
      }
    } else {
      const double dn = static_cast<double>(n);
      for (std::size_t k = 0; k < acc.size(); ++k)
        d[k] = static_cast<TSample>(std::clamp<int64_t>(DivTrunc(acc[k], dn), 0, MaxSample));
    }
  }
  for (; reported < SH; ++reported) progress.SourceRow(reported);
  for (int32_t o = span.Top; o <= span.Bottom; ++o) progress.TargetRow(o);
}

// The general form: the horizontal results of every row the vertical pass reads in one grid,
// then each target row interpolated between two of them or averaged over a run of them.
template <int C, class TSample>
void GridPasses(int32_t SH, TPxBitmap& Target, const TSpan& span, const THorizontalPass<C, TSample>& horizontal,
                int64_t width, bool growY, const std::vector<TRowTap>& rowTaps, bool wholeRows, TRowProgress& progress) {
  constexpr int64_t MaxSample = std::numeric_limits<TSample>::max();
  int32_t firstRow = 0, lastRow = -1;
  RowRange(rowTaps, firstRow, lastRow);

  // Horizontal pass: only the rows the vertical pass reads; progress for every row.
  const int32_t gridRows = std::max(0, lastRow - firstRow + 1);
  auto m = AllocGrid<int32_t>(gridRows, width);
  for (int32_t y = 0; y < SH; ++y) {
    if (y >= firstRow && y <= lastRow && width > 0) horizontal(y, m.get() + Count(int64_t{y - firstRow} * width));
    progress.SourceRow(y);
  }

  // Vertical pass.
  const TPxAccessScope writeTarget(Target, wholeRows ? pxdWrite : pxdRead | pxdWrite);
  std::vector<int64_t> acc(growY ? 0 : Count(width));
  // 8-bit horizontal results of a colour row stay within 0 .. 255; extrapolated gray ones can
  // give larger deltas, and those take RoundLerp.
  TLerpTable lerp(sizeof(TSample) == 1 ? 255 : 0);
  for (int32_t o = span.Top; o <= span.Bottom; ++o) {
    const TRowTap& tap = rowTaps[Count(o - span.Top)];
    TSample* d = reinterpret_cast<TSample*>(WritableRow(Target, o)) + int64_t{C} * span.Left;
    if (growY) {
      const int32_t* mu = m.get() + Count(int64_t{tap.y0 - firstRow} * width);
      const int32_t* mv = m.get() + Count(int64_t{tap.y1 - firstRow} * width);
      if (sizeof(TSample) == 1 && width >= lerp.BreakEven()) {
        lerp.Build(tap.w, tap.exact);
        for (int64_t k = 0; k < width; ++k)
          d[k] = static_cast<TSample>(std::clamp<int64_t>(lerp(mu[k], mv[k] - mu[k]), 0, MaxSample));
      } else {
        for (int64_t k = 0; k < width; ++k)
          d[k] = static_cast<TSample>(
              std::clamp<int64_t>(RoundLerp(mu[k], mv[k] - mu[k], tap.w, tap.exact), 0, MaxSample));
      }
    } else if (width > 0) {
      std::fill(acc.begin(), acc.end(), 0);
      for (int32_t y = tap.y0; y <= tap.y1; ++y) {
        const int32_t* src = m.get() + Count(int64_t{y - firstRow} * width);
        for (int64_t k = 0; k < width; ++k) acc[Count(k)] += src[k];
      }
      const double n = tap.y1 - tap.y0 + 1;
      for (int64_t k = 0; k < width; ++k)
        d[k] = static_cast<TSample>(std::clamp<int64_t>(DivTrunc(acc[Count(k)], n), 0, MaxSample));
    }
    progress.TargetRow(o);
  }
}

// Both passes over the span, given the column and row tables: a reduction along y streams its
// row sums (in words on the vector path for colour), everything else goes through the grid.
template <int C, class TSample>
void Passes(const TPxRowView& src, TPxBitmap& Target, const TSpan& span, bool growX, bool growY,
            const std::vector<TColTap>& colTaps, const std::vector<TRowTap>& rowTaps, TRowProgress& progress) {
  constexpr int64_t MaxSample = std::numeric_limits<TSample>::max();
  const auto cols = static_cast<int64_t>(colTaps.size());
  const int64_t width = cols * C;  // values per intermediate row
  const THorizontalPass<C, TSample> horizontal(src, growX, colTaps);
  const bool wholeRows = span.Left == 0 && span.Right == Target.Width() - 1;
  if (!growY) {
    int64_t longest = 0;
    for (const TRowTap& t : rowTaps) longest = std::max<int64_t>(longest, t.y1 - t.y0 + 1);
#if PIXMORA_AVX2_FILES
    if constexpr (C == 3 && sizeof(TSample) == 1) {
      if (!growX && cols > 0 && longest <= WordRowLimit && VectorPathsEnabled()) {
        ReduceRgbVector(src, Target, span, colTaps, horizontal.Groups(), rowTaps, wholeRows, progress);
        return;
      }
    }
#endif
    // Horizontal results lie within -Max/2 .. 3/2 Max (gray extrapolation); int32 sums suffice here.
    if (longest * 2 * MaxSample < (int64_t{1} << 31)) {
      StreamRowMeans(src, Target, span, horizontal, width, rowTaps, wholeRows, progress);
      return;
    }
  }
  GridPasses(src.Height(), Target, span, horizontal, width, growY, rowTaps, wholeRows, progress);
}

// ---------------------------------------------------------------- colour

void ColourPasses(const TPxRowView& src, TPxBitmap& Target, const TSpan& span, double a, double b, TRowProgress& progress) {
  const int32_t SW = src.Width(), SH = src.Height(), DW = Target.Width(), DH = Target.Height();
  const int32_t L = span.Left, R = span.Right;
  const int32_t cols = std::max(0, R - L + 1);
  const int32_t offX = CentreColourEnlargements && a > 1 ? static_cast<int32_t>(Round(a * 0.5L - 0.5L)) : 0;
  const int32_t offY = CentreColourEnlargements && b > 1 ? static_cast<int32_t>(Round(b * 0.5L - 0.5L)) : 0;

  // Column tables over the span: x0, fr and x1 of every column the pass looks up.
  std::vector<int32_t> x0(Count(cols)), x1(Count(cols));
  std::vector<double> fr(Count(cols));
  for (int32_t i = L; i <= R; ++i) {
    const double f = HeldQuotient(i, a);
    const int32_t s0 = static_cast<int32_t>(std::min<int64_t>(Trunc(f), SW - 1));
    const int64_t e = Trunc(static_cast<long double>(std::min(i + 1, DW - 1)) / a + 1e-10L) - 1;
    x0[Count(i - L)] = s0;
    fr[Count(i - L)] = f - s0;
    x1[Count(i - L)] = static_cast<int32_t>(std::clamp<int64_t>(e, s0, SW - 1));
  }

  // Enlarging: the two source columns and the weight of the second; reducing: the run.
  std::vector<TColTap> colTaps(Count(cols));
  for (int32_t t = L; t <= R; ++t) {
    if (a > 1) {
      const int32_t k = std::max(L, t - offX) - L;
      const int32_t p = x0[Count(k)];
      colTaps[Count(t - L)] = {p, std::min(p + 1, SW - 1), fr[Count(k)], ShortFraction(fr[Count(k)])};
    } else {
      colTaps[Count(t - L)] = {x0[Count(t - L)], x1[Count(t - L)], 0, true};
    }
  }

  // Row taps over the span.
  std::vector<TRowTap> rowTaps;
  for (int32_t o = span.Top; o <= span.Bottom; ++o) {
    if (b > 1) {
      const double v = HeldQuotient(o - offY, b);
      // Rows above offY truncate to 0 with a negative weight: they extrapolate from rows 0 and 1.
      // The row comes from the target row alone, so a rectangle computes the rows the whole target has.
      const int32_t u = static_cast<int32_t>(std::clamp<int64_t>(Trunc(v), 0, SH - 1));
      const double w = v - u;
      rowTaps.push_back({u, u + 1 < SH ? u + 1 : u, w, ShortFraction(w)});
    } else {
      const int64_t y0 = std::min<int64_t>(Trunc(static_cast<long double>(o) / b), SH - 1);
      const int64_t y1 = Trunc(static_cast<long double>(std::min(o + 1, DH - 1)) / b) - 1;
      rowTaps.push_back({static_cast<int32_t>(y0), static_cast<int32_t>(std::clamp<int64_t>(y1, y0, SH - 1)), 0, true});
    }
  }
  Passes<3, uint8_t>(src, Target, span, a > 1, b > 1, colTaps, rowTaps, progress);
}

// ---------------------------------------------------------------- gray

template <class TSample>
void GrayPasses(const TPxRowView& src, TPxBitmap& Target, const TSpan& span, double a, double b, TRowProgress& progress) {
  const int32_t SW = src.Width(), SH = src.Height(), DW = Target.Width(), DH = Target.Height();
  const int32_t L = span.Left, R = span.Right;
  const int32_t cols = std::max(0, R - L + 1);

  // Column tables: x0 rounds, so the fraction of an enlargement lies in -0.5 .. 0.5 (up to 1 at the clamp).
  std::vector<TColTap> colTaps(Count(cols));
  for (int32_t i = L; i <= R; ++i) {
    const double f = HeldQuotient(i, a);
    const int32_t s0 = static_cast<int32_t>(std::min<int64_t>(Round(f), SW - 1));
    TColTap& c = colTaps[Count(i - L)];
    if (a > 1) {
      c = {s0, std::min(s0 + 1, SW - 1), f - s0, ShortFraction(f - s0)};
    } else {
      const int64_t e = Round(static_cast<long double>(std::min(i + 1, DW - 1)) / a + 1e-10L);
      c = {s0, static_cast<int32_t>(std::clamp<int64_t>(e, s0, SW - 1)), 0, true};
    }
  }

  std::vector<TRowTap> rowTaps;
  for (int32_t o = span.Top; o <= span.Bottom; ++o) {
    if (b > 1) {
      const double v = HeldQuotient(o, b);
      const int32_t u = static_cast<int32_t>(std::min<int64_t>(Trunc(v), SH - 1));
      const double w = v - u;
      rowTaps.push_back({u, u + 1 < SH ? u + 1 : u, w, ShortFraction(w)});
    } else {
      const int64_t y0 = std::min<int64_t>(Round(static_cast<long double>(o) / b), SH - 1);
      const int64_t y1 = Round(static_cast<long double>(std::min(o + 1, DH - 1)) / b);
      rowTaps.push_back({static_cast<int32_t>(y0), static_cast<int32_t>(std::clamp<int64_t>(y1, y0, SH - 1)), 0, true});
    }
  }
  Passes<1, TSample>(src, Target, span, a > 1, b > 1, colTaps, rowTaps, progress);
}

}  // namespace

void ResampleFastLinearRGB(const TPxBitmap& Source, TPxBitmap& Target, TObject* Sender, const TRect* UpdateRect,
                           const TPxProgressEvent& OnProgress) {
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
  if (SW == 0 || SH == 0 || DW == 0 || DH == 0 || &Source == &Target) return;
  if (Source.PixelFormat() != px24RGB || Target.PixelFormat() != px24RGB) return;
  const double a = HeldQuotient(DW, SW), b = HeldQuotient(DH, SH);
  if (a == 1 && b == 1) {
    Target.Assign(&Source);
    return;
  }
  const TPxRowView src(Source);
  TRowProgress progress(Sender, OnProgress, SH, DH);
  ColourPasses(src, Target, ResolveSpan(UpdateRect, DW, DH), a, b, progress);
  Target.Changed();
}

void ResampleFastLinearGray(const TPxBitmap& Source, TPxBitmap& Target, TObject* Sender, const TRect* UpdateRect,
                            const TPxProgressEvent& OnProgress) {
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
  if (SW == 0 || SH == 0 || DW == 0 || DH == 0 || &Source == &Target) return;
  const TPxPixelFormat format = Source.PixelFormat();
  if ((format != px8g && format != px16g) || Target.PixelFormat() != format) return;
  const double a = HeldQuotient(DW, SW), b = HeldQuotient(DH, SH);
  if (a == 1 && b == 1) {
    Target.AssignEx(&Source, false);
    return;
  }
  const TPxRowView src(Source);
  TRowProgress progress(Sender, OnProgress, SH, DH);
  if (format == px8g) {
    GrayPasses<uint8_t>(src, Target, ResolveSpan(UpdateRect, DW, DH), a, b, progress);
  } else {
    GrayPasses<uint16_t>(src, Target, ResolveSpan(nullptr, DW, DH), a, b, progress);
  }
  Target.Changed();
}

}  // namespace pixmora
