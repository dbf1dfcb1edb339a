// rfFastLinear: linear interpolation along a growing axis, run averages along a shrinking one.
#pragma once

#include "image/bitmap.h"
#include "image/types.h"

namespace pixmora {

// Both px24RGB, Target allocated. UpdateRect: inclusive target bounds; nullptr or (0, 0, -1, -1)
// means the whole target, otherwise only its clamped part is written. Enlargements are centred.
// Other formats, or an empty bitmap, leave Target as it is.
void ResampleFastLinearRGB(const TPxBitmap& Source, TPxBitmap& Target, TObject* Sender = nullptr,
                           const TRect* UpdateRect = nullptr, const TPxProgressEvent& OnProgress = {});
// Both px8g or both px16g; UpdateRect is used by the 8-bit form only. Results are clamped to the
// sample range.
void ResampleFastLinearGray(const TPxBitmap& Source, TPxBitmap& Target, TObject* Sender = nullptr,
                            const TRect* UpdateRect = nullptr, const TPxProgressEvent& OnProgress = {});
// px1g source into an allocated px24RGB target of gray pixels: 17-bit fixed-point interpolation,
// or ShrinkMonoToGray when both axes shrink (which reports no progress). The same size copies the
// bits, so Target becomes px1g.
void ResampleFastLinearMono(const TPxBitmap& Source, TPxBitmap& Target, TObject* Sender = nullptr,
                            const TPxProgressEvent& OnProgress = {});
// Averages the inclusive source rectangle into every pixel of a 24-bit Target (three equal bytes).
void ShrinkMonoToGray(const TPxBitmap& Source, int32_t XMin, int32_t YMin, int32_t XMax, int32_t YMax, TPxBitmap& Target);

}  // namespace pixmora
