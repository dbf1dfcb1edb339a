// Inside the system scaler: the tap tables of one axis and the two passes over 8-bit and 16-bit
// samples, in a plain form and an AVX2 twin (scaler_passes_avx2.cpp) that gives the same integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/scaler.h"

namespace pixmora::scaler {

inline constexpr int32_t WeightBits = 14;  // weights of one output sum to 1 << WeightBits
inline constexpr int32_t Fraction8 = 6;    // fractional bits of 8-bit samples between the passes
inline constexpr int32_t Fraction16 = 8;   // and of 16-bit samples

// Taps of every output pixel of one axis: output i reads source pixels First[i] ... First[i] +
// Count[i] - 1 with the weights Weights[i * Taps ...]. A padded table gives every output the same
// Taps (a multiple of its padding), moving First back where needed so that First + Taps stays
// inside the source as far as it can; the extra weights are 0.
struct TAxis {
  int32_t Taps = 0;
  std::vector<int32_t> First, Count;
  std::vector<int16_t> Weights;
};
// Throws std::bad_alloc when the table does not fit.
TAxis BuildAxis(int32_t Src, int32_t Dst, TPxInterpolationMode Mode, int32_t PadTo);

// Column ranges [first, second) of a row, increasing and apart.
using TRun = std::pair<int64_t, int64_t>;
// Vertical pass over 8-bit rows: Out[j] = (sum of W[k] * Rows[k][j] + 2^7) >> 8, saturated to
// 16 bits, for j in every run. Rows hold Limit readable bytes; Out has room for Limit + 32
// samples, and up to 32 past the end of a run may be overwritten.
using TVerticalU8 = void (*)(const uint8_t* const* Rows, const int16_t* W, int32_t N, const TRun* Runs,
                             std::size_t RunCount, int64_t Limit, int16_t* Out);
// Horizontal pass over the vertical results: DstW pixels of Channels (1, 3 or 4) 8-bit samples,
// pixel x from In[First[x] * Channels ...] with Weights[x * Taps ...]; In holds at least
// (First + Taps + 8) * Channels readable samples for every output.
using THorizontalU8 = void (*)(const int16_t* In, const int32_t* First, const int16_t* Weights, int32_t Taps,
                               int32_t Channels, int32_t DstW, uint8_t* Out);

struct TPasses {
  TVerticalU8 VerticalU8;
  THorizontalU8 HorizontalU8;
};
const TPasses& PlainPasses();
// The AVX2 form, or nullptr where it is not built or the processor lacks AVX2. The scaler takes
// it only where VectorPathsEnabled() (platform/vector_paths.h).
const TPasses* VectorPasses();

// Nearest neighbour (plain only: gathers are no faster): Out pixel x := Row pixel Sx[x], for
// DstW pixels of Bytes bytes from a row of SrcW.
void PickPixels(const uint8_t* Row, const int32_t* Sx, int32_t DstW, int32_t SrcW, int32_t Bytes, uint8_t* Out);

// 16-bit samples (plain only): Out[j] = (sum of W[k] * Rows[k][j] + 2^5) >> 6.
void VerticalU16(const uint16_t* const* Rows, const int16_t* W, int32_t N, int64_t Begin, int64_t End, int32_t* Out);
void HorizontalU16(const int32_t* In, const TAxis& Axis, int32_t Channels, int32_t DstW, uint16_t* Out);

// The plain forms of a pixel and of short rows, for the vector file's ends.
void VerticalU8Plain(const uint8_t* const* Rows, const int16_t* W, int32_t N, const TRun* Runs, std::size_t RunCount,
                     int64_t Limit, int16_t* Out);
void HorizontalU8Pixel(const int16_t* In, const int16_t* W, int32_t Taps, int32_t Channels, uint8_t* Out);


}  // namespace pixmora::scaler
