// Exact integer quotients of the resamplers through multiplications, each with the bound that
// makes it exact, and the clamp into a byte that follows them.
#pragma once

#include <cstdint>

namespace pixmora {

// ---- weight sums of the kernel passes, by a float reciprocal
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
inline constexpr int32_t kMaxReciprocalWeightSum = 4095;
inline constexpr int32_t kMaxReciprocalSum = (1 << 24) - 1;

inline float WeightSumReciprocal(int32_t d) { return static_cast<float>((1.0 + 0x1p-21) / d); }

inline int32_t DivideByReciprocal(int32_t s, float r) {
  return static_cast<int32_t>(static_cast<float>(s) * r);
}

// ---- run means of the fast linear passes, by integer reciprocals

// sum div n by one multiplication and shift, for 0 <= sum with sum * n <= 2^32. With
// M = ceil(2^32 / n) = (2^32 + e) / n and 0 <= e < n, sum * M / 2^32 = sum / n + sum * e / (n * 2^32);
// writing sum = q * n + r (r <= n - 1), the result stays below q + 1 as long as sum * e < 2^32,
// which sum * n <= 2^32 guarantees. The product stays below 2^64.
class TDivider {
 public:
  TDivider() = default;
  // Exact for every sum in 0 .. Limit, or false (then the caller divides).
  static bool Covers(int64_t n, int64_t Limit) { return n > 0 && Limit >= 0 && Limit * n <= (int64_t{1} << 32); }
  explicit TDivider(uint32_t n) : fMultiplier(((uint64_t{1} << 32) + n - 1) / n) {}
  uint32_t operator()(uint32_t sum) const { return static_cast<uint32_t>((sum * fMultiplier) >> 32); }

 private:
  uint64_t fMultiplier = 0;
};

// sum div n for sums of 8-bit samples of n <= 16 values in 16-bit words: the high word of
// sum * ceil(2^16 / n). Writing ceil(2^16 / n) = (2^16 + e) / n with e < n, the error term
// sum * e / (n * 2^16) stays below 1 / n because sum * e <= 255 * n * (n - 1) < 2^16.
// (n = 1 needs no division; its 2^16 would not fit a word.)
inline constexpr int32_t kWordReciprocalLimit = 16;
inline uint16_t WordReciprocal(int32_t n) { return static_cast<uint16_t>(((1 << 16) + n - 1) / n); }

// sum div n for n <= 11 from the doubled sum: the high word of 2 * sum * ceil(2^15 / n). This also
// holds for n = 1: sum * e <= 255 * n * (n - 1) < 2^15.
inline constexpr int32_t kHalfWordReciprocalLimit = 11;
inline uint16_t HalfWordReciprocal(int32_t n) { return static_cast<uint16_t>(((1 << 15) + n - 1) / n); }

// sum div count for |sum| < 2^52: the correctly rounded double quotient never reaches the next
// integer there, so truncating it is the integer quotient.
inline int64_t DivTrunc(int64_t sum, double count) { return static_cast<int64_t>(static_cast<double>(sum) / count); }

// ---- into a byte

template <class T>
inline uint8_t Clamp255(T v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace pixmora
