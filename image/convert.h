// Per-pixel colour conversions shared by filling, pixel reads and format conversion.
// The bitmap-level conversions (PixelFormat, CopyAndConvertFormat, alpha location and merge)
// are TPxBitmap members implemented in convert.cpp.
#pragma once

#include <cstdint>

#include "image/pixel_format.h"

namespace pixmora {

class TPxBitmap;

// (r * RedToGrayCoef + g * GreenToGrayCoef + b * BlueToGrayCoef) div 100, in 32-bit integers.
int32_t GrayOf(int32_t r, int32_t g, int32_t b);

// CMYK of a bitmap: through its colour-management transform when UseCMYKProfile is on and one
// can be built from its profile, else by the plain formulas.
TRGB CMYKToRGB(const TPxBitmap& bitmap, TCMYK c);
TCMYK RGBToCMYK(const TPxBitmap& bitmap, TRGB c);
TRGB CMYKToRGBPlain(TCMYK c);
TCMYK RGBToCMYKPlain(TRGB c);

TRGB CIELabToRGB(TCIELab c);
TCIELab RGBToCIELab(TRGB c);

}  // namespace pixmora
