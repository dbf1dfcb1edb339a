// The image model resizes alpha companions and cached copies (GetAtSize, SyncAlphaChannel), but
// the filters live in the resampling engine above it. A program installs the engine's entry here
// at start (InstallResampleEngine); until then only rfNone (the unfiltered stretch) is available
// and a filtered request raises EPxException.
#pragma once

#include <cstdint>

#include "image/resample_filter.h"
#include "image/types.h"

namespace pixmora {

class TPxBitmap;

// Resamples Source into Target, which is already allocated at the wanted size and format.
using TPxResizeFunction = void (*)(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter);

// Written once at start, before any bitmap work and before threads exist.
void InstallResizer(TPxResizeFunction fn);
bool ResizerInstalled();
void ResizeBitmapTo(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter);

// The engine's routes that filtered rendering takes; without them a filtered render raises. TargetRect and UpdateRect are inclusive
// target bounds (nullptr: all of it).
struct TPxRenderResamplers {
  // By filter and format, into an allocated Target of Source's format.
  void (*Filtered)(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter, const TRect* TargetRect) = nullptr;
  // px8g into px8g (alpha companions).
  void (*Gray8)(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter, const TRect* UpdateRect) = nullptr;
  // px1g sources with the projection filters.
  void (*Mono)(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter) = nullptr;
  // Averages the inclusive source rectangle of a px1g Source into a px24RGB Target.
  void (*ShrinkMonoToGray)(const TPxBitmap& Source, int32_t XMin, int32_t YMin, int32_t XMax, int32_t YMax,
                           TPxBitmap& Target) = nullptr;
};
// Routes lives as long as the program; written once at start.
void InstallRenderResamplers(const TPxRenderResamplers* Routes);
// nullptr until the engine is installed.
const TPxRenderResamplers* RenderResamplers();

}  // namespace pixmora
