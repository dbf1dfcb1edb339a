// The AVX2 twin of the scaler passes; this file alone is compiled for AVX2, and only runs after
// the processor check. Integer arithmetic throughout, so the sums are those of the plain passes
// whatever order the lanes add them in. It reads plain tables and calls no inline function that
// the base code also instantiates, so no AVX2 copy of a shared function can reach other processors.
#include <immintrin.h>

#include <cstring>

#include "platform/scaler_passes.h"
#include "platform/vector_paths.h"

namespace pixmora::scaler {

namespace {

// Sixteen columns of a pair of rows: (a[j], b[j]) interleaved as 16-bit words, times (wa, wb).
inline void VerticalPair16(const uint8_t* a, const uint8_t* b, __m256i weights, __m256i& lo, __m256i& hi) {
  const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const __m256i l = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(ra, rb));
  const __m256i h = _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(ra, rb));
  lo = _mm256_add_epi32(lo, _mm256_madd_epi16(l, weights));
  hi = _mm256_add_epi32(hi, _mm256_madd_epi16(h, weights));
}

// Sixteen columns of every tap, summed.
inline void VerticalBlock16(const uint8_t* const* Rows, const int16_t* W, int32_t N, int64_t j, __m256i& lo,
                            __m256i& hi) {
  lo = hi = _mm256_setzero_si256();
  int32_t k = 0;
  for (; k + 1 < N; k += 2) {
    const uint32_t pair = static_cast<uint16_t>(W[k]) | (static_cast<uint32_t>(static_cast<uint16_t>(W[k + 1])) << 16);
    VerticalPair16(Rows[k] + j, Rows[k + 1] + j, _mm256_set1_epi32(static_cast<int32_t>(pair)), lo, hi);
  }
  if (k < N) {
    const uint32_t pair = static_cast<uint16_t>(W[k]);
    VerticalPair16(Rows[k] + j, Rows[k] + j, _mm256_set1_epi32(static_cast<int32_t>(pair)), lo, hi);
  }
}

// (sum + 2^7) >> 8 of columns j .. j + 15, saturated to words, in column order.
inline __m256i VerticalFinish(__m256i lo, __m256i hi) {
  const __m256i round = _mm256_set1_epi32(1 << 7);
  lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 8);
  hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 8);
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}

// (sum + 2^7) >> 8 of sixteen columns from j, through padded copies of each row's bytes j ..
// j + len - 1 (the end of a row, where sixteen bytes cannot be read).
void VerticalTail(const uint8_t* const* Rows, const int16_t* W, int32_t N, int64_t j, std::size_t len, int16_t* Out) {
  constexpr int32_t chunk = 32;
  alignas(32) uint8_t pad[chunk][16] = {};
  const uint8_t* rows[chunk];
  __m256i lo, hi, sumLo = _mm256_setzero_si256(), sumHi = _mm256_setzero_si256();
  for (int32_t k0 = 0; k0 < N; k0 += chunk) {
    const int32_t n = N - k0 < chunk ? N - k0 : chunk;
    for (int32_t k = 0; k < n; ++k) {
      std::memcpy(pad[k], Rows[k0 + k] + j, len);
      rows[k] = pad[k];
    }
    VerticalBlock16(rows, W + k0, n, 0, lo, hi);
    sumLo = _mm256_add_epi32(sumLo, lo);
    sumHi = _mm256_add_epi32(sumHi, hi);
  }
  alignas(32) int16_t words[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(words), VerticalFinish(sumLo, sumHi));
  std::memcpy(Out + j, words, len * sizeof(int16_t));
}

// Thirty-two columns at a time with the weight pairs held in registers: each pair of rows is
// interleaved byte by byte and widened against zero, which leaves the columns in the order
// 0-3 16-19, 4-7 20-23, 8-11 24-27, 12-15 28-31, put right when the words are stored. Sixteen
// columns where thirty-two cannot be read, the tail where sixteen cannot.
void VerticalU8Vector(const uint8_t* const* Rows, const int16_t* W, int32_t N, const TRun* Runs, std::size_t RunCount,
                      int64_t Limit, int16_t* Out) {
  constexpr int32_t maxPairs = 256;  // up to 512 taps: reductions to 1:128 with the widened cubic
  const int32_t pairs = (N + 1) / 2;
  const bool wide = pairs <= maxPairs;
  __m256i weights[maxPairs];
  const uint8_t* a[maxPairs];
  const uint8_t* b[maxPairs];
  for (int32_t p = 0; wide && p < pairs; ++p) {
    const int32_t k = 2 * p;
    const uint16_t second = k + 1 < N ? static_cast<uint16_t>(W[k + 1]) : 0;
    weights[p] = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(W[k]) | (uint32_t{second} << 16)));
    a[p] = Rows[k];
    b[p] = k + 1 < N ? Rows[k + 1] : Rows[k];
  }
  const __m256i round = _mm256_set1_epi32(1 << 7), zero = _mm256_setzero_si256();
  for (std::size_t r = 0; r < RunCount; ++r) {
    int64_t j = Runs[r].first;
    const int64_t end = Runs[r].second;
    // Runs of up to sixteen columns (the taps of one pixel) take one block of sixteen.
    for (; wide && j + 16 < end && j + 32 <= Limit; j += 32) {
      // The rows are streamed from memory: ask for them a little ahead.
      if ((j & 63) == 0)
        for (int32_t k = 0; k < N; ++k) _mm_prefetch(reinterpret_cast<const char*>(Rows[k] + j + 1280), _MM_HINT_T0);
      __m256i s0 = round, s1 = round, s2 = round, s3 = round;
      for (int32_t p = 0; p < pairs; ++p) {
        const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a[p] + j));
        const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b[p] + j));
        const __m256i lo = _mm256_unpacklo_epi8(ra, rb), hi = _mm256_unpackhi_epi8(ra, rb);
        s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), weights[p]));
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), weights[p]));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), weights[p]));
        s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), weights[p]));
      }
      const __m256i w01 = _mm256_packs_epi32(_mm256_srai_epi32(s0, 8), _mm256_srai_epi32(s1, 8));
      const __m256i w23 = _mm256_packs_epi32(_mm256_srai_epi32(s2, 8), _mm256_srai_epi32(s3, 8));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + j), _mm256_permute2x128_si256(w01, w23, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + j + 16), _mm256_permute2x128_si256(w01, w23, 0x31));
    }
    __m256i lo, hi;
    for (; j < end && j + 16 <= Limit; j += 16) {
      VerticalBlock16(Rows, W, N, j, lo, hi);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + j), VerticalFinish(lo, hi));
    }
    if (j < end) VerticalTail(Rows, W, N, j, static_cast<std::size_t>(end - j), Out);
  }
}

inline uint32_t ClampStore(__m128i sum) {
  constexpr int32_t shift = WeightBits + Fraction8;
  sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (shift - 1))), shift);
  const __m128i words = _mm_packs_epi32(sum, sum);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// Within each 128-bit lane, the words of two neighbouring pixels of C channels rearranged into
// (first, second) pairs per channel; a fourth pair of zeros for three channels.
template <int32_t C>
__m256i TapPairShuffle() {
  return C == 3 ? _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1, 0, 1, 6, 7, 2, 3, 8, 9, 4,
                                   5, 10, 11, -1, -1, -1, -1)
                : _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10, 11,
                                   4, 5, 12, 13, 6, 7, 14, 15);
}

// Three or four channels: each 128-bit lane holds two taps, interleaved per channel into
// (tap, tap + 1) word pairs, so one multiply-add per lane gives two taps of every channel.
template <int32_t C>
void HorizontalMulti(const int16_t* In, const int32_t* First, const int16_t* Weights, int32_t Taps, int32_t DstW,
                     uint8_t* Out) {
  const __m256i shuffle = TapPairShuffle<C>();
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const int32_t taps = Taps;  // a multiple of 2
  const int32_t quads = taps & ~3;
  for (int32_t x = 0; x < DstW; ++x) {
    const int16_t* in = In + static_cast<int64_t>(First[x]) * C;
    const int16_t* w = Weights + static_cast<int64_t>(x) * taps;
    __m256i acc = _mm256_setzero_si256();
    for (int32_t t = 0; t < quads; t += 4) {
      const __m256i px = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + (t + 2) * C),
                                             reinterpret_cast<const __m128i*>(in + t * C));
      const __m256i wv = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + t))), spread);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, shuffle), wv));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    if (quads < taps) {
      int32_t pair;
      std::memcpy(&pair, w + quads, sizeof pair);
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + quads * C));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi8(px, _mm256_castsi256_si128(shuffle)), _mm_set1_epi32(pair)));
    }
    const uint32_t v = ClampStore(sum);
    // A fourth byte written past the pixel belongs to the next one, written after it.
    std::memcpy(Out + static_cast<int64_t>(x) * C, &v, x + 1 < DstW ? 4 : C);
  }
}

// Two taps of three or four channels: one 128-bit lane per output pixel, two pixels at a time;
// the weights of neighbouring pixels lie side by side.
template <int32_t C>
void HorizontalMultiTwoTaps(const int16_t* In, const int32_t* First, const int16_t* Weights, int32_t DstW,
                            uint8_t* Out) {
  const __m256i shuffle = TapPairShuffle<C>();
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  constexpr int32_t shift = WeightBits + Fraction8;
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  const int32_t* first = First;
  const int16_t* weights = Weights;
  int32_t x = 0;
  for (; x + 1 < DstW; x += 2) {
    const __m256i px = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(In + int64_t{first[x + 1]} * C),
                                           reinterpret_cast<const __m128i*>(In + int64_t{first[x]} * C));
    const __m256i wv = _mm256_permutevar8x32_epi32(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + 2 * int64_t{x}))), spread);
    __m256i sum = _mm256_madd_epi16(_mm256_shuffle_epi8(px, shuffle), wv);
    sum = _mm256_srai_epi32(_mm256_add_epi32(sum, round), shift);
    const __m256i words = _mm256_packs_epi32(sum, sum);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const auto a = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
    const auto b = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
    std::memcpy(Out + int64_t{x} * C, &a, 4);
    std::memcpy(Out + int64_t{x + 1} * C, &b, x + 2 < DstW ? 4 : C);
  }
  if (x < DstW) HorizontalU8Pixel(In + int64_t{first[x]} * C, weights + 2 * int64_t{x}, 2, C, Out + int64_t{x} * C);
}

// One channel: eight taps per multiply-add.
void HorizontalGray(const int16_t* In, const int32_t* First, const int16_t* Weights, int32_t Taps, int32_t DstW,
                    uint8_t* Out) {
  const int32_t taps = Taps;  // a multiple of 2
  const int32_t eights = taps & ~7;
  for (int32_t x = 0; x < DstW; ++x) {
    const int16_t* in = In + First[x];
    const int16_t* w = Weights + static_cast<int64_t>(x) * taps;
    __m128i acc = _mm_setzero_si128();
    int32_t t = 0;
    for (; t < eights; t += 8)
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + t)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + t))));
    if (t + 4 <= taps) {
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + t)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + t))));
      t += 4;
    }
    if (t < taps) {
      int32_t a, b;
      std::memcpy(&a, in + t, sizeof a);
      std::memcpy(&b, w + t, sizeof b);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)));
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    Out[x] = static_cast<uint8_t>(ClampStore(acc));
  }
}

void HorizontalU8Vector(const int16_t* In, const int32_t* First, const int16_t* Weights, int32_t Taps,
                        int32_t Channels, int32_t DstW, uint8_t* Out) {
  if (Channels == 3 && Taps == 2)
    HorizontalMultiTwoTaps<3>(In, First, Weights, DstW, Out);
  else if (Channels == 3)
    HorizontalMulti<3>(In, First, Weights, Taps, DstW, Out);
  else if (Channels == 4 && Taps == 2)
    HorizontalMultiTwoTaps<4>(In, First, Weights, DstW, Out);
  else if (Channels == 4)
    HorizontalMulti<4>(In, First, Weights, Taps, DstW, Out);
  else
    HorizontalGray(In, First, Weights, Taps, DstW, Out);
}

}  // namespace

const TPasses* VectorPasses() {
  static const TPasses passes{VerticalU8Vector, HorizontalU8Vector};
  return CpuHasAvx2() ? &passes : nullptr;
}

}  // namespace pixmora::scaler
