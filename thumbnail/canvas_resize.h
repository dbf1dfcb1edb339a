// Canvas resize: a bitmap changes size without scaling its pixels. The image is placed in the new
// canvas by an alignment, new area takes a background value and, in the alpha companion, a fill
// opacity; a shrinking canvas keeps the part the alignment selects.
#pragma once

#include <cstdint>

#include "image/bitmap.h"

namespace pixmora {

enum TPxHAlign : int32_t { pxhLeft = 0, pxhCenter, pxhRight };
enum TPxVAlign : int32_t { pxvTop = 0, pxvCenter, pxvBottom };

// New size with alignment. BackgroundValue is a fill value as Fill reads it; FillWhiteTransparent
// forces FillAlpha to 0. FillAlpha of 255 or more is opaque. Raises "Invalid size" for a negative side.
void Resize(TPxBitmap& Bitmap, int32_t NewWidth, int32_t NewHeight, double BackgroundValue, int32_t FillAlpha,
            TPxHAlign HorizAlign, TPxVAlign VertAlign);
// An integer background (a TColor) would otherwise match the four-sided form as well.
inline void Resize(TPxBitmap& Bitmap, int32_t NewWidth, int32_t NewHeight, int32_t BackgroundValue,
                   int32_t FillAlpha, TPxHAlign HorizAlign, TPxVAlign VertAlign) {
  Resize(Bitmap, NewWidth, NewHeight, static_cast<double>(BackgroundValue), FillAlpha, HorizAlign, VertAlign);
}

// Adds (negative: removes) pixels on each side.
void Resize(TPxBitmap& Bitmap, int32_t AddLeft, int32_t AddTop, int32_t AddRight, int32_t AddBottom,
            double BackgroundValue, int32_t FillAlpha);

// Moves the inclusive rectangle (x1, y1) - (x2, y2) so that its top-left corner lands at (DstX, DstY),
// clipped to the bitmap. With FillSource the rectangle is filled with BackgroundValue before the copy
// lands, so vacated pixels take it. The alpha companion is not touched.
void MoveRegion(TPxBitmap& Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t DstX, int32_t DstY,
                double BackgroundValue, bool FillSource);

}  // namespace pixmora
