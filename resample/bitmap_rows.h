// A bitmap's rows for the resamplers: a row that cannot be had (storage that cannot be mapped
// or read) raises the engine's one error for it instead of handing on a null pointer.
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "image/row_view.h"

namespace pixmora {

inline const uint8_t* ReadableRow(TPxBaseBitmap& b, int32_t row) {
  const uint8_t* s = b.Scanline(row);
  if (s == nullptr) throw RowReadError(row);
  return s;
}

inline const uint8_t* ReadableRow(const TPxRowView& v, int32_t row) {
  const uint8_t* s = v.Row(row);
  if (s == nullptr) throw RowReadError(row);
  return s;
}

inline uint8_t* WritableRow(TPxBaseBitmap& b, int32_t row) {
  uint8_t* d = b.Scanline(row);
  if (d == nullptr) throw RowWriteError(row);
  return d;
}

}  // namespace pixmora
