// The AVX2 forms of the kernel passes; this file alone is compiled for AVX2, and only runs
// after VectorPathsEnabled(). It reads plain tables and calls no inline function that the base
// code also instantiates, so no AVX2 copy of a shared function can reach other processors.
#include "resample/kernel_passes_avx2.h"

#include <immintrin.h>

#include <cstring>

namespace pixmora {
namespace {

// pshufb masks that gather channel ch of 8 pixels into 16-bit words: the low words of
// 16 pixels come from input blocks 0 and 1, the high words from blocks 1 and 2.
struct TDeinterleaveMasks {
  alignas(16) int8_t m[3][4][16];  // [channel][lo from 0, lo from 1, hi from 1, hi from 2]
};

constexpr TDeinterleaveMasks MakeMasks() {
  TDeinterleaveMasks t{};
  for (int ch = 0; ch < 3; ++ch) {
    for (int j = 0; j < 8; ++j) {
      for (int q = 0; q < 4; ++q) {
        t.m[ch][q][2 * j] = -128;
        t.m[ch][q][2 * j + 1] = -128;
      }
      const int lo = 3 * j + ch;
      if (lo < 16) t.m[ch][0][2 * j] = static_cast<int8_t>(lo);
      else t.m[ch][1][2 * j] = static_cast<int8_t>(lo - 16);
      const int hi = 3 * (j + 8) + ch;
      if (hi < 32) t.m[ch][2][2 * j] = static_cast<int8_t>(hi - 16);
      else t.m[ch][3][2 * j] = static_cast<int8_t>(hi - 32);
    }
  }
  return t;
}
constexpr TDeinterleaveMasks kMasks = MakeMasks();

inline __m256i LoadTwo(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

void DeinterleaveRGB(const uint8_t* src, int32_t n, int16_t* p0, int16_t* p1, int16_t* p2, const uint8_t* ahead) {
  int16_t* planes[3] = {p0, p1, p2};
  __m128i m[3][4];
  for (int ch = 0; ch < 3; ++ch)
    for (int q = 0; q < 4; ++q) m[ch][q] = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.m[ch][q]));
  int32_t p = 0;
  // 32 pixels at a time: lane 0 takes pixels 0 ... 15, lane 1 pixels 16 ... 31, with the
  // same masks; the lanes' halves are put back in order before storing.
  __m256i m2[3][4];
  for (int ch = 0; ch < 3; ++ch)
    for (int q = 0; q < 4; ++q) m2[ch][q] = _mm256_broadcastsi128_si256(m[ch][q]);
  for (; p + 32 <= n; p += 32) {
    const uint8_t* s = src + 3 * static_cast<int64_t>(p);
    if (ahead != nullptr) {  // the 96 bytes of this step, two cache lines
      const char* f = reinterpret_cast<const char*>(ahead + 3 * static_cast<int64_t>(p));
      _mm_prefetch(f, _MM_HINT_T0);
      _mm_prefetch(f + 64, _MM_HINT_T0);
    }
    const __m256i a = LoadTwo(s, s + 48);
    const __m256i b = LoadTwo(s + 16, s + 64);
    const __m256i c = LoadTwo(s + 32, s + 80);
    for (int ch = 0; ch < 3; ++ch) {
      const __m256i lo = _mm256_or_si256(_mm256_shuffle_epi8(a, m2[ch][0]), _mm256_shuffle_epi8(b, m2[ch][1]));
      const __m256i hi = _mm256_or_si256(_mm256_shuffle_epi8(b, m2[ch][2]), _mm256_shuffle_epi8(c, m2[ch][3]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[ch] + p), _mm256_permute2x128_si256(lo, hi, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[ch] + p + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
  }
  for (; p + 16 <= n; p += 16) {
    const uint8_t* s = src + 3 * static_cast<int64_t>(p);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    for (int ch = 0; ch < 3; ++ch) {
      const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(a, m[ch][0]), _mm_shuffle_epi8(b, m[ch][1]));
      const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(b, m[ch][2]), _mm_shuffle_epi8(c, m[ch][3]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[ch] + p), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[ch] + p + 8), hi);
    }
  }
  for (; p < n; ++p) {
    p0[p] = src[3 * static_cast<int64_t>(p)];
    p1[p] = src[3 * static_cast<int64_t>(p) + 1];
    p2[p] = src[3 * static_cast<int64_t>(p) + 2];
  }
}

// pshufb masks that gather channel ch of 16 pixels into bytes, from input blocks 0, 1 and 2.
struct TByteMasks {
  alignas(16) int8_t m[3][3][16];  // [channel][block]
};

constexpr TByteMasks MakeByteMasks() {
  TByteMasks t{};
  for (int ch = 0; ch < 3; ++ch)
    for (int q = 0; q < 3; ++q)
      for (int j = 0; j < 16; ++j) {
        const int at = 3 * j + ch - 16 * q;
        t.m[ch][q][j] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -128);
      }
  return t;
}
constexpr TByteMasks kByteMasks = MakeByteMasks();

void DeinterleaveRGBBytes(const uint8_t* src, int32_t n, uint8_t* p0, uint8_t* p1, uint8_t* p2, const uint8_t* ahead) {
  uint8_t* planes[3] = {p0, p1, p2};
  __m128i m[3][3];
  __m256i m2[3][3];
  for (int ch = 0; ch < 3; ++ch)
    for (int q = 0; q < 3; ++q) {
      m[ch][q] = _mm_load_si128(reinterpret_cast<const __m128i*>(kByteMasks.m[ch][q]));
      m2[ch][q] = _mm256_broadcastsi128_si256(m[ch][q]);
    }
  int32_t p = 0;
  // 32 pixels at a time: lane 0 takes pixels 0 ... 15, lane 1 pixels 16 ... 31, in order.
  for (; p + 32 <= n; p += 32) {
    const uint8_t* s = src + 3 * static_cast<int64_t>(p);
    if (ahead != nullptr) {
      const char* f = reinterpret_cast<const char*>(ahead + 3 * static_cast<int64_t>(p));
      _mm_prefetch(f, _MM_HINT_T0);
      _mm_prefetch(f + 64, _MM_HINT_T0);
    }
    const __m256i a = LoadTwo(s, s + 48);
    const __m256i b = LoadTwo(s + 16, s + 64);
    const __m256i c = LoadTwo(s + 32, s + 80);
    for (int ch = 0; ch < 3; ++ch) {
      const __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, m2[ch][0]), _mm256_shuffle_epi8(b, m2[ch][1])),
                                        _mm256_shuffle_epi8(c, m2[ch][2]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[ch] + p), v);
    }
  }
  for (; p + 16 <= n; p += 16) {
    const uint8_t* s = src + 3 * static_cast<int64_t>(p);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    for (int ch = 0; ch < 3; ++ch)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[ch] + p),
                       _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[ch][0]), _mm_shuffle_epi8(b, m[ch][1])),
                                    _mm_shuffle_epi8(c, m[ch][2])));
  }
  for (; p < n; ++p) {
    p0[p] = src[3 * static_cast<int64_t>(p)];
    p1[p] = src[3 * static_cast<int64_t>(p) + 1];
    p2[p] = src[3 * static_cast<int64_t>(p) + 2];
  }
}

void Widen(const uint8_t* src, int32_t n, int16_t* p0) {
  int32_t p = 0;
  for (; p + 16 <= n; p += 16)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p0 + p),
                        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + p))));
  for (; p < n; ++p) p0[p] = src[p];
}

// Clamp255(Trunc(float(s) * r)) of four sums, as four bytes.
inline uint32_t Quotients4(__m128i s, __m128 r) {
  const __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(s), r));
  const __m128i w = _mm_packs_epi32(q, q);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}

// Sums of a column's three accumulators, folded to (r, g, b, 0 | r, g, b, 0) halves without
// the slow horizontal adds.
inline __m256i Fold3(__m256i a, __m256i b, __m256i c) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ab = _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
  const __m256i c0 = _mm256_add_epi32(_mm256_unpacklo_epi32(c, zero), _mm256_unpackhi_epi32(c, zero));
  return _mm256_add_epi32(_mm256_unpacklo_epi64(ab, c0), _mm256_unpackhi_epi64(ab, c0));
}

inline __m256i MaddAt(__m256i wv, const int16_t* p) {
  return _mm256_madd_epi16(wv, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// One column of one row: its folded sums, (r, g, b, 0 | r, g, b, 0), halves still to add.
// Chunks > 0: exactly that many blocks of 16 taps, unrolled; 0: taps / 16 blocks in a loop.
template <int Chunks>
inline __m256i RgbColumn(const int16_t* w, const int16_t* p0, const int16_t* p1, const int16_t* p2,
                                 int32_t taps) {
  __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  __m256i a0 = MaddAt(wv, p0), a1 = MaddAt(wv, p1), a2 = MaddAt(wv, p2);
  const int32_t blocks = Chunks > 0 ? Chunks : taps / 16;
#pragma GCC unroll 4
  for (int32_t k = 16; k < 16 * blocks; k += 16) {
    wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
    a0 = _mm256_add_epi32(a0, MaddAt(wv, p0 + k));
    a1 = _mm256_add_epi32(a1, MaddAt(wv, p1 + k));
    a2 = _mm256_add_epi32(a2, MaddAt(wv, p2 + k));
  }
  return Fold3(a0, a1, a2);
}

// Two columns' folded sums into one vector of their (r, g, b, 0) quotients: [first | second].
inline __m256i RgbQuotients2(__m256i f, __m256i g, const float* r4) {
  const __m256i s = _mm256_add_epi32(_mm256_permute2x128_si256(f, g, 0x20), _mm256_permute2x128_si256(f, g, 0x31));
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_loadu_ps(r4)));
}

template <int Chunks>
void RgbRowAvx2(const TKernelRunTable& c, const uint8_t* src, uint8_t* dst, int16_t* planes, const uint8_t* ahead) {
  const int32_t n = c.Columns;
  const int32_t taps = c.Taps;  // one run length for every column
  const int32_t L = c.SegmentPlaneLen;
  const int32_t span = L - 16;
  int16_t* p0 = planes;
  int16_t* p1 = planes + L;
  int16_t* p2 = planes + 2 * L;
  const float* r4 = c.Reciprocal4;
  const int32_t* start = c.Start;
  // Four columns' (r, g, b, 0) bytes squeezed to 12.
  const __m128i squeeze = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  auto fits = [&](int32_t x, int32_t a) { return start[x] >= a && start[x] + taps <= a + span; };
  int32_t x = 0;
  while (x < n) {
    // A segment from this column's first sample; zeros stand beyond the row's end.
    const int32_t a = start[x];
    const int32_t rest = c.SrcLen - a;
    const int32_t have = rest < 0 ? 0 : rest < span ? rest : span;
    DeinterleaveRGB(src + 3 * static_cast<int64_t>(a), have, p0, p1, p2,
                    ahead != nullptr ? ahead + 3 * static_cast<int64_t>(a) : nullptr);
    const auto zeros = static_cast<std::size_t>(span - have) * sizeof(int16_t);
    std::memset(p0 + have, 0, zeros);
    std::memset(p1 + have, 0, zeros);
    std::memset(p2 + have, 0, zeros);
    const int16_t* w = c.Weights + static_cast<int64_t>(x) * taps;
    // A group stores 16 bytes: the last four columns of the row take the per-column path.
    auto group = [&](int32_t g) { return g + 8 <= n && fits(g, a) && fits(g + 1, a) && fits(g + 2, a) && fits(g + 3, a); };
    for (; group(x); x += 4, w += 4 * taps) {
      const int32_t s0 = start[x] - a, s1 = start[x + 1] - a, s2 = start[x + 2] - a, s3 = start[x + 3] - a;
      const __m256i f0 = RgbColumn<Chunks>(w, p0 + s0, p1 + s0, p2 + s0, taps);
      const __m256i f1 = RgbColumn<Chunks>(w + taps, p0 + s1, p1 + s1, p2 + s1, taps);
      const __m256i q01 = RgbQuotients2(f0, f1, r4 + 4 * x);
      const __m256i f2 = RgbColumn<Chunks>(w + 2 * taps, p0 + s2, p1 + s2, p2 + s2, taps);
      const __m256i f3 = RgbColumn<Chunks>(w + 3 * taps, p0 + s3, p1 + s3, p2 + s3, taps);
      const __m256i q23 = RgbQuotients2(f2, f3, r4 + 4 * x + 8);
      // Words [x0 x2 | x1 x3], bytes [x0 x2 . . | x1 x3 . .], interleaved back to x0 x1 x2 x3.
      const __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(q01, q23), _mm256_setzero_si256());
      const __m128i v = _mm_unpacklo_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * static_cast<int64_t>(x)), _mm_shuffle_epi8(v, squeeze));
    }
    for (; x < n && fits(x, a) && !group(x); ++x, w += taps) {
      const int32_t s = start[x] - a;
      const __m256i f = RgbColumn<Chunks>(w, p0 + s, p1 + s, p2 + s, taps);
      const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(f), _mm256_extracti128_si256(f, 1));
      const __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(c.Reciprocal[x])));
      const __m128i wd = _mm_packs_epi32(q, q);
      const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(wd, wd)));
      uint8_t* d = dst + 3 * static_cast<int64_t>(x);
      d[0] = static_cast<uint8_t>(v);
      d[1] = static_cast<uint8_t>(v >> 8);
      d[2] = static_cast<uint8_t>(v >> 16);
    }
  }
}

// A column's sums in two rows, one vector of partial sums per channel, to be folded.
struct TPairSums {
  __m256i a0, a1, a2, b0, b1, b2;
};

// Two rows of one column, sharing each weight load.
template <int Chunks>
inline TPairSums RgbColumnPair(const int16_t* w, const int16_t* const* a, const int16_t* const* b, int32_t s,
                               int32_t taps) {
  __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  __m256i a0 = MaddAt(wv, a[0] + s), a1 = MaddAt(wv, a[1] + s), a2 = MaddAt(wv, a[2] + s);
  __m256i b0 = MaddAt(wv, b[0] + s), b1 = MaddAt(wv, b[1] + s), b2 = MaddAt(wv, b[2] + s);
  const int32_t blocks = Chunks > 0 ? Chunks : taps / 16;
#pragma GCC unroll 4
  for (int32_t k = 16; k < 16 * blocks; k += 16) {
    wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
    a0 = _mm256_add_epi32(a0, MaddAt(wv, a[0] + s + k));
    a1 = _mm256_add_epi32(a1, MaddAt(wv, a[1] + s + k));
    a2 = _mm256_add_epi32(a2, MaddAt(wv, a[2] + s + k));
    b0 = _mm256_add_epi32(b0, MaddAt(wv, b[0] + s + k));
    b1 = _mm256_add_epi32(b1, MaddAt(wv, b[1] + s + k));
    b2 = _mm256_add_epi32(b2, MaddAt(wv, b[2] + s + k));
  }
  return {a0, a1, a2, b0, b1, b2};
}

// Quotients of one column in two rows: [(r, g, b, .) of row a | of row b].
inline __m256i PairQuotients(__m256i fa, __m256i fb, float r) {
  const __m256i s = _mm256_add_epi32(_mm256_permute2x128_si256(fa, fb, 0x20), _mm256_permute2x128_si256(fa, fb, 0x31));
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(r)));
}

// The four sums of a, b, c and d, each still split over the two halves.
inline __m256i Fold4(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i ab = _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
  const __m256i cd = _mm256_add_epi32(_mm256_unpacklo_epi32(c, d), _mm256_unpackhi_epi32(c, d));
  return _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));
}

// [f's four sums | g's four sums], the halves added.
inline __m256i Halves(__m256i f, __m256i g) {
  return _mm256_add_epi32(_mm256_permute2x128_si256(f, g, 0x20), _mm256_permute2x128_si256(f, g, 0x31));
}

inline __m256i Quotients8(__m256i s, __m256 r) { return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s), r)); }

// Columns x0 ... x1 - 1 of two rows from their planes pa and pb, computed together: column(x, w)
// gives column x's sums from its weight run w. (pa may equal pb, da db.)
template <typename W, typename Column>
inline void RgbRowPairOver(const float* R, const W* weights, int32_t taps, int32_t x0, int32_t x1, uint8_t* da,
                           uint8_t* db, Column column) {
  // A group's 24 sums in their byte order (row a's four columns, then row b's) lie in three
  // vectors; these pick each lane's column reciprocal, and the rows' bytes after packing.
  const __m256i r0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
  const __m256i r1 = _mm256_setr_epi32(2, 3, 3, 3, 0, 0, 0, 1);
  const __m256i r2 = _mm256_setr_epi32(1, 1, 2, 2, 2, 3, 3, 3);
  const __m256i rows = _mm256_setr_epi32(0, 4, 1, 3, 5, 2, 6, 7);
  int32_t x = x0;
  const W* w = weights + static_cast<int64_t>(x) * taps;
  // A group stores 16 bytes per row: the last four columns take the per-column path.
  for (; x + 8 <= x1; x += 4, w += 4 * taps) {
    const TPairSums s0 = column(x, w), s1 = column(x + 1, w + taps);
    const TPairSums s2 = column(x + 2, w + 2 * taps), s3 = column(x + 3, w + 3 * taps);
    const __m256i v0 = Halves(Fold4(s0.a0, s0.a1, s0.a2, s1.a0), Fold4(s1.a1, s1.a2, s2.a0, s2.a1));
    const __m256i v1 = Halves(Fold4(s2.a2, s3.a0, s3.a1, s3.a2), Fold4(s0.b0, s0.b1, s0.b2, s1.b0));
    const __m256i v2 = Halves(Fold4(s1.b1, s1.b2, s2.b0, s2.b1), Fold4(s2.b2, s3.b0, s3.b1, s3.b2));
    const __m256 r4 = _mm256_castps128_ps256(_mm_loadu_ps(R + x));
    const __m256i q0 = Quotients8(v0, _mm256_permutevar8x32_ps(r4, r0));
    const __m256i q1 = Quotients8(v1, _mm256_permutevar8x32_ps(r4, r1));
    const __m256i q2 = Quotients8(v2, _mm256_permutevar8x32_ps(r4, r2));
    // Dwords [q0 lo, q1 lo, q2 lo, - | q0 hi, q1 hi, q2 hi, -]: row a is q0 lo, q0 hi, q1 lo.
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(q0, q1), _mm256_packs_epi32(q2, q2));
    const __m256i bytes = _mm256_permutevar8x32_epi32(packed, rows);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(da + 3 * static_cast<int64_t>(x)), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(db + 3 * static_cast<int64_t>(x)), _mm256_extracti128_si256(bytes, 1));
  }
  for (; x < x1; ++x, w += taps) {
    const TPairSums t = column(x, w);
    const __m256i q = PairQuotients(Fold3(t.a0, t.a1, t.a2), Fold3(t.b0, t.b1, t.b2), R[x]);
    const __m256i wd = _mm256_packs_epi32(q, q);
    const __m256i bt = _mm256_packus_epi16(wd, wd);
    const uint32_t va = static_cast<uint32_t>(_mm256_cvtsi256_si32(bt));
    const uint32_t vb = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bt, 1)));
    uint8_t* a = da + 3 * static_cast<int64_t>(x);
    uint8_t* b = db + 3 * static_cast<int64_t>(x);
    a[0] = static_cast<uint8_t>(va), a[1] = static_cast<uint8_t>(va >> 8), a[2] = static_cast<uint8_t>(va >> 16);
    b[0] = static_cast<uint8_t>(vb), b[1] = static_cast<uint8_t>(vb >> 8), b[2] = static_cast<uint8_t>(vb >> 16);
  }
}

// Two whole rows deinterleaved into planes pa and pb, computed together.
template <int Chunks>
void RgbRowPairAvx2(const TKernelRunTable& c, const int16_t* const* pa, const int16_t* const* pb,
                            uint8_t* da, uint8_t* db) {
  const int32_t* start = c.Start;
  const int32_t taps = c.Taps;
  RgbRowPairOver(c.Reciprocal, c.Weights, taps, 0, c.Columns, da, db,
                 [=](int32_t x, const int16_t* w) { return RgbColumnPair<Chunks>(w, pa, pb, start[x], taps); });
}

// 32 byte samples times 32 signed byte weights, as eight 32-bit partial sums. The weights'
// bounds keep the 16-bit pair sums exact.
inline __m256i Dot8(const uint8_t* p, __m256i wv, __m256i ones) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), wv), ones);
}

// Two rows of one column from byte planes, sharing each weight load.
// Blocks > 0: exactly that many blocks of 32 taps; 0: taps / 32 blocks in a loop.
template <int Blocks>
inline TPairSums RgbColumnPair8(const int8_t* w, const uint8_t* const* a, const uint8_t* const* b, int32_t s,
                                int32_t taps) {
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
  __m256i a0 = Dot8(a[0] + s, wv, ones), a1 = Dot8(a[1] + s, wv, ones), a2 = Dot8(a[2] + s, wv, ones);
  __m256i b0 = Dot8(b[0] + s, wv, ones), b1 = Dot8(b[1] + s, wv, ones), b2 = Dot8(b[2] + s, wv, ones);
  const int32_t blocks = Blocks > 0 ? Blocks : taps / 32;
#pragma GCC unroll 2
  for (int32_t k = 32; k < 32 * blocks; k += 32) {
    wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
    a0 = _mm256_add_epi32(a0, Dot8(a[0] + s + k, wv, ones));
    a1 = _mm256_add_epi32(a1, Dot8(a[1] + s + k, wv, ones));
    a2 = _mm256_add_epi32(a2, Dot8(a[2] + s + k, wv, ones));
    b0 = _mm256_add_epi32(b0, Dot8(b[0] + s + k, wv, ones));
    b1 = _mm256_add_epi32(b1, Dot8(b[1] + s + k, wv, ones));
    b2 = _mm256_add_epi32(b2, Dot8(b[2] + s + k, wv, ones));
  }
  return {a0, a1, a2, b0, b1, b2};
}

template <int Blocks>
void RgbRowPairBytesAvx2(const TKernelRunTable& c, const uint8_t* const* pa, const uint8_t* const* pb, uint8_t* da,
                         uint8_t* db) {
  const int32_t* start = c.Start;
  const int32_t taps = c.Taps8;
  RgbRowPairOver(c.Reciprocal, c.Weights8, taps, c.From, c.To, da, db,
                 [=](int32_t x, const int8_t* w) { return RgbColumnPair8<Blocks>(w, pa, pb, start[x], taps); });
}

// A column's eight partial sums over Chunks blocks of 16 taps (0: taps / 16 blocks, or none).
template <int Chunks>
inline __m256i GrayColumn(const int16_t* w, const int16_t* p, int32_t taps) {
  const int32_t blocks = Chunks > 0 ? Chunks : taps / 16;
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int32_t k = 0; k < 16 * blocks; k += 16)
    acc = _mm256_add_epi32(acc, MaddAt(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k)), p + k));
  return acc;
}

// (sum a, sum b, sum c, sum d) without horizontal adds.
inline __m128i Sums4(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i ab = _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
  const __m256i cd = _mm256_add_epi32(_mm256_unpacklo_epi32(c, d), _mm256_unpackhi_epi32(c, d));
  const __m256i s = _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));
  return _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

template <int Chunks>
void GrayRowAvx2(const TKernelRunTable& c, const int16_t* planes, uint8_t* dst) {
  const int32_t n = c.Columns;
  const int32_t taps = c.Taps;  // one run length for every column
  const int16_t* w = c.Weights;
  const int32_t* start = c.Start;
  int32_t x = 0;
  for (; x + 4 <= n; x += 4, w += 4 * taps) {
    const __m256i s0 = GrayColumn<Chunks>(w, planes + start[x], taps);
    const __m256i s1 = GrayColumn<Chunks>(w + taps, planes + start[x + 1], taps);
    const __m256i s2 = GrayColumn<Chunks>(w + 2 * taps, planes + start[x + 2], taps);
    const __m256i s3 = GrayColumn<Chunks>(w + 3 * taps, planes + start[x + 3], taps);
    const uint32_t q = Quotients4(Sums4(s0, s1, s2, s3), _mm_loadu_ps(c.Reciprocal + x));
    std::memcpy(dst + x, &q, 4);
  }
  const __m256i zero = _mm256_setzero_si256();
  for (; x < n; ++x, w += taps) {
    const __m256i s0 = GrayColumn<Chunks>(w, planes + start[x], taps);
    dst[x] = static_cast<uint8_t>(Quotients4(Sums4(s0, zero, zero, zero), _mm_set1_ps(c.Reciprocal[x])));
  }
}

// Quotients of four vectors of sums (bytes i ... i + 31 in lane-wise interleaved order),
// stored in order.
inline void StoreQuotients32(__m256i a0, __m256i a1, __m256i a2, __m256i a3, __m256 rf, uint8_t* dst) {
  const __m256i q0 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a0), rf));
  const __m256i q1 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a1), rf));
  const __m256i q2 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a2), rf));
  const __m256i q3 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a3), rf));
  // Lane-wise packing undoes the lane-wise interleave: the bytes come out in order.
  const __m256i out = _mm256_packus_epi16(_mm256_packs_epi32(q0, q1), _mm256_packs_epi32(q2, q3));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
}

// Adds weight pair wv times bytes (va, vb) of two rows to the sums of 32 columns.
inline void AccumulatePair(__m256i va, __m256i vb, __m256i wv, __m256i& a0, __m256i& a1, __m256i& a2,
                                   __m256i& a3) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_unpacklo_epi8(va, vb);
  const __m256i hi = _mm256_unpackhi_epi8(va, vb);
  a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wv));
  a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wv));
  a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wv));
  a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wv));
}

// The cache line at column i of every row ahead.
inline void FetchAhead(const TKernelRowsAhead& a, int64_t i) {
  for (int32_t m = 0; m < a.Count; ++m) _mm_prefetch(reinterpret_cast<const char*>(a.Row[m] + i), _MM_HINT_T0);
}

// Adds two weight pairs times bytes of four rows to the sums of 32 columns: each byte pair's
// products summed in 16 bits (exact within the pairs' bounds), the two pairs' sums in 32 bits.
inline void AccumulateQuad(__m256i va, __m256i vb, __m256i vc, __m256i vd, __m256i w01, __m256i w23, __m256i& a0,
                           __m256i& a1, __m256i& a2, __m256i& a3) {
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i p01lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(va, vb), w01);
  const __m256i p01hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(va, vb), w01);
  const __m256i p23lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(vc, vd), w23);
  const __m256i p23hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(vc, vd), w23);
  a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(p01lo, p23lo), ones));
  a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(p01lo, p23lo), ones));
  a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(p01hi, p23hi), ones));
  a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(p01hi, p23hi), ones));
}

}  // namespace

void KernelWidenAvx2(const uint8_t* src, int32_t n, int16_t* plane) { Widen(src, n, plane); }

void KernelDeinterleaveRgbAvx2(const uint8_t* src, int32_t n, int16_t* p0, int16_t* p1, int16_t* p2,
                               const uint8_t* ahead) {
  DeinterleaveRGB(src, n, p0, p1, p2, ahead);
}

// The common run lengths get their own unrolled loops.
void KernelGrayRowAvx2(const TKernelRunTable& c, const int16_t* planes, uint8_t* dst) {
  switch (c.Taps) {
    case 16: GrayRowAvx2<1>(c, planes, dst); break;
    case 32: GrayRowAvx2<2>(c, planes, dst); break;
    default: GrayRowAvx2<0>(c, planes, dst); break;
  }
}

void KernelRgbRowAvx2(const TKernelRunTable& c, const uint8_t* src, uint8_t* dst, int16_t* planes,
                      const uint8_t* ahead) {
  switch (c.Taps) {
    case 16: RgbRowAvx2<1>(c, src, dst, planes, ahead); break;
    case 32: RgbRowAvx2<2>(c, src, dst, planes, ahead); break;
    case 48: RgbRowAvx2<3>(c, src, dst, planes, ahead); break;
    default: RgbRowAvx2<0>(c, src, dst, planes, ahead); break;
  }
}

void KernelRgbRowPairAvx2(const TKernelRunTable& c, const int16_t* const* pa, const int16_t* const* pb, uint8_t* da,
                          uint8_t* db) {
  switch (c.Taps) {
    case 16: RgbRowPairAvx2<1>(c, pa, pb, da, db); break;
    case 32: RgbRowPairAvx2<2>(c, pa, pb, da, db); break;
    case 48: RgbRowPairAvx2<3>(c, pa, pb, da, db); break;
    default: RgbRowPairAvx2<0>(c, pa, pb, da, db); break;
  }
}

void KernelDeinterleaveRgbBytesAvx2(const uint8_t* src, int32_t n, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                                    const uint8_t* ahead) {
  DeinterleaveRGBBytes(src, n, p0, p1, p2, ahead);
}

void KernelRgbRowPairBytesAvx2(const TKernelRunTable& c, const uint8_t* const* pa, const uint8_t* const* pb,
                               uint8_t* da, uint8_t* db) {
  switch (c.Taps8) {
    case 32: RgbRowPairBytesAvx2<1>(c, pa, pb, da, db); break;
    case 64: RgbRowPairBytesAvx2<2>(c, pa, pb, da, db); break;
    default: RgbRowPairBytesAvx2<0>(c, pa, pb, da, db); break;
  }
}

// Sums of Pairs weight pairs times the rows T (two per pair), Bytes columns, divided by the
// row's reciprocal; returns how many leading columns were written (a multiple of 32).
int64_t KernelVerticalRowAvx2(const int32_t* P, int32_t cnt, const uint8_t* const* T, float reciprocal,
                              int64_t Bytes, uint8_t* dst, const TKernelRowsAhead& Ahead) {
  const __m256 rf = _mm256_set1_ps(reciprocal);
  const __m256i zero = _mm256_setzero_si256();
  int64_t i = 0;
  // 64 columns at a time share each weight pair and row lookup.
  for (; i + 64 <= Bytes; i += 64) {
    FetchAhead(Ahead, i);
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero, b0 = zero, b1 = zero, b2 = zero, b3 = zero;
    for (int32_t k = 0; k < cnt; k += 2) {
      const __m256i wv = _mm256_set1_epi32(P[k >> 1]);
      const uint8_t* ra = T[k] + i;
      const uint8_t* rb = T[k + 1] + i;
      AccumulatePair(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra)),
                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb)), wv, a0, a1, a2, a3);
      AccumulatePair(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + 32)),
                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + 32)), wv, b0, b1, b2, b3);
    }
    StoreQuotients32(a0, a1, a2, a3, rf, dst + i);
    StoreQuotients32(b0, b1, b2, b3, rf, dst + i + 32);
  }
  for (; i + 32 <= Bytes; i += 32) {
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int32_t k = 0; k < cnt; k += 2)
      AccumulatePair(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(T[k] + i)),
                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(T[k + 1] + i)),
                     _mm256_set1_epi32(P[k >> 1]), a0, a1, a2, a3);
    StoreQuotients32(a0, a1, a2, a3, rf, dst + i);
  }
  return i;
}

int64_t KernelVerticalRowBytesAvx2(const int16_t* P8, int32_t cnt, const uint8_t* const* T, float reciprocal,
                                   int64_t Bytes, uint8_t* dst, const TKernelRowsAhead& Ahead) {
  const __m256 rf = _mm256_set1_ps(reciprocal);
  const __m256i zero = _mm256_setzero_si256();
  // Rows in fours; a last lone pair takes its own rows again with weight 0.
  auto quad = [&](int32_t k, int64_t i, __m256i& a0, __m256i& a1, __m256i& a2, __m256i& a3) {
    const bool two = k + 4 <= cnt;
    const __m256i w01 = _mm256_set1_epi16(P8[k >> 1]);
    const __m256i w23 = two ? _mm256_set1_epi16(P8[(k >> 1) + 1]) : zero;
    const uint8_t* r0 = T[k] + i;
    const uint8_t* r1 = T[k + 1] + i;
    const uint8_t* r2 = two ? T[k + 2] + i : r0;
    const uint8_t* r3 = two ? T[k + 3] + i : r1;
    AccumulateQuad(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0)),
                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1)),
                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r2)),
                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r3)), w01, w23, a0, a1, a2, a3);
  };
  int64_t i = 0;
  for (; i + 64 <= Bytes; i += 64) {
    FetchAhead(Ahead, i);
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero, b0 = zero, b1 = zero, b2 = zero, b3 = zero;
    for (int32_t k = 0; k < cnt; k += 4) {
      quad(k, i, a0, a1, a2, a3);
      quad(k, i + 32, b0, b1, b2, b3);
    }
    StoreQuotients32(a0, a1, a2, a3, rf, dst + i);
    StoreQuotients32(b0, b1, b2, b3, rf, dst + i + 32);
  }
  for (; i + 32 <= Bytes; i += 32) {
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int32_t k = 0; k < cnt; k += 4) quad(k, i, a0, a1, a2, a3);
    StoreQuotients32(a0, a1, a2, a3, rf, dst + i);
  }
  return i;
}

}  // namespace pixmora
