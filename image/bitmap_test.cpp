#include "image/bitmap.h"

#include <gtest/gtest.h>

namespace pixmora {
namespace {

TEST(Bitmap, RowLengthFollowsAlignment) {
  EXPECT_EQ(ComputeRowLen(1, 24, 32), 4);
  EXPECT_EQ(ComputeRowLen(33, 1, 32), 8);
  EXPECT_EQ(ComputeRowLen(3, 24, 8), 9);
}

TEST(Bitmap, DefaultOriginKeepsRowZeroLastInBlock) {
  TPxBitmap b(10, 5, px24RGB);
  ASSERT_EQ(b.Location(), pxMemory);
  EXPECT_EQ(b.Scanline(0), b.MemoryBlock() + 4 * b.RowLen());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.MemoryBlock()) % 64, 0u);
}

}  // namespace
}  // namespace pixmora
