// The thumbnail settings row under the source strip, as the commands read it.
#pragma once

#include <cstdint>

#include "image/resample_filter.h"
#include "platform/colors.h"

namespace pixmora {

struct TThumbSettings {
  bool Stretch = false;                    // Stretch1
  TResampleFilter Filter = rfNone;         // ResampleFilter1, item n = filter n
  bool Border = false;                     // Border1
  TColor BorderColor = clBlack;            // BorderColor1
  bool Shadow = false;                     // Shadow1
  int32_t BlurRadius = 4;                  // BlurRadius1, 0 ... 100
  int32_t ShadowOffset = 4;                // ShadowOffset1, 0 ... 100
  TColor ShadowColor = clBlack;            // ShadowColor1
  TColor BackgroundColor = clWhite;        // BackgroundColor1
};

}  // namespace pixmora
