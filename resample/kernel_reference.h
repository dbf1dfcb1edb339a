// The kernel resampler written plainly from its definition: one band, the contributor lists as
// they are, signed division. The optimised passes are checked against it byte for byte.
#pragma once

#include "image/bitmap.h"
#include "image/resample_filter.h"

namespace pixmora {

// px24RGB -> px24RGB.
void KernelResampleReference(TPxBaseBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType);
// px8g -> px8g, px16g -> px16g, px1g -> px24RGB gray, by Source's format.
void KernelResampleLowDepthReference(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType);

}  // namespace pixmora
