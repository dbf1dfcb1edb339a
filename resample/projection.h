// rfProjectBW and rfProjectWB: 1-bit targets in which thin details survive a reduction. Under
// black on white a target pixel is black as soon as any source pixel of its window is dark; under
// white on black it is white as soon as any is light. Neighbouring windows share their border
// column and row.
#pragma once

#include "image/bitmap.h"
#include "image/types.h"

namespace pixmora {

// Source px24RGB. A pixel is dark when red, green and blue are all below 128, light when all are
// above 128. Target keeps its size and becomes px1g.
void ProjectRGBToMono(TPxBitmap& Source, TPxBitmap& Target, bool WhiteOnBlack, TObject* Sender = nullptr,
                      const TPxProgressEvent& OnProgress = {});
// Source px1g: a set bit is light, a clear one dark.
void ProjectMono(TPxBitmap& Source, TPxBitmap& Target, bool WhiteOnBlack, TObject* Sender = nullptr,
                 const TPxProgressEvent& OnProgress = {});

}  // namespace pixmora
