// What the preview's status line says: the zoom, the image size and the pixel under the pointer
// with its values in the bitmap's own pixel format. Plain text, so that it is testable without a
// display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/bitmap.h"

namespace pixmora {

struct TPixelPos {
  int32_t X = 0, Y = 0;
};

// "R 12 G 34 B 56", "gray 128", "index 3 = R 1 G 2 B 3", ... followed by " A n" when the pixel
// has an opacity of its own. Empty outside the bitmap.
std::string PixelValuesText(TPxBitmap& Bitmap, int32_t X, int32_t Y);

// "800 %   100 x 75   x 12, y 34: R 255 G 0 B 0". Nothing while no image is shown; without the
// pointer over the image no pixel part.
std::string PreviewStatusText(TPxBitmap* Bitmap, double Zoom, std::optional<TPixelPos> Pointer);

// "800 %", "97.5 %", "0.31 %": as many decimals as the value needs, at most two.
std::string ZoomText(double Zoom);

}  // namespace pixmora
