// Turning an image into a finished thumbnail that fits a box: room for a drop shadow, the
// resample to the fitted size, an optional one-pixel frame, a hard or a soft shadow.
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "image/resample_filter.h"
#include "platform/colors.h"
#include "thumbnail/soft_shadow.h"

namespace pixmora {

// Converts Bitmap in place. The box includes the shadow; BlurRadius > 0 makes the shadow soft.
void ConvertToThumb(TPxBitmap& Bitmap, int32_t MaxWidth, int32_t MaxHeight, bool Stretch, TResampleFilter FilterType,
                    bool Border, TColor BorderColor, bool Shadow, int32_t BlurRadius, int32_t ShadowOffset,
                    TColor ShadowColor, TColor BackgroundColor);

// Where ConvertToThumb put the picture in a finished thumbnail of Width x Height made with these
// settings: the resampled image's rectangle (Left, Top, Width, Height) and whether its outermost
// rows and columns are the frame. A hard shadow adds its offset right and below; a soft one widens
// the canvas by ShadowExtent, the picture centred in it.
struct TThumbPicture {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool Framed = false;
};
TThumbPicture ThumbPicture(int32_t Width, int32_t Height, bool Border, bool Shadow, int32_t BlurRadius,
                           int32_t ShadowOffset);

// Replaces Bitmap by a copy of itself with a soft shadow, flattened onto BackgroundColor.
void AddSoftShadowToBitmap(TPxBitmap& Bitmap, int32_t Radius, int32_t Offset, TColor BackgroundColor,
                           TPxShadowPosition Position, TColor ShadowColor);

}  // namespace pixmora
