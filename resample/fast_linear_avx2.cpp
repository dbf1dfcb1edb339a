// The AVX2 forms of the fast linear colour reduction; this file alone is compiled for AVX2, and
// only runs after VectorPathsEnabled(). It calls no inline function that the base code also
// instantiates, so no AVX2 copy of a shared function can reach other CPUs.
#include "resample/fast_linear_avx2.h"

#include <immintrin.h>

namespace pixmora {
namespace {

// pshufb masks that gather the samples of a piece of m pixels (m = 1 .. 4) into groups of four
// bytes per channel, unused bytes zero: pairwise adds then leave two words per channel.
struct TPieceMasks {
  alignas(16) int8_t m[5][16];
};

constexpr TPieceMasks MakePieceMasks() {
  TPieceMasks t{};
  for (int size = 0; size <= 4; ++size)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) t.m[size][4 * c + k] = static_cast<int8_t>(c < 3 && k < size ? 3 * k + c : -128);
  return t;
}
constexpr TPieceMasks kMasks = MakePieceMasks();

inline __m256i MaskPair(int32_t hi, int32_t lo) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(kMasks.m[hi]),
                             reinterpret_cast<const __m128i*>(kMasks.m[lo]));
}

}  // namespace

int32_t SumGroupRgbAvx2(const uint8_t* s, int64_t rowBytes, uint16_t* d, const TRunGroup& g, uint16_t recip) {
  const int32_t n = g.n;
  int32_t j = g.j0;
  const int32_t pieces = (n + 3) / 4;
  const __m256i full = MaskPair(4, 4);
  const __m256i last = MaskPair(n - 4 * (pieces - 1), n - 4 * (pieces - 1));
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i rv = _mm256_set1_epi16(static_cast<int16_t>(recip));
  const int64_t step = g.step;
  const int64_t reach = int64_t{12} * (pieces - 1) + 16;  // bytes read from a run's first sample
  for (; j + 4 <= g.j1; j += 4) {
    const int64_t p0 = g.start + step * (j - g.j0);
    if (3 * (p0 + 3 * step) + reach > rowBytes) break;
    const uint8_t* q = s + 3 * p0;
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int32_t k = 0; k < pieces; ++k, q += 12) {
      // Lanes of lo: columns j and j + 2; of hi: j + 1 and j + 3, so that the horizontal
      // add below leaves the four columns in order.
      const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + 6 * step),
                                            reinterpret_cast<const __m128i*>(q));
      const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + 9 * step),
                                            reinterpret_cast<const __m128i*>(q + 3 * step));
      const __m256i mask = k + 1 < pieces ? full : last;
      lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_shuffle_epi8(a, mask), ones));
      hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, mask), ones));
    }
    __m256i sums = _mm256_hadd_epi16(lo, hi);
    if (recip != 0) sums = _mm256_mulhi_epu16(sums, rv);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + static_cast<std::ptrdiff_t>(kPaddedRgb) * j), sums);
  }
  return j;
}

void AverageBlocksRgbAvx2(const uint8_t* s, uint16_t* d, const TRunBlock* blocks, std::size_t count) {
  const __m256i ones = _mm256_set1_epi8(1);
  for (std::size_t b = 0; b < count; ++b) {
    const TRunBlock& k = blocks[b];
    if (k.pieces == 0) continue;
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int32_t p = 0; p < k.pieces; ++p) {
      // Lanes of lo: columns 0 and 2; of hi: 1 and 3, as in the uniform kernel.
      const uint8_t* q = s + std::ptrdiff_t{12} * p;
      const __m256i a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + k.offset[2]),
                                            reinterpret_cast<const __m128i*>(q + k.offset[0]));
      const __m256i c = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + k.offset[3]),
                                            reinterpret_cast<const __m128i*>(q + k.offset[1]));
      lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_shuffle_epi8(a, MaskPair(k.size[p][2], k.size[p][0])), ones));
      hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_shuffle_epi8(c, MaskPair(k.size[p][3], k.size[p][1])), ones));
    }
    const __m256i sums = _mm256_hadd_epi16(lo, hi);
    const __m256i recip = _mm256_setr_epi16(
        static_cast<int16_t>(k.recip[0]), static_cast<int16_t>(k.recip[0]), static_cast<int16_t>(k.recip[0]), 0,
        static_cast<int16_t>(k.recip[1]), static_cast<int16_t>(k.recip[1]), static_cast<int16_t>(k.recip[1]), 0,
        static_cast<int16_t>(k.recip[2]), static_cast<int16_t>(k.recip[2]), static_cast<int16_t>(k.recip[2]), 0,
        static_cast<int16_t>(k.recip[3]), static_cast<int16_t>(k.recip[3]), static_cast<int16_t>(k.recip[3]), 0);
    const __m256i scaled = k.doubled ? _mm256_add_epi16(sums, sums) : sums;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + kPaddedRgb * 4 * b), _mm256_mulhi_epu16(scaled, recip));
  }
}

void AddWordsAvx2(uint16_t* __restrict sum, const uint16_t* __restrict add, std::size_t count) {
  std::size_t k = 0;
  for (; k + 16 <= count; k += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(add + k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + k), _mm256_add_epi16(a, b));
  }
  for (; k < count; ++k) sum[k] = static_cast<uint16_t>(sum[k] + add[k]);
}

// Each step writes 16 bytes twice, the last 4 into pixels that a later step or the tail writes
// again, so the vector steps stop 10 pixels before the end.
int32_t StoreMeansRgbAvx2(const uint16_t* acc, int32_t cols, uint16_t recip, uint8_t* d) {
  const __m256i rv = _mm256_set1_epi16(static_cast<int16_t>(recip));
  const __m256i compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128,  //
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  int32_t k = 0;
  for (; k + 10 <= cols; k += 8) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + std::ptrdiff_t{kPaddedRgb} * k));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + std::ptrdiff_t{kPaddedRgb} * k + 16));
    if (recip != 0) {
      a = _mm256_mulhi_epu16(a, rv);
      b = _mm256_mulhi_epu16(b, rv);
    }
    // packus interleaves the lanes of a and b by 64 bits; the permute restores column order.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    const __m256i packed = _mm256_shuffle_epi8(bytes, compact);
    uint8_t* out = d + static_cast<std::ptrdiff_t>(3) * k;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(packed, 1));
  }
  return k;
}

}  // namespace pixmora
