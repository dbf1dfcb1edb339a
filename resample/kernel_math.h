// Exact division of a pass's weighted sums by the weight sum through a reciprocal.
//
// For a weight sum d with 1 <= |d| <= kMaxReciprocalWeightSum and a sum s with
// |s| <= kMaxReciprocalSum, Trunc(float(s) * WeightSumReciprocal(d)), clamped to 0 ... 255,
// equals Clamp255(s div d). Why: r = (1 + 2^-21) / d rounded to float is (1 / d)(1 + e) with
// 2^-21 - 2^-24 <= e <= 2^-21 + 2^-24, and the product adds at most 2^-24 more; s is exact in
// a float. With a = |s| / |d| = q + f (q = floor(a)):
//  - f = 0: the product lies in (q, q + 1) for q <= 2^20, so it truncates to q;
//  - f > 0: f <= 1 - 1/|d|, and the product stays below q + 1 as long as (q + 1)|d| < 2^20,
//    which holds for every q <= 255 when |d| < 4096; it is never below a, so never below q;
//  - a >= 256 gives a product above 256, which clamps to 255 like the quotient does.
// The sign follows s and d, and truncation is toward zero in both forms.
#pragma once

#include <cstdint>

namespace pixmora {

inline constexpr int32_t kMaxReciprocalWeightSum = 4095;
inline constexpr int32_t kMaxReciprocalSum = (1 << 24) - 1;

inline float WeightSumReciprocal(int32_t d) { return static_cast<float>((1.0 + 0x1p-21) / d); }

inline int32_t DivideByReciprocal(int32_t s, float r) {
  return static_cast<int32_t>(static_cast<float>(s) * r);
}

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace pixmora
