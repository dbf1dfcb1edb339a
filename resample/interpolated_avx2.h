// The AVX2 loops of the bilinear and bicubic reductions (interpolated_avx2.cpp, built with -mavx2).
// Callers check VectorPathsEnabled() first.
#pragma once

#include <cstdint>

namespace pixmora {

// The pieces of every target pixel of a reduction as plain pointers: pixel t has Count[t] pieces
// whose weights start at Offset[t] and whose source pixels start at First[t].
struct TInterpolatedPieceTable {
  const int32_t* First;
  const int32_t* Count;
  const int32_t* Offset;
  int32_t Pixels;
};

// The row's bytes into row (room for SW x C + 4 bytes), with four zero bytes after the last pixel.
void InterpolatedLoadRowAvx2(const uint8_t* src, int32_t SW, int32_t C, double* row);

// acc (four doubles per target pixel) += each piece's pixel, widened to doubles, x its weight, in
// piece order, in double arithmetic (callers use it where that gives the extended sums). C is 3 or 4.
void InterpolatedAccumulateAvx2(const TInterpolatedPieceTable& p, int32_t C, const double* row, const double* weight,
                                double* acc);

// out[t * C + c] := acc[t * 4 + c] x scale rounded to the nearest integer, halves to even, where the
// double product gives the same integer as the extended one (it is not near a half, or exact is set:
// every product is exact); kNeedsExtended elsewhere, and the count of those is returned. out has
// room for one value more than Pixels x C.
inline constexpr int64_t kNeedsExtended = INT64_MIN;
int32_t InterpolatedFinishAvx2(const double* acc, int32_t Pixels, int32_t C, double scale, bool exact, int64_t* out);

}  // namespace pixmora
