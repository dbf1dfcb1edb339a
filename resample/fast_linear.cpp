#include "resample/fast_linear.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "resample/work_bitmap.h"

namespace pixmora {

namespace {

// Enlargements of the colour path are centred: a scale of s shifts the grid by Round(s/2 - 1/2).
constexpr bool CentreColourEnlargements = true;

// One pixel of the colour path's horizontal pass, not yet clamped. Fields in the byte order of TRGB.
struct TIntRGB {
  int32_t b, g, r;
};
static_assert(sizeof(TIntRGB) == 12);

// A quotient kept in a double: formed in extended precision, then rounded to double.
inline double HeldQuotient(long double n, long double d) { return static_cast<double>(n / d); }

inline std::size_t Count(int64_t n) { return static_cast<std::size_t>(n); }

// Uninitialised storage for rows x cols elements; a size that cannot exist is an out-of-memory error.
template <class T>
std::unique_ptr<T[]> AllocGrid(int64_t rows, int64_t cols) {
  if (rows < 0 || cols < 0) throw std::bad_alloc();
  const uint64_t limit = std::numeric_limits<std::size_t>::max() / sizeof(T);
  if (cols != 0 && static_cast<uint64_t>(rows) > limit / static_cast<uint64_t>(cols)) throw std::bad_alloc();
  return std::make_unique_for_overwrite<T[]>(Count(rows * cols));
}

// Rows of the horizontal pass and target rows of the vertical pass, each worth P percent.
class TRowProgress {
 public:
  TRowProgress(TObject* Sender, const TPxProgressEvent& OnProgress, int32_t SH, int32_t DH)
      : sender_(Sender), event_(OnProgress), sh_(SH), p_(HeldQuotient(100.0L, SH + DH + 0.5L)) {}
  void SourceRow(int32_t y) { Report(y); }
  void TargetRow(int32_t o) { Report(static_cast<int64_t>(sh_) + o); }

 private:
  void Report(int64_t n) {
    if (event_) ReportProgress(sender_, static_cast<int32_t>(Trunc(static_cast<long double>(n) * p_)), last_, event_);
  }
  TObject* sender_;
  const TPxProgressEvent& event_;
  int32_t sh_;
  double p_;
  int32_t last_ = -1;
};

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
  explicit TLerpTable(int32_t Span) : span_(Span), add_(Count(2 * Span + 1)), kind_(Count(2 * Span + 1)) {}

  // Worth building when a row has this many samples or more.
  int64_t BreakEven() const { return 2 * static_cast<int64_t>(add_.size()); }

  void Build(double fraction, bool exact) {
    fraction_ = fraction;
    exact_ = exact;
    for (int32_t d = -span_; d <= span_; ++d) {
      // Exact for a short fraction; otherwise within 2^-40 of the product, which only matters
      // next to a half, and those deltas are marked unsure.
      const double y = fraction * d;
      const auto t = static_cast<int32_t>(y);
      const int32_t fl = t - (y < t ? 1 : 0);
      const double part = y - fl;
      const std::size_t i = Count(d + span_);
      add_[i] = fl + (part > 0.5 ? 1 : 0);
      kind_[i] = Plain;
      if (exact && part == 0.5) {
        add_[i] = fl;
        kind_[i] = Half;
      } else if (!exact && std::fabs(part - 0.5) <= 1e-7) {
        kind_[i] = Unsure;
      }
    }
  }

  int32_t operator()(int32_t base, int32_t delta) const {
    const auto i = static_cast<uint32_t>(delta + span_);
    if (i >= add_.size() || kind_[i] == Unsure) return RoundLerp(base, delta, fraction_, exact_);
    const int32_t r = base + add_[i];
    return r + (r & kind_[i]);
  }

 private:
  static constexpr int32_t Plain = 0, Half = 1, Unsure = 2;
  int32_t span_;
  double fraction_ = 0;
  bool exact_ = true;
  std::vector<int32_t> add_, kind_;
};

// sum div count for |sum| < 2^52: the correctly rounded double quotient never reaches the next
// integer there, so truncating it is the integer quotient.
inline int64_t DivTrunc(int64_t sum, double count) { return static_cast<int64_t>(static_cast<double>(sum) / count); }

inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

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

// ---------------------------------------------------------------- colour

void ColourPasses(TPxBitmap& Source, TPxBitmap& Target, const TSpan& span, double a, double b, TRowProgress& progress) {
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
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

  // Per target column of an enlargement: the two source columns and the weight of the second.
  struct TColTap {
    int32_t p, q;
    double fr;
    bool exact;
  };
  std::vector<TColTap> colTaps;
  if (a > 1) {
    colTaps.resize(Count(cols));
    for (int32_t t = L; t <= R; ++t) {
      const int32_t k = std::max(L, t - offX) - L;
      const int32_t p = x0[Count(k)];
      colTaps[Count(t - L)] = {p, std::min(p + 1, SW - 1), fr[Count(k)], ShortFraction(fr[Count(k)])};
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
  int32_t firstRow = 0, lastRow = -1;
  RowRange(rowTaps, firstRow, lastRow);
  const int32_t rows = std::max(0, lastRow - firstRow + 1);

  // Horizontal pass: only the rows and columns the vertical pass reads; progress for every row.
  auto m = AllocGrid<TIntRGB>(rows, cols);
  {
    const TPxAccessScope readSource(Source, pxdRead);
    for (int32_t y = 0; y < SH; ++y) {
      if (y >= firstRow && y <= lastRow && cols > 0) {
        const TRGB* s = reinterpret_cast<const TRGB*>(Source.Scanline(y));
        TIntRGB* d = m.get() + Count(static_cast<int64_t>(y - firstRow) * cols);
        if (s == nullptr) throw std::bad_alloc();
        if (a > 1) {
          for (int32_t j = 0; j < cols; ++j) {
            const TColTap& c = colTaps[Count(j)];
            const TRGB& sp = s[c.p];
            const TRGB& sq = s[c.q];
            d[j].b = RoundLerp(sp.b, sq.b - sp.b, c.fr, c.exact);
            d[j].g = RoundLerp(sp.g, sq.g - sp.g, c.fr, c.exact);
            d[j].r = RoundLerp(sp.r, sq.r - sp.r, c.fr, c.exact);
          }
        } else {
          for (int32_t j = 0; j < cols; ++j) {
            int64_t sb = 0, sg = 0, sr = 0;
            const int32_t e = x1[Count(j)];
            for (int32_t x = x0[Count(j)]; x <= e; ++x) {
              sb += s[x].b;
              sg += s[x].g;
              sr += s[x].r;
            }
            const double n = e - x0[Count(j)] + 1;
            d[j] = {static_cast<int32_t>(DivTrunc(sb, n)), static_cast<int32_t>(DivTrunc(sg, n)),
                    static_cast<int32_t>(DivTrunc(sr, n))};
          }
        }
      }
      progress.SourceRow(y);
    }
  }

  // Vertical pass.
  const bool wholeRows = L == 0 && R == DW - 1;
  const TPxAccessScope writeTarget(Target, wholeRows ? pxdWrite : pxdRead | pxdWrite);
  std::vector<int64_t> acc(b > 1 ? 0 : Count(cols) * 3);
  TLerpTable lerp(255);  // the colour intermediate stays within 0 .. 255
  for (int32_t o = span.Top; o <= span.Bottom; ++o) {
    const TRowTap& tap = rowTaps[Count(o - span.Top)];
    uint8_t* row = Target.Scanline(o);
    if (row == nullptr) throw std::bad_alloc();
    TRGB* d = reinterpret_cast<TRGB*>(row) + L;
    if (b > 1) {
      const TIntRGB* mu = m.get() + Count(static_cast<int64_t>(tap.y0 - firstRow) * cols);
      const TIntRGB* mv = m.get() + Count(static_cast<int64_t>(tap.y1 - firstRow) * cols);
      if (3 * static_cast<int64_t>(cols) >= lerp.BreakEven()) {
        lerp.Build(tap.w, tap.exact);
        for (int32_t j = 0; j < cols; ++j) {
          d[j].b = Clamp255(lerp(mu[j].b, mv[j].b - mu[j].b));
          d[j].g = Clamp255(lerp(mu[j].g, mv[j].g - mu[j].g));
          d[j].r = Clamp255(lerp(mu[j].r, mv[j].r - mu[j].r));
        }
      } else {
        for (int32_t j = 0; j < cols; ++j) {
          d[j].b = Clamp255(RoundLerp(mu[j].b, mv[j].b - mu[j].b, tap.w, tap.exact));
          d[j].g = Clamp255(RoundLerp(mu[j].g, mv[j].g - mu[j].g, tap.w, tap.exact));
          d[j].r = Clamp255(RoundLerp(mu[j].r, mv[j].r - mu[j].r, tap.w, tap.exact));
        }
      }
    } else if (cols > 0) {
      std::fill(acc.begin(), acc.end(), 0);
      for (int32_t y = tap.y0; y <= tap.y1; ++y) {
        const TIntRGB* src = m.get() + Count(static_cast<int64_t>(y - firstRow) * cols);
        int64_t* sum = acc.data();
        for (int32_t j = 0; j < cols; ++j, sum += 3) {
          sum[0] += src[j].b;
          sum[1] += src[j].g;
          sum[2] += src[j].r;
        }
      }
      const double n = tap.y1 - tap.y0 + 1;
      const int64_t* sum = acc.data();
      for (int32_t j = 0; j < cols; ++j, sum += 3) {
        d[j] = {Clamp255(DivTrunc(sum[0], n)), Clamp255(DivTrunc(sum[1], n)), Clamp255(DivTrunc(sum[2], n))};
      }
    }
    progress.TargetRow(o);
  }
}

// ---------------------------------------------------------------- gray

template <class TSample>
void GrayPasses(TPxBitmap& Source, TPxBitmap& Target, const TSpan& span, double a, double b, TRowProgress& progress) {
  constexpr int64_t MaxSample = std::numeric_limits<TSample>::max();
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
  const int32_t L = span.Left, R = span.Right;
  const int32_t cols = std::max(0, R - L + 1);

  // Column tables: x0 rounds, so the fraction of an enlargement lies in -0.5 .. 0.5 (up to 1 at the clamp).
  struct TColTap {
    int32_t p, q;  // enlargement: the two samples; reduction: the run p .. q
    double fr;
    bool exact;
  };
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
  int32_t firstRow = 0, lastRow = -1;
  RowRange(rowTaps, firstRow, lastRow);
  const int32_t rows = std::max(0, lastRow - firstRow + 1);

  auto m = AllocGrid<int32_t>(rows, cols);
  {
    const TPxAccessScope readSource(Source, pxdRead);
    for (int32_t y = 0; y < SH; ++y) {
      if (y >= firstRow && y <= lastRow && cols > 0) {
        const TSample* s = reinterpret_cast<const TSample*>(Source.Scanline(y));
        if (s == nullptr) throw std::bad_alloc();
        int32_t* d = m.get() + Count(static_cast<int64_t>(y - firstRow) * cols);
        if (a > 1) {
          // A negative fraction extrapolates beyond p; clamping waits for the vertical pass.
          for (int32_t j = 0; j < cols; ++j) {
            const TColTap& c = colTaps[Count(j)];
            d[j] = RoundLerp(s[c.p], s[c.q] - s[c.p], c.fr, c.exact);
          }
        } else {
          for (int32_t j = 0; j < cols; ++j) {
            const TColTap& c = colTaps[Count(j)];
            int64_t sum = 0;
            for (int32_t x = c.p; x <= c.q; ++x) sum += s[x];
            d[j] = static_cast<int32_t>(DivTrunc(sum, c.q - c.p + 1));
          }
        }
      }
      progress.SourceRow(y);
    }
  }

  const bool wholeRows = L == 0 && R == DW - 1;
  const TPxAccessScope writeTarget(Target, wholeRows ? pxdWrite : pxdRead | pxdWrite);
  std::vector<int64_t> acc(b > 1 ? 0 : Count(cols));
  // Extrapolated 8-bit samples (-128 .. 383) can give larger deltas; those take RoundLerp.
  TLerpTable lerp(sizeof(TSample) == 1 ? 255 : 0);
  for (int32_t o = span.Top; o <= span.Bottom; ++o) {
    const TRowTap& tap = rowTaps[Count(o - span.Top)];
    uint8_t* row = Target.Scanline(o);
    if (row == nullptr) throw std::bad_alloc();
    TSample* d = reinterpret_cast<TSample*>(row) + L;
    if (b > 1) {
      const int32_t* mu = m.get() + Count(static_cast<int64_t>(tap.y0 - firstRow) * cols);
      const int32_t* mv = m.get() + Count(static_cast<int64_t>(tap.y1 - firstRow) * cols);
      if (sizeof(TSample) == 1 && cols >= lerp.BreakEven()) {
        lerp.Build(tap.w, tap.exact);
        for (int32_t j = 0; j < cols; ++j) {
          d[j] = static_cast<TSample>(std::clamp<int64_t>(lerp(mu[j], mv[j] - mu[j]), 0, MaxSample));
        }
      } else {
        for (int32_t j = 0; j < cols; ++j) {
          d[j] = static_cast<TSample>(
              std::clamp<int64_t>(RoundLerp(mu[j], mv[j] - mu[j], tap.w, tap.exact), 0, MaxSample));
        }
      }
    } else if (cols > 0) {
      std::fill(acc.begin(), acc.end(), 0);
      for (int32_t y = tap.y0; y <= tap.y1; ++y) {
        const int32_t* src = m.get() + Count(static_cast<int64_t>(y - firstRow) * cols);
        for (int32_t j = 0; j < cols; ++j) acc[Count(j)] += src[j];
      }
      const double n = tap.y1 - tap.y0 + 1;
      for (int32_t j = 0; j < cols; ++j) {
        d[j] = static_cast<TSample>(std::clamp<int64_t>(DivTrunc(acc[Count(j)], n), 0, MaxSample));
      }
    }
    progress.TargetRow(o);
  }
}

// ---------------------------------------------------------------- 1-bit

constexpr int32_t FixedOne = 131072;  // 17 fractional bits
constexpr int32_t FixedShift = 17;

inline bool BitAt(const uint8_t* row, int64_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }

constexpr auto ByteBitCounts = [] {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v)
    t[static_cast<std::size_t>(v)] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(v)));
  return t;
}();

// Set bits among columns lo .. hi (inclusive, lo <= hi) of a 1-bit row.
int64_t CountBits(const uint8_t* row, int64_t lo, int64_t hi) {
  const int64_t first = lo >> 3, last = hi >> 3;
  const auto head = static_cast<uint8_t>(0xFF >> (lo & 7));        // lo .. end of its byte
  const auto tail = static_cast<uint8_t>(0xFF << (7 - (hi & 7)));  // start of its byte .. hi
  if (first == last) return ByteBitCounts[row[first] & head & tail];
  int64_t n = ByteBitCounts[row[first] & head] + ByteBitCounts[row[last] & tail];
  int64_t i = first + 1;
  for (; i + 8 <= last; i += 8) {
    uint64_t w;
    std::memcpy(&w, row + i, 8);
    n += std::popcount(w);
  }
  for (; i < last; ++i) n += ByteBitCounts[row[i]];
  return n;
}

void MonoPasses(TPxBitmap& Source, TPxBitmap& Target, double a, double b, TRowProgress& progress) {
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();

  // Per column: the gray between the bits of x0 and x0 + 1 for each pair of bit values.
  struct TColTap {
    int32_t x0, x1;
    uint8_t g10, g01;  // E = 255, F = 0 and E = 0, F = 255
  };
  std::vector<TColTap> colTaps(Count(DW));
  for (int32_t i = 0; i < DW; ++i) {
    const long double f = static_cast<long double>(i) / a;
    const int64_t x0 = std::min<int64_t>(Trunc(f), SW - 1);
    const auto fx = static_cast<int32_t>(std::min<int64_t>(Trunc((f - x0) * FixedOne), FixedOne));
    colTaps[Count(i)] = {static_cast<int32_t>(x0), static_cast<int32_t>(std::min<int64_t>(x0 + 1, SW - 1)),
                         static_cast<uint8_t>(255 + ((-255 * fx) >> FixedShift)),
                         static_cast<uint8_t>((255 * fx) >> FixedShift)};
  }

  // Work bitmap of target width x source height, 24 bits per pixel, three equal bytes.
  TPxWorkBitmap work(DW, SH, 24);
  {
    const TPxAccessScope readSource(Source, pxdRead);
    for (int32_t y = 0; y < SH; ++y) {
      const uint8_t* s = Source.Scanline(y);
      if (s == nullptr) throw std::bad_alloc();
      uint8_t* d = work.GetScanline(y);
      for (int32_t i = 0; i < DW; ++i, d += 3) {
        const TColTap& c = colTaps[Count(i)];
        const bool e = BitAt(s, c.x0), f = BitAt(s, c.x1);
        d[0] = d[1] = d[2] = e ? (f ? 255 : c.g10) : (f ? c.g01 : 0);
      }
      progress.SourceRow(y);
    }
  }

  const TPxAccessScope writeTarget(Target, pxdWrite);
  for (int32_t o = 0; o < DH; ++o) {
    const long double v = static_cast<long double>(o) / b;
    const int64_t r = std::min<int64_t>(Trunc(v), SH - 1);
    const auto fy = static_cast<int32_t>(std::min<int64_t>(Trunc((v - r) * FixedOne), FixedOne));
    const int64_t r2 = r + 1 < SH ? r + 1 : r;
    const uint8_t* c = work.GetScanline(static_cast<int32_t>(r));
    const uint8_t* e = work.GetScanline(static_cast<int32_t>(r2));
    uint8_t* d = Target.Scanline(o);
    if (d == nullptr) throw std::bad_alloc();
    for (std::size_t k = 0; k < Count(DW) * 3; ++k) {
      d[k] = static_cast<uint8_t>(c[k] + (((e[k] - c[k]) * fy) >> FixedShift));
    }
    progress.TargetRow(o);
  }
}

}  // namespace

void ResampleFastLinearRGB(TPxBitmap& Source, TPxBitmap& Target, TObject* Sender, const TRect* UpdateRect,
                           const TPxProgressEvent& OnProgress) {
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
  if (SW == 0 || SH == 0 || DW == 0 || DH == 0 || &Source == &Target) return;
  if (Source.PixelFormat() != px24RGB || Target.PixelFormat() != px24RGB) return;
  const double a = HeldQuotient(DW, SW), b = HeldQuotient(DH, SH);
  if (a == 1 && b == 1) {
    Target.Assign(&Source);
    return;
  }
  TRowProgress progress(Sender, OnProgress, SH, DH);
  ColourPasses(Source, Target, ResolveSpan(UpdateRect, DW, DH), a, b, progress);
  Target.Changed();
}

void ResampleFastLinearGray(TPxBitmap& Source, TPxBitmap& Target, TObject* Sender, const TRect* UpdateRect,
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
  TRowProgress progress(Sender, OnProgress, SH, DH);
  if (format == px8g) {
    GrayPasses<uint8_t>(Source, Target, ResolveSpan(UpdateRect, DW, DH), a, b, progress);
  } else {
    GrayPasses<uint16_t>(Source, Target, ResolveSpan(nullptr, DW, DH), a, b, progress);
  }
  Target.Changed();
}

void ResampleFastLinearMono(TPxBitmap& Source, TPxBitmap& Target, TObject* Sender, const TPxProgressEvent& OnProgress) {
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
  // Empty sizes would leave no sample to read; there is nothing to compute.
  if (SW == 0 || SH == 0 || DW == 0 || DH == 0 || &Source == &Target) return;
  if (Source.PixelFormat() != px1g || Target.PixelFormat() != px24RGB) return;
  const double a = HeldQuotient(DW, SW), b = HeldQuotient(DH, SH);
  if (a == 1 && b == 1) {
    Target.AssignEx(&Source, false);
    return;
  }
  if (a < 1 && b < 1) {
    ShrinkMonoToGray(Source, 0, 0, SW - 1, SH - 1, Target);
    return;
  }
  TRowProgress progress(Sender, OnProgress, SH, DH);
  MonoPasses(Source, Target, a, b, progress);
  Target.Changed();
}

void ShrinkMonoToGray(TPxBitmap& Source, int32_t XMin, int32_t YMin, int32_t XMax, int32_t YMax, TPxBitmap& Target) {
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
  if (SW == 0 || SH == 0 || DW == 0 || DH == 0 || &Source == &Target) return;
  if (Source.PixelFormat() != px1g || Target.BitCount() != 24) return;
  if (XMax < XMin || YMax < YMin) return;  // an empty rectangle has nothing to average
  const double gx = HeldQuotient(static_cast<int64_t>(XMax) - XMin + 1, DW);
  const double gy = HeldQuotient(static_cast<int64_t>(YMax) - YMin + 1, DH);
  const int64_t n = Trunc(gy);

  // A window coordinate as the rule leaves it, then kept inside the image so that a rectangle
  // reaching past the source reads its edge instead of memory beyond it.
  auto column = [&](long double g) {
    int64_t x = XMin + Trunc(g);
    if (x < 0) x = 0;
    if (x - XMin > SW) x = SW - 1;
    return std::min<int64_t>(x, SW - 1);
  };
  std::vector<int64_t> cx0(Count(DW)), cx1(Count(DW));
  for (int32_t i = 0; i < DW; ++i) {
    cx0[Count(i)] = column(static_cast<long double>(gx) * i - static_cast<long double>(gx) / 2);
    cx1[Count(i)] = column(static_cast<long double>(gx) / 2 + static_cast<long double>(gx) * i);
  }

  const TPxAccessScope readSource(Source, pxdRead);
  const TPxAccessScope writeTarget(Target, pxdWrite);
  std::vector<int64_t> bits(Count(DW));
  std::vector<uint8_t> gray(Count(DW));
  for (int32_t j = 0; j < DH; ++j) {
    const int64_t y0 =
        std::clamp<int64_t>(Trunc(static_cast<long double>(gy) * j - static_cast<long double>(gy) / 2), 0, SH - 1);
    const int64_t y1 =
        std::clamp<int64_t>(Trunc(static_cast<long double>(n) / 2 + static_cast<long double>(gy) * j), 0, SH - 1);
    std::fill(bits.begin(), bits.end(), 0);
    for (int64_t y = y0; y <= y1; ++y) {
      const uint8_t* s = Source.Scanline(static_cast<int32_t>(std::clamp<int64_t>(YMin + y, 0, SH - 1)));
      if (s == nullptr) throw std::bad_alloc();
      for (int32_t i = 0; i < DW; ++i) bits[Count(i)] += CountBits(s, cx0[Count(i)], cx1[Count(i)]);
    }
    const int64_t rowsRead = y1 - y0 + 1;
    for (int32_t i = 0; i < DW; ++i) {
      const int64_t count = (cx1[Count(i)] - cx0[Count(i)] + 1) * rowsRead;
      gray[Count(i)] = static_cast<uint8_t>(255 * bits[Count(i)] / count);
    }
    uint8_t* d = Target.Scanline(j);
    if (d == nullptr) throw std::bad_alloc();
    for (int32_t i = 0; i < DW; ++i) d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = gray[Count(i)];
  }
  Target.Changed();
}

}  // namespace pixmora
