// How close a thumbnail comes to the ideal one: the exact reference of its source at its picture's
// size, and PSNR and SSIM of the picture against it.
//
// The reference is a separable Lanczos-3 reduction with pixel-centre mapping (target sample i sits
// at source position (i + 0.5) * src / dst - 0.5), the kernel widened by the scale when reducing so
// it antialiases, edges repeated, weights in double precision and normalised, computed on the
// 8-bit sRGB-encoded samples as stored (gamma light), rounded once at the end. It is not the
// engine's resampler: that one maps the first and last samples onto each other and uses 8-bit
// weights, so it would flatter its own results.
#pragma once

#include <cstdint>
#include <optional>

#include "image/bitmap.h"
#include "thumbnail/convert_to_thumb.h"

namespace pixmora {

// Source (any pixel format; its colour, alpha left out) reduced or enlarged to Width x Height, into
// Target as px24RGB. Raises EPxException for an empty source or a size below 1.
void ExactReference(TPxBitmap& Source, int32_t Width, int32_t Height, TPxBitmap& Target);

struct TFidelity {
  double Psnr = 0;  // dB over R, G and B (the mean squared error over every sample); +inf when equal
  double Ssim = 0;  // mean SSIM of R, G and B
};

// Result's picture (Picture, the frame left out when it has one) against Reference, which is at
// the picture's full size. Nothing when the area left is empty or the sizes do not match.
//
// SSIM: Gaussian window 11 x 11, sigma 1.5, K1 0.01, K2 0.03, L 255, only windows wholly inside
// the area, per channel, the three means averaged. An area narrower or lower than 11 takes the
// widest odd window that fits, its Gaussian renormalised.
std::optional<TFidelity> Fidelity(TPxBitmap& Result, const TThumbPicture& Picture, TPxBitmap& Reference);

// The two compared images as px24RGB, exactly the samples the figures read (for checking them
// with other tools). False when Fidelity would give nothing.
bool ComparedAreas(TPxBitmap& Result, const TThumbPicture& Picture, TPxBitmap& Reference, TPxBitmap& ResultArea,
                   TPxBitmap& ReferenceArea);

}  // namespace pixmora
