// WebP writing for looking at results and keeping them small: lossy with a quality, or lossless.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "image/bitmap.h"

namespace pixmora {

// The largest width and height WebP can hold.
inline constexpr int32_t WebPMaxDimension = 16383;

// Every pixel format through 8-bit colour; the alpha (companion, or px32RGB's fourth byte where
// the alpha lives) as WebP's alpha, the colour under transparent pixels kept. Quality 1 ... 100;
// 100 or Lossless writes lossless, which reads back equal. Raises EPxException
// for an empty bitmap, one larger than WebPMaxDimension a side, or a write error.
void WriteWebP(TPxBitmap& Bitmap, std::ostream& Out, int Quality, bool Lossless = false);

}  // namespace pixmora
