/*
 * Gets and frees the storage of the raster buffer, trying one contiguous block first and fragments
 * of rows second. The sizes are set before either attempt and cleared again by FreeBits, so a
 * failed allocation leaves an empty bitmap.
 */
#include "resample/work_bitmap.h"

#include <cstddef>
#include <new>

namespace pixmora {

TPxWorkBitmap::TPxWorkBitmap(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount) {
  if (BmpWidth > 0 && BmpHeight > 0) AllocateBits(BmpWidth, BmpHeight, BmpBitCount);
}

void TPxWorkBitmap::AllocateBits(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount) {
  if (BmpWidth == fWidth && BmpHeight == fHeight && BmpBitCount == fBitCount) return;
  FreeBits();
  if (BmpWidth <= 0 || BmpHeight <= 0 || BmpBitCount <= 0) return;
  // Rounds the bits up to whole 32-bit words, then converts to bytes: 5 pixels of 24 bits are 120
  // bits, so 4 words or 16 bytes.
  const int64_t row_len = ((static_cast<int64_t>(BmpWidth) * BmpBitCount + 31) >> 5) << 2;
  // Dividing tests the product without overflowing it.
  if (row_len > INT64_MAX / BmpHeight) throw std::bad_alloc();
  const int64_t size = row_len * BmpHeight;
  if (static_cast<uint64_t>(size) > SIZE_MAX) throw std::bad_alloc();
  fWidth = BmpWidth;
  fHeight = BmpHeight;
  fBitCount = BmpBitCount;
  fRowLen = row_len;
  fBits = static_cast<uint8_t*>(PxAllocBlock(static_cast<std::size_t>(size), pxmaAuto));
  if (fBits != nullptr) return;
  if (fFragments.Allocate(fRowLen, fHeight)) {
    fRowsPerFragment = fFragments.RowsPerFragment();
    return;
  }
  FreeBits();
  throw std::bad_alloc();
}

void TPxWorkBitmap::FreeBits() noexcept {
  PxFreeBlock(fBits);
  fBits = nullptr;
  fFragments.Release();
  fWidth = fHeight = fBitCount = 0;
  fRowLen = 0;
  fRowsPerFragment = 0;
}

}  // namespace pixmora
