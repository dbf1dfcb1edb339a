#include "resample/kernel_passes.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "resample/exact_division.h"
#include "resample/kernel_passes_avx2.h"

namespace pixmora {

namespace {

// The reciprocal of the divisor a pass uses for weight sum d, or 0 when the vector form cannot
// divide it (which clears ok).
float PackReciprocal(int64_t d, int64_t abs_sum, int32_t n, TZeroSumRule rule, bool& ok) {
  if (255 * abs_sum > kMaxReciprocalSum) ok = false;
  if (d == 0) {
    if (rule == TZeroSumRule::Div256) return WeightSumReciprocal(256);
    if (n > 0) ok = false;  // an empty list sums to 0 and stays 0 with any factor
    return 0.0f;
  }
  if (d > kMaxReciprocalWeightSum || d < -kMaxReciprocalWeightSum) {
    ok = false;
    return 0.0f;
  }
  return WeightSumReciprocal(static_cast<int32_t>(d));
}

// The byte form of the runs (see TKernelColumns) when all but an eighth of the columns, the
// outer ones, can take it.
void PackByteRuns(TKernelColumns& c, int32_t longest) {
  const auto n = static_cast<int32_t>(c.Start.size());
  auto fits = [&](int32_t x) {
    const int16_t* w = c.Weights.data() + c.Offset[static_cast<std::size_t>(x)];
    for (int32_t k = 0; k < longest; k += 2) {
      const int32_t a = std::abs(w[k]), b = std::abs(w[k + 1]);
      if (a > 127 || b > 127 || a + b > 128) return false;
    }
    return true;
  };
  int32_t from = 0, to = n;
  while (from < n && !fits(from)) ++from;
  while (to > from && !fits(to - 1)) --to;
  if (to <= from || 8 * (static_cast<int64_t>(from) + n - to) > n) return;
  for (int32_t x = from; x < to; ++x)
    if (!fits(x)) return;
  const int32_t taps8 = (longest + 31) & ~31;
  c.Weights8.assign(static_cast<std::size_t>(taps8) * static_cast<std::size_t>(n), 0);
  c.PlaneLen8 = c.SrcLen;
  for (int32_t x = from; x < to; ++x) {
    const auto i = static_cast<std::size_t>(x);
    for (int32_t k = 0; k < longest; ++k)
      c.Weights8[i * static_cast<std::size_t>(taps8) + static_cast<std::size_t>(k)] =
          static_cast<int8_t>(c.Weights[static_cast<std::size_t>(c.Offset[i] + k)]);
    c.PlaneLen8 = std::max(c.PlaneLen8, c.Start[i] + taps8);
  }
  c.PlaneLen8 = (c.PlaneLen8 + 31) & ~31;
  c.Taps8 = taps8;
  c.Bytes8From = from;
  c.Bytes8To = to;
  c.Bytes8 = true;
}

}  // namespace

TKernelColumns PackKernelColumns(const TCListList& lists, int32_t SrcLen, TZeroSumRule ZeroSum) {
  TKernelColumns c;
  const std::size_t n = lists.size();
  c.SrcLen = SrcLen;
  c.PlaneLen = SrcLen;
  c.ZeroSum = ZeroSum;
  c.Start.resize(n);
  c.Taps.resize(n);
  c.Offset.resize(n);
  c.WeightSum.resize(n);
  c.Reciprocal.resize(n);
  bool ok = true;
  std::vector<int64_t> dense;
  for (std::size_t x = 0; x < n; ++x) {
    const TCList& l = lists[x];
    int32_t lo = 0, hi = -1;
    int64_t sum = 0;
    for (int32_t k = 0; k < l.n; ++k) {
      const TContributor& t = l.p[static_cast<std::size_t>(k)];
      lo = k == 0 ? t.pixel : std::min(lo, t.pixel);
      hi = k == 0 ? t.pixel : std::max(hi, t.pixel);
      sum += t.weight;
    }
    const int32_t len = hi - lo + 1;
    const int32_t taps = (len + 7) & ~7;
    dense.assign(static_cast<std::size_t>(taps), 0);
    for (int32_t k = 0; k < l.n; ++k) {
      const TContributor& t = l.p[static_cast<std::size_t>(k)];
      dense[static_cast<std::size_t>(t.pixel - lo)] += t.weight;
    }
    int64_t abs_sum = 0;
    c.Start[x] = l.n > 0 ? lo : 0;
    c.Taps[x] = taps;
    c.Offset[x] = static_cast<int32_t>(c.Weights.size());
    for (int64_t w : dense) {
      abs_sum += std::llabs(w);
      if (w > std::numeric_limits<int16_t>::max() || w < std::numeric_limits<int16_t>::min()) ok = false;
      c.Weights.push_back(static_cast<int16_t>(std::clamp<int64_t>(w, INT16_MIN, INT16_MAX)));
    }
    if (sum > INT32_MAX || sum < INT32_MIN) ok = false;
    c.WeightSum[x] = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
    c.Reciprocal[x] = PackReciprocal(sum, abs_sum, l.n, ZeroSum, ok);
  }
  // Every column gets the longest run: a loop of one trip count stays predicted, which is
  // worth more than the padding costs.
  // Runs are whole 16-sample blocks: a half block costs as many instructions as a whole one.
  int32_t longest = 0;
  for (int32_t t : c.Taps) longest = std::max(longest, (t + 15) & ~15);
  std::vector<int16_t> uniform(static_cast<std::size_t>(longest) * n, 0);
  for (std::size_t x = 0; x < n; ++x) {
    const auto run = static_cast<std::size_t>(longest);
    std::copy_n(c.Weights.begin() + c.Offset[x], c.Taps[x], uniform.begin() + static_cast<std::ptrdiff_t>(x * run));
    c.Offset[x] = static_cast<int32_t>(x * run);
    c.Taps[x] = longest;
    c.PlaneLen = std::max(c.PlaneLen, c.Start[x] + longest);
  }
  c.Weights = std::move(uniform);
  PackByteRuns(c, longest);
  c.Reciprocal4.resize(4 * n);
  for (std::size_t x = 0; x < n; ++x) std::fill_n(c.Reciprocal4.begin() + static_cast<std::ptrdiff_t>(4 * x), 4, c.Reciprocal[x]);
  // Source samples deinterleaved at a time: the planes of a segment stay in the first-level
  // cache while the columns that read them are computed.
  constexpr int32_t kSegment = 1024;
  c.SegmentPlaneLen = std::max(kSegment, 2 * longest) + 16;
  c.Simd = ok;
  return c;
}

TKernelRows PackKernelRows(const TCListList& lists, int32_t SrcLen, TZeroSumRule ZeroSum) {
  TKernelRows r;
  const std::size_t n = lists.size();
  r.ZeroSum = ZeroSum;
  r.Offset.resize(n);
  r.Count.resize(n);
  r.WeightSum.resize(n);
  r.Reciprocal.resize(n);
  bool ok = true;
  for (std::size_t y = 0; y < n; ++y) {
    const TCList& l = lists[y];
    const std::size_t first = r.Row.size();
    int32_t lo = 0, hi = -1;
    int64_t sum = 0;
    for (int32_t k = 0; k < l.n; ++k) {
      const int32_t row = std::clamp(l.p[static_cast<std::size_t>(k)].pixel, 0, SrcLen - 1);
      lo = k == 0 ? row : std::min(lo, row);
      hi = k == 0 ? row : std::max(hi, row);
      sum += l.p[static_cast<std::size_t>(k)].weight;
    }
    // Taps on the same row are folded; a folded weight of 0 adds nothing and is left out.
    std::vector<int64_t> dense(static_cast<std::size_t>(hi - lo + 1), 0);
    for (int32_t k = 0; k < l.n; ++k) {
      const TContributor& t = l.p[static_cast<std::size_t>(k)];
      dense[static_cast<std::size_t>(std::clamp(t.pixel, 0, SrcLen - 1) - lo)] += t.weight;
    }
    std::vector<int64_t> folded;
    for (std::size_t j = 0; j < dense.size(); ++j)
      if (dense[j] != 0) {
        r.Row.push_back(lo + static_cast<int32_t>(j));
        folded.push_back(dense[j]);
      }
    int64_t abs_sum = 0;
    for (int64_t w : folded) {
      abs_sum += std::llabs(w);
      if (w > std::numeric_limits<int16_t>::max() || w < std::numeric_limits<int16_t>::min()) ok = false;
      r.Weight.push_back(static_cast<int32_t>(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX)));
    }
    if ((r.Row.size() - first) % 2 != 0) {
      r.Row.push_back(r.Row.back());
      r.Weight.push_back(0);
    }
    r.Offset[y] = static_cast<int32_t>(first);
    r.Count[y] = static_cast<int32_t>(r.Row.size() - first);
    if (sum > INT32_MAX || sum < INT32_MIN) ok = false;
    r.WeightSum[y] = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
    r.Reciprocal[y] = PackReciprocal(sum, abs_sum, l.n, ZeroSum, ok);
  }
  r.Pair.resize(r.Weight.size() / 2);
  r.Pair8.resize(r.Pair.size());
  for (std::size_t k = 0; k < r.Pair.size(); ++k) {
    const int32_t w0 = r.Weight[2 * k], w1 = r.Weight[2 * k + 1];
    r.Pair[k] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(w0)) |
                                     (static_cast<uint32_t>(static_cast<uint16_t>(w1)) << 16));
    r.Pair8[k] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(w0) | static_cast<uint8_t>(w1) << 8));
  }
  r.Bytes8.assign(n, 0);
  for (std::size_t y = 0; y < n; ++y) {
    bool fits = true;
    for (int32_t k = r.Offset[y]; k < r.Offset[y] + r.Count[y]; k += 2) {
      const int32_t a = std::abs(r.Weight[static_cast<std::size_t>(k)]), b = std::abs(r.Weight[static_cast<std::size_t>(k) + 1]);
      if (a > 127 || b > 127 || a + b > 128) fits = false;
    }
    r.Bytes8[y] = fits ? 1 : 0;
  }
  r.Simd = ok;
  return r;
}

std::vector<int16_t> KernelRowScratch(const TKernelColumns& c) {
  // Zero beyond SrcLen: the padded taps read there with weight 0.
  // Either one row's segment planes or two whole rows' planes.
  // Six byte planes of PlaneLen8 take as many words as three planes of PlaneLen8.
  const std::size_t planes = std::max({2 * static_cast<std::size_t>(c.PlaneLen),
                                       static_cast<std::size_t>(c.SegmentPlaneLen), static_cast<std::size_t>(c.PlaneLen8)});
  return std::vector<int16_t>(planes * 3 + 16, 0);
}

namespace {

// Target columns x0 ... x1 - 1 of one row.
void HorizontalColumnsScalar(const TKernelColumns& c, int32_t C, const uint8_t* src, uint8_t* dst, std::size_t x0,
                             std::size_t x1) {
  for (std::size_t x = x0; x < x1; ++x) {
    const int32_t start = c.Start[x];
    const int32_t taps = std::min(c.Taps[x], c.SrcLen - start);
    const int16_t* w = c.Weights.data() + c.Offset[x];
    const uint8_t* s = src + static_cast<int64_t>(C) * start;
    for (int32_t ch = 0; ch < C; ++ch) {
      int32_t sum = 0;
      for (int32_t k = 0; k < taps; ++k) sum += w[k] * s[C * k + ch];
      dst[static_cast<int64_t>(C) * static_cast<int64_t>(x) + ch] =
          Clamp255(KernelQuotient(sum, c.WeightSum[x], c.ZeroSum));
    }
  }
}

void HorizontalRowScalar(const TKernelColumns& c, int32_t C, const uint8_t* src, uint8_t* dst) {
  HorizontalColumnsScalar(c, C, src, dst, 0, c.Start.size());
}

void VerticalRowScalar(const TKernelRows& r, int32_t y, const uint8_t* const* rows, int64_t from, int64_t Bytes,
                       uint8_t* dst) {
  const int32_t off = r.Offset[static_cast<std::size_t>(y)];
  const int32_t cnt = r.Count[static_cast<std::size_t>(y)];
  const int32_t d = r.WeightSum[static_cast<std::size_t>(y)];
  for (int64_t i = from; i < Bytes; ++i) {
    int32_t sum = 0;
    for (int32_t k = 0; k < cnt; ++k) sum += r.Weight[static_cast<std::size_t>(off + k)] * rows[r.Row[static_cast<std::size_t>(off + k)]][i];
    dst[i] = Clamp255(KernelQuotient(sum, d, r.ZeroSum));
  }
}

#if PIXMORA_AVX2_FILES

// The vector horizontal pass over Rows rows (tables with Simd set and runs of at least one block).
void HorizontalRowsAvx2(const TKernelColumns& columns, int32_t C, int32_t Rows,
                        const std::function<const uint8_t*(int32_t)>& src, uint8_t* const* dst, int16_t* planes,
                        const uint8_t* const* ahead) {
  auto next = [ahead](int32_t i) { return ahead != nullptr ? ahead[i] : nullptr; };
  const TKernelRunTable c{columns.Start.data(),       columns.Weights.data(),
                          columns.Reciprocal.data(),  columns.Reciprocal4.data(),
                          columns.Weights8.data(),    static_cast<int32_t>(columns.Start.size()),
                          columns.Taps[0],            columns.SrcLen,
                          columns.SegmentPlaneLen,    columns.Taps8,
                          columns.Bytes8From,         columns.Bytes8To};
  if (C == 3 && columns.Bytes8) {
    // Pairs of rows in byte planes; a row left over is paired with itself. The outer columns
    // are done from each row before the next one is asked for.
    auto* bytes = reinterpret_cast<uint8_t*>(planes);
    const int64_t L = columns.PlaneLen8;
    const std::size_t n = columns.Start.size(), from = static_cast<std::size_t>(c.From),
                      to = static_cast<std::size_t>(c.To);
    for (int32_t i = 0; i < Rows; i += 2) {
      uint8_t* a[3] = {bytes, bytes + L, bytes + 2 * L};
      uint8_t* b[3] = {bytes + 3 * L, bytes + 4 * L, bytes + 5 * L};
      const bool pair = i + 1 < Rows;
      for (int32_t j = 0; j < (pair ? 2 : 1); ++j) {
        const uint8_t* row = src(i + j);
        uint8_t* const* p = j == 0 ? a : b;
        KernelDeinterleaveRgbBytesAvx2(row, c.SrcLen, p[0], p[1], p[2], next(i + j));
        HorizontalColumnsScalar(columns, 3, row, dst[i + j], 0, from);
        HorizontalColumnsScalar(columns, 3, row, dst[i + j], to, n);
      }
      KernelRgbRowPairBytesAvx2(c, a, pair ? b : a, dst[i], dst[pair ? i + 1 : i]);
    }
    return;
  }
  if (C == 1) {
    for (int32_t i = 0; i < Rows; ++i) {
      KernelWidenAvx2(src(i), c.SrcLen, planes);
      KernelGrayRowAvx2(c, planes, dst[i]);
    }
    return;
  }
  // Pairs of rows share the weight loads and the bookkeeping of every column. Each row is
  // read whole before the next one is asked for.
  const int64_t L = columns.PlaneLen;
  int32_t i = 0;
  for (; i + 2 <= Rows; i += 2) {
    int16_t* a[3] = {planes, planes + L, planes + 2 * L};
    int16_t* b[3] = {planes + 3 * L, planes + 4 * L, planes + 5 * L};
    KernelDeinterleaveRgbAvx2(src(i), c.SrcLen, a[0], a[1], a[2], next(i));
    KernelDeinterleaveRgbAvx2(src(i + 1), c.SrcLen, b[0], b[1], b[2], next(i + 1));
    KernelRgbRowPairAvx2(c, a, b, dst[i], dst[i + 1]);
  }
  for (; i < Rows; ++i) KernelRgbRowAvx2(c, src(i), dst[i], planes, next(i));
}

#endif  // PIXMORA_AVX2_FILES

}  // namespace

void KernelHorizontalRows8(const TKernelColumns& c, int32_t Channels, int32_t Rows,
                           const std::function<const uint8_t*(int32_t)>& src, uint8_t* const* dst, int16_t* scratch,
                           bool simd, const uint8_t* const* ahead) {
  // Contributor lists are never all empty, so the vector loops may take a run of at least one
  // block for granted; tables without one would take the twin.
#if PIXMORA_AVX2_FILES
  const bool runs = !c.Start.empty() && c.Taps[0] > 0;
  if (simd && c.Simd && runs && (Channels == 1 || Channels == 3) && Rows <= kKernelRowGroup) {
    HorizontalRowsAvx2(c, Channels, Rows, src, dst, scratch, ahead);
    return;
  }
#else
  (void)scratch;
  (void)simd;
#endif
  (void)ahead;  // the plain loops fetch no row ahead
  for (int32_t i = 0; i < Rows; ++i) HorizontalRowScalar(c, Channels, src(i), dst[i]);
}

void KernelVerticalRow8(const TKernelRows& r, int32_t y, const uint8_t* const* rows, int64_t Bytes, uint8_t* dst,
                        bool simd, std::vector<const uint8_t*>& scratch) {
  int64_t done = 0;
#if PIXMORA_AVX2_FILES
  if (simd && r.Simd) {
    const auto row = static_cast<std::size_t>(y);
    const int32_t off = r.Offset[row];
    const int32_t cnt = r.Count[row];
    // The rows of this target row, looked up once for all its columns.
    scratch.resize(static_cast<std::size_t>(cnt));
    for (int32_t k = 0; k < cnt; ++k)
      scratch[static_cast<std::size_t>(k)] = rows[r.Row[static_cast<std::size_t>(off + k)]];
    // The rows the next target row adds (lists are in increasing row order), up to four.
    TKernelRowsAhead ahead{{}, 0};
    if (row + 1 < r.Count.size() && cnt > 0) {
      const int32_t last = r.Row[static_cast<std::size_t>(off + cnt - 1)];
      const int32_t o1 = r.Offset[row + 1], c1 = r.Count[row + 1];
      for (int32_t k = c1 - 1; k >= 0 && ahead.Count < 4; --k) {
        const int32_t next = r.Row[static_cast<std::size_t>(o1 + k)];
        if (next <= last) break;
        if (ahead.Count == 0 || rows[next] != ahead.Row[ahead.Count - 1]) ahead.Row[ahead.Count++] = rows[next];
      }
    }
    done = r.Bytes8[row] != 0
               ? KernelVerticalRowBytesAvx2(r.Pair8.data() + (off >> 1), cnt, scratch.data(), r.Reciprocal[row], Bytes,
                                            dst, ahead)
               : KernelVerticalRowAvx2(r.Pair.data() + (off >> 1), cnt, scratch.data(), r.Reciprocal[row], Bytes, dst,
                                       ahead);
  }
#else
  (void)simd;
  (void)scratch;
#endif
  if (done < Bytes) VerticalRowScalar(r, y, rows, done, Bytes, dst);
}

}  // namespace pixmora
