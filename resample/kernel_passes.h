// The two passes of the kernel resampler on 8-bit samples, from tables packed once per pass:
// a plain C++ twin and the AVX2 form (kernel_passes_avx2.cpp) where VectorPathsEnabled(), both exact.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "resample/contributors.h"

namespace pixmora {

// How a weight sum of 0 divides: the 24-bit resampler divides by 256 (signed), the low-depth
// passes take the sum as unsigned and shift it right by 8.
enum class TZeroSumRule { Div256, UnsignedShr8 };

// Column lists as dense runs: target x takes Taps[x] source samples from Start[x] on, weights
// at Weights[Offset[x]]. Every column has the same run length, a multiple of 16, zero-padded.
// Mirrored taps are folded onto their sample: the sum of products is the same integer.
struct TKernelColumns {
  std::vector<int32_t> Start, Taps, Offset, WeightSum;
  std::vector<int16_t> Weights;
  std::vector<float> Reciprocal;
  std::vector<float> Reciprocal4;  // each column's reciprocal four times, for vector loads
  int32_t SrcLen = 0;
  int32_t PlaneLen = 0;  // samples a plane must hold (zero beyond SrcLen)
  int32_t SegmentPlaneLen = 0;  // samples of a plane when a row is deinterleaved segment by segment
  TZeroSumRule ZeroSum = TZeroSumRule::Div256;
  bool Simd = false;  // the reciprocal's bounds hold for every column
  // The byte form of the runs, for reductions whose weights are small: columns Bytes8From ...
  // Bytes8To - 1 as signed bytes in runs of Taps8 (a multiple of 32), every weight within
  // +-127 and every pair 2k, 2k + 1 at most 128 in magnitude together, so two byte samples
  // times their weights never leave 16 bits. The few columns outside (mirrored taps at the
  // edges add up) take the plain loop. Samples then sit in byte planes of PlaneLen8.
  std::vector<int8_t> Weights8;
  int32_t Taps8 = 0, Bytes8From = 0, Bytes8To = 0, PlaneLen8 = 0;
  bool Bytes8 = false;
};
TKernelColumns PackKernelColumns(const TCListList& lists, int32_t SrcLen, TZeroSumRule ZeroSum);

// Row lists with duplicate rows folded, padded to pairs (a padding tap has weight 0).
struct TKernelRows {
  std::vector<int32_t> Offset, Count, WeightSum;  // Count is even
  std::vector<int32_t> Row, Weight;
  std::vector<int32_t> Pair;  // weights 2k and 2k + 1 as the low and high 16 bits
  // The same pair as the low and high signed byte, for rows whose every pair fits bytes (each
  // weight within +-127, the two at most 128 in magnitude together): Bytes8[y] is then 1.
  std::vector<int16_t> Pair8;
  std::vector<uint8_t> Bytes8;
  std::vector<float> Reciprocal;
  TZeroSumRule ZeroSum = TZeroSumRule::Div256;
  bool Simd = false;
};
TKernelRows PackKernelRows(const TCListList& lists, int32_t SrcLen, TZeroSumRule ZeroSum);

// The exact quotient of a pass: s div d, the rule's value for d = 0.
inline int32_t KernelQuotient(int32_t s, int32_t d, TZeroSumRule rule) {
  if (d != 0) return s / d;
  if (rule == TZeroSumRule::Div256) return s / 256;
  const uint32_t u = static_cast<uint32_t>(s) >> 8;
  return u > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(u);
}

// Rows the horizontal pass takes at once: they share the column tables' loads and loop.
inline constexpr int32_t kKernelRowGroup = 4;

// Scratch the horizontal pass needs for one band: 16-bit planes for two whole rows, or for a
// segment of one row, three planes each (enough for 1 or 3 channels).
std::vector<int16_t> KernelRowScratch(const TKernelColumns& c);

// Rows (1 ... kKernelRowGroup) source rows of Channels (1 or 3) interleaved bytes into rows of
// the intermediate. src(i) gives source row i of the group; it is called once per row, in
// order, and its row is read before the next call (a file-stored source keeps one row mapped).
// ahead (null, or Rows entries, each a row of the same length or null) names rows read later:
// the vector path fetches ahead[i] into the cache while it reads row i.
void KernelHorizontalRows8(const TKernelColumns& c, int32_t Channels, int32_t Rows,
                           const std::function<const uint8_t*(int32_t)>& src, uint8_t* const* dst, int16_t* scratch,
                           bool simd, const uint8_t* const* ahead = nullptr);
// Target row y: Bytes samples combined from the intermediate rows. scratch holds the row's
// taps; it grows to the longest list and is reused from row to row.
void KernelVerticalRow8(const TKernelRows& r, int32_t y, const uint8_t* const* rows, int64_t Bytes, uint8_t* dst,
                        bool simd, std::vector<const uint8_t*>& scratch);

}  // namespace pixmora
