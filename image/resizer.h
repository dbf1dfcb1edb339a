// The image model resizes alpha companions and cached copies (GetAtSize, SyncAlphaChannel), but
// the filters live in the resampling engine above it. The engine installs its entry here when it
// is linked into a program; until then only rfNone (the unfiltered stretch) is available and a
// filtered request falls back to it.
#pragma once

#include "image/resample_filter.h"

namespace pixmora {

class TPxBitmap;

// Resamples Source into Target, which is already allocated at the wanted size and format.
using TPxResizeFunction = void (*)(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter);

void InstallResizer(TPxResizeFunction fn);
bool ResizerInstalled();
void ResizeBitmapTo(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter);

}  // namespace pixmora
