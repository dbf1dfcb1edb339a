// Rows of any pixel format as 8-bit red, green, blue triples: the 24-bit view that the viewing
// formats (PNG, JPEG) write for formats they cannot hold as they are.
#pragma once

#include <cstdint>

#include "image/bitmap.h"

namespace pixmora {

// Width × 3 bytes r, g, b of row y, each pixel as TPxBitmap::Pixels reads it.
void ReadRgbRow(TPxBitmap& Bitmap, int32_t y, uint8_t* Rgb);

}  // namespace pixmora
