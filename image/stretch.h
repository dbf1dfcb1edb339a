// The two resizes that involve no filtering: every target pixel copied from one source pixel
// (rfNone), and a target filled from a 1 x 1 source.
#pragma once

#include "image/types.h"

namespace pixmora {

class TPxBitmap;

// Target already has its size and Source's pixel format.
void UnfilteredStretch(const TPxBitmap* Source, TPxBitmap* Target, TObject* Sender = nullptr,
                       const TPxProgressEvent& OnProgress = {});
// Fills Target (any size and format) with the colour of Source's pixel (0, 0).
void FillFromSinglePixel(const TPxBitmap& Source, TPxBitmap& Target);

}  // namespace pixmora
