#include "image/stretch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/bitmap.h"
#include "image/convert.h"
#include "image/mono_bits.h"
#include "image/row_view.h"

namespace pixmora {

namespace {

// Min(limit - 1, Trunc(i * ratio)): the product is formed in extended precision from the
// double ratio, so 3 * (1/3 as a double) stays just below 1 and truncates to 0.
inline int32_t StretchIndex(int32_t i, double ratio, int32_t limit) {
  const auto v = static_cast<int64_t>(static_cast<long double>(i) * static_cast<long double>(ratio));
  return static_cast<int32_t>(std::min<int64_t>(limit - 1, v));
}

template <std::size_t Unit>
void CopyUnits(const uint8_t* s, uint8_t* d, const int32_t* col, int32_t count) {
  for (int32_t x = 0; x < count; ++x)
    std::memcpy(d + Unit * static_cast<std::size_t>(x), s + Unit * static_cast<std::size_t>(col[x]), Unit);
}

// count target bits from the source bits col names, whole bytes at a time from d[0].
void CopyBits(const uint8_t* s, uint8_t* d, const int32_t* col, int32_t count) {
  for (int32_t i = 0, x = 0; x < count; ++i) {
    uint8_t byte = 0;
    for (int32_t b = 0; b < 8 && x < count; ++b, ++x) {
      const int32_t sx = col[x];
      if (MonoBitAt(s, sx)) byte |= MonoBitMask(b);
    }
    d[i] = byte;
  }
}

// Target columns [x0, x0 + n) of a row into d, from the source columns col names.
void BuildColumns(TPxPixelFormat format, int64_t unit, const uint8_t* s, uint8_t* d, int64_t x0, const int32_t* col,
                  int32_t n) {
  if (format == px1g) {
    CopyBits(s, d + x0 / 8, col, n);
    return;
  }
  d += unit * x0;
  switch (unit) {
    case 0: break;
    case 1: CopyUnits<1>(s, d, col, n); break;
    case 2: CopyUnits<2>(s, d, col, n); break;
    case 3: CopyUnits<3>(s, d, col, n); break;
    case 4: CopyUnits<4>(s, d, col, n); break;
    default: CopyUnits<6>(s, d, col, n); break;
  }
}

// The column table covers this many target columns at a time (a multiple of 8, so 1-bit
// blocks start on whole bytes). Narrower targets compute it once for all rows; wider ones
// compute each block again for every source row they build, so the table never outgrows
// 256 KiB however wide the target. The row table takes as many rows at a time.
constexpr int32_t kColumnBlock = 65536;

}  // namespace

void UnfilteredStretch(const TPxBitmap* Source, TPxBitmap* Target, TObject* Sender,
                       const TPxProgressEvent& OnProgress) {
  if (Source == nullptr || Target == nullptr || Target->Width() == 0 || Target->Height() == 0) return;
  if (Source->Width() == 0 || Source->Height() == 0) return;
  const TPxPixelFormat format = Source->PixelFormat();
  // Units are copied in the source's layout; a target of another layout would be overrun.
  if (Target->PixelFormat() != format)
    throw EPxException("UnfilteredStretch needs a target in the source's pixel format");
  const int32_t sw = Source->Width(), sh = Source->Height();
  const int32_t dw = Target->Width(), dh = Target->Height();
  const int64_t unit = BitCountOf(format) / 8;
  // Row byte counts in 64 bits: 2,147,483,647 one-bit pixels are 268,435,456 bytes.
  const auto bytesOf = [&](int32_t w) { return format == px1g ? (int64_t{w} + 7) / 8 : unit * w; };
  const int64_t rowBytes = bytesOf(dw);
  if (rowBytes > Target->RowLen() || bytesOf(sw) > Source->RowLen())
    throw EPxException("UnfilteredStretch needs rows as long as the pixel format and width make them");
  const TPxRowView source(*Source);
  const TPxAccessScope writeTarget(*Target, pxdWrite);

  const double rx = static_cast<double>(sw) / dw;
  const double ry = static_cast<double>(sh) / dh;
  const int32_t block = std::min(dw, kColumnBlock);
  const bool oneTable = dw <= kColumnBlock;
  std::vector<int32_t> col(static_cast<std::size_t>(block));
  const auto fillColumns = [&](int64_t x0, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
      col[static_cast<std::size_t>(i)] = StretchIndex(static_cast<int32_t>(x0 + i), rx, sw);
  };
  if (oneTable) fillColumns(0, dw);

  const double p = 100.0 / (dh + 0.5);
  int32_t last = -1;
  // Every format builds the row once and reuses it for each target row of the same source row;
  // 1-bit rows are built whole bytes at a time.
  std::vector<uint8_t> row(static_cast<std::size_t>(rowBytes));
  int32_t builtRow = -1;
  const int32_t fullBytes = dw / 8;
  const int32_t tailBits = dw % 8;
  const auto tailMask = static_cast<uint8_t>(0xFF00 >> tailBits);  // the tail's pixel bits

  // Source rows and progress percentages come ahead for a block of target rows, like the
  // column table: the extended-precision conversions then run back to back rather than between
  // the row copies, where they stall.
  const int32_t rowBlock = std::min(dh, kColumnBlock);
  std::vector<int32_t> sourceRow(static_cast<std::size_t>(rowBlock));
  std::vector<int32_t> percent(static_cast<std::size_t>(rowBlock));
  for (int64_t y0 = 0; y0 < dh; y0 += rowBlock) {
    const auto m = static_cast<std::size_t>(std::min<int64_t>(rowBlock, dh - y0));
    for (std::size_t i = 0; i < m; ++i) {
      const auto y = static_cast<int32_t>(y0 + static_cast<int64_t>(i));
      sourceRow[i] = StretchIndex(y, ry, sh);
      // The product is truncated from its extended-precision value, like the column choice.
      percent[i] = static_cast<int32_t>(Trunc(static_cast<long double>(y) * p));
    }
    for (std::size_t i = 0; i < m; ++i) {
      const auto y = static_cast<int32_t>(y0 + static_cast<int64_t>(i));
      const int32_t sy = sourceRow[i];
      if (sy != builtRow) {
        const uint8_t* s = source.Row(sy);
        if (s == nullptr) continue;
        for (int64_t x0 = 0; x0 < dw; x0 += block) {
          const auto n = static_cast<int32_t>(std::min<int64_t>(block, dw - x0));
          if (!oneTable) fillColumns(x0, n);
          BuildColumns(format, unit, s, row.data(), x0, col.data(), n);
        }
        builtRow = sy;
      }
      if (uint8_t* d = Target->Scanline(y)) {
        if (format == px1g) {
          std::memcpy(d, row.data(), static_cast<std::size_t>(fullBytes));
          // Bits of the last byte beyond the width keep what they held.
          if (tailBits != 0)
            d[fullBytes] = static_cast<uint8_t>((d[fullBytes] & ~tailMask) | row[static_cast<std::size_t>(fullBytes)]);
        } else {
          std::memcpy(d, row.data(), row.size());
        }
      }
      ReportProgress(Sender, percent[i], last, OnProgress);
    }
  }
  if (format == px8p) Source->CopyPaletteTo(*Target);
}

void FillFromSinglePixel(const TPxBitmap& Source, TPxBitmap& Target) {
  const TPxRowView source(Source);
  if (Target.PixelFormat() == px32f) {
    // A float target holds 0..1 gray levels, not a colour value: take the sample itself.
    float v = 0;
    if (Source.PixelFormat() == px32f) {
      if (const uint8_t* row = source.Row(0)) std::memcpy(&v, row, sizeof v);
    } else {
      const TRGB c = source.Pixels(0, 0);
      v = static_cast<float>(GrayOf(c.r, c.g, c.b)) / 255.0f;
    }
    Target.Fill(static_cast<double>(v));
    return;
  }
  if (Target.PixelFormat() == px8p && Source.PixelFormat() == px8p) {
    // An index means nothing without its palette: keep both.
    Source.CopyPaletteTo(Target);
    const uint8_t* row = source.Row(0);
    Target.Fill(row != nullptr ? row[0] : 0);
    return;
  }
  const TRGB c = source.Pixels(0, 0);
  Target.Fill(static_cast<double>(RGBToColor(c.r, c.g, c.b)));
}

}  // namespace pixmora
