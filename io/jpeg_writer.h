// JPEG writing for looking at results (quality 90). JPEG has no alpha: the companion is ignored.
#pragma once

#include <iosfwd>

#include "image/bitmap.h"

namespace pixmora {

inline constexpr int JpegQuality = 90;

// px1g, px8g and px16g as gray, every other format through 24-bit colour. Raises EPxException
// for an empty bitmap or a write error.
void WriteJpeg(TPxBitmap& Bitmap, std::ostream& Out, int Quality = JpegQuality);

}  // namespace pixmora
