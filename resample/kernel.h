// The filter-kernel two-pass resampler (rfTriangle ... rfLinear): 24-bit colour, and the
// kernel passes of the low-depth paths (8-bit gray, 16-bit gray, 1-bit into 24-bit gray).
#pragma once

#include "image/bitmap.h"
#include "image/resample_filter.h"
#include "image/types.h"

namespace pixmora {

// Source px24RGB; Target px24RGB already allocated at the target size. A TPxBitmap source is
// only read; another bitmap object is read through its own row access.
void KernelResample(const TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType,
                    const TPxProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
void KernelResample(TPxBaseBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType,
                    const TPxProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Low-depth kernel passes: px8g -> px8g, px16g -> px16g, px1g -> px24RGB gray. No progress.
void KernelResampleGray8(const TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType);
void KernelResampleGray16(const TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType);
void KernelResampleMono(const TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType);

// The inner loops take their AVX2 forms where VectorPathsEnabled() (platform/vector_paths.h),
// else their plain C++ twins; both give the same bytes.

}  // namespace pixmora
