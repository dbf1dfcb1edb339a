/*
 * Checks the row layout, the bit order and the allocation fallback of the work bitmap. Heap
 * refusals are injected for a scope, so the fragment path and the final failure can be reached
 * with a small bitmap.
 */
#include "resample/work_bitmap.h"

#include <gtest/gtest.h>

#include <new>

#include "platform/heap.h"

namespace pixmora {
namespace {

TEST(WorkBitmap, RowsArePaddedAndStoredBottomUp) {
  TPxWorkBitmap b(5, 3, 24);
  EXPECT_EQ(b.RowLen(), 16);  // 15 bytes padded to a multiple of 4
  ASSERT_NE(b.Bits(), nullptr);
  EXPECT_EQ(b.FragmentsCount(), 0);
  EXPECT_EQ(b.GetScanline(2), b.Bits());
  // Row 0 is the last of the three rows in memory, two row lengths above the start.
  EXPECT_EQ(b.GetScanline(0), b.Bits() + 2 * 16);
  EXPECT_EQ(b.GetPRGB(1, 2), b.GetScanline(1) + 6);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(b.GetPWord(1, 3)), b.GetScanline(1) + 6);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(b.GetPDouble(1, 1)), b.GetScanline(1) + 8);

  const uint8_t* before = b.Bits();
  b.AllocateBits(5, 3, 24);  // the same sizes keep the storage
  EXPECT_EQ(b.Bits(), before);
  b.FreeBits();
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.RowLen(), 0);
  EXPECT_EQ(b.Bits(), nullptr);
}

TEST(WorkBitmap, SetBitTakesTheHighBitFirst) {
  TPxWorkBitmap b(12, 1, 1);
  b.GetScanline(0)[0] = 0;
  b.GetScanline(0)[1] = 0xFF;
  b.SetBit(0, 0, 1);
  // Any non-zero value sets the bit. Column 7 is the lowest bit of byte 0, so with column 0 the
  // byte becomes 0x80 | 0x01 = 0x81.
  b.SetBit(0, 7, 5);
  // Column 9 is the second-highest bit of byte 1: 0xFF without 0x40 is 0xBF.
  b.SetBit(0, 9, 0);
  EXPECT_EQ(b.GetScanline(0)[0], 0x81);
  EXPECT_EQ(b.GetScanline(0)[1], 0xBF);
}

TEST(WorkBitmap, FallsBackToFragmentsThenFails) {
  // 100 x 64 bytes: the one block is refused, blocks of a quarter of the rows are not.
  {
    TScopedHeapFailure refuse([](THeapKind, std::size_t size) { return size >= 6400; });
    TPxWorkBitmap b(100, 64, 8);
    EXPECT_EQ(b.Bits(), nullptr);
    ASSERT_EQ(b.FragmentsCount(), 4);
    EXPECT_EQ(b.RowsPerFragment(), 16);
    // Rows 16 and 17 share the second fragment, where rows run top-down, unlike in the single
    // block.
    EXPECT_EQ(b.GetScanline(17), b.GetScanline(16) + 100);
    for (int32_t r = 0; r < 64; ++r) b.GetScanline(r)[99] = static_cast<uint8_t>(r);
    for (int32_t r = 0; r < 64; ++r) EXPECT_EQ(b.GetScanline(r)[99], r);
  }
  TScopedHeapFailure refuse_all([](THeapKind, std::size_t) { return true; });
  TPxWorkBitmap b;
  EXPECT_THROW(b.AllocateBits(100, 64, 8), std::bad_alloc);
  // The sizes were set before the attempts, so this shows that the failure path clears them.
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.FragmentsCount(), 0);
}

}  // namespace
}  // namespace pixmora
