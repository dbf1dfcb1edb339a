// The system-scaler filters (rfWICNearestNeighbor .. rfWICCubicHQ): presents a bitmap, with an
// optional alpha companion, to the platform bitmap scaler and copies its output back.
#pragma once

#include "image/bitmap.h"
#include "image/resample_filter.h"
#include "image/types.h"

namespace pixmora {

// Target is allocated at the target size; it ends in the pixel format of the scaler's output.
// SourceAlpha: Source's alpha companion or nullptr. Filters outside rfWICLinear .. rfWICCubicHQ
// scale by nearest neighbour.
void ResampleWithSystemScaler(TPxBaseBitmap& Source, TPxBitmap& Target, TPxBaseBitmap* SourceAlpha,
                              TResampleFilter FilterType, const TPxProgressEvent& OnProgress = {},
                              TObject* Sender = nullptr);

}  // namespace pixmora
