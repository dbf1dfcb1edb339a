// The AVX2 inner loops of the fast linear colour reduction (fast_linear_avx2.cpp, the one file
// built with -mavx2). Callers check VectorPathsEnabled() first. Horizontal means of a colour row
// are kept as 16-bit words, four per target pixel (b, g, r, 0), so that a 128-bit lane holds two
// pixels and no step has to cross a pixel boundary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmora {

inline constexpr int32_t kPaddedRgb = 4;

// Runs are read in pieces of four pixels. Runs of one length take the vector kernel up to
// kWordRunLimit, where 255 * n still fits a word; runs of varying length up to kMixedRunLimit.
inline constexpr int32_t kWordRunLimit = 257;
inline constexpr int32_t kMixedRunLimit = 16;

// A stretch of reduction columns j0 .. j1 - 1 whose runs all have n samples and start step
// samples apart: the common case of an even ratio, handled with a fixed run length.
struct TRunGroup {
  int32_t j0, j1, start, step, n;
};

// Four neighbouring reduction columns whose runs differ in length, for ratios that are not whole.
// The runs are read in as many pieces as the longest needs; a shorter run takes empty masks there.
struct TRunBlock {
  int64_t offset[4];   // first byte of each run in the row
  uint8_t size[4][4];  // pixels of piece k of each run, 0 .. 4
  uint16_t recip[4];   // HalfWordReciprocal(n) of each run when doubled, else WordReciprocal(n)
  int32_t pieces;      // 0: the block takes the scalar twin
  bool doubled;        // the sums are doubled before the multiplication
};

// Sums of a group's runs (n <= kWordRunLimit) into the padded row d, four columns per step, each
// multiplied by recip (WordReciprocal(n)) and its high word kept when recip is not 0. Every
// 16-byte read stays inside the row's rowBytes. Returns the first column not written.
int32_t SumGroupRgbAvx2(const uint8_t* s, int64_t rowBytes, uint16_t* d, const TRunGroup& g, uint16_t recip);

// Means of the blocks with pieces > 0 into the padded row (block b writes columns 4b .. 4b + 3).
void AverageBlocksRgbAvx2(const uint8_t* s, uint16_t* d, const TRunBlock* blocks, std::size_t count);

// sum[k] += add[k] in 16-bit words.
void AddWordsAvx2(uint16_t* __restrict sum, const uint16_t* __restrict add, std::size_t count);

// Padded sums of the leading pixels as 3-byte pixels, each word multiplied by recip and its high
// word kept when recip is not 0. Returns the pixels written; the caller finishes the rest.
int32_t StoreMeansRgbAvx2(const uint16_t* acc, int32_t cols, uint16_t recip, uint8_t* d);

}  // namespace pixmora
