/*
 * Turns bitmap rows of any pixel format into r, g, b bytes, and interleaves alpha when there is
 * some. TRgbaRows picks its alpha source once, then Row refills the same buffers on each call
 * through ReadRgbRow.
 */
#include "io/rgb_rows.h"

#include <algorithm>

namespace pixmora {

void ReadRgbRow(TPxBitmap& Bitmap, int32_t y, uint8_t* Rgb) {
  const int32_t w = Bitmap.Width();
  const uint8_t* row = Bitmap.Scanline(y);
  switch (Bitmap.PixelFormat()) {
    case px24RGB:
      for (int32_t x = 0; x < w; ++x, row += 3, Rgb += 3) {
        // Scanlines hold blue first, so bytes 0 and 2 trade places.
        Rgb[0] = row[2];
        Rgb[1] = row[1];
        Rgb[2] = row[0];
      }
      return;
    case px32RGB:
      for (int32_t x = 0; x < w; ++x, row += 4, Rgb += 3) {
        Rgb[0] = row[2];
        Rgb[1] = row[1];
        Rgb[2] = row[0];
      }
      return;
    case px8g:
      for (int32_t x = 0; x < w; ++x, Rgb += 3) Rgb[0] = Rgb[1] = Rgb[2] = row[x];
      return;
    default:
      // Pixels goes through Scanline itself; the row pointer above is not used past this point.
      for (int32_t x = 0; x < w; ++x, Rgb += 3) {
        const TRGB c = Bitmap.Pixels(x, y);
        Rgb[0] = c.r;
        Rgb[1] = c.g;
        Rgb[2] = c.b;
      }
      return;
  }
}

TRgbaRows::TRgbaRows(TPxBitmap& Bitmap) : fBmp(Bitmap) {
  // Alpha in the fourth byte wins over a companion; px32RGB with another alpha location has that
  // byte ignored.
  fFourth = Bitmap.PixelFormat() == px32RGB && Bitmap.AlphaLocation() == iaRGBA;
  if (!fFourth && Bitmap.AlphaChannelOpt() != nullptr)
    fAlpha = Bitmap.AlphaChannelOpt()->GetAtSize(Bitmap.Width(), Bitmap.Height(), px8g, false, true);
  const auto w = static_cast<std::size_t>(Bitmap.Width());
  // Sized once: ReadRgbRow writes the bitmap's current width, so the bitmap must not grow wider
  // afterwards.
  fRgb.resize(w * 3);
  if (HasAlpha()) fRow.resize(w * 4);
}

const uint8_t* TRgbaRows::Row(int32_t y) {
  ReadRgbRow(fBmp, y, fRgb.data());
  if (!HasAlpha()) return fRgb.data();
  const std::size_t w = fRgb.size() / 3;
  // Starting at byte 3 with step 4, pixel 2 takes its alpha from scanline byte 11; a companion has
  // one byte per pixel.
  const uint8_t* a = fFourth ? fBmp.Scanline(y) + 3 : fAlpha->Scanline(y);
  const std::size_t step = fFourth ? 4 : 1;
  for (std::size_t x = 0; x < w; ++x) {
    std::copy_n(fRgb.data() + 3 * x, 3, fRow.data() + 4 * x);
    fRow[4 * x + 3] = a[step * x];
  }
  return fRow.data();
}

}  // namespace pixmora
