/*
 * Turns one bitmap row into r, g, b bytes, with direct loops for the 24-bit, 32-bit and 8-bit gray
 * formats and a per-pixel lookup for the rest.
 */
#include "io/rgb_rows.h"

namespace pixmora {

void ReadRgbRow(TPxBitmap& Bitmap, int32_t y, uint8_t* Rgb) {
  const int32_t w = Bitmap.Width();
  const uint8_t* row = Bitmap.Scanline(y);
  switch (Bitmap.PixelFormat()) {
    case px24RGB:
      for (int32_t x = 0; x < w; ++x, row += 3, Rgb += 3) {
        // Pixels are stored blue first, so stored bytes 10, 20, 30 come out as 30, 20, 10.
        Rgb[0] = row[2];
        Rgb[1] = row[1];
        Rgb[2] = row[0];
      }
      return;
    case px32RGB:
      // The fourth stored byte is skipped.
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

}  // namespace pixmora
