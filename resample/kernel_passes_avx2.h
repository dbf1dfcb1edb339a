// The AVX2 inner loops of the kernel passes (kernel_passes_avx2.cpp, the one file built with
// -mavx2). Callers check VectorPathsEnabled() and the tables' Simd flag first.
#pragma once

#include <cstdint>

namespace pixmora {

// The column tables of a pass (TKernelColumns with Simd set) as plain pointers: Columns columns,
// each Taps > 0 weights from Start[x] on.
struct TKernelRunTable {
  const int32_t* Start;
  const int16_t* Weights;
  const float* Reciprocal;
  const float* Reciprocal4;
  const int8_t* Weights8;  // the byte form, runs of Taps8 for columns From ... To - 1
  int32_t Columns, Taps, SrcLen, SegmentPlaneLen, Taps8, From, To;
};

// Row samples as 16-bit planes: one channel widened, or three deinterleaved. The deinterleave
// fetches a row ahead (or null), read later at the same offsets, into the cache meanwhile, so
// the memory works while the rows in hand are computed.
void KernelWidenAvx2(const uint8_t* src, int32_t n, int16_t* plane);
void KernelDeinterleaveRgbAvx2(const uint8_t* src, int32_t n, int16_t* p0, int16_t* p1, int16_t* p2,
                               const uint8_t* ahead);

// One gray row from its widened plane; one colour row from its bytes, deinterleaved segment by
// segment into planes (KernelRowScratch); two colour rows from their whole planes.
void KernelGrayRowAvx2(const TKernelRunTable& c, const int16_t* planes, uint8_t* dst);
void KernelRgbRowAvx2(const TKernelRunTable& c, const uint8_t* src, uint8_t* dst, int16_t* planes,
                      const uint8_t* ahead);
void KernelRgbRowPairAvx2(const TKernelRunTable& c, const int16_t* const* pa, const int16_t* const* pb, uint8_t* da,
                          uint8_t* db);

// The byte form: a colour row deinterleaved into byte planes (and a row ahead fetched), and
// columns From ... To - 1 of two rows from their byte planes (pa may equal pb, da db).
void KernelDeinterleaveRgbBytesAvx2(const uint8_t* src, int32_t n, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                                    const uint8_t* ahead);
void KernelRgbRowPairBytesAvx2(const TKernelRunTable& c, const uint8_t* const* pa, const uint8_t* const* pb,
                               uint8_t* da, uint8_t* db);

// Leading columns of a vertical row: cnt (even) rows T with weight pairs P, divided by the
// reciprocal. Returns the columns written, a multiple of 32; the caller finishes the rest.
// The Ahead rows (those the next target row adds) are fetched into the cache meanwhile.
struct TKernelRowsAhead {
  const uint8_t* Row[4];
  int32_t Count;
};
int64_t KernelVerticalRowAvx2(const int32_t* P, int32_t cnt, const uint8_t* const* T, float reciprocal,
                              int64_t Bytes, uint8_t* dst, const TKernelRowsAhead& Ahead);
// The same from byte weight pairs P8 (each pair within 128 in magnitude).
int64_t KernelVerticalRowBytesAvx2(const int16_t* P8, int32_t cnt, const uint8_t* const* T, float reciprocal,
                                   int64_t Bytes, uint8_t* dst, const TKernelRowsAhead& Ahead);

}  // namespace pixmora
