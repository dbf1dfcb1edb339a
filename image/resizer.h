// The image model resizes alpha companions and cached copies (GetAtSize, SyncAlphaChannel), but
// the filters live in the resampling engine above it. A program installs the engine's entry here
// at start (InstallResampleEngine); until then only rfNone (the unfiltered stretch) is available
// and a filtered request raises EPxException.
#pragma once

#include "image/resample_filter.h"

namespace pixmora {

class TPxBitmap;

// Resamples Source into Target, which is already allocated at the wanted size and format.
using TPxResizeFunction = void (*)(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter);

// Written once at start, before any bitmap work and before threads exist.
void InstallResizer(TPxResizeFunction fn);
bool ResizerInstalled();
void ResizeBitmapTo(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter);

}  // namespace pixmora
