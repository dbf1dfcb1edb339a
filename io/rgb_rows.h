// Rows of any pixel format as 8-bit red, green, blue triples: the 24-bit view that the viewing
// formats (PNG, JPEG) write for formats they cannot hold as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "image/bitmap.h"

namespace pixmora {

// Width × 3 bytes r, g, b of row y, each pixel as TPxBitmap::Pixels reads it.
void ReadRgbRow(TPxBitmap& Bitmap, int32_t y, uint8_t* Rgb);

// Rows as r, g, b and, when the bitmap has alpha (its companion, or px32RGB's fourth byte when
// the alpha lives there), a for the writers that hold 8-bit colour with alpha (WebP, TIFF).
class TRgbaRows {
 public:
  explicit TRgbaRows(TPxBitmap& Bitmap);
  bool HasAlpha() const { return fFourth || fAlpha != nullptr; }
  int Channels() const { return HasAlpha() ? 4 : 3; }
  // Width × Channels() bytes of row y; valid until the next call.
  const uint8_t* Row(int32_t y);

 private:
  TPxBitmap& fBmp;
  TPxBitmap* fAlpha = nullptr;  // the companion at the bitmap's size, px8g
  bool fFourth = false;
  std::vector<uint8_t> fRgb, fRow;
};

}  // namespace pixmora
