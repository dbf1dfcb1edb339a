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

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PIXMORA_FAST_LINEAR_AVX2 1
#endif

namespace pixmora {

namespace {

// Enlargements of the colour path are centred: a scale of s shifts the grid by Round(s/2 - 1/2).
constexpr bool CentreColourEnlargements = true;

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

// ---------------------------------------------------------------- shared passes

// Per target column of the horizontal pass: enlarging, the samples p and q and the weight of q;
// reducing, the run p .. q.
struct TColTap {
  int32_t p, q;
  double fr;
  bool exact;
};

// sum div n by one multiplication and shift, for 0 <= sum with sum * n <= 2^32. With
// M = ceil(2^32 / n) = (2^32 + e) / n and 0 <= e < n, sum * M / 2^32 = sum / n + sum * e / (n * 2^32);
// writing sum = q * n + r (r <= n - 1), the result stays below q + 1 as long as sum * e < 2^32,
// which sum * n <= 2^32 guarantees. The product stays below 2^64.
class TDivider {
 public:
  TDivider() = default;
  // Exact for every sum in 0 .. Limit, or false (then the caller divides).
  static bool Covers(int64_t n, int64_t Limit) { return n > 0 && Limit >= 0 && Limit * n <= (int64_t{1} << 32); }
  explicit TDivider(uint32_t n) : m_(((uint64_t{1} << 32) + n - 1) / n) {}
  uint32_t operator()(uint32_t sum) const { return static_cast<uint32_t>((sum * m_) >> 32); }

 private:
  uint64_t m_ = 0;
};

// A stretch of reduction columns j0 .. j1 - 1 whose runs all have n samples and start step
// samples apart: the common case of an even ratio, handled with a fixed run length.
struct TRunGroup {
  int32_t j0, j1, start, step, n;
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
      uint32_t sum[C];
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
      int64_t sum[C];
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


// ---------------------------------------------------------------- colour reduction, AVX2

#ifdef PIXMORA_FAST_LINEAR_AVX2

#define PX_AVX2 __attribute__((target("avx2")))

bool FastLinearSimdAvailable() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

// Horizontal means of a colour row are kept as 16-bit words, four per target pixel (b, g, r, 0),
// so that a 128-bit lane holds two pixels and no step has to cross a pixel boundary.
constexpr int32_t PaddedRgb = 4;

// Runs are read in pieces of four pixels. Runs of one length take the vector kernel up to
// WordRunLimit, where 255 * n still fits a word; runs of varying length up to MixedRunLimit.
constexpr int32_t WordRunLimit = 257;
constexpr int32_t MixedRunLimit = 16;

// sum div n for sums of 8-bit samples of n <= 16 values: the high word of sum * ceil(2^16 / n).
// Writing ceil(2^16 / n) = (2^16 + e) / n with e < n, the error term sum * e / (n * 2^16) stays
// below 1 / n because sum * e <= 255 * n * (n - 1) < 2^16.
constexpr int32_t WordReciprocalLimit = 16;
inline uint16_t WordReciprocal(int32_t n) { return static_cast<uint16_t>(((1 << 16) + n - 1) / n); }

// pshufb masks that gather the samples of a piece of m pixels (m = 1 .. 4) into groups of four
// bytes per channel, unused bytes zero: pairwise adds then leave two words per channel.
struct TPieceMasks {
  alignas(16) int8_t m[5][16];
  TPieceMasks() {
    for (int size = 0; size <= 4; ++size)
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k)
          m[size][4 * c + k] = static_cast<int8_t>(c < 3 && k < size ? 3 * k + c : -128);
  }
};

// Scalar twin of one column for the padded layout: runs too long or too near the row's end.
inline void AveragePaddedColumn(const uint8_t* s, int32_t start, int32_t n, uint16_t* out) {
  uint64_t sum[3] = {0, 0, 0};  // a run may span a row too wide for 32-bit sums
  const uint8_t* p = s + static_cast<std::ptrdiff_t>(3) * start;
  for (int32_t k = 0; k < n; ++k, p += 3) {
    sum[0] += p[0];
    sum[1] += p[1];
    sum[2] += p[2];
  }
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint16_t>(sum[c] / static_cast<uint64_t>(n));
  out[3] = 0;
}

// Means of a group of runs into the padded row, four target pixels per step. Every 16-byte read
// stays inside the row's 3 * SW bytes; the columns whose reads would not go to the scalar twin.
// Word sums hold runs of up to 257 samples; past 16 the quotient leaves the word reciprocal.
PX_AVX2 void AverageGroupRgbAvx2(const uint8_t* s, int64_t rowBytes, uint16_t* d, const TRunGroup& g,
                                 const TPieceMasks& masks) {
  const int32_t n = g.n;
  int32_t j = g.j0;
  if (n <= WordRunLimit) {
    const int32_t pieces = (n + 3) / 4;
    const __m256i full = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[4])));
    const __m256i last =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[n - 4 * (pieces - 1)])));
    const __m256i ones = _mm256_set1_epi8(1);
    const bool wordQuotient = n <= WordReciprocalLimit;
    const __m256i recip = _mm256_set1_epi16(static_cast<int16_t>(n > 1 && wordQuotient ? WordReciprocal(n) : 0));
    const TDivider div(static_cast<uint32_t>(n));
    const int64_t step = g.step;
    const int64_t reach = int64_t{12} * (pieces - 1) + 16;  // bytes read from a run's first sample
    for (; j + 4 <= g.j1; j += 4) {
      const int64_t p0 = g.start + step * (j - g.j0);
      if (3 * (p0 + 3 * step) + reach > rowBytes) break;
      const uint8_t* q = s + 3 * p0;
      __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
      for (int32_t k = 0; k < pieces; ++k, q += 12) {
        // Lanes of lo: columns j and j + 2; of hi: j + 1 and j + 3, so that the horizontal
        // add below leaves the four columns in order.
        const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + 6 * step),
                                              reinterpret_cast<const __m128i*>(q));
        const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + 9 * step),
                                              reinterpret_cast<const __m128i*>(q + 3 * step));
        const __m256i mask = k + 1 < pieces ? full : last;
        lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_shuffle_epi8(a, mask), ones));
        hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, mask), ones));
      }
      __m256i sums = _mm256_hadd_epi16(lo, hi);
      uint16_t* out = d + PaddedRgb * j;
      if (wordQuotient) {
        if (n > 1) sums = _mm256_mulhi_epu16(sums, recip);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), sums);
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), sums);
        for (int c = 0; c < 4 * PaddedRgb; ++c) out[c] = static_cast<uint16_t>(div(out[c]));
      }
    }
  }
  for (; j < g.j1; ++j)
    AveragePaddedColumn(s, static_cast<int32_t>(g.start + static_cast<int64_t>(g.step) * (j - g.j0)), n,
                        d + PaddedRgb * j);
}

// Four neighbouring reduction columns whose runs differ in length, for ratios that are not whole.
// The runs are read in as many pieces as the longest needs; a shorter run takes empty masks there.
struct TRunBlock {
  int32_t offset[4];       // first byte of each run in the row
  uint8_t size[4][4];      // pixels of piece k of each run, 0 .. 4
  uint16_t recip[4];       // ceil(2^15 / n) of each run when doubled, else ceil(2^16 / n)
  int32_t pieces;          // 0: the block takes the scalar twin
  bool doubled;            // the sums are doubled before the multiplication
};

// sum div n for n <= 11 from the doubled sum: the high word of 2 * sum * ceil(2^15 / n). This also
// holds for n = 1, whose 2^16 would not fit a word: sum * e <= 255 * n * (n - 1) < 2^15.
constexpr int32_t HalfWordReciprocalLimit = 11;
inline uint16_t HalfWordReciprocal(int32_t n) { return static_cast<uint16_t>(((1 << 15) + n - 1) / n); }

std::vector<TRunBlock> RunBlocks(const std::vector<TColTap>& taps, int64_t rowBytes) {
  std::vector<TRunBlock> blocks(taps.size() / 4);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    TRunBlock& k = blocks[b];
    int32_t longest = 0, shortest = std::numeric_limits<int32_t>::max();
    for (int c = 0; c < 4; ++c) {
      const int32_t n = taps[4 * b + Count(c)].q - taps[4 * b + Count(c)].p + 1;
      longest = std::max(longest, n);
      shortest = std::min(shortest, n);
    }
    // Runs of one sample need the doubled form; runs of 12 or more the plain one.
    k.doubled = longest <= HalfWordReciprocalLimit;
    k.pieces = k.doubled || (shortest >= 2 && longest <= MixedRunLimit) ? (longest + 3) / 4 : 0;
    for (int c = 0; c < 4; ++c) {
      const TColTap& t = taps[4 * b + Count(c)];
      const int32_t n = std::min(t.q - t.p + 1, MixedRunLimit);
      k.offset[c] = 3 * t.p;
      k.recip[c] = k.doubled ? HalfWordReciprocal(std::min(n, HalfWordReciprocalLimit)) : WordReciprocal(std::max(n, 2));
      for (int p = 0; p < 4; ++p) k.size[p][c] = static_cast<uint8_t>(std::clamp(n - 4 * p, 0, 4));
      // Every piece reads 16 bytes, which must lie inside the row.
      if (int64_t{3} * t.p + int64_t{12} * (k.pieces - 1) + 16 > rowBytes) k.pieces = 0;
    }
  }
  return blocks;
}

// Means of every column of a row whose runs vary, four columns per step, into the padded row.
PX_AVX2 void AverageBlocksRgbAvx2(const uint8_t* s, uint16_t* d, const std::vector<TRunBlock>& blocks,
                                  const std::vector<TColTap>& taps, const TPieceMasks& masks) {
  const __m256i ones = _mm256_set1_epi8(1);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const TRunBlock& k = blocks[b];
    uint16_t* out = d + PaddedRgb * 4 * b;
    if (k.pieces == 0) {
      for (std::size_t c = 0; c < 4; ++c) {
        const TColTap& t = taps[4 * b + c];
        AveragePaddedColumn(s, t.p, t.q - t.p + 1, out + PaddedRgb * c);
      }
      continue;
    }
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int32_t p = 0; p < k.pieces; ++p) {
      // Lanes of lo: columns 0 and 2; of hi: 1 and 3, as in the uniform kernel.
      const uint8_t* q = s + 12 * p;
      const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + k.offset[2]),
                                            reinterpret_cast<const __m128i*>(q + k.offset[0]));
      const __m256i c = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + k.offset[3]),
                                            reinterpret_cast<const __m128i*>(q + k.offset[1]));
      const __m256i ma = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(masks.m[k.size[p][2]]),
                                             reinterpret_cast<const __m128i*>(masks.m[k.size[p][0]]));
      const __m256i mc = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(masks.m[k.size[p][3]]),
                                             reinterpret_cast<const __m128i*>(masks.m[k.size[p][1]]));
      lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_shuffle_epi8(a, ma), ones));
      hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_shuffle_epi8(c, mc), ones));
    }
    const __m256i sums = _mm256_hadd_epi16(lo, hi);
    const __m256i recip = _mm256_setr_epi16(
        static_cast<int16_t>(k.recip[0]), static_cast<int16_t>(k.recip[0]), static_cast<int16_t>(k.recip[0]), 0,
        static_cast<int16_t>(k.recip[1]), static_cast<int16_t>(k.recip[1]), static_cast<int16_t>(k.recip[1]), 0,
        static_cast<int16_t>(k.recip[2]), static_cast<int16_t>(k.recip[2]), static_cast<int16_t>(k.recip[2]), 0,
        static_cast<int16_t>(k.recip[3]), static_cast<int16_t>(k.recip[3]), static_cast<int16_t>(k.recip[3]), 0);
    const __m256i scaled = k.doubled ? _mm256_add_epi16(sums, sums) : sums;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_mulhi_epu16(scaled, recip));
  }
  for (std::size_t j = 4 * blocks.size(); j < taps.size(); ++j) {
    const TColTap& t = taps[j];
    AveragePaddedColumn(s, t.p, t.q - t.p + 1, d + PaddedRgb * j);
  }
}

PX_AVX2 void AddWordsAvx2(uint16_t* __restrict sum, const uint16_t* __restrict add, std::size_t count) {
  std::size_t k = 0;
  for (; k + 16 <= count; k += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(add + k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + k), _mm256_add_epi16(a, b));
  }
  for (; k < count; ++k) sum[k] = static_cast<uint16_t>(sum[k] + add[k]);
}

// The padded sums of cols pixels divided by n and written as 3-byte pixels. Each step writes
// 16 bytes twice, the last 4 into pixels that a later step or the tail writes again, so the
// vector steps stop 10 pixels before the end.
PX_AVX2 void StoreMeansRgbAvx2(const uint16_t* acc, int32_t cols, int32_t n, uint8_t* d) {
  int32_t k = 0;
  if (n <= WordReciprocalLimit) {
    const __m256i recip = _mm256_set1_epi16(static_cast<int16_t>(n > 1 ? WordReciprocal(n) : 0));
    const __m256i compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128,  //
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    for (; k + 10 <= cols; k += 8) {
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + PaddedRgb * k));
      __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + PaddedRgb * k + 16));
      if (n > 1) {
        a = _mm256_mulhi_epu16(a, recip);
        b = _mm256_mulhi_epu16(b, recip);
      }
      // packus interleaves the lanes of a and b by 64 bits; the permute restores column order.
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
      const __m256i packed = _mm256_shuffle_epi8(bytes, compact);
      uint8_t* out = d + static_cast<std::ptrdiff_t>(3) * k;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(packed, 1));
    }
  }
  const TDivider div(static_cast<uint32_t>(n));
  for (; k < cols; ++k)
    for (int c = 0; c < 3; ++c)
      d[3 * k + c] = static_cast<uint8_t>(div(acc[PaddedRgb * k + c]));
}

// Colour reduction along both axes with 16-bit row sums: every horizontal mean lies in 0 .. 255,
// so a target row of up to 257 source rows sums without overflow, and no clamp is needed.
constexpr int64_t WordRowLimit = 257;

void ReduceRgbAvx2(TPxBitmap& Source, TPxBitmap& Target, const TSpan& span, const std::vector<TColTap>& colTaps,
                   const std::vector<TRunGroup>& groups, const std::vector<TRowTap>& rowTaps, bool wholeRows,
                   TRowProgress& progress) {
  const int32_t SH = Source.Height();
  const auto cols = static_cast<int32_t>(colTaps.size());
  const int64_t rowBytes = int64_t{3} * Source.Width();
  static const TPieceMasks masks;
  // Whole ratios give long groups of equal runs; others give short groups, taken four columns at a time.
  const bool uniform = groups.size() * 8 <= colTaps.size();
  const std::vector<TRunBlock> blocks = uniform ? std::vector<TRunBlock>{} : RunBlocks(colTaps, rowBytes);
  const TPxAccessScope readSource(Source, pxdRead);
  const TPxAccessScope writeTarget(Target, wholeRows ? pxdWrite : pxdRead | pxdWrite);
  const std::size_t words = Count(int64_t{PaddedRgb} * cols);
  std::vector<uint16_t> row(words), acc(words);
  int32_t kept = -1;
  int32_t reported = 0;
  for (int32_t o = span.Top; o <= span.Bottom; ++o) {
    const TRowTap& tap = rowTaps[Count(o - span.Top)];
    for (int32_t y = tap.y0; y <= tap.y1; ++y) {
      if (y != kept) {
        const uint8_t* s = Source.Scanline(y);
        if (s == nullptr) throw std::bad_alloc();
        if (uniform)
          for (const TRunGroup& g : groups) AverageGroupRgbAvx2(s, rowBytes, row.data(), g, masks);
        else
          AverageBlocksRgbAvx2(s, row.data(), blocks, colTaps, masks);
        kept = y;
        for (; reported <= y; ++reported) progress.SourceRow(reported);
      }
      if (y == tap.y0)
        std::copy(row.begin(), row.end(), acc.begin());
      else
        AddWordsAvx2(acc.data(), row.data(), words);
    }
    uint8_t* d = Target.Scanline(o);
    if (d == nullptr) throw std::bad_alloc();
    StoreMeansRgbAvx2(acc.data(), cols, tap.y1 - tap.y0 + 1, d + static_cast<std::ptrdiff_t>(3) * span.Left);
  }
  for (; reported < SH; ++reported) progress.SourceRow(reported);
  for (int32_t o = span.Top; o <= span.Bottom; ++o) progress.TargetRow(o);
}

#endif  // PIXMORA_FAST_LINEAR_AVX2

template <int C, class TSample>
void LerpRow(const TSample* s, int32_t* d, const std::vector<TColTap>& taps) {
  for (const TColTap& c : taps) {
    const TSample* sp = s + static_cast<std::ptrdiff_t>(C) * c.p;
    const TSample* sq = s + static_cast<std::ptrdiff_t>(C) * c.q;
    // A negative fraction extrapolates beyond p; clamping waits for the vertical pass.
    for (int k = 0; k < C; ++k) *d++ = RoundLerp(sp[k], sq[k] - sp[k], c.fr, c.exact);
  }
}

// Both passes over the span, given the column and row tables. The horizontal results of a row are
// not clamped; only the vertical pass clamps them into the sample range.
template <int C, class TSample>
void Passes(TPxBitmap& Source, TPxBitmap& Target, const TSpan& span, bool growX, bool growY,
            const std::vector<TColTap>& colTaps, const std::vector<TRowTap>& rowTaps, TRowProgress& progress) {
  constexpr int64_t MaxSample = std::numeric_limits<TSample>::max();
  const int32_t SH = Source.Height(), DW = Target.Width();
  const int32_t L = span.Left, R = span.Right;
  const auto cols = static_cast<int32_t>(colTaps.size());
  const int64_t width = static_cast<int64_t>(cols) * C;  // values per intermediate row
  const std::vector<TRunGroup> groups = growX ? std::vector<TRunGroup>{} : GroupRuns(colTaps);
  auto horizontal = [&](int32_t y, int32_t* d) {
    const TSample* s = reinterpret_cast<const TSample*>(Source.Scanline(y));
    if (s == nullptr) throw std::bad_alloc();
    if (growX)
      LerpRow<C>(s, d, colTaps);
    else
      AverageRow<C>(s, d, groups);
  };
  int32_t firstRow = 0, lastRow = -1;
  RowRange(rowTaps, firstRow, lastRow);
  const bool wholeRows = L == 0 && R == DW - 1;

  if (!growY) {
    // Each target row averages a run of whole rows, so their horizontal results are summed as
    // the source rows stream by, without an intermediate of all rows. Runs only move down and
    // neighbours share at most their boundary row, which is kept from the previous run.
    int64_t longest = 0;
    for (const TRowTap& t : rowTaps) longest = std::max<int64_t>(longest, t.y1 - t.y0 + 1);
#ifdef PIXMORA_FAST_LINEAR_AVX2
    if constexpr (C == 3 && sizeof(TSample) == 1) {
      if (!growX && cols > 0 && longest <= WordRowLimit && FastLinearSimdAvailable()) {
        ReduceRgbAvx2(Source, Target, span, colTaps, groups, rowTaps, wholeRows, progress);
        return;
      }
    }
#endif
    // Horizontal results lie within -Max/2 .. 3/2 Max (gray extrapolation); int32 sums suffice here.
    if (longest * 2 * MaxSample < (int64_t{1} << 31)) {
      const TPxAccessScope readSource(Source, pxdRead);
      const TPxAccessScope writeTarget(Target, wholeRows ? pxdWrite : pxdRead | pxdWrite);
      std::vector<int32_t> row(Count(width)), acc(Count(width));
      int32_t kept = -1;   // source row whose horizontal result is in row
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
        TSample* d = reinterpret_cast<TSample*>(Target.Scanline(o));
        if (d == nullptr) throw std::bad_alloc();
        d += static_cast<std::ptrdiff_t>(C) * L;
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
      return;
    }
  }

  // Horizontal pass: only the rows the vertical pass reads; progress for every row.
  const int32_t rows = std::max(0, lastRow - firstRow + 1);
  auto m = AllocGrid<int32_t>(rows, width);
  {
    const TPxAccessScope readSource(Source, pxdRead);
    for (int32_t y = 0; y < SH; ++y) {
      if (y >= firstRow && y <= lastRow && cols > 0)
        horizontal(y, m.get() + Count(static_cast<int64_t>(y - firstRow) * width));
      progress.SourceRow(y);
    }
  }

  // Vertical pass.
  const TPxAccessScope writeTarget(Target, wholeRows ? pxdWrite : pxdRead | pxdWrite);
  std::vector<int64_t> acc(growY ? 0 : Count(width));
  // 8-bit horizontal results of a colour row stay within 0 .. 255; extrapolated gray ones can
  // give larger deltas, and those take RoundLerp.
  TLerpTable lerp(sizeof(TSample) == 1 ? 255 : 0);
  for (int32_t o = span.Top; o <= span.Bottom; ++o) {
    const TRowTap& tap = rowTaps[Count(o - span.Top)];
    uint8_t* row = Target.Scanline(o);
    if (row == nullptr) throw std::bad_alloc();
    TSample* d = reinterpret_cast<TSample*>(row) + static_cast<std::ptrdiff_t>(C) * L;
    if (growY) {
      const int32_t* mu = m.get() + Count(static_cast<int64_t>(tap.y0 - firstRow) * width);
      const int32_t* mv = m.get() + Count(static_cast<int64_t>(tap.y1 - firstRow) * width);
      if (sizeof(TSample) == 1 && width >= lerp.BreakEven()) {
        lerp.Build(tap.w, tap.exact);
        for (int64_t k = 0; k < width; ++k)
          d[k] = static_cast<TSample>(std::clamp<int64_t>(lerp(mu[k], mv[k] - mu[k]), 0, MaxSample));
      } else {
        for (int64_t k = 0; k < width; ++k)
          d[k] = static_cast<TSample>(
              std::clamp<int64_t>(RoundLerp(mu[k], mv[k] - mu[k], tap.w, tap.exact), 0, MaxSample));
      }
    } else if (cols > 0) {
      std::fill(acc.begin(), acc.end(), 0);
      for (int32_t y = tap.y0; y <= tap.y1; ++y) {
        const int32_t* src = m.get() + Count(static_cast<int64_t>(y - firstRow) * width);
        for (int64_t k = 0; k < width; ++k) acc[Count(k)] += src[k];
      }
      const double n = tap.y1 - tap.y0 + 1;
      for (int64_t k = 0; k < width; ++k)
        d[k] = static_cast<TSample>(std::clamp<int64_t>(DivTrunc(acc[Count(k)], n), 0, MaxSample));
    }
    progress.TargetRow(o);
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
  Passes<3, uint8_t>(Source, Target, span, a > 1, b > 1, colTaps, rowTaps, progress);
}

// ---------------------------------------------------------------- gray

template <class TSample>
void GrayPasses(TPxBitmap& Source, TPxBitmap& Target, const TSpan& span, double a, double b, TRowProgress& progress) {
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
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
  Passes<1, TSample>(Source, Target, span, a > 1, b > 1, colTaps, rowTaps, progress);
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
