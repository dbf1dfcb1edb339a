// The difference of two pictures for the comparison view: |a - b| per channel, shown with a gain or
// as a heat map. Plain arithmetic on bitmaps, so that it is testable without a display.
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "thumbnail/convert_to_thumb.h"

namespace pixmora {

// How a difference is shown: each channel's |a - b| times the gain (clamped to 255), or the
// largest of the three, times the gain, through HeatColour.
enum class TDifferenceView { Gain, Heat };

inline constexpr int32_t kMinDifferenceGain = 1, kMaxDifferenceGain = 64;

struct TDifferenceStats {
  int32_t Max = 0;          // the largest |a - b| of any channel
  int64_t Differing = 0;    // pixels where any channel differs
  int64_t Pixels = 0;
};

// |A - B| per channel over two areas of two bitmaps (any pixel format; colour only, alpha left
// out), into Target as px24RGB of AreaA's size. When the areas differ in size, B is sampled at the
// same normalised place: pixel x of A meets pixel floor((x + 0.5) * B.Width / A.Width) of B.
// Raises EPxException when an area is empty or leaves its bitmap.
TDifferenceStats AbsoluteDifference(TPxBitmap& A, const TThumbPicture& AreaA, TPxBitmap& B,
                                    const TThumbPicture& AreaB, TPxBitmap& Target);

// Difference (as AbsoluteDifference makes it) made visible into Target (px24RGB, same size).
// Gain is clamped to kMinDifferenceGain ... kMaxDifferenceGain.
void ShowDifference(TPxBitmap& Difference, TDifferenceView View, int32_t Gain, TPxBitmap& Target);

// The heat map's fixed ramp: 0 black, then blue, red, yellow, and 255 white.
TRGB HeatColour(uint8_t Value);

}  // namespace pixmora
