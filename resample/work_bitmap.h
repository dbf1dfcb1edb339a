// TPxWorkBitmap: the resampler's plain raster buffer (no palette, no alpha, no events). Rows
// are padded to 4 bytes and kept bottom-up in one block, or split into fragments when one block
// of that size cannot be had.
#pragma once

#include <cstdint>

#include "image/mono_bits.h"
#include "image/storage.h"

namespace pixmora {

class TPxWorkBitmap {
 public:
  TPxWorkBitmap() = default;
  // Allocates when both sizes are positive.
  TPxWorkBitmap(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount);
  ~TPxWorkBitmap() { FreeBits(); }
  TPxWorkBitmap(const TPxWorkBitmap&) = delete;
  TPxWorkBitmap& operator=(const TPxWorkBitmap&) = delete;

  // Nothing when the three values are the current ones. Throws std::bad_alloc when neither one
  // block nor fragments can be had; a non-positive size or bit count leaves the bitmap empty.
  void AllocateBits(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount);
  void FreeBits() noexcept;

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitCount() const { return fBitCount; }
  int64_t RowLen() const { return fRowLen; }
  int32_t RowsPerFragment() const { return fRowsPerFragment; }
  int32_t FragmentsCount() const { return fFragments.Count(); }
  const uint8_t* Bits() const { return fBits; }

  uint8_t* GetScanline(int32_t row) const {
    if (fBits != nullptr) return fBits + fRowLen * (fHeight - row - 1);
    return fFragments.Row(row, fRowLen);
  }
  uint8_t* GetPByte(int32_t row, int32_t col) const { return GetScanline(row) + col; }
  uint16_t* GetPWord(int32_t row, int32_t col) const {
    return reinterpret_cast<uint16_t*>(GetScanline(row)) + col;
  }
  uint8_t* GetPRGB(int32_t row, int32_t col) const { return GetScanline(row) + 3 * static_cast<int64_t>(col); }
  float* GetPSingle(int32_t row, int32_t col) const { return reinterpret_cast<float*>(GetScanline(row)) + col; }
  int32_t* GetPInteger(int32_t row, int32_t col) const {
    return reinterpret_cast<int32_t*>(GetScanline(row)) + col;
  }
  double* GetPDouble(int32_t row, int32_t col) const { return reinterpret_cast<double*>(GetScanline(row)) + col; }
  // Bit col of the row, most significant bit of each byte first.
  void SetBit(int32_t row, int32_t col, int32_t value) const {
    uint8_t& b = GetScanline(row)[col >> 3];
    const uint8_t mask = MonoBitMask(col);
    b = value != 0 ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
  }

 private:
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitCount = 0;
  int64_t fRowLen = 0;
  uint8_t* fBits = nullptr;
  int32_t fRowsPerFragment = 0;
  TPxFragments fFragments;
};

}  // namespace pixmora
