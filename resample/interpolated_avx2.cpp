// The AVX2 loops of the bilinear and bicubic reductions; this file alone is compiled for AVX2 and
// only runs after VectorPathsEnabled(). It reads plain tables and calls no inline function that
// the base code also instantiates, so no AVX2 copy of a shared function can reach other processors.
#include "resample/interpolated_avx2.h"

#include <immintrin.h>

#include <cstring>

namespace pixmora {
namespace {

inline __m256d Pixel(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

inline __m256d AddPiece(__m256d a, const uint8_t* pixel, const double* w) {
  return _mm256_add_pd(a, _mm256_mul_pd(Pixel(pixel), _mm256_broadcast_sd(w)));
}

template <int32_t C>
void Accumulate(const TInterpolatedPieceTable& p, const uint8_t* bytes, const double* weight, double* acc) {
  // Two target pixels at a time, so their chains of additions overlap.
  int32_t t = 0;
  for (; t + 1 < p.Pixels; t += 2) {
    const double* w0 = weight + p.Offset[t];
    const double* w1 = weight + p.Offset[t + 1];
    const uint8_t* v0 = bytes + static_cast<int64_t>(p.First[t]) * C;
    const uint8_t* v1 = bytes + static_cast<int64_t>(p.First[t + 1]) * C;
    const int32_t n0 = p.Count[t], n1 = p.Count[t + 1];
    double* d0 = acc + static_cast<int64_t>(t) * 4;
    __m256d a0 = _mm256_loadu_pd(d0), a1 = _mm256_loadu_pd(d0 + 4);
    const int32_t n = n0 < n1 ? n0 : n1;
    int32_t i = 0;
    for (; i < n; ++i) {
      a0 = AddPiece(a0, v0 + i * C, w0 + i);
      a1 = AddPiece(a1, v1 + i * C, w1 + i);
    }
    for (int32_t k = i; k < n0; ++k) a0 = AddPiece(a0, v0 + k * C, w0 + k);
    for (int32_t k = i; k < n1; ++k) a1 = AddPiece(a1, v1 + k * C, w1 + k);
    _mm256_storeu_pd(d0, a0);
    _mm256_storeu_pd(d0 + 4, a1);
  }
  if (t < p.Pixels) {
    const double* w = weight + p.Offset[t];
    const uint8_t* v = bytes + static_cast<int64_t>(p.First[t]) * C;
    double* d = acc + static_cast<int64_t>(t) * 4;
    __m256d a = _mm256_loadu_pd(d);
    for (int32_t i = 0; i < p.Count[t]; ++i) a = AddPiece(a, v + i * C, w + i);
    _mm256_storeu_pd(d, a);
  }
}

}  // namespace

void InterpolatedLoadRowAvx2(const uint8_t* src, int32_t SW, int32_t C, double* row) {
  auto* bytes = reinterpret_cast<uint8_t*>(row);
  const auto n = static_cast<std::size_t>(SW) * static_cast<std::size_t>(C);
  std::memcpy(bytes, src, n);
  std::memset(bytes + n, 0, 4);
}

void InterpolatedAccumulateAvx2(const TInterpolatedPieceTable& p, int32_t C, const double* row, const double* weight,
                                double* acc) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(row);
  if (C == 3)
    Accumulate<3>(p, bytes, weight, acc);
  else
    Accumulate<4>(p, bytes, weight, acc);
}

int32_t InterpolatedFinishAvx2(const double* acc, int32_t Pixels, int32_t C, double scale, bool exact, int64_t* out) {
  // Below 2^20 the double product is within 2^-33 of the exact one, so away from a half both round
  // to the same integer; so does an exact product. The conversion rounds to nearest, halves to even.
  const __m256d s = _mm256_set1_pd(scale);
  const __m256d half = _mm256_set1_pd(0.5), limit = _mm256_set1_pd(0x1p20), nearHalf = _mm256_set1_pd(1e-6);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256d always = exact ? _mm256_castsi256_pd(_mm256_set1_epi64x(-1)) : _mm256_setzero_pd();
  const __m256i sentinel = _mm256_set1_epi64x(kNeedsExtended);
  const int channels = (1 << C) - 1;
  int32_t left = 0;
  for (int32_t t = 0; t < Pixels; ++t) {
    const __m256d p = _mm256_mul_pd(_mm256_loadu_pd(acc + static_cast<int64_t>(t) * 4), s);
    const __m256d frac = _mm256_sub_pd(p, _mm256_floor_pd(p));
    const __m256d far = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(frac, half), absMask), nearHalf, _CMP_GT_OQ);
    const __m256d small = _mm256_cmp_pd(_mm256_and_pd(p, absMask), limit, _CMP_LT_OQ);
    const __m256d ok = _mm256_and_pd(small, _mm256_or_pd(far, always));
    const __m256i rounded = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(_mm256_and_pd(p, small)));
    const __m256i v = _mm256_blendv_epi8(sentinel, rounded, _mm256_castpd_si256(ok));
    // Four values per pixel; with three channels the fourth is overwritten by the next pixel.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<int64_t>(t) * C), v);
    left += __builtin_popcount(static_cast<unsigned>(~_mm256_movemask_pd(ok) & channels));
  }
  return left;
}

}  // namespace pixmora
