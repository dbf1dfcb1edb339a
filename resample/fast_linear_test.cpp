/*
 * Checks the fast linear resampling calls in two ways: small images whose expected samples are
 * worked out by hand, and sweeps of many sizes compared row by row with slow reference versions.
 * Fixtures turn lists of numbers into bitmaps, and the results are read back as lists or compared
 * as raw row bytes. In the sweeps, the reference and the tested call get the same source and
 * targets with the same initial fill, so a pixel written outside the update rectangle shows up as
 * a difference too. The references redo the rounding of each axis step by step, because held
 * doubles, extended quotients and truncated means each decide single bytes of the result.
 */
#include "resample/fast_linear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace pixmora {
namespace {

inline size_t U(int64_t i) { return static_cast<size_t>(i); }

// ---------------------------------------------------------------- fixtures

// A px24RGB image whose rows are given as gray levels (all three bytes equal).
std::unique_ptr<TPxBitmap> Rgb(const std::vector<std::vector<int>>& rows) {
  // The width is taken from the first row, so the list must not be empty and the other rows need
  // at least as many entries; longer rows are cut at that width.
  auto b =
      std::make_unique<TPxBitmap>(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), px24RGB);
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) {
      // Values are narrowed to a byte, so a case has to stay within 0 .. 255 or it wraps without a
      // message.
      const auto v = static_cast<uint8_t>(rows[U(y)][U(x)]);
      b->SetPixels_px24RGB(x, y, TRGB{v, v, v});
    }
  return b;
}

// Builds an 8-bit image when f is px8g and writes 16-bit samples for any other format, so callers
// pass only px8g or px16g.
std::unique_ptr<TPxBitmap> Gray(TPxPixelFormat f, const std::vector<std::vector<int>>& rows) {
  auto b = std::make_unique<TPxBitmap>(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), f);
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) {
      if (f == px8g)
        b->SetPixels_px8(x, y, static_cast<uint8_t>(rows[U(y)][U(x)]));
      else
        b->SetPixels_px16g(x, y, static_cast<uint16_t>(rows[U(y)][U(x)]));
    }
  return b;
}

// Any value other than 0 sets the bit; the references below count a set bit as 255 and a clear one
// as 0.
std::unique_ptr<TPxBitmap> Mono(const std::vector<std::vector<int>>& rows) {
  auto b = std::make_unique<TPxBitmap>(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), px1g);
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) b->SetPixels_px1g(x, y, rows[U(y)][U(x)] != 0);
  return b;
}

// Every sample of a result, row by row: the blue byte for px24RGB (after checking that the
// three bytes agree), the sample itself for gray formats.
std::vector<std::vector<int>> Samples(TPxBitmap& b) {
  // One inner list per row, filled from left to right, so out[y][x] is the sample of column x. The
  // expectation on equal bytes records a failure and lets the loop go on.
  std::vector<std::vector<int>> out(static_cast<size_t>(b.Height()));
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      int v = 0;
      if (b.PixelFormat() == px24RGB) {
        const TRGB p = b.Pixels_px24RGB(x, y);
        EXPECT_TRUE(p.b == p.g && p.g == p.r) << "pixel " << x << "," << y;
        v = p.b;
      } else if (b.PixelFormat() == px8g) {
        v = b.Pixels_px8(x, y);
      } else {
        // Any format other than px24RGB and px8g is read as 16-bit gray, so a px1g result must not
        // come here; the test of the 1-bit copy compares raw rows instead.
        v = b.Pixels_px16g(x, y);
      }
      out[static_cast<size_t>(y)].push_back(v);
    }
  return out;
}

// A one-column image of the given values, to run a row case along the vertical axis.
std::vector<std::vector<int>> Column(const std::vector<int>& v) {
  std::vector<std::vector<int>> c;
  for (int x : v) c.push_back({x});
  return c;
}

// Joins the rows from top to bottom, so that a one-row and a one-column result can be compared
// with the same kind of flat list.
std::vector<int> Flat(const std::vector<std::vector<int>>& s) {
  std::vector<int> f;
  for (const auto& r : s) f.insert(f.end(), r.begin(), r.end());
  return f;
}

// ---------------------------------------------------------------- reference
// Written straight from the definition: every table entry and pixel in the order the text gives,
// quotients in extended precision, rounded to double where the value is held as one.

inline double Held(long double n, long double d) { return static_cast<double>(n / d); }
// Limits v to 0 .. hi, both included. It is applied to finished samples as well as to row numbers,
// where hi is the last row.
inline int64_t Clamp(int64_t v, int64_t hi) { return std::clamp<int64_t>(v, 0, hi); }

// One pixel between the two passes, in the byte order of the scanline. The signed 64-bit channels
// let differences of two rows go below 0 and leave ample room for sums over long runs.
struct TIntRGB {
  int64_t c[3];
};

// Works in two passes: each source row is resampled to the target width into m, then each target
// row is formed from the rows of m. The axes choose on their own: a factor above 1 interpolates,
// any other averages runs. A factor of exactly 1 on one axis gives runs of one sample and so keeps
// that axis unchanged.
void ReferenceRGB(TPxBitmap& S, TPxBitmap& T, const TRect* rect) {
  const int32_t SW = S.Width(), SH = S.Height(), DW = T.Width(), DH = T.Height();
  if (SW == 0 || SH == 0 || DW == 0 || DH == 0) return;
  const double a = Held(DW, SW), b = Held(DH, SH);
  // Equal sizes copy the whole bitmap before the rectangle is looked at, so an update rectangle
  // has no effect in this case.
  if (a == 1 && b == 1) return T.Assign(&S);
  int32_t L = 0, Tp = 0, R = DW - 1, B = DH - 1;
  if (rect != nullptr && !(*rect == TRect{0, 0, -1, -1})) {
    // Each edge is clamped by itself. A rectangle beyond the target therefore still covers the
    // nearest edge pixels, while one whose Left stays above its Right after clamping writes
    // nothing, since the loops from L to R do not run.
    L = std::clamp(rect->Left, 0, DW - 1), R = std::clamp(rect->Right, 0, DW - 1);
    Tp = std::clamp(rect->Top, 0, DH - 1), B = std::clamp(rect->Bottom, 0, DH - 1);
  }
  // The shift that centres an enlargement. Round takes ties to the even number, so a factor of 2
  // gives Round(0.5) = 0, a factor of 3 gives 1 and a factor of 4 gives Round(1.5) = 2.
  const int64_t offX = a > 1 ? Round(a * 0.5L - 0.5L) : 0, offY = b > 1 ? Round(b * 0.5L - 0.5L) : 0;
  std::vector<int64_t> x0(U(DW)), x1(U(DW));
  std::vector<double> fr(U(DW));
  for (int32_t i = 0; i < DW; ++i) {
    const double f = Held(i, a);
    // The start comes from the quotient after it was rounded to double. For 10 columns to 4, 2 / a
    // lies a hair below 5 but is held as 5.0, so column 2 starts at sample 5. Truncating the
    // extended quotient would give 4.
    x0[U(i)] = std::min<int64_t>(Trunc(f), SW - 1);
    fr[U(i)] = f - static_cast<double>(x0[U(i)]);
    // A run ends just before the next column's start, and the small addend lifts quotients that
    // fall barely short of a whole number. The last column has no next one: for 10 to 4 its end
    // comes to 7 - 1 = 6, and the maximum raises it to its start 7, so samples 8 and 9 are not
    // read.
    x1[U(i)] = std::max<int64_t>(x0[U(i)], Trunc(std::min(i + 1, DW - 1) / static_cast<long double>(a) + 1e-10L) - 1);
  }
  // Sized for the full target width although only columns L .. R are filled; the vertical pass
  // reads no others.
  std::vector<TIntRGB> m(U(SH) * U(DW));
  for (int32_t y = 0; y < SH; ++y) {
    const uint8_t* s = S.Scanline(y);
    for (int32_t t = L; t <= R; ++t)
      for (int c = 0; c < 3; ++c) {
        int64_t& v = m[U(int64_t{y} * DW + t)].c[c];
        if (a > 1) {
          // The shifted column is held at L, not at 0, so the first offX columns of a rectangle
          // repeat its left column. For three samples 0, 100, 200 to 9 columns and the rectangle 3
          // .. 5, offX is 1 and the columns use k = 3, 3, 4, which gives 100, 100, 133. The last
          // source sample is its own right neighbour.
          const int64_t k = std::max<int64_t>(L, t - offX), p = x0[U(k)], q = std::min<int64_t>(p + 1, SW - 1);
          v = Round(s[U(3 * p + c)] + static_cast<long double>(fr[U(k)]) * (s[U(3 * q + c)] - s[U(3 * p + c)]));
        } else {
          int64_t sum = 0;
          for (int64_t x = x0[U(t)]; x <= x1[U(t)]; ++x) sum += s[U(3 * x + c)];
          // The mean is truncated here and once more over the rows, so the two passes cannot be
          // merged into one block mean. Rows (0, 1) and (1, 2) give 0 and 1 and then 0, where the
          // block as a whole gives 4 / 4 = 1.
          v = sum / (x1[U(t)] - x0[U(t)] + 1);
        }
      }
  }
  for (int32_t o = Tp; o <= B; ++o) {
    uint8_t* d = T.Scanline(o);
    for (int32_t t = L; t <= R; ++t)
      for (int c = 0; c < 3; ++c) {
        auto M = [&](int64_t row) { return m[U(row * DW + t)].c[c]; };
        if (b > 1) {
          // The row is found from the target row alone (never below 0 for any rectangle).
          const double v = Held(o - offY, b);
          const int64_t u = std::max<int64_t>(0, Trunc(v)), u2 = u + 1 < SH ? u + 1 : u;
          // Above the offset v is negative while u stays 0, so the weight is negative and the row
          // is extrapolated. For a column 100, 0 to 8 rows, offY is 2 and row 0 has v = -0.5,
          // giving 100 + (0 - 100) * -0.5 = 150.
          const double w = v - static_cast<double>(u);
          // The clamp is needed because of that extrapolation: a column 0, 100 to 8 rows gives -50
          // in row 0, which would wrap as a byte.
          d[3 * t + c] = static_cast<uint8_t>(Clamp(Round(M(u) + (M(u2) - M(u)) * static_cast<long double>(w)), 255));
        } else {
          // Unlike the columns, the start is truncated from the extended quotient and the end gets
          // no addend. For 10 rows to 4, 2 / b stays just below 5, so target row 1 averages rows 2
          // .. 3 and target row 2 rows 4 .. 6, where the columns use 2 .. 4 and 5 .. 6.
          const int64_t y0 = Trunc(o / static_cast<long double>(b));
          const int64_t y1 = std::max<int64_t>(y0, Trunc(std::min(o + 1, DH - 1) / static_cast<long double>(b)) - 1);
          int64_t sum = 0;
          for (int64_t y = y0; y <= y1; ++y) sum += M(y);
          d[3 * t + c] = static_cast<uint8_t>(Clamp(sum / (y1 - y0 + 1), 255));
        }
      }
  }
}

// Follows the same two passes as the colour reference with other rules: column starts are rounded
// instead of truncated, runs include the start of the next run, and enlargements are not centred.
// Samples may leave their range between the passes.
void ReferenceGray(TPxBitmap& S, TPxBitmap& T, const TRect* rect) {
  const int32_t SW = S.Width(), SH = S.Height(), DW = T.Width(), DH = T.Height();
  if (SW == 0 || SH == 0 || DW == 0 || DH == 0) return;
  const double a = Held(DW, SW), b = Held(DH, SH);
  // The variant of the copy that leaves the parameters, such as the file name, behind; the colour
  // form takes them along.
  if (a == 1 && b == 1) return T.AssignEx(&S, false);
  const bool wide = S.PixelFormat() == px16g;
  const int64_t hi = wide ? 65535 : 255;
  int32_t L = 0, Tp = 0, R = DW - 1, B = DH - 1;
  if (!wide && rect != nullptr && !(*rect == TRect{0, 0, -1, -1})) {
    L = std::clamp(rect->Left, 0, DW - 1), R = std::clamp(rect->Right, 0, DW - 1);
    Tp = std::clamp(rect->Top, 0, DH - 1), B = std::clamp(rect->Bottom, 0, DH - 1);
  }
  auto get = [&](TPxBitmap& bm, int64_t x, int32_t y) -> int64_t {
    return wide ? bm.Pixels_px16g(static_cast<int32_t>(x), y) : bm.Pixels_px8(static_cast<int32_t>(x), y);
  };
  std::vector<int64_t> x0(U(DW)), x1(U(DW));
  std::vector<double> fr(U(DW));
  for (int32_t i = 0; i < DW; ++i) {
    const double f = Held(i, a);
    // Rounding can choose the sample to the right of the position, which makes the fraction
    // negative. For 0, 100, 200, 0 to 8 columns, column 3 lies at 1.5, starts at sample 2 with
    // fraction -0.5 and becomes 200 - 0.5 * (0 - 200) = 300. Column 5 lies at 2.5 and rounds to
    // the even 2, so it becomes 100.
    x0[U(i)] = std::min<int64_t>(Round(f), SW - 1);
    fr[U(i)] = f - static_cast<double>(x0[U(i)]);
    // The end is the next start itself, so neighbouring runs share a sample. At equal width each
    // column but the last averages with its right neighbour, and 0, 255 becomes 127, 255. The
    // addend pushes an end near a half upwards: for 10 to 4 the first run ends at 3, while the
    // second starts at 2.
    x1[U(i)] = Round(std::min(i + 1, DW - 1) / static_cast<long double>(a) + 1e-10L);
  }
  std::vector<int64_t> m(U(SH) * U(DW));
  for (int32_t y = 0; y < SH; ++y)
    for (int32_t t = L; t <= R; ++t) {
      int64_t& v = m[U(int64_t{y} * DW + t)];
      if (a > 1) {
        const int64_t p = x0[U(t)], q = std::min<int64_t>(p + 1, SW - 1);
        // Kept without clamping, since the vertical pass must see the overshoot. Half way between
        // 300 and 100 the result is 200, but clamping 300 to 255 first would give 178.
        v = Round(get(S, p, y) + static_cast<long double>(fr[U(t)]) * (get(S, q, y) - get(S, p, y)));
      } else {
        int64_t sum = 0;
        for (int64_t x = x0[U(t)]; x <= x1[U(t)]; ++x) sum += get(S, x, y);
        v = sum / (x1[U(t)] - x0[U(t)] + 1);
      }
    }
  for (int32_t o = Tp; o <= B; ++o)
    for (int32_t t = L; t <= R; ++t) {
      auto M = [&](int64_t row) { return m[U(row * DW + t)]; };
      int64_t v = 0;
      if (b > 1) {
        const double vv = Held(o, b);
        // Rows of an enlargement are truncated, not rounded as the columns are, so the weight is
        // not negative and this pass adds no overshoot of its own.
        const int64_t u = Trunc(vv), u2 = u + 1 < SH ? u + 1 : u;
        const double w = vv - static_cast<double>(u);
        v = Round(M(u) + (M(u2) - M(u)) * static_cast<long double>(w));
      } else {
        // Rounded from the extended quotient: for 10 rows to 4, 3 / b is just below 7.5 and gives
        // 7, where the held double would give 8. The end gets no addend here, so the first run is
        // 0 .. 2, not 0 .. 3 as for columns.
        const int64_t y0 = Round(o / static_cast<long double>(b));
        const int64_t y1 = Round(std::min(o + 1, DH - 1) / static_cast<long double>(b));
        int64_t sum = 0;
        for (int64_t y = y0; y <= y1; ++y) sum += M(y);
        v = sum / (y1 - y0 + 1);
      }
      if (wide)
        T.SetPixels_px16g(t, o, static_cast<uint16_t>(Clamp(v, hi)));
      else
        T.SetPixels_px8(t, o, static_cast<uint8_t>(Clamp(v, hi)));
    }
}

// Averages, for each target pixel, a window that reaches half a step to either side of its
// position, counting a set bit as 255. YMin is added to rows that are already clamped, so this
// reference needs a rectangle inside the source, which its callers provide.
void ReferenceShrink(TPxBitmap& S, int32_t XMin, int32_t YMin, int32_t XMax, int32_t YMax, TPxBitmap& T) {
  const int32_t SW = S.Width(), SH = S.Height(), DW = T.Width(), DH = T.Height();
  const double gx = Held(XMax - XMin + 1, DW), gy = Held(YMax - YMin + 1, DH);
  // The lower half of a window uses the whole part of the row step. For 7 rows to 4 the step is
  // 1.75 and n is 1, so the last window ends at Trunc(0.5 + 5.25) = 5, where half of the real step
  // would reach row 6.
  const int64_t n = Trunc(gy);
  for (int32_t j = 0; j < DH; ++j) {
    const int64_t y0 = Clamp(Trunc(static_cast<long double>(gy) * j - static_cast<long double>(gy) / 2), SH - 1);
    const int64_t y1 = Clamp(Trunc(n / 2.0L + static_cast<long double>(gy) * j), SH - 1);
    for (int32_t i = 0; i < DW; ++i) {
      auto edge = [&](int64_t x) { return x < 0 ? 0 : (x - XMin > SW ? SW - 1 : x); };
      const int64_t x0 = edge(XMin + Trunc(static_cast<long double>(gx) * i - static_cast<long double>(gx) / 2));
      const int64_t x1 = edge(XMin + Trunc(static_cast<long double>(gx) / 2 + static_cast<long double>(gx) * i));
      int64_t sum = 0, count = 0;
      for (int64_t y = YMin + y0; y <= YMin + y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) {
          ++count;
          if (S.Pixels_px1g(static_cast<int32_t>(x), static_cast<int32_t>(y))) sum += 255;
        }
      const auto g = static_cast<uint8_t>(sum / count);
      T.SetPixels_px24RGB(i, j, TRGB{g, g, g});
    }
  }
}

void ReferenceMono(TPxBitmap& S, TPxBitmap& T) {
  const int32_t SW = S.Width(), SH = S.Height(), DW = T.Width(), DH = T.Height();
  const double a = Held(DW, SW), b = Held(DH, SH);
  if (a == 1 && b == 1) return T.AssignEx(&S, false);
  // Boxes are used only when both axes shrink. If one axis keeps its size or grows, the other is
  // interpolated between two neighbours even when it shrinks, and the samples in between are
  // skipped.
  if (a < 1 && b < 1) return ReferenceShrink(S, 0, 0, SW - 1, SH - 1, T);
  std::vector<int64_t> work(U(SH) * U(DW));
  for (int32_t y = 0; y < SH; ++y)
    for (int32_t i = 0; i < DW; ++i) {
      const long double f = i / static_cast<long double>(a);
      const int64_t x0 = Trunc(f), fx = Trunc((f - x0) * 131072);
      const int64_t E = S.Pixels_px1g(static_cast<int32_t>(x0), y) ? 255 : 0;
      const int64_t F = S.Pixels_px1g(static_cast<int32_t>(std::min<int64_t>(x0 + 1, SW - 1)), y) ? 255 : 0;
      // The product is rounded down, as an arithmetic right shift does for negative values. Half
      // way from 255 to 0 this is floor(-127.5) = -128 and gives 127; a division that truncates
      // toward zero would give 128.
      work[U(int64_t{y} * DW + i)] = E + static_cast<int64_t>(std::floor((F - E) * fx / 131072.0L));
    }
  for (int32_t o = 0; o < DH; ++o) {
    const long double v = o / static_cast<long double>(b);
    // The same 17-bit fraction as for the columns, taken from the extended quotient; the last row
    // is its own lower neighbour.
    const int64_t r = Trunc(v), fy = Trunc((v - r) * 131072), r2 = r + 1 < SH ? r + 1 : r;
    for (int32_t i = 0; i < DW; ++i) {
      const int64_t C = work[U(int64_t{r} * DW + i)], D = work[U(int64_t{r2} * DW + i)];
      const auto g = static_cast<uint8_t>(C + static_cast<int64_t>(std::floor((D - C) * fy / 131072.0L)));
      T.SetPixels_px24RGB(i, o, TRGB{g, g, g});
    }
  }
}

// Whole rows of two bitmaps of the same geometry, pixel bytes only (padding excluded).
void ExpectSameRows(TPxBitmap& want, TPxBitmap& got, const std::string& what) {
  // These assertions leave only this helper when they fail, not the calling test. The sweeps
  // therefore ask HasFatalFailure() after their comparisons.
  ASSERT_EQ(want.Width(), got.Width()) << what;
  ASSERT_EQ(want.Height(), got.Height()) << what;
  ASSERT_EQ(want.PixelFormat(), got.PixelFormat()) << what;
  // Bits are rounded up to whole bytes: a row of 3 one-bit pixels gives (3 + 7) / 8 = 1 byte, so
  // the spare bits of that last byte are compared as well.
  const size_t n = (U(want.Width()) * U(want.BitCount()) + 7) / 8;
  for (int32_t y = 0; y < want.Height(); ++y)
    ASSERT_EQ(std::memcmp(want.Scanline(y), got.Scanline(y), n), 0) << what << ", row " << y;
}

// ---------------------------------------------------------------- colour

struct TLineCase {
  std::vector<int> source;
  // Length of the target along the tested axis; the other axis has length 1 in source and target.
  int32_t size;
  std::vector<int> expected;
};

TEST(FastLinearRGB, RowsAndColumnsFromTheListedCases) {
  const TLineCase cases[] = {
      {{0, 100, 200}, 6, {0, 50, 100, 150, 200, 200}},              // a = 2, no offset
      {{0, 100, 200}, 9, {0, 0, 33, 67, 100, 133, 167, 200, 200}},  // a = 3, offset 1
      {{100, 0}, 8, {100, 100, 100, 75, 50, 25, 0, 0}},             // offset 2, columns replicate
      {{0, 100}, 8, {0, 0, 0, 25, 50, 75, 100, 100}},
  };
  // In the third case the factor is 4 and the offset 2: columns 0 .. 2 use position 0 and give
  // 100, column 3 uses 1 / 4 and gives 75, and columns 6 and 7 lie at or past the last sample.
  for (const TLineCase& c : cases) {
    auto s = Rgb({c.source});
    TPxBitmap t(c.size, 1, px24RGB, 0.0);
    ResampleFastLinearRGB(*s, t);
    EXPECT_EQ(Flat(Samples(t)), c.expected) << "row to " << c.size;
  }
  // Along the vertical axis the rows above the offset are extrapolated from rows 0 and 1.
  const TLineCase columns[] = {
      {{100, 0}, 8, {150, 125, 100, 75, 50, 25, 0, 0}},
      {{0, 100}, 8, {0, 0, 0, 25, 50, 75, 100, 100}},
      {{0, 100, 200}, 6, {0, 50, 100, 150, 200, 200}},
  };
  // The second list looks like the row case only because of the clamp: its rows 0 and 1 come to
  // -50 and -25 before they are cut to 0.
  for (const TLineCase& c : columns) {
    auto s = Rgb(Column(c.source));
    TPxBitmap t(1, c.size, px24RGB, 0.0);
    ResampleFastLinearRGB(*s, t);
    EXPECT_EQ(Flat(Samples(t)), c.expected) << "column to " << c.size;
  }
}

TEST(FastLinearRGB, ReductionRunsDifferBetweenColumnsAndRows) {
  // 10 -> 4: a = 0.4 is held a little above 0.4. Column starts are held as doubles (2/a becomes
  // 5.0), row starts are truncated from the extended quotient (2/b stays below 5).
  const std::vector<int> ramp = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  auto row = Rgb({ramp});
  TPxBitmap t(4, 1, px24RGB, 0.0);
  ResampleFastLinearRGB(*row, t);
  EXPECT_EQ(Flat(Samples(t)), (std::vector<int>{5, 30, 55, 70}));  // 0-1, 2-4, 5-6, 7

  auto column = Rgb(Column(ramp));
  TPxBitmap c(1, 4, px24RGB, 0.0);
  ResampleFastLinearRGB(*column, c);
  EXPECT_EQ(Flat(Samples(c)), (std::vector<int>{5, 25, 50, 70}));  // 0-1, 2-3, 4-6, 7
}

TEST(FastLinearRGB, LongRunsDivideExactlyAtTheirLargestSums) {
  // The first target row of two averages rows 0 .. SH / 2 - 1 (row 0 alone for SH = 2), each
  // column a run of SW / DW samples. A sample is high in the first highRows rows and the first
  // highCols samples of each run, low elsewhere: the sums reach the largest or the first
  // inexact ones of each way of dividing.
  struct TCase {
    int32_t SW, SH, DW;
    int high, highRows, highCols, low;
    int expected;
  };
  // In the 34-row case 17 rows are averaged, 16 of 241 and one of 240: the sum 4096 is one short
  // of 17 * 241, so the mean must truncate to 240, and a reciprocal that is slightly too large
  // would give 241. Runs of 257 samples of 255 sum to 65535, the most a 16-bit word holds, and
  // runs of 258 go beyond it.
  for (const TCase& c : {TCase{48, 32, 12, 255, 16, 4, 255, 255}, TCase{48, 34, 12, 241, 16, 4, 240, 240},
                         TCase{48, 514, 12, 255, 257, 4, 255, 255}, TCase{48, 516, 12, 255, 258, 4, 255, 255},
                         TCase{272, 2, 17, 255, 1, 16, 255, 255}, TCase{289, 2, 17, 241, 1, 16, 240, 240},
                         TCase{4369, 2, 17, 255, 1, 257, 255, 255}, TCase{4386, 2, 17, 255, 1, 258, 255, 255}}) {
    TPxBitmap s(c.SW, c.SH, px24RGB);
    const int32_t run = c.SW / c.DW;
    for (int32_t y = 0; y < c.SH; ++y)
      for (int32_t x = 0; x < c.SW; ++x) {
        const auto v = static_cast<uint8_t>(y < c.highRows && x % run < c.highCols ? c.high : c.low);
        s.SetPixels_px24RGB(x, y, TRGB{v, v, v});
      }
    TPxBitmap t(c.DW, 2, px24RGB, 0.0);
    ResampleFastLinearRGB(s, t);
    // The last column takes its first sample alone.
    std::vector<int> got = Samples(t)[0];
    // In the 289-column case that single sample is 241 while the other means are 240, so the
    // column cannot share the expected value.
    got.pop_back();
    EXPECT_EQ(got, std::vector<int>(static_cast<size_t>(c.DW - 1), c.expected)) << c.SW << " x " << c.SH;
  }
}

TEST(FastLinearRGB, ChannelsAreIndependent) {
  // The three channels change by 200, -100 and -100, so a result taken from a neighbouring channel
  // would not match the half-way values.
  auto s = std::make_unique<TPxBitmap>(2, 1, px24RGB);
  s->SetPixels_px24RGB(0, 0, TRGB{0, 100, 200});
  s->SetPixels_px24RGB(1, 0, TRGB{200, 0, 100});
  TPxBitmap t(4, 1, px24RGB, 0.0);
  ResampleFastLinearRGB(*s, t);
  // a = 2, no offset: 0, 0.5, 1, 1.5 -> columns 0, half way, 1, 1.
  EXPECT_EQ(t.Pixels_px24RGB(1, 0), (TRGB{100, 50, 150}));
  EXPECT_EQ(t.Pixels_px24RGB(3, 0), (TRGB{200, 0, 100}));
}

TEST(FastLinearRGB, SameWidthKeepsColumnsAndSameSizeCopies) {
  auto s = Rgb({{0, 255}});
  TPxBitmap t(2, 2, px24RGB, 0.0);
  // The width factor is 1, so the columns pass through as runs of one sample. The height factor 2
  // has offset 0, and target row 1 at position 0.5 blends the only source row with itself.
  ResampleFastLinearRGB(*s, t);
  EXPECT_EQ(Samples(t), (std::vector<std::vector<int>>{{0, 255}, {0, 255}}));

  auto src = Rgb({{1, 2, 3}, {4, 5, 6}});
  src->Params().FileName = "a.png";
  TPxBitmap copy(3, 2, px24RGB, 0.0);
  int calls = 0;
  ResampleFastLinearRGB(*src, copy, nullptr, nullptr, [&](TObject*, int32_t) { ++calls; });
  EXPECT_EQ(Samples(copy), Samples(*src));
  EXPECT_EQ(copy.Params().FileName, "a.png");  // Assign takes the parameters along
  EXPECT_EQ(calls, 0);
}

TEST(FastLinearRGB, UpdateRectangleLimitsWrittenPixels) {
  // Each byte of the marker is 11, so a pixel that was not written reads back as 11.
  const TColor marker = 0x0B0B0B;
  auto s = Rgb({{0, 100, 200}, {50, 150, 250}});
  {
    auto row = Rgb({{0, 100, 200}});
    TPxBitmap t(3, 2, marker);
    const TRect r{1, 0, 1, -1};  // Bottom -1 clamps to row 0
    ResampleFastLinearRGB(*row, t, nullptr, &r);
    EXPECT_EQ(Samples(t), (std::vector<std::vector<int>>{{11, 100, 11}, {11, 11, 11}}));
  }
  {
    // (0, 0, -1, -1) is the whole target.
    TPxBitmap whole(2, 1, marker), t(2, 1, marker);
    const TRect r{0, 0, -1, -1};
    ResampleFastLinearRGB(*s, whole);
    ResampleFastLinearRGB(*s, t, nullptr, &r);
    EXPECT_EQ(Samples(t), Samples(whole));
  }
  {
    // Rows of an enlargement: a rectangle starting below the top gives the rows of the whole
    // target (the rows come from the target row, and stay inside the two source rows).
    TPxBitmap whole(3, 8, marker), t(3, 8, marker);
    // Row 4 maps to (4 - 2) / 4 = 0.5 whether or not the rectangle starts there. The shift belongs
    // to the whole target, unlike that of the columns, which is held at the rectangle's left edge.
    const TRect r{0, 4, 2, 7};
    ResampleFastLinearRGB(*s, whole);
    ResampleFastLinearRGB(*s, t, nullptr, &r);
    const auto w = Samples(whole), g = Samples(t);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(g[U(y)], y < 4 ? std::vector<int>(3, 11) : w[U(y)]) << "row " << y;
  }
  {
    // Columns of an enlargement: the first offX columns of the rectangle repeat its left column.
    auto row = Rgb({{0, 100, 200}});
    TPxBitmap t(9, 1, marker);
    const TRect r{3, 0, 5, 0};
    ResampleFastLinearRGB(*row, t, nullptr, &r);
    EXPECT_EQ(Flat(Samples(t)), (std::vector<int>{11, 11, 11, 100, 100, 133, 11, 11, 11}));
  }
}

TEST(FastLinearRGB, FileStoredTargetKeepsPixelsOutsideTheRectangle) {
  auto s = Rgb({{0, 100, 200}});
  TPxBitmap t;
  t.SetLocation(pxFile);
  t.SetMinFileSize(0);
  ASSERT_TRUE(t.Allocate(6, 2, static_cast<TColor>(0x0B0B0B)));
  // The allocation can succeed with the pixels stored elsewhere; the case would then say nothing
  // about file storage and is skipped.
  if (t.Location() != pxFile) GTEST_SKIP() << "no file storage here";
  // Only part of row 0 is written, so the other pixels of that row have to survive the write
  // access to the file-held bitmap.
  const TRect r{2, 0, 3, 0};
  ResampleFastLinearRGB(*s, t, nullptr, &r);
  EXPECT_EQ(Samples(t), (std::vector<std::vector<int>>{{11, 11, 100, 150, 11, 11}, std::vector<int>(6, 11)}));
}

// ---------------------------------------------------------------- gray

TEST(FastLinearGray, RowsFromTheListedCases) {
  const TLineCase cases[] = {
      {{0, 100, 200}, 6, {0, 50, 100, 200, 200, 200}},
      {{0, 100, 200, 0}, 8, {0, 50, 100, 255, 200, 100, 0, 0}},        // 300 before clamping
      {{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, 4, {15, 35, 65, 80}},  // 0-3, 2-5, 5-8, 8
  };
  for (const TLineCase& c : cases) {
    auto s = Gray(px8g, {c.source});
    TPxBitmap t(c.size, 1, px8g, 0.0);
    ResampleFastLinearGray(*s, t);
    EXPECT_EQ(Flat(Samples(t)), c.expected) << "row to " << c.size;
  }
}

TEST(FastLinearGray, RowRunsRoundTheExtendedQuotient) {
  // 10 rows -> 4: 3/b lies just below 7.5 and rounds to 7, where the double 7.5 would give 8.
  auto s = Gray(px8g, Column({0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
  TPxBitmap t(1, 4, px8g, 0.0);
  ResampleFastLinearGray(*s, t);
  EXPECT_EQ(Flat(Samples(t)), (std::vector<int>{10, 35, 60, 70}));  // 0-2, 2-5, 5-7, 7
}

TEST(FastLinearGray, SameWidthAveragesWithTheRightNeighbour) {
  auto s = Gray(px8g, {{0, 255}});
  TPxBitmap t(2, 2, px8g, 0.0);
  ResampleFastLinearGray(*s, t);
  EXPECT_EQ(Samples(t), (std::vector<std::vector<int>>{{127, 255}, {127, 255}}));
}

TEST(FastLinearGray, SixteenBitsClampInsteadOfWrapping) {
  const TLineCase cases[] = {
      {{0, 40000, 65535, 0}, 8, {0, 20000, 40000, 65535, 65535, 32768, 0, 0}},  // 98302 clamps
      {{0, 40000, 0, 65535}, 8, {0, 20000, 40000, 0, 0, 32768, 65535, 65535}},  // -32768 clamps
  };
  // Column 3 extrapolates to 98302.5 in the first case and to -32767.5 in the second, both outside
  // a 16-bit word. Column 5 lies at 32767.5 in each and expects 32768, the even neighbour.
  for (const TLineCase& c : cases) {
    auto s = Gray(px16g, {c.source});
    TPxBitmap t(c.size, 1, px16g, 0.0);
    ResampleFastLinearGray(*s, t);
    EXPECT_EQ(Flat(Samples(t)), c.expected);
  }
}

TEST(FastLinearGray, UpdateRectangleOnlyInEightBits) {
  auto s8 = Gray(px8g, {{0, 100, 200}, {40, 140, 240}});
  TPxBitmap t8(6, 4, px8g, 7.0);
  const TRect r{2, 1, 3, 2};
  ResampleFastLinearGray(*s8, t8, nullptr, &r);
  TPxBitmap whole(6, 4, px8g, 7.0);
  ResampleFastLinearGray(*s8, whole);
  const auto g = Samples(t8), w = Samples(whole);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(g[U(y)][U(x)], (x >= 2 && x <= 3 && y >= 1 && y <= 2) ? w[U(y)][U(x)] : 7) << x << "," << y;

  auto s16 = Gray(px16g, {{0, 1000, 2000}, {400, 1400, 2400}});
  TPxBitmap t16(6, 4, px16g, 7.0), whole16(6, 4, px16g, 7.0);
  ResampleFastLinearGray(*s16, t16, nullptr, &r);
  ResampleFastLinearGray(*s16, whole16);
  EXPECT_EQ(Samples(t16), Samples(whole16));
}

TEST(FastLinearGray, SameSizeCopiesWithoutParameters) {
  auto s = Gray(px16g, {{1, 2}, {3, 65535}});
  s->Params().FileName = "a.png";
  TPxBitmap t(2, 2, px16g, 0.0);
  ResampleFastLinearGray(*s, t);
  EXPECT_EQ(Samples(t), Samples(*s));
  EXPECT_EQ(t.Params().FileName, "");
}

// ---------------------------------------------------------------- 1-bit

TEST(FastLinearMono, InterpolatesInSeventeenBitFixedPoint) {
  auto s = Mono({{1, 0}});
  TPxBitmap t(4, 1, px24RGB, 0.0);
  ResampleFastLinearMono(*s, t);
  EXPECT_EQ(Flat(Samples(t)), (std::vector<int>{255, 127, 0, 0}));  // 255 + floor(-127.5)

  // 10 -> 4 columns at the same height: one axis keeps its size, so no box shrink. 2/a in
  // extended precision is just below 5: column 4 with fx = 131071 gives 254, not column 5's 255.
  auto r = Mono({{1, 0, 0, 1, 0, 1, 0, 1, 1, 0}});
  TPxBitmap u(4, 1, px24RGB, 0.0);
  ResampleFastLinearMono(*r, u);
  // Column 1 lies at about 2.5 between a clear and a set bit, which gives 127. Column 3 lies
  // between two set bits and is 255 whatever its fraction.
  EXPECT_EQ(Flat(Samples(u)), (std::vector<int>{255, 127, 254, 255}));

  // Vertical pass alike: a column 1, 0 to 4 rows.
  auto c = Mono({{1}, {0}});
  TPxBitmap v(1, 4, px24RGB, 0.0);
  ResampleFastLinearMono(*c, v);
  EXPECT_EQ(Flat(Samples(v)), (std::vector<int>{255, 127, 0, 0}));
}

TEST(FastLinearMono, BothAxesShrinkingAverageBoxes) {
  auto all = Mono({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
  TPxBitmap t(2, 2, px24RGB, 0.0);
  ResampleFastLinearMono(*all, t);
  EXPECT_EQ(Samples(t), (std::vector<std::vector<int>>{{255, 255}, {255, 255}}));

  // Windows 2x2, 3x2, 2x3 and 3x3 samples.
  auto checker = Mono({{1, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}, {0, 1, 0, 1}});
  int calls = 0;
  ResampleFastLinearMono(*checker, t, nullptr, [&](TObject*, int32_t) { ++calls; });
  // Windows start half a step early and are cut at the edge, so columns and rows 0 .. 1 and 1 .. 3
  // are averaged. The 3x3 window holds 5 set bits of 9, and 255 * 5 / 9 truncates to 141.
  EXPECT_EQ(Samples(t), (std::vector<std::vector<int>>{{127, 127}, {127, 141}}));
  EXPECT_EQ(calls, 0);  // the box shrink reports nothing
}

TEST(FastLinearMono, SameSizeCopiesTheBits) {
  auto s = Mono({{1, 0, 1}, {0, 1, 1}});
  TPxBitmap t(3, 2, px24RGB, 0.0);
  ResampleFastLinearMono(*s, t);
  ASSERT_EQ(t.PixelFormat(), px1g);
  ExpectSameRows(*s, t, "copy");
}

TEST(ShrinkMonoToGray, AveragesTheGivenRectangle) {
  // Left half clear, right half set. The first window starts half a step before the
  // rectangle (gx = 2: one column to the left), the last window ends at its edge.
  std::vector<std::vector<int>> rows(4, std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1});
  auto s = Mono(rows);
  TPxBitmap t(2, 2, px24RGB, 0.0);
  ShrinkMonoToGray(*s, 4, 0, 7, 3, t);  // columns 3-5 and 5-7
  // Columns 3 .. 5 hold one clear and two set bits in each row, so the mean is 2 * 255 / 3 = 170.
  EXPECT_EQ(Samples(t), (std::vector<std::vector<int>>{{170, 255}, {170, 255}}));
  ShrinkMonoToGray(*s, 2, 0, 5, 3, t);  // columns 1-3 and 3-5
  EXPECT_EQ(Samples(t), (std::vector<std::vector<int>>{{0, 170}, {0, 170}}));

  // A rectangle reaching past the image reads the image's edge, never beyond it.
  auto w = Mono(std::vector<std::vector<int>>(4, std::vector<int>(4, 1)));
  // The step is 4, so the second window spans columns 4 .. 8 and shrinks to column 3 alone. As the
  // source has no clear bit, a mean below 255 would come from a sample outside it.
  ShrinkMonoToGray(*w, 2, 2, 9, 9, t);
  EXPECT_EQ(Samples(t), (std::vector<std::vector<int>>{{255, 255}, {255, 255}}));
}

// ---------------------------------------------------------------- frame

TEST(FastLinear, ZeroSizesAndForeignFormatsChangeNothing) {
  TPxBitmap empty;
  auto rgb = Rgb({{1, 2}});
  auto gray = Gray(px8g, {{1, 2}});
  auto mono = Mono({{1, 0}});
  const double nine = 0x090909;
  // Each byte of the fills is 9, so the targets read back as 9 only if the calls returned before
  // they wrote or reallocated anything.
  TPxBitmap rgbT(3, 1, px24RGB, nine), grayT(3, 1, px8g, 9.0), monoT(3, 1, px24RGB, nine);
  empty.Allocate(0, 0, px24RGB);
  int calls = 0;
  const TPxProgressEvent count = [&](TObject*, int32_t) { ++calls; };
  ResampleFastLinearRGB(empty, rgbT, nullptr, nullptr, count);
  ResampleFastLinearRGB(*gray, rgbT, nullptr, nullptr, count);
  ResampleFastLinearGray(empty, grayT, nullptr, nullptr, count);
  ResampleFastLinearGray(*rgb, grayT, nullptr, nullptr, count);
  ResampleFastLinearMono(empty, monoT, nullptr, count);
  ShrinkMonoToGray(empty, 0, 0, 0, 0, monoT);
  // XMax lies below XMin, so there is no sample to average and the call must return before it
  // forms a mean.
  ShrinkMonoToGray(*mono, 1, 0, 0, 0, monoT);  // empty rectangle
  ResampleFastLinearRGB(*rgb, empty, nullptr, nullptr, count);
  ResampleFastLinearMono(*mono, empty, nullptr, count);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Flat(Samples(rgbT)), (std::vector<int>{9, 9, 9}));
  EXPECT_EQ(Flat(Samples(grayT)), (std::vector<int>{9, 9, 9}));
  EXPECT_EQ(Flat(Samples(monoT)), (std::vector<int>{9, 9, 9}));
}

TEST(FastLinear, ProgressCountsSourceRowsThenTargetRows) {
  struct TCase {
    int32_t sh, dh;
    std::vector<int32_t> expected;
  };
  // P = 100 / (SH + DH + 0.5); source row y reports Trunc(y P), target row o Trunc((SH + o) P).
  const TCase cases[] = {
      {3, 2, {0, 18, 36, 54, 72}},
      {2, 5, {0, 13, 26, 40, 53, 66, 80}},
      {1, 3, {0, 22, 44, 66}},
  };
  // For 3 source and 2 target rows P is about 18.18, and rows 0 .. 4 give 0, 18, 36, 54 and 72.
  // The extra half row in the divisor keeps the last report below 100.
  for (const TCase& c : cases) {
    TObject sender;
    // The four source formats take different routes through the code but must report the same
    // percentages.
    for (TPxPixelFormat f : {px24RGB, px8g, px16g, px1g}) {
      std::vector<int32_t> seen;
      const TPxProgressEvent record = [&](TObject* who, int32_t per) {
        EXPECT_EQ(who, &sender);
        seen.push_back(per);
      };
      // Width grows so that the 1-bit path interpolates instead of shrinking boxes.
      TPxBitmap s(2, c.sh, f, 0.0);
      TPxBitmap t(3, c.dh, f == px1g ? px24RGB : f, 0.0);
      if (f == px24RGB)
        ResampleFastLinearRGB(s, t, &sender, nullptr, record);
      else if (f == px1g)
        ResampleFastLinearMono(s, t, &sender, record);
      else
        ResampleFastLinearGray(s, t, &sender, nullptr, record);
      EXPECT_EQ(seen, c.expected) << c.sh << " -> " << c.dh << ", format " << f;
    }
  }
  // A rectangle reports its own target rows only.
  std::vector<int32_t> seen;
  const TPxProgressEvent record = [&](TObject*, int32_t per) { seen.push_back(per); };
  TPxBitmap s(2, 2, px24RGB, 0.0), t(2, 4, px24RGB, 0.0);
  const TRect r{0, 2, 1, 3};
  ResampleFastLinearRGB(s, t, nullptr, &r, record);
  // P is 100 / 6.5, about 15.38. Source rows 0 and 1 report 0 and 15, and the target rows 2 and 3
  // count from the top of the target, not of the rectangle: 4 P = 61 and 5 P = 76.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 15, 61, 76}));
  // Equal percentages go out once.
  seen.clear();
  TPxBitmap tall(2, 300, px24RGB, 0.0), flat(2, 2, px24RGB, 0.0);
  ResampleFastLinearRGB(tall, flat, nullptr, nullptr, record);
  // The 302 rows are worth about 0.33 percent each and the last one truncates to 99, so exactly
  // the values 0 .. 99 go out, each of them once.
  ASSERT_EQ(seen.size(), 100u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int32_t>(i));
}

TEST(FastLinear, OptimisedPathsMatchTheReferenceByteForByte) {
  // The fixed seed repeats the same sizes and samples on each run with one standard library;
  // another library may turn the same engine output into other numbers.
  std::mt19937 rng(20261222);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 300; ++round) {
    const int32_t SW = pick(1, 40), SH = pick(1, 40), DW = pick(1, 40), DH = pick(1, 40);
    const std::string what =
        std::to_string(SW) + "x" + std::to_string(SH) + " -> " + std::to_string(DW) + "x" + std::to_string(DH);
    TRect rect{0, 0, -1, -1};
    // The four edges are drawn separately and may lie outside the target or cross each other, so
    // clamped and empty rectangles occur as well.
    if (round % 3 == 1) rect = {pick(-2, DW), pick(-2, DH), pick(-2, DW + 1), pick(-2, DH + 1)};
    // Extreme values make the extrapolated samples leave the range.
    auto sample = [&](int hi) { return pick(0, 3) == 0 ? (pick(0, 1) != 0 ? hi : 0) : pick(0, hi); };

    TPxBitmap rgb(SW, SH, px24RGB), g8(SW, SH, px8g), g16(SW, SH, px16g), mono(SW, SH, px1g);
    for (int32_t y = 0; y < SH; ++y)
      for (int32_t x = 0; x < SW; ++x) {
        rgb.SetPixels_px24RGB(x, y,
                              TRGB{static_cast<uint8_t>(sample(255)), static_cast<uint8_t>(sample(255)),
                                   static_cast<uint8_t>(sample(255))});
        g8.SetPixels_px8(x, y, static_cast<uint8_t>(sample(255)));
        g16.SetPixels_px16g(x, y, static_cast<uint16_t>(sample(65535)));
        mono.SetPixels_px1g(x, y, pick(0, 1) != 0);
      }

    // Both targets start with the same fill other than 0, so a pixel that only one of the two
    // functions writes makes the rows differ.
    TPxBitmap wantRgb(DW, DH, px24RGB, double{0x0B0B0B}), gotRgb(DW, DH, px24RGB, double{0x0B0B0B});
    ReferenceRGB(rgb, wantRgb, &rect);
    ResampleFastLinearRGB(rgb, gotRgb, nullptr, &rect);
    ExpectSameRows(wantRgb, gotRgb, "RGB " + what);

    TPxBitmap want8(DW, DH, px8g, 7.0), got8(DW, DH, px8g, 7.0);
    ReferenceGray(g8, want8, &rect);
    ResampleFastLinearGray(g8, got8, nullptr, &rect);
    ExpectSameRows(want8, got8, "gray 8 " + what);

    TPxBitmap want16(DW, DH, px16g, 7.0), got16(DW, DH, px16g, 7.0);
    ReferenceGray(g16, want16, &rect);
    ResampleFastLinearGray(g16, got16, nullptr, &rect);
    ExpectSameRows(want16, got16, "gray 16 " + what);

    TPxBitmap wantMono(DW, DH, px24RGB, 0.0), gotMono(DW, DH, px24RGB, 0.0);
    ReferenceMono(mono, wantMono);
    ResampleFastLinearMono(mono, gotMono);
    ExpectSameRows(wantMono, gotMono, "mono " + what);

    // The far corner is drawn from the near corner onwards, which keeps the rectangle non-empty
    // and inside the source, as ReferenceShrink needs.
    const int32_t x0 = pick(0, SW - 1), y0 = pick(0, SH - 1), x1 = pick(x0, SW - 1), y1 = pick(y0, SH - 1);
    TPxBitmap wantBox(pick(1, 8), pick(1, 8), px24RGB, 0.0);
    TPxBitmap gotBox(wantBox.Width(), wantBox.Height(), px24RGB, 0.0);
    ReferenceShrink(mono, x0, y0, x1, y1, wantBox);
    ShrinkMonoToGray(mono, x0, y0, x1, y1, gotBox);
    ExpectSameRows(wantBox, gotBox, "box " + what);
    // A failed comparison has left only its helper; without this check the remaining rounds would
    // run on and repeat the failure.
    if (HasFatalFailure()) return;
  }
  // Wide rows, where enlarged rows take their roundings from a table built per row.
  for (int round = 0; round < 12; ++round) {
    // The target is always wider than 300 columns and has more rows than the source, so both axes
    // interpolate.
    const int32_t SW = pick(1, 300), SH = pick(2, 5), DW = pick(1030, 1400), DH = pick(SH + 1, 24);
    const std::string what =
        std::to_string(SW) + "x" + std::to_string(SH) + " -> " + std::to_string(DW) + "x" + std::to_string(DH);
    TPxBitmap rgb(SW, SH, px24RGB), g8(SW, SH, px8g);
    for (int32_t y = 0; y < SH; ++y)
      for (int32_t x = 0; x < SW; ++x) {
        rgb.SetPixels_px24RGB(x, y,
                              TRGB{static_cast<uint8_t>(pick(0, 255)), static_cast<uint8_t>(pick(0, 255)),
                                   static_cast<uint8_t>(pick(0, 255))});
        g8.SetPixels_px8(x, y, static_cast<uint8_t>(pick(0, 255)));
      }
    TPxBitmap wantRgb(DW, DH, px24RGB, 0.0), gotRgb(DW, DH, px24RGB, 0.0);
    ReferenceRGB(rgb, wantRgb, nullptr);
    ResampleFastLinearRGB(rgb, gotRgb);
    ExpectSameRows(wantRgb, gotRgb, "wide RGB " + what);
    TPxBitmap want8(DW, DH, px8g, 0.0), got8(DW, DH, px8g, 0.0);
    ReferenceGray(g8, want8, nullptr);
    ResampleFastLinearGray(g8, got8);
    ExpectSameRows(want8, got8, "wide gray 8 " + what);

    // Box windows of a few hundred bits.
    TPxBitmap mono(pick(200, 700), SH, px1g);
    for (int32_t y = 0; y < SH; ++y)
      for (int32_t x = 0; x < mono.Width(); ++x) mono.SetPixels_px1g(x, y, pick(0, 2) != 0);
    // A 700-column source to one column is averaged over columns 0 .. 350, which span 44 bytes:
    // long enough for the part of the bit count that takes eight bytes at a time.
    TPxBitmap wantBox(pick(1, 3), 1, px24RGB, 0.0), gotBox(wantBox.Width(), 1, px24RGB, 0.0);
    ReferenceShrink(mono, 0, 0, mono.Width() - 1, SH - 1, wantBox);
    ShrinkMonoToGray(mono, 0, 0, mono.Width() - 1, SH - 1, gotBox);
    ExpectSameRows(wantBox, gotBox, "wide box " + what);
    if (HasFatalFailure()) return;
  }
  // Reductions by whole ratios (fixed run lengths), by ratios whose runs vary, and runs long
  // enough that the quotient leaves the multiplication for a division (16-bit runs over 256).
  struct TCase {
    int32_t SW, SH, DW, DH;
  };
  // Gray runs include the start of the next run, which is why 32766 rows to 2 average rows 0 ..
  // 16383, 16,384 in all, and 32768 rows give 16,385. Colour runs stop one row earlier, so 514
  // rows to 2 average 257.
  for (const TCase& c : {TCase{240, 36, 120, 18}, TCase{240, 36, 80, 12}, TCase{240, 36, 60, 9},
                         TCase{241, 37, 60, 9}, TCase{300, 20, 5, 1}, TCase{700, 3, 2, 2}, TCase{97, 61, 13, 7},
                         TCase{50, 600, 7, 1}, TCase{30, 40, 60, 10},
                         // Colour rows of 1 .. 10 samples per run, long enough for several steps of
                         // four columns, with tails of odd length and runs that end at the row's end.
                         TCase{43, 30, 43, 10}, TCase{250, 20, 50, 4}, TCase{306, 12, 51, 2}, TCase{408, 16, 51, 2},
                         TCase{459, 18, 51, 2}, TCase{530, 6, 53, 3}, TCase{1003, 19, 250, 5}, TCase{162, 9, 53, 3},
                         TCase{400, 8, 25, 2}, TCase{425, 8, 25, 2}, TCase{1500, 4, 21, 2}, TCase{170, 4, 100, 2},
                         TCase{315, 4, 30, 2}, TCase{480, 4, 41, 2}, TCase{600, 6, 44, 2}, TCase{600, 6, 45, 2}, TCase{1000, 4, 67, 2},
                         // Target rows of 16, 17 and 257 source rows: the largest word sums.
                         TCase{88, 32, 22, 2}, TCase{88, 34, 22, 2}, TCase{44, 514, 11, 2},
                         // 16-bit target rows of 16,384 source rows, the most that 32-bit streamed
                         // sums hold, and of 16,385, which go through the grid with 64-bit sums.
                         TCase{3, 32766, 1, 2}, TCase{3, 32768, 1, 2}}) {
    const std::string what = std::to_string(c.SW) + "x" + std::to_string(c.SH) + " -> " + std::to_string(c.DW) +
                             "x" + std::to_string(c.DH);
    TPxBitmap rgb(c.SW, c.SH, px24RGB), g8(c.SW, c.SH, px8g), g16(c.SW, c.SH, px16g);
    for (int32_t y = 0; y < c.SH; ++y)
      for (int32_t x = 0; x < c.SW; ++x) {
        const bool high = pick(0, 3) == 0;  // runs of extreme samples reach the largest sums
        rgb.SetPixels_px24RGB(x, y,
                              TRGB{static_cast<uint8_t>(high ? 255 : pick(0, 255)),
                                   static_cast<uint8_t>(pick(0, 255)), static_cast<uint8_t>(high ? 255 : 0)});
        g8.SetPixels_px8(x, y, static_cast<uint8_t>(high ? 255 : pick(0, 255)));
        g16.SetPixels_px16g(x, y, static_cast<uint16_t>(high ? 65535 : pick(0, 65535)));
      }
    // For a target of two columns this gives Left 1 and Right 0, an empty rectangle; for a single
    // column both edges clamp to 0 and the column is written. Top clamps in the same way when
    // there is one row.
    TRect rect{1, 1, c.DW - 2, c.DH - 1};
    for (const TRect* r : {static_cast<const TRect*>(nullptr), static_cast<const TRect*>(&rect)}) {
      TPxBitmap wantRgb(c.DW, c.DH, px24RGB, 0.0), gotRgb(c.DW, c.DH, px24RGB, 0.0);
      ReferenceRGB(rgb, wantRgb, r);
      ResampleFastLinearRGB(rgb, gotRgb, nullptr, r);
      ExpectSameRows(wantRgb, gotRgb, "ratio RGB " + what);
      TPxBitmap want8(c.DW, c.DH, px8g, 0.0), got8(c.DW, c.DH, px8g, 0.0);
      ReferenceGray(g8, want8, r);
      ResampleFastLinearGray(g8, got8, nullptr, r);
      ExpectSameRows(want8, got8, "ratio gray 8 " + what);
    }
    // Compared once, outside the loop over rectangles, because the 16-bit form does not use one.
    TPxBitmap want16(c.DW, c.DH, px16g, 0.0), got16(c.DW, c.DH, px16g, 0.0);
    ReferenceGray(g16, want16, nullptr);
    ResampleFastLinearGray(g16, got16);
    ExpectSameRows(want16, got16, "ratio gray 16 " + what);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace pixmora
