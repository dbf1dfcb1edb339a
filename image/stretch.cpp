#include "image/stretch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/bitmap.h"

namespace pixmora {

namespace {

// Min(limit - 1, Trunc(i * ratio)): the product is formed in extended precision from the
// double ratio, so 3 * (1/3 as a double) stays just below 1 and truncates to 0.
inline int32_t StretchIndex(int32_t i, double ratio, int32_t limit) {
  const auto v = static_cast<int64_t>(static_cast<long double>(i) * static_cast<long double>(ratio));
  return static_cast<int32_t>(std::min<int64_t>(limit - 1, v));
}

}  // namespace

void UnfilteredStretch(TPxBitmap* Source, TPxBitmap* Target, TObject* Sender, const TPxProgressEvent& OnProgress) {
  if (Source == nullptr || Target == nullptr || Target->Width() == 0 || Target->Height() == 0) return;
  if (Source->Width() == 0 || Source->Height() == 0) return;
  const TPxAccessScope readSource(*Source, pxdRead);
  const TPxAccessScope writeTarget(*Target, pxdWrite);

  const int32_t sw = Source->Width(), sh = Source->Height();
  const int32_t dw = Target->Width(), dh = Target->Height();
  const double rx = static_cast<double>(sw) / dw;
  const double ry = static_cast<double>(sh) / dh;
  std::vector<int32_t> col(static_cast<std::size_t>(dw));
  for (int32_t x = 0; x < dw; ++x) col[static_cast<std::size_t>(x)] = StretchIndex(x, rx, sw);

  const TPxPixelFormat format = Source->PixelFormat();
  const int32_t unit = BitCountOf(format) / 8;
  const double p = 100.0 / (dh + 0.5);
  int32_t last = -1;
  std::vector<uint8_t> srcRow(static_cast<std::size_t>(Source->RowLen()));
  int32_t loadedRow = -1;

  for (int32_t y = 0; y < dh; ++y) {
    const int32_t sy = StretchIndex(y, ry, sh);
    // A file-stored source hands out one row at a time; keep our own copy of it.
    if (sy != loadedRow) {
      const uint8_t* s = Source->Scanline(sy);
      std::memcpy(srcRow.data(), s, srcRow.size());
      loadedRow = sy;
    }
    const uint8_t* s = srcRow.data();
    uint8_t* d = Target->Scanline(y);
    if (format == px1g) {
      for (int32_t x = 0; x < dw; ++x) {
        const int32_t sx = col[static_cast<std::size_t>(x)];
        const bool bit = (s[sx >> 3] & (0x80 >> (sx & 7))) != 0;
        const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
        d[x >> 3] = bit ? (d[x >> 3] | mask) : (d[x >> 3] & ~mask);
      }
    } else if (unit > 0) {
      switch (unit) {
        case 1:
          for (int32_t x = 0; x < dw; ++x) d[x] = s[col[static_cast<std::size_t>(x)]];
          break;
        case 2:
          for (int32_t x = 0; x < dw; ++x)
            std::memcpy(d + 2 * x, s + 2 * col[static_cast<std::size_t>(x)], 2);
          break;
        case 3:
          for (int32_t x = 0; x < dw; ++x)
            std::memcpy(d + 3 * static_cast<int64_t>(x), s + 3 * static_cast<int64_t>(col[static_cast<std::size_t>(x)]), 3);
          break;
        case 4:
          for (int32_t x = 0; x < dw; ++x)
            std::memcpy(d + 4 * static_cast<int64_t>(x), s + 4 * static_cast<int64_t>(col[static_cast<std::size_t>(x)]), 4);
          break;
        default:
          for (int32_t x = 0; x < dw; ++x)
            std::memcpy(d + static_cast<int64_t>(unit) * x, s + static_cast<int64_t>(unit) * col[static_cast<std::size_t>(x)],
                        static_cast<std::size_t>(unit));
          break;
      }
    }
    ReportProgress(Sender, static_cast<int32_t>(Trunc(y * p)), last, OnProgress);
  }
  if (format == px8p) Source->CopyPaletteTo(*Target);
}

void FillFromSinglePixel(TPxBitmap& Source, TPxBitmap& Target) {
  const TRGB c = Source.Pixels(0, 0);
  Target.Fill(static_cast<double>(RGBToColor(c.r, c.g, c.b)));
}

}  // namespace pixmora
