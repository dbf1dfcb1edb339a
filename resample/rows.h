// Row access of the resamplers: a row that cannot be had is an error, not a null pointer.
#pragma once

#include <cstdint>
#include <string>

#include "image/bitmap.h"

namespace pixmora {

inline const uint8_t* SourceRow(TPxBaseBitmap& b, int32_t row) {
  const uint8_t* s = b.Scanline(row);
  if (s == nullptr) throw EPxException("Cannot read row " + std::to_string(row) + " of the source bitmap");
  return s;
}

inline uint8_t* TargetRow(TPxBaseBitmap& b, int32_t row) {
  uint8_t* d = b.Scanline(row);
  if (d == nullptr) throw EPxException("Cannot write row " + std::to_string(row) + " of the target bitmap");
  return d;
}

}  // namespace pixmora
