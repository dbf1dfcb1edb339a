// rfBilinear and rfBicubic: the source and target grids are swept together, every target pixel is
// cut into the pieces that single source pixels cover, each piece takes one bilinear or bicubic
// value at its right and lower end, and the pieces are averaged by area. Reductions are thus exact
// area averages, enlargements interpolations (not centred: source sample k stands at position k).
//
// Precision, which decides the many ties of this path: positions, fractions, piece sizes and the
// piece weight (width x height) are doubles, the weight rounded from its extended product; a
// bilinear value stays in extended precision until it is multiplied by the weight; sum + value x
// weight is one expression, product and sum formed in extended precision and rounded once, when
// stored into the target pixel's double sum; a finished sum gives Round(sum x scale) from the
// extended product, halves to even.
#pragma once

#include "image/bitmap.h"
#include "image/types.h"

namespace pixmora {

// The cubic convolution (parameter -1) at offset t from b, with a one step before b and c, d one
// and two steps after it; the result is clamped into Lo ... Hi.
double CubicConvolve4(double a, double b, double c, double d, double t, double Lo, double Hi);

// Source and Target in the same format, px8g, px24RGB or px32RGB (every byte a channel); Target
// allocated at the target size. SourceAlpha (px8g, Source's size) or nullptr: with rfBilinear on a
// 24-bit image that both axes enlarge, a piece whose four neighbours differ in alpha takes the
// colour of one of them. Other source formats leave Target untouched.
void ResampleInterpolated8(TPxBitmap& Source, TPxBitmap& Target, TPxBitmap* SourceAlpha, bool Bicubic,
                           const TPxProgressEvent& OnProgress = {}, TObject* Sender = nullptr);
// px16g or px48RGB, the same on 16-bit words; there is no alpha rule.
void ResampleInterpolated16(TPxBitmap& Source, TPxBitmap& Target, bool Bicubic,
                            const TPxProgressEvent& OnProgress = {}, TObject* Sender = nullptr);

// Which loops run: the fast ones (reductions with their vector form where VectorPathsEnabled(),
// enlargements with the x interpolation kept per source row) or the sweep that evaluates every
// piece as written. Both give the same results; the choice is for comparison and measurement.
enum class TInterpolatedPath { Auto, Plain };
void ResampleInterpolated8Ex(TPxBitmap& Source, TPxBitmap& Target, TPxBitmap* SourceAlpha, bool Bicubic,
                             const TPxProgressEvent& OnProgress, TObject* Sender, TInterpolatedPath Path);
void ResampleInterpolated16Ex(TPxBitmap& Source, TPxBitmap& Target, bool Bicubic, const TPxProgressEvent& OnProgress,
                              TObject* Sender, TInterpolatedPath Path);

}  // namespace pixmora
