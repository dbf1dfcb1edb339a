// The bit of column x in a row of a 1-bit bitmap: most significant bit first.
#pragma once

#include <cstdint>

namespace pixmora {

inline uint8_t MonoBitMask(int64_t x) { return static_cast<uint8_t>(0x80u >> (x & 7)); }
inline bool MonoBitAt(const uint8_t* row, int64_t x) { return (row[x >> 3] & MonoBitMask(x)) != 0; }

}  // namespace pixmora
