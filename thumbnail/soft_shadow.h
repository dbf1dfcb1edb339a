// Soft shadow: the image's opacity is blurred with a Gaussian kernel, shifted, and painted in a
// shadow colour behind the image's opaque pixels; the result keeps an alpha companion in which the
// shadow is partly transparent, ready to be merged onto a background.
#pragma once

#include <array>
#include <cstdint>

#include "image/bitmap.h"
#include "image/types.h"
#include "platform/colors.h"

namespace pixmora {

enum TPxShadowPosition : int32_t { pxspTopLeft = 0, pxspTopRight, pxspBottomLeft, pxspBottomRight, pxspAll, pxspInner };

// Integer weights of offsets -100 ... 100 (index k + 100) in 16 fractional bits, and the half-width
// actually used: offsets -HalfWidth ... HalfWidth.
struct TGaussianKernel {
  std::array<uint32_t, 201> Weights{};
  int32_t HalfWidth = 100;
  uint32_t Weight(int32_t k) const { return Weights[static_cast<std::size_t>(k + 100)]; }
};
TGaussianKernel BuildGaussianKernel(double Radius);

// Blurs a px8g or px24RGB bitmap in place (a horizontal, then a vertical pass, edges repeated).
// Nothing happens for other formats, an empty bitmap or Radius <= 0.
void GaussianBlur(TPxBitmap& Bitmap, double Radius, TObject* Sender = nullptr,
                  const TPxProgressEvent& OnProgress = nullptr);

// Pixels a soft shadow adds to the width and to the height when the canvas adapts to it.
int32_t ShadowExtent(int32_t OffsetX, int32_t OffsetY, double Radius);

// The shadow's shift for a distance and direction; pxspAll and pxspInner give (0, 0).
TPoint ShadowOffset(int32_t Offset, TPxShadowPosition Position);

// The shadow on Bitmap itself. Intensity 0 ... 100 (clamped); opacities before blurring below
// BGAlphaThreshold count as background (<= 0 turns the test off).
void AddSoftShadow(TPxBitmap& Bitmap, double Radius, int32_t OffsetX, int32_t OffsetY, bool AdaptSize,
                   TColor ShadowColor, int32_t Intensity, int32_t BGAlphaThreshold, TObject* Sender = nullptr,
                   const TPxProgressEvent& OnProgress = nullptr);

}  // namespace pixmora
