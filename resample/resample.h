// The front door of the resampling engine: the target-size rules, box fitting, and the
// dispatcher that sends each request, by filter and pixel format, to the resampler that serves
// it, followed by the alpha companion.
#pragma once

#include <cstdint>
#include <utility>

#include "image/bitmap.h"
#include "image/resample_filter.h"
#include "image/types.h"

namespace pixmora {

// Lets the image model filter its alpha companions and cached copies (GetAtSize,
// SyncAlphaChannel) through this engine. A program calls it once at start, before any bitmap
// work; without it a filtered resize there raises.
void InstallResampleEngine();

// Turns a requested size (negative, -1 or 0 allowed) into a target size. CurrentWidth and
// CurrentHeight are at least 1.
void ResolveResampleSize(int32_t& Width, int32_t& Height, int32_t CurrentWidth, int32_t CurrentHeight,
                         bool MaintainAspectRatio);

// The size a scale factor asks for: each side Round(side x ScaleBy), halves to even, from the
// extended-precision product. A size no bitmap can have, or a scale that is not a number,
// raises EPxException.
std::pair<int32_t, int32_t> ScaledResampleSize(int32_t CurrentWidth, int32_t CurrentHeight, double ScaleBy);

// Right and Bottom are exclusive.
TRect FitRectWithinBox(int32_t ImageWidth, int32_t ImageHeight, int32_t BoxWidth, int32_t BoxHeight,
                       int32_t BoxLeft, int32_t BoxTop, bool CanStretch, bool CanShrink, bool CenterHorz,
                       bool CenterVert, int32_t CropPercent, bool FillBox);
// (width, height) of an image fitted into a box keeping its aspect ratio.
std::pair<int32_t, int32_t> FitSizeWithinBox(int32_t ImageWidth, int32_t ImageHeight, int32_t BoxWidth,
                                             int32_t BoxHeight, bool CanStretch, bool FillBox);

void ResampleInPlace(TPxBitmap& Bitmap, TResampleFilter FilterType, int32_t NewWidth, int32_t NewHeight,
                     const TPxProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// Target is already allocated at the target size, normally in Source's pixel format; a filter
// may change Target's pixel format (see the routing in resample.cpp). Target takes Source's colour
// profile: it shows the same image, and a later CMYK conversion of it needs the profile.
void ResampleBitmapTo(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType,
                      const TPxProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// SourceAlpha: Source's alpha companion or nullptr. TargetRect limits the pixels the fast linear
// path computes (inclusive bounds); nullptr means all.
void ResampleFiltered(TPxBaseBitmap& Source, TPxBitmap& Target, TPxBitmap* SourceAlpha, TResampleFilter FilterType,
                      const TPxProgressEvent& OnProgress = {}, TObject* Sender = nullptr,
                      const TRect* TargetRect = nullptr);

// Low-depth routers: each filter to the operation that serves it for the format.
// px8g -> px8g; UpdateRect (inclusive target bounds) reaches only the fast linear path.
void ResampleGray8(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType,
                   const TRect* UpdateRect = nullptr);
void ResampleGray16(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType);  // px16g -> px16g
// px1g source; Target becomes px1g for the projections, px24RGB otherwise.
void ResampleMono(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType);

}  // namespace pixmora
