#include "image/stretch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/bitmap.h"
#include "image/convert.h"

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

}  // namespace

void UnfilteredStretch(TPxBitmap* Source, TPxBitmap* Target, TObject* Sender, const TPxProgressEvent& OnProgress) {
  if (Source == nullptr || Target == nullptr || Target->Width() == 0 || Target->Height() == 0) return;
  if (Source->Width() == 0 || Source->Height() == 0) return;
  const TPxPixelFormat format = Source->PixelFormat();
  // Units are copied in the source's layout; a target of another layout would be overrun.
  if (Target->PixelFormat() != format)
    throw EPxException("UnfilteredStretch needs a target in the source's pixel format");
  const TPxAccessScope readSource(*Source, pxdRead);
  const TPxAccessScope writeTarget(*Target, pxdWrite);

  const int32_t sw = Source->Width(), sh = Source->Height();
  const int32_t dw = Target->Width(), dh = Target->Height();
  const double rx = static_cast<double>(sw) / dw;
  const double ry = static_cast<double>(sh) / dh;
  std::vector<int32_t> col(static_cast<std::size_t>(dw));
  for (int32_t x = 0; x < dw; ++x) col[static_cast<std::size_t>(x)] = StretchIndex(x, rx, sw);

  const auto unit = static_cast<std::size_t>(BitCountOf(format) / 8);
  const double p = 100.0 / (dh + 0.5);
  int32_t last = -1;
  // Every format builds the row once and reuses it for each target row of the same source row;
  // 1-bit rows are built whole bytes at a time.
  const std::size_t rowBytes =
      format == px1g ? static_cast<std::size_t>((dw + 7) / 8) : unit * static_cast<std::size_t>(dw);
  std::vector<uint8_t> row(rowBytes);
  int32_t builtRow = -1;
  const int32_t fullBytes = dw / 8;
  const int32_t tailBits = dw % 8;
  const auto tailMask = static_cast<uint8_t>(0xFF00 >> tailBits);  // the tail's pixel bits

  for (int32_t y = 0; y < dh; ++y) {
    const int32_t sy = StretchIndex(y, ry, sh);
    if (sy != builtRow) {
      const uint8_t* s = Source->Scanline(sy);
      if (s == nullptr) continue;
      if (format == px1g) {
        const int32_t* c = col.data();
        for (int32_t i = 0, x = 0; i < (dw + 7) / 8; ++i) {
          uint8_t byte = 0;
          for (int32_t b = 0; b < 8 && x < dw; ++b, ++x) {
            const int32_t sx = c[x];
            if (s[sx >> 3] & (0x80 >> (sx & 7))) byte |= static_cast<uint8_t>(0x80 >> b);
          }
          row[static_cast<std::size_t>(i)] = byte;
        }
      } else if (unit > 0) {
        switch (unit) {
          case 1: CopyUnits<1>(s, row.data(), col.data(), dw); break;
          case 2: CopyUnits<2>(s, row.data(), col.data(), dw); break;
          case 3: CopyUnits<3>(s, row.data(), col.data(), dw); break;
          case 4: CopyUnits<4>(s, row.data(), col.data(), dw); break;
          default: CopyUnits<6>(s, row.data(), col.data(), dw); break;
        }
      }
      builtRow = sy;
    }
    if (uint8_t* d = Target->Scanline(y)) {
      if (format == px1g) {
        std::memcpy(d, row.data(), static_cast<std::size_t>(fullBytes));
        // Bits of the last byte beyond the width keep what they held.
        if (tailBits != 0) d[fullBytes] = static_cast<uint8_t>((d[fullBytes] & ~tailMask) | row[fullBytes]);
      } else {
        std::memcpy(d, row.data(), row.size());
      }
    }
    // The product is truncated from its extended-precision value, like the column choice.
    ReportProgress(Sender, static_cast<int32_t>(Trunc(static_cast<long double>(y) * p)), last, OnProgress);
  }
  if (format == px8p) Source->CopyPaletteTo(*Target);
}

void FillFromSinglePixel(TPxBitmap& Source, TPxBitmap& Target) {
  if (Target.PixelFormat() == px32f) {
    // A float target holds 0..1 gray levels, not a colour value: take the sample itself.
    const TRGB c = Source.Pixels(0, 0);
    const float v =
        Source.PixelFormat() == px32f ? Source.Pixels_px32f(0, 0) : static_cast<float>(GrayOf(c.r, c.g, c.b)) / 255.0f;
    Target.Fill(static_cast<double>(v));
    return;
  }
  if (Target.PixelFormat() == px8p && Source.PixelFormat() == px8p) {
    // An index means nothing without its palette: keep both.
    Source.CopyPaletteTo(Target);
    Target.Fill(static_cast<double>(Source.Pixels_px8(0, 0)));
    return;
  }
  const TRGB c = Source.Pixels(0, 0);
  Target.Fill(static_cast<double>(RGBToColor(c.r, c.g, c.b)));
}

}  // namespace pixmora
