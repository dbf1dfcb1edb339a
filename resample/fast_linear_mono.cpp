// rfFastLinear on 1-bit sources: 17-bit fixed-point interpolation into 24-bit gray, and the
// bit-count means of ShrinkMonoToGray.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "image/mono_bits.h"
#include "image/row_view.h"
#include "resample/bitmap_rows.h"
#include "resample/fast_linear.h"
#include "resample/fast_linear_rows.h"
#include "resample/work_bitmap.h"

namespace pixmora {
namespace {

constexpr int32_t FixedOne = 131072;  // 17 fractional bits
constexpr int32_t FixedShift = 17;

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

void MonoPasses(const TPxRowView& src, TPxBitmap& Target, double a, double b, TRowProgress& progress) {
  const int32_t SW = src.Width(), SH = src.Height(), DW = Target.Width(), DH = Target.Height();

  // Per column: the gray between the bits of x0 and x0 + 1 for each pair of bit values.
  struct TMonoColumn {
    int32_t x0, x1;
    uint8_t g10, g01;  // E = 255, F = 0 and E = 0, F = 255
  };
  std::vector<TMonoColumn> colTaps(Count(DW));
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
  for (int32_t y = 0; y < SH; ++y) {
    const uint8_t* s = ReadableRow(src, y);
    uint8_t* d = work.GetScanline(y);
    for (int32_t i = 0; i < DW; ++i, d += 3) {
      const TMonoColumn& c = colTaps[Count(i)];
      const bool e = MonoBitAt(s, c.x0), f = MonoBitAt(s, c.x1);
      d[0] = d[1] = d[2] = e ? (f ? 255 : c.g10) : (f ? c.g01 : 0);
    }
    progress.SourceRow(y);
  }

  const TPxAccessScope writeTarget(Target, pxdWrite);
  for (int32_t o = 0; o < DH; ++o) {
    const long double v = static_cast<long double>(o) / b;
    const int64_t r = std::min<int64_t>(Trunc(v), SH - 1);
    const auto fy = static_cast<int32_t>(std::min<int64_t>(Trunc((v - r) * FixedOne), FixedOne));
    const int64_t r2 = r + 1 < SH ? r + 1 : r;
    const uint8_t* c = work.GetScanline(static_cast<int32_t>(r));
    const uint8_t* e = work.GetScanline(static_cast<int32_t>(r2));
    uint8_t* d = WritableRow(Target, o);
    for (std::size_t k = 0; k < Count(DW) * 3; ++k) {
      d[k] = static_cast<uint8_t>(c[k] + (((e[k] - c[k]) * fy) >> FixedShift));
    }
    progress.TargetRow(o);
  }
}

}  // namespace

void ResampleFastLinearMono(const TPxBitmap& Source, TPxBitmap& Target, TObject* Sender, const TPxProgressEvent& OnProgress) {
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
  const TPxRowView src(Source);
  TRowProgress progress(Sender, OnProgress, SH, DH);
  MonoPasses(src, Target, a, b, progress);
  Target.Changed();
}

void ShrinkMonoToGray(const TPxBitmap& Source, int32_t XMin, int32_t YMin, int32_t XMax, int32_t YMax, TPxBitmap& Target) {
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

  const TPxRowView src(Source);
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
      const uint8_t* s = ReadableRow(src, static_cast<int32_t>(std::clamp<int64_t>(YMin + y, 0, SH - 1)));
      for (int32_t i = 0; i < DW; ++i) bits[Count(i)] += CountBits(s, cx0[Count(i)], cx1[Count(i)]);
    }
    const int64_t rowsRead = y1 - y0 + 1;
    for (int32_t i = 0; i < DW; ++i) {
      const int64_t count = (cx1[Count(i)] - cx0[Count(i)] + 1) * rowsRead;
      gray[Count(i)] = static_cast<uint8_t>(255 * bits[Count(i)] / count);
    }
    uint8_t* d = WritableRow(Target, j);
    for (std::size_t i = 0; i < Count(DW); ++i) d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = gray[i];
  }
  Target.Changed();
}

}  // namespace pixmora
