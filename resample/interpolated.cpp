#include "resample/interpolated.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "image/pixel_format.h"
#include "platform/vector_paths.h"
#include "resample/bitmap_rows.h"
#include "resample/interpolated_avx2.h"

namespace pixmora {
namespace {

using LD = long double;
using std::size_t;

// A target boundary this close to a source boundary counts as reaching it first.
constexpr double kBoundaryTolerance = 0.0001;

inline size_t Z(int64_t v) { return static_cast<size_t>(v); }

// One piece of the sweep along an axis: it lies in source column (row) Index, is Size wide (high),
// ends at Fraction past the start of that column, and closes a target pixel or the source column.
struct TPiece {
  int32_t Index;
  double Size;
  double Fraction;
  bool ClosesTarget;
};

// The boundary sweep along one axis of S source and D target samples, r = S / D. Positions are
// accumulated by repeated addition of r, so for very long axes the last target boundary can end up
// beyond the last source boundary by more than the tolerance; the last source column is therefore
// closed only by a target boundary, which leaves every other sweep as it is and never moves a
// piece past the last column.
std::vector<TPiece> SweepAxis(int32_t S, int32_t D, double r) {
  std::vector<TPiece> pieces;
  pieces.reserve(Z(static_cast<int64_t>(S) + D - 1));
  int32_t k = 0, closed = 0;
  double pos = 0.0, prev = 0.0;
  while (closed < D) {
    double end, fraction;
    const bool target = k == S - 1 || pos + r <= static_cast<double>(k + 1) + kBoundaryTolerance;
    if (target) {
      pos = pos + r;
      end = pos;
      fraction = pos - k;
      ++closed;
    } else {
      end = k + 1;
      fraction = 1.0;
    }
    const double size = end - prev;
    prev = prev + size;
    pieces.push_back({k, size, fraction, target});
    if (!target) ++k;
  }
  return pieces;
}

// Neighbour indices around k on an axis of n samples: k - 1, k, k + 1, k + 2, held at the ends.
struct TNeighbours {
  int32_t i0, i1, i2, i3;
};

inline TNeighbours Neighbours(int32_t k, int32_t n) {
  TNeighbours v;
  v.i1 = k;
  v.i0 = k == 0 ? k : k - 1;
  v.i2 = k + 1 <= n - 1 ? k + 1 : k;
  v.i3 = k + 1 >= n - 1 ? v.i2 : k + 2;
  return v;
}

// Opacity factors a / 255, as doubles.
struct TAlphaFactors {
  double f[256];
  TAlphaFactors() {
    for (int i = 0; i < 256; ++i) f[i] = static_cast<double>(static_cast<LD>(i) / 255);
  }
};

// Copies of the source rows j - 1 ... j + 2 (and their opacity factors), row r in slot r mod 4.
template <typename T>
class TRowRing {
 public:
  TRowRing(TPxBitmap& Source, TPxBitmap* Alpha, int32_t Channels)
      : fSource(Source), fAlpha(Alpha), fSamples(Z(static_cast<int64_t>(Source.Width()) * Channels)) {
    for (auto& r : fRows) r.resize(fSamples);
    if (Alpha != nullptr)
      for (auto& f : fFactors) f.resize(Z(Source.Width()));
  }

  // Loads rows up to Last (those not loaded yet, in order).
  void LoadUpTo(int32_t Last) {
    static const TAlphaFactors factors;
    for (; fLoaded < Last; ++fLoaded) {
      const int32_t r = fLoaded + 1;
      std::memcpy(MutableRow(r), ReadableRow(fSource, r), fSamples * sizeof(T));
      if (fAlpha != nullptr) {
        const uint8_t* a = ReadableRow(*fAlpha, r);
        double* f = MutableFactors(r);
        for (int32_t x = 0; x < fSource.Width(); ++x) f[x] = factors.f[a[x]];
      }
    }
  }
  const T* Row(int32_t r) const { return fRows[Z(r & 3)].data(); }
  const double* Factors(int32_t r) const { return fFactors[Z(r & 3)].data(); }

 private:
  T* MutableRow(int32_t r) { return fRows[Z(r & 3)].data(); }
  double* MutableFactors(int32_t r) { return fFactors[Z(r & 3)].data(); }

  TPxBitmap& fSource;
  TPxBitmap* fAlpha;
  size_t fSamples;
  // One block per row, so a read past a row's end is a read past its block.
  std::array<std::vector<T>, 4> fRows;
  std::array<std::vector<double>, 4> fFactors;
  int32_t fLoaded = -1;
};

// The weights of the cubic convolution at offset t, for the taps b, c, d and a (the order in
// which they are summed), each from its own branch of the kernel.
struct TCubicWeights {
  LD b, c, d, a;
};

TCubicWeights CubicWeights(double t) {
  auto inner = [](double u) -> LD {
    const LD v = u;
    return v * v * v - 2 * v * v + 1;
  };
  auto outer = [](double u) -> LD {
    const LD v = u;
    return -v * v * v + 5 * v * v - 8 * v + 4;
  };
  const double ub = std::fabs(t), uc = std::fabs(t - 1), ud = std::fabs(t - 2), ua = std::fabs(t + 1);
  return {inner(ub), inner(uc), outer(ud), outer(ua)};
}

// Every partial sum is held as a double.
inline double Convolve(double a, double b, double c, double d, const TCubicWeights& w, double Lo, double Hi) {
  double r = static_cast<double>(b * w.b);
  r = static_cast<double>(r + c * w.c);
  r = static_cast<double>(r + d * w.d);
  r = static_cast<double>(r + a * w.a);
  if (Lo > r) r = Lo;
  if (r > Hi) r = Hi;
  return r;
}

// One accumulation step, acc + value x weight, as one expression: the product and the sum are
// formed in extended precision and only the sum is rounded to a double, when it is stored.
inline double AddPiece(double acc, LD value, double weight) { return static_cast<double>(acc + value * weight); }

// What every sweep shares: sizes, ratios, mode, the pieces of both axes and the row output.
struct TSweep {
  int32_t SW, SH, DW, DH, C;
  double rx, ry, scale;
  int mode;
  std::vector<TPiece> xs, ys;
};

TSweep MakeSweep(TPxBitmap& Source, TPxBitmap& Target, int32_t Channels) {
  TSweep s;
  s.SW = Source.Width();
  s.SH = Source.Height();
  s.DW = Target.Width();
  s.DH = Target.Height();
  s.C = Channels;
  s.rx = static_cast<double>(static_cast<LD>(s.SW) / s.DW);
  s.ry = static_cast<double>(static_cast<LD>(s.SH) / s.DH);
  s.mode = s.rx < 1 ? (s.ry < 1 ? 0 : 1) : (s.ry < 1 ? 2 : 3);
  s.scale = static_cast<double>(1 / (static_cast<LD>(s.rx) * s.ry));
  s.xs = SweepAxis(s.SW, s.DW, s.rx);
  s.ys = SweepAxis(s.SH, s.DH, s.ry);
  return s;
}

// Writes finished target rows and reports progress after each.
template <typename T>
class TRowWriter {
 public:
  TRowWriter(TPxBitmap& Target, const TSweep& s, double Hi, const TPxProgressEvent& OnProgress, TObject* Sender)
      : fTarget(Target), fDH(s.DH), fHi(Hi), fOut(Z(static_cast<int64_t>(s.DW) * s.C)), fOnProgress(OnProgress),
        fSender(Sender) {}

  // The sample of a finished accumulator, Round(acc x scale) clamped into 0 ... Hi.
  T Sample(int64_t v) const {
    if (v < 0) return 0;
    return static_cast<double>(v) > fHi ? static_cast<T>(fHi) : static_cast<T>(v);
  }
  T* Out() { return fOut.data(); }

  void Emit() {
    std::memcpy(WritableRow(fTarget, fWritten), fOut.data(), fOut.size() * sizeof(T));
    ++fWritten;
    ReportProgress(fSender, static_cast<int32_t>(Trunc(static_cast<LD>(fWritten) / fDH * 100)), fLast, fOnProgress);
  }

 private:
  TPxBitmap& fTarget;
  int32_t fDH;
  double fHi;
  std::vector<T> fOut;
  const TPxProgressEvent& fOnProgress;
  TObject* fSender;
  int32_t fWritten = 0;
  int32_t fLast = -1;
};

// The state of one sweep: the rows around j, the accumulators of the target row being built and
// the writer of finished rows.
template <typename T>
struct TSweepRun {
  TSweepRun(TPxBitmap& Source, TPxBitmap& Target, TPxBitmap* Alpha, const TSweep& s, bool Bicubic, double Hi,
            const TPxProgressEvent& OnProgress, TObject* Sender)
      // The alpha-aware rule only ever fires for bilinear enlargements of 3-channel images.
      : alphaAware(Alpha != nullptr && !Bicubic && s.mode == 0 && s.C == 3),
        ring(Source, alphaAware ? Alpha : nullptr, s.C),
        writer(Target, s, Hi, OnProgress, Sender),
        acc(Z(static_cast<int64_t>(s.DW) * s.C), 0.0) {
    ring.LoadUpTo(std::min(2, s.SH - 1));
  }

  // The neighbour whose colour a piece takes under the alpha rule: the last of (C1, R1), (C2, R1),
  // (C1, R2), (C2, R2) whose opacity exceeds the smallest of the four; -1 when they are equal.
  int AlphaNeighbour(const TNeighbours& R, const TNeighbours& X) const {
    const double al[4] = {ring.Factors(R.i1)[X.i1], ring.Factors(R.i1)[X.i2], ring.Factors(R.i2)[X.i1],
                          ring.Factors(R.i2)[X.i2]};
    const double lo = std::min(std::min(al[0], al[1]), std::min(al[2], al[3]));
    int sel = -1;
    for (int i = 0; i < 4; ++i)
      if (al[i] > lo) sel = i;
    return sel;
  }

  // Every accumulator of the finished target row gives its sample; the row is written.
  template <typename RoundFn>
  void FinishRow(RoundFn round) {
    T* out = writer.Out();
    for (size_t i = 0; i < acc.size(); ++i) {
      out[i] = writer.Sample(round(acc[i]));
      acc[i] = 0.0;
    }
    writer.Emit();
  }

  bool alphaAware;
  TRowRing<T> ring;
  TRowWriter<T> writer;
  std::vector<double> acc;
};

// The sweep as written: every piece of every channel evaluated by the table of values.
template <typename T>
void PlainSweep(TPxBitmap& Source, TPxBitmap& Target, TPxBitmap* Alpha, const TSweep& s, bool Bicubic, double Hi,
                const TPxProgressEvent& OnProgress, TObject* Sender) {
  const int32_t C = s.C;
  TSweepRun<T> run(Source, Target, Alpha, s, Bicubic, Hi, OnProgress, Sender);
  TRowRing<T>& ring = run.ring;

  for (const TPiece& yp : s.ys) {
    const int32_t j = yp.Index;
    ring.LoadUpTo(std::min(j + 2, s.SH - 1));
    const TNeighbours R = Neighbours(j, s.SH);
    const T* r0 = ring.Row(R.i0);
    const T* r1 = ring.Row(R.i1);
    const T* r2 = ring.Row(R.i2);
    const T* r3 = ring.Row(R.i3);
    const LD yf = yp.Fraction;
    double* a = run.acc.data();
    for (const TPiece& xp : s.xs) {
      const double weight = static_cast<double>(static_cast<LD>(xp.Size) * yp.Size);
      const TNeighbours X = Neighbours(xp.Index, s.SW);
      const LD xf = xp.Fraction;
      // Source pixel of each neighbour (column offsets), replaced by one neighbour under the alpha rule.
      size_t c11 = Z(X.i1) * Z(C), c21 = Z(X.i2) * Z(C), c12 = c11, c22 = c21;
      const T *q11 = r1, *q21 = r1, *q12 = r2, *q22 = r2;
      if (run.alphaAware) {
        if (const int sel = run.AlphaNeighbour(R, X); sel >= 0) {
          const T* row = sel < 2 ? r1 : r2;
          const size_t col = (sel & 1) != 0 ? c21 : c11;
          q11 = q21 = q12 = q22 = row;
          c11 = c21 = c12 = c22 = col;
        }
      }
      for (int32_t ch = 0; ch < C; ++ch) {
        auto P = [&](const T* row, int32_t col) -> LD { return row[Z(col) * Z(C) + Z(ch)]; };
        LD v;
        if (s.mode == 3) {
          v = P(r1, X.i1);
        } else if (!Bicubic) {
          if (s.mode == 0)
            v = ((1 - xf) * q11[c11 + Z(ch)] + xf * q21[c21 + Z(ch)]) * (1 - yf) +
                ((1 - xf) * q12[c12 + Z(ch)] + xf * q22[c22 + Z(ch)]) * yf;
          else if (s.mode == 1)
            v = (1 - xf) * P(r1, X.i1) + xf * P(r1, X.i2);
          else
            v = (1 - yf) * P(r1, X.i1) + yf * P(r2, X.i1);
        } else if (s.mode == 0) {
          double q[4];
          const T* rows[4] = {r0, r1, r2, r3};
          for (int i = 0; i < 4; ++i)
            q[i] = static_cast<double>(Round(CubicConvolve4(
                static_cast<double>(P(rows[i], X.i0)), static_cast<double>(P(rows[i], X.i1)),
                static_cast<double>(P(rows[i], X.i2)), static_cast<double>(P(rows[i], X.i3)), xp.Fraction, 0, Hi)));
          v = CubicConvolve4(q[0], q[1], q[2], q[3], yp.Fraction, 0, Hi);
        } else if (s.mode == 1) {
          v = CubicConvolve4(static_cast<double>(P(r1, X.i0)), static_cast<double>(P(r1, X.i1)),
                             static_cast<double>(P(r1, X.i2)), static_cast<double>(P(r1, X.i3)), xp.Fraction, 0, Hi);
        } else {
          v = CubicConvolve4(static_cast<double>(P(r0, X.i1)), static_cast<double>(P(r1, X.i1)),
                             static_cast<double>(P(r2, X.i1)), static_cast<double>(P(r3, X.i1)), yp.Fraction, 0, Hi);
        }
        a[ch] = AddPiece(a[ch], v, weight);
      }
      if (xp.ClosesTarget) a += C;
    }
    if (yp.ClosesTarget) run.FinishRow([&](double v) { return Round(static_cast<LD>(v) * s.scale); });
  }
}

// ---------------------------------------------------------------- fast reductions

// Round(a x s) taken from the extended-precision product. Away from a half the double product
// rounds to the same integer (it is within 2^-33 of the exact product for these magnitudes), so
// only near a half is the product formed again in extended precision.
inline int64_t RoundProduct(double a, double s) {
  const double p = a * s;
  if (std::fabs(p) < 0x1p20 && std::fabs(p - std::floor(p) - 0.5) > 1e-6) return Round(p);
  return Round(static_cast<LD>(a) * s);
}

// The same sweep with the work of the x interpolation done once per source row instead of once
// per piece: what a piece's value takes from one source row depends on its x piece and that row
// alone, so it is kept (in the precision the value takes it in) for the rows around j. The
// cubic weights of every x and y piece are computed once. The arithmetic is the plain sweep's.
template <typename T>
void CachedSweep(TPxBitmap& Source, TPxBitmap& Target, TPxBitmap* Alpha, const TSweep& s, bool Bicubic, double Hi,
                 const TPxProgressEvent& OnProgress, TObject* Sender) {
  const int32_t C = s.C;
  TSweepRun<T> run(Source, Target, Alpha, s, Bicubic, Hi, OnProgress, Sender);
  TRowRing<T>& ring = run.ring;
  const size_t pieces = s.xs.size();
  const size_t cells = pieces * Z(C);
  const bool xGrows = s.mode <= 1;

  std::vector<TCubicWeights> wx;
  if (Bicubic && xGrows)
    for (const TPiece& xp : s.xs) wx.push_back(CubicWeights(xp.Fraction));
  // Per source row (slot r mod 4): bilinear rows in extended precision; bicubic rows as doubles,
  // rounded when the y interpolation follows (both axes grow).
  std::array<std::vector<LD>, 4> linear;
  std::array<std::vector<double>, 4> cubic;
  std::array<int32_t, 4> held{-1, -1, -1, -1};
  auto cachedRow = [&](int32_t r) -> size_t {
    const size_t slot = Z(r & 3);
    if (held[slot] == r) return slot;
    const T* row = ring.Row(r);
    if (Bicubic)
      cubic[slot].resize(cells);
    else
      linear[slot].resize(cells);
    for (size_t i = 0; i < pieces; ++i) {
      const TNeighbours X = Neighbours(s.xs[i].Index, s.SW);
      const LD xf = s.xs[i].Fraction;
      for (int32_t ch = 0; ch < C; ++ch) {
        auto P = [&](int32_t col) -> T { return row[Z(col) * Z(C) + Z(ch)]; };
        if (!Bicubic) {
          linear[slot][i * Z(C) + Z(ch)] = (1 - xf) * P(X.i1) + xf * P(X.i2);
        } else {
          const double v = Convolve(P(X.i0), P(X.i1), P(X.i2), P(X.i3), wx[i], 0, Hi);
          cubic[slot][i * Z(C) + Z(ch)] = s.mode == 0 ? static_cast<double>(Round(v)) : v;
        }
      }
    }
    held[slot] = r;
    return slot;
  };

  std::vector<double> weight(pieces);
  for (const TPiece& yp : s.ys) {
    const int32_t j = yp.Index;
    ring.LoadUpTo(std::min(j + 2, s.SH - 1));
    const TNeighbours R = Neighbours(j, s.SH);
    const LD yf = yp.Fraction, yf1 = 1 - yf;
    const TCubicWeights wy = Bicubic && s.mode != 1 && s.mode != 3 ? CubicWeights(yp.Fraction) : TCubicWeights{};
    for (size_t i = 0; i < pieces; ++i) weight[i] = static_cast<double>(static_cast<LD>(s.xs[i].Size) * yp.Size);
    double* a = run.acc.data();

    if (xGrows) {
      const bool both = s.mode == 0;
      const size_t s1 = cachedRow(R.i1);
      const size_t s2 = both ? cachedRow(R.i2) : s1;
      const size_t s0 = both && Bicubic ? cachedRow(R.i0) : s1;
      const size_t s3 = both && Bicubic ? cachedRow(R.i3) : s1;
      for (size_t i = 0; i < pieces; ++i) {
        const size_t o = i * Z(C);
        bool replaced = false;
        if (run.alphaAware) {
          const TNeighbours X = Neighbours(s.xs[i].Index, s.SW);
          if (const int sel = run.AlphaNeighbour(R, X); sel >= 0) {
            // The piece takes one neighbour's colour through the same formula.
            replaced = true;
            const T* row = ring.Row(sel < 2 ? R.i1 : R.i2);
            const size_t col = Z((sel & 1) != 0 ? X.i2 : X.i1) * Z(C);
            const LD xf = s.xs[i].Fraction;
            for (int32_t ch = 0; ch < C; ++ch) {
              const LD p = row[col + Z(ch)];
              const LD v = ((1 - xf) * p + xf * p) * yf1 + ((1 - xf) * p + xf * p) * yf;
              a[ch] = AddPiece(a[ch], v, weight[i]);
            }
          }
        }
        if (!replaced) {
          for (int32_t ch = 0; ch < C; ++ch) {
            const size_t k = o + Z(ch);
            LD v;
            if (!Bicubic)
              v = both ? linear[s1][k] * yf1 + linear[s2][k] * yf : linear[s1][k];
            else
              v = both ? Convolve(cubic[s0][k], cubic[s1][k], cubic[s2][k], cubic[s3][k], wy, 0, Hi) : cubic[s1][k];
            a[ch] = AddPiece(a[ch], v, weight[i]);
          }
        }
        if (s.xs[i].ClosesTarget) a += C;
      }
    } else {
      const T* r0 = ring.Row(R.i0);
      const T* r1 = ring.Row(R.i1);
      const T* r2 = ring.Row(R.i2);
      const T* r3 = ring.Row(R.i3);
      for (size_t i = 0; i < pieces; ++i) {
        const size_t col = Z(s.xs[i].Index) * Z(C);
        for (int32_t ch = 0; ch < C; ++ch) {
          const size_t k = col + Z(ch);
          LD v;
          if (s.mode == 3)
            v = r1[k];
          else if (!Bicubic)
            v = yf1 * r1[k] + yf * r2[k];
          else
            v = Convolve(r0[k], r1[k], r2[k], r3[k], wy, 0, Hi);
          a[ch] = AddPiece(a[ch], v, weight[i]);
        }
        if (s.xs[i].ClosesTarget) a += C;
      }
    }
    if (yp.ClosesTarget) run.FinishRow([&](double v) { return RoundProduct(v, s.scale); });
  }
}

// The pieces of every target pixel of an axis: piece i of pixel t lies in source sample First[t] + i,
// since every piece but a pixel's last one closes a source sample.
struct TTargetPieces {
  int32_t Channels = 0;
  std::vector<int32_t> First, Count, Offset;
  std::vector<double> Size;
};

bool BuildTargetPieces(const std::vector<TPiece>& xs, int32_t DW, TTargetPieces& p) {
  p.First.assign(Z(DW), 0);
  p.Count.assign(Z(DW), 0);
  p.Offset.assign(Z(DW), 0);
  p.Size.resize(xs.size());
  int32_t t = 0, n = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    if (n == 0) {
      p.First[Z(t)] = xs[i].Index;
      p.Offset[Z(t)] = static_cast<int32_t>(i);
    }
    if (xs[i].Index != p.First[Z(t)] + n) return false;
    p.Size[i] = xs[i].Size;
    ++n;
    if (xs[i].ClosesTarget) {
      p.Count[Z(t)] = n;
      ++t;
      n = 0;
    }
  }
  return t == DW;
}

// When plain double arithmetic gives the sums of AddPiece. The samples are integers 0 ... 255 and
// the weights are not negative; write a weight as m x 2^e with m odd.
// - m < 2^45 makes every product sample x weight shorter than 53 bits: exact in double as in
//   extended precision.
// - If every weight that has reached a target row's accumulators is a multiple of 2^q, so is every
//   accumulator (a sum of multiples of 2^q rounded to a binary grid stays one) and every sum
//   accumulator + product.
// - Every such sum is at most Bound: 255 x the largest sum of weights of one target pixel. A
//   multiple of 2^q below 2^(64 + q) has at most 64 significant bits, so the extended sum is exact
//   and its one rounding to a double is the rounding of the double sum.
// So where every weight of a y piece is short and Bound < 2^(64 + q) for the row so far, the double
// loops give the same doubles; elsewhere the piece is added in extended precision. A weight is a
// width times the piece's height; where their odd parts have at most 45 bits together, it is their
// exact product (sizes of a reduction are 0 or at least 2^-52, far from the subnormal range),
// short, with its lowest bit at the sum of theirs, so the grid of a y piece follows from that of
// the widths and of the height.
struct TWeightGrid {
  int Bits = 0;                               // the longest odd part of any value but 0, in bits
  int Low = std::numeric_limits<int>::max();  // the exponent of the lowest set bit of any value but 0
  bool Short() const { return Bits <= 45; }
};

TWeightGrid WeightGrid(const double* v, size_t n) {
  TWeightGrid g;
  for (size_t i = 0; i < n; ++i) {
    const auto bits = std::bit_cast<uint64_t>(v[i]);
    const auto field = static_cast<int>(bits >> 52 & 0x7FF);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    if (field == 0x7FF) return {64, -2000};
    if (field != 0) m |= uint64_t{1} << 52;
    if (m == 0) continue;
    const int zeros = std::countr_zero(m);
    g.Bits = std::max(g.Bits, static_cast<int>(std::bit_width(m >> zeros)));
    g.Low = std::min(g.Low, (field == 0 ? -1074 : field - 1075) + zeros);
  }
  return g;
}

// The grid of the weights width x height; an unknown one (not short) where they may be rounded.
TWeightGrid ProductGrid(const TWeightGrid& widths, const TWeightGrid& height) {
  if (widths.Bits == 0 || height.Bits == 0) return {};
  if (widths.Bits + height.Bits > 45) return {64, -2000};
  return {widths.Bits + height.Bits, widths.Low + height.Low};
}

// The largest sum of the weights (here the sizes) of the pieces of one target pixel along an axis.
double LargestPixelSum(const std::vector<TPiece>& pieces) {
  double largest = 0.0, sum = 0.0;
  for (const TPiece& piece : pieces) {
    sum += piece.Size;
    if (!piece.ClosesTarget) continue;
    largest = std::max(largest, sum);
    sum = 0.0;
  }
  return largest;
}

// The three steps of a reduction row, in plain C++ and in AVX2. Every piece adds sample x weight
// to its accumulator, in piece order: Accumulate in doubles, only where TWeightGrid shows that this
// gives the sums of AddPiece; AccumulateExtended by AddPiece itself, shared by both forms. Rows and
// accumulators hold Lanes doubles per pixel (4 for 3 and 4 channels, so one vector is one pixel; a
// fourth lane beyond the channels is never read back); the vector form keeps the row as its bytes.
struct TReductionSteps {
  void (*LoadRow)(const uint8_t* src, int32_t SW, int32_t C, double* row);
  void (*Accumulate)(const TTargetPieces& p, int32_t DW, const double* row, const double* weight, double* acc);
  void (*AccumulateExtended)(const TTargetPieces& p, int32_t DW, const double* row, const double* weight, double* acc);
  // out[t * C + c] = the sample of acc[t * Lanes + c] x scale, before clamping.
  void (*Finish)(const double* acc, int32_t DW, int32_t C, double scale, int64_t* out);
};

template <size_t Lanes>
void LoadRowPlain(const uint8_t* src, int32_t SW, int32_t C, double* row) {
  for (int32_t x = 0; x < SW; ++x)
    for (int32_t c = 0; c < C; ++c) row[Z(x) * Lanes + Z(c)] = src[Z(x) * Z(C) + Z(c)];
}

template <size_t Lanes>
void AccumulatePlain(const TTargetPieces& p, int32_t DW, const double* row, const double* weight, double* acc) {
  for (int32_t t = 0; t < DW; ++t) {
    const double* w = weight + p.Offset[Z(t)];
    const double* v = row + Z(p.First[Z(t)]) * Lanes;
    double* a = acc + Z(t) * Lanes;
    double sum[Lanes];
    for (size_t l = 0; l < Lanes; ++l) sum[l] = a[l];
    for (int32_t i = 0; i < p.Count[Z(t)]; ++i, v += Lanes)
      for (size_t l = 0; l < Lanes; ++l) sum[l] = sum[l] + v[l] * w[i];
    for (size_t l = 0; l < Lanes; ++l) a[l] = sum[l];
  }
}

// The pieces of target pixel t from piece From on, in extended precision. The row holds Lanes
// doubles per pixel, or (Bytes) the source row's bytes.
template <size_t C, size_t Lanes, bool Bytes>
inline void AddPiecesExtended(const TTargetPieces& p, size_t t, int32_t From, int32_t To, const double* row,
                              const double* weight, double* acc) {
  constexpr size_t stride = Bytes ? C : Lanes;
  const double* w = weight + p.Offset[t];
  const size_t first = Z(p.First[t]) * stride;
  double* a = acc + t * Lanes;
  for (int32_t i = From; i < To; ++i)
    for (size_t c = 0; c < C; ++c) {
      const size_t k = first + Z(i) * stride + c;
      const LD v = Bytes ? reinterpret_cast<const uint8_t*>(row)[k] : row[k];
      a[c] = AddPiece(a[c], v, w[i]);
    }
}

template <size_t C, size_t Lanes, bool Bytes>
void AccumulateExtendedOf(const TTargetPieces& p, int32_t DW, const double* row, const double* weight, double* acc) {
  // Two target pixels at a time, so their chains of additions overlap.
  size_t t = 0;
  for (; t + 1 < Z(DW); t += 2) {
    const int32_t n0 = p.Count[t], n1 = p.Count[t + 1], n = std::min(n0, n1);
    for (int32_t i = 0; i < n; ++i) {
      AddPiecesExtended<C, Lanes, Bytes>(p, t, i, i + 1, row, weight, acc);
      AddPiecesExtended<C, Lanes, Bytes>(p, t + 1, i, i + 1, row, weight, acc);
    }
    AddPiecesExtended<C, Lanes, Bytes>(p, t, n, n0, row, weight, acc);
    AddPiecesExtended<C, Lanes, Bytes>(p, t + 1, n, n1, row, weight, acc);
  }
  if (t < Z(DW)) AddPiecesExtended<C, Lanes, Bytes>(p, t, 0, p.Count[t], row, weight, acc);
}

template <size_t Lanes, bool Bytes>
void AccumulateExtended(const TTargetPieces& p, int32_t DW, const double* row, const double* weight, double* acc) {
  if (p.Channels == 1)
    AccumulateExtendedOf<1, Lanes, Bytes>(p, DW, row, weight, acc);
  else if (p.Channels == 3)
    AccumulateExtendedOf<3, Lanes, Bytes>(p, DW, row, weight, acc);
  else
    AccumulateExtendedOf<4, Lanes, Bytes>(p, DW, row, weight, acc);
}

template <size_t Lanes>
void FinishPlain(const double* acc, int32_t DW, int32_t C, double scale, int64_t* out) {
  for (int32_t t = 0; t < DW; ++t)
    for (int32_t c = 0; c < C; ++c) out[Z(t) * Z(C) + Z(c)] = RoundProduct(acc[Z(t) * Lanes + Z(c)], scale);
}

constexpr TReductionSteps kPlainSteps1{LoadRowPlain<1>, AccumulatePlain<1>, AccumulateExtended<1, false>,
                                       FinishPlain<1>};
constexpr TReductionSteps kPlainSteps4{LoadRowPlain<4>, AccumulatePlain<4>, AccumulateExtended<4, false>,
                                       FinishPlain<4>};

#if PIXMORA_AVX2_FILES
void LoadRowVector(const uint8_t* src, int32_t SW, int32_t C, double* row) { InterpolatedLoadRowAvx2(src, SW, C, row); }

void AccumulateVector(const TTargetPieces& p, int32_t DW, const double* row, const double* weight, double* acc) {
  // Three or four channels: the vector form is chosen only for them.
  const int32_t C = p.Channels;
  InterpolatedAccumulateAvx2({p.First.data(), p.Count.data(), p.Offset.data(), DW}, C, row, weight, acc);
}

void FinishVector(const double* acc, int32_t DW, int32_t C, double scale, int64_t* out) {
  // A power-of-two scale makes every product exact.
  int exponent;
  const bool exact = std::frexp(scale, &exponent) == 0.5;
  if (InterpolatedFinishAvx2(acc, DW, C, scale, exact, out) == 0) return;
  for (int32_t t = 0; t < DW; ++t)
    for (int32_t c = 0; c < C; ++c) {
      int64_t& o = out[Z(t) * Z(C) + Z(c)];
      if (o == kNeedsExtended) o = Round(static_cast<LD>(acc[Z(t) * 4 + Z(c)]) * scale);
    }
}

constexpr TReductionSteps kVectorSteps{LoadRowVector, AccumulateVector, AccumulateExtended<4, true>, FinishVector};
#endif

const TReductionSteps& ReductionSteps(int32_t C) {
  if (C == 1) return kPlainSteps1;
#if PIXMORA_AVX2_FILES
  if (VectorPathsEnabled()) return kVectorSteps;
#endif
  return kPlainSteps4;
}

// Reductions of 8-bit samples (mode 3): the value of a piece is its source sample alone.
void FastReduction8(TPxBitmap& Source, TPxBitmap& Target, const TSweep& s, const TTargetPieces& p,
                    const TPxProgressEvent& OnProgress, TObject* Sender) {
  const int32_t C = s.C;
  const int32_t L = C == 1 ? 1 : 4;
  const TReductionSteps& steps = ReductionSteps(C);
  TRowWriter<uint8_t> writer(Target, s, 255, OnProgress, Sender);
  // Room for the widened row, or for the bytes of the row and four more.
  std::vector<double> row(Z(static_cast<int64_t>(s.SW) * L + 1), 0.0);
  std::vector<double> acc(Z(static_cast<int64_t>(s.DW) * L), 0.0);
  std::vector<double> weight(p.Size.size());
  std::vector<int64_t> samples(Z(static_cast<int64_t>(s.DW) * C + 1));
  double weightH = std::nan("");
  int32_t rowLoaded = -1;
  // With room for the rounding of the weights, of these sums and of the accumulators (an extended
  // piece may round a sum up) over as many as 2^40 pieces per target pixel, more than any bitmap has.
  const double bound = 255 * LargestPixelSum(s.xs) * LargestPixelSum(s.ys) * (1 + 0x1p-12);
  const TWeightGrid widthGrid = WeightGrid(p.Size.data(), p.Size.size());
  TWeightGrid heightGrid;
  int rowLow = std::numeric_limits<int>::max();

  for (const TPiece& yp : s.ys) {
    const double h = yp.Size;
    // A piece of height 0 adds 0 to every accumulator: nothing changes.
    if (h != 0.0) {
      if (yp.Index != rowLoaded) {
        steps.LoadRow(ReadableRow(Source, yp.Index), s.SW, C, row.data());
        rowLoaded = yp.Index;
      }
      // A piece of height 1 weighs each x piece by its width alone; others are formed once per height.
      const double* w = p.Size.data();
      const TWeightGrid* grid = &widthGrid;
      if (h != 1.0) {
        if (h != weightH) {
          for (size_t i = 0; i < weight.size(); ++i) weight[i] = static_cast<double>(static_cast<LD>(p.Size[i]) * h);
          heightGrid = ProductGrid(widthGrid, WeightGrid(&h, 1));
          weightH = h;
        }
        w = weight.data();
        grid = &heightGrid;
      }
      rowLow = std::min(rowLow, grid->Low);
      // No weight but 0 so far: every product is 0.
      const bool exact = grid->Short() &&
                         (rowLow == std::numeric_limits<int>::max() || bound < std::ldexp(1.0, 64 + rowLow));
      (exact ? steps.Accumulate : steps.AccumulateExtended)(p, s.DW, row.data(), w, acc.data());
    }
    if (!yp.ClosesTarget) continue;
    steps.Finish(acc.data(), s.DW, C, s.scale, samples.data());
    uint8_t* out = writer.Out();
    for (size_t i = 0; i + 1 < samples.size(); ++i) out[i] = writer.Sample(samples[i]);
    std::fill(acc.begin(), acc.end(), 0.0);
    rowLow = std::numeric_limits<int>::max();
    writer.Emit();
  }
}

int32_t Channels8(TPxPixelFormat f) { return f == px8g ? 1 : f == px24RGB ? 3 : f == px32RGB ? 4 : 0; }
int32_t Channels16(TPxPixelFormat f) { return f == px16g ? 1 : f == px48RGB ? 3 : 0; }

// Checks shared by both operations; false when there is nothing to do.
bool Prepare(TPxBitmap& Source, TPxBitmap& Target, int32_t Channels) {
  if (Channels == 0) return false;
  if (Target.PixelFormat() != Source.PixelFormat())
    throw EPxException("The bilinear and bicubic resamplers need a target in the source's pixel format");
  return !Source.IsEmpty() && !Target.IsEmpty();
}

}  // namespace

double CubicConvolve4(double a, double b, double c, double d, double t, double Lo, double Hi) {
  return Convolve(a, b, c, d, CubicWeights(t), Lo, Hi);
}

void ResampleInterpolated8(TPxBitmap& Source, TPxBitmap& Target, TPxBitmap* SourceAlpha, bool Bicubic,
                           const TPxProgressEvent& OnProgress, TObject* Sender) {
  ResampleInterpolated8Ex(Source, Target, SourceAlpha, Bicubic, OnProgress, Sender, TInterpolatedPath::Auto);
}

void ResampleInterpolated8Ex(TPxBitmap& Source, TPxBitmap& Target, TPxBitmap* SourceAlpha, bool Bicubic,
                             const TPxProgressEvent& OnProgress, TObject* Sender, TInterpolatedPath Path) {
  const int32_t C = Channels8(Source.PixelFormat());
  if (!Prepare(Source, Target, C)) return;
  // A companion that does not match the source cannot be read alongside it.
  if (SourceAlpha != nullptr && (SourceAlpha->PixelFormat() != px8g || SourceAlpha->Width() != Source.Width() ||
                                 SourceAlpha->Height() != Source.Height()))
    SourceAlpha = nullptr;
  const TPxAccessScope read(Source, pxdRead);
  const TPxAccessScope write(Target, pxdWrite);
  const TSweep s = MakeSweep(Source, Target, C);
  if (Path == TInterpolatedPath::Auto && s.mode == 3) {
    TTargetPieces p;
    p.Channels = C;
    if (BuildTargetPieces(s.xs, s.DW, p)) {
      FastReduction8(Source, Target, s, p, OnProgress, Sender);
      return;
    }
  }
  std::optional<TPxAccessScope> readAlpha;
  if (SourceAlpha != nullptr) readAlpha.emplace(*SourceAlpha, pxdRead);
  if (Path == TInterpolatedPath::Plain)
    PlainSweep<uint8_t>(Source, Target, SourceAlpha, s, Bicubic, 255, OnProgress, Sender);
  else
    CachedSweep<uint8_t>(Source, Target, SourceAlpha, s, Bicubic, 255, OnProgress, Sender);
}

void ResampleInterpolated16(TPxBitmap& Source, TPxBitmap& Target, bool Bicubic, const TPxProgressEvent& OnProgress,
                            TObject* Sender) {
  ResampleInterpolated16Ex(Source, Target, Bicubic, OnProgress, Sender, TInterpolatedPath::Auto);
}

void ResampleInterpolated16Ex(TPxBitmap& Source, TPxBitmap& Target, bool Bicubic, const TPxProgressEvent& OnProgress,
                              TObject* Sender, TInterpolatedPath Path) {
  const int32_t C = Channels16(Source.PixelFormat());
  if (!Prepare(Source, Target, C)) return;
  const TPxAccessScope read(Source, pxdRead);
  const TPxAccessScope write(Target, pxdWrite);
  const TSweep s = MakeSweep(Source, Target, C);
  if (Path == TInterpolatedPath::Plain)
    PlainSweep<uint16_t>(Source, Target, nullptr, s, Bicubic, 65535, OnProgress, Sender);
  else
    CachedSweep<uint16_t>(Source, Target, nullptr, s, Bicubic, 65535, OnProgress, Sender);
}

}  // namespace pixmora
