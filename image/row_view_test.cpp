#include "image/row_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/global_settings.h"
#include "image/test_temp_dir.h"
#include "platform/heap.h"

namespace pixmora {
namespace {

class RowViewTest : public PrivateTempDirTest {};

enum class TKind { kBlock, kBlockTopLeft, kFragments, kFile, kFileTopLeft };

// A 40 x 30 px24RGB bitmap in the given storage whose pixel (x, y) holds (x, y, x ^ y).
std::unique_ptr<TPxBitmap> Stored(TKind kind) {
  // The file threshold is taken when the bitmap is made.
  if (kind == TKind::kFile || kind == TKind::kFileTopLeft) PxGlobalSettings().DefMinFileSize = 100;
  auto b = std::make_unique<TPxBitmap>();
  if (kind == TKind::kBlockTopLeft || kind == TKind::kFileTopLeft) b->SetOrigin(pxboTOPLEFT);
  {
    const TScopedHeapFailure noBlock([kind](THeapKind, std::size_t size) {
      return kind == TKind::kFragments && size >= 3600;  // the single block is 3,600 bytes plus slack
    });
    EXPECT_TRUE(b->Allocate(40, 30, px24RGB));
  }
  ResetGlobalSettings();
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x)
      b->SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y)});
  return b;
}

TEST_F(RowViewTest, ReadsTheRowsOfEveryStorageFromTheTop) {
  for (const TKind kind : {TKind::kBlock, TKind::kBlockTopLeft, TKind::kFragments, TKind::kFile, TKind::kFileTopLeft}) {
    const auto b = Stored(kind);
    const std::string name = "storage " + std::to_string(static_cast<int>(kind));
    ASSERT_EQ(b->FragmentsCount() > 0, kind == TKind::kFragments) << name;
    ASSERT_EQ(b->Location() == pxFile, kind == TKind::kFile || kind == TKind::kFileTopLeft) << name;
    const TPxRowView view(*b);
    EXPECT_EQ(view.InMemory(), b->Location() == pxMemory) << name;
    int32_t wrong = 0;
    for (int32_t y = 0; y < 30; ++y) {
      const uint8_t* row = view.Row(y);
      ASSERT_NE(row, nullptr) << name << " row " << y;
      for (int32_t x = 0; x < 40; ++x)
        wrong += !(view.Pixels(x, y) == TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                               static_cast<uint8_t>(x ^ y)}) ||
                 row[3 * x + 1] != y;
    }
    EXPECT_EQ(wrong, 0) << name;
    EXPECT_EQ(view.Row(-1), nullptr) << name;
    EXPECT_EQ(view.Row(30), nullptr) << name;
    // Memory rows are the bitmap's own addresses.
    if (view.InMemory()) {
      EXPECT_EQ(view.Row(7), b->Scanline(7)) << name;
    }
  }
}

TEST_F(RowViewTest, SeesPendingFileRowsAndLeavesTheWorkingRowInPlace) {
  const auto b = Stored(TKind::kFile);
  uint8_t* working = b->Scanline(3);
  working[0] = 201;  // not yet written back
  uint8_t* held = b->GetRow(5);
  held[0] = 202;
  const TPxRowView view(*b);
  EXPECT_EQ(view.Row(3)[0], 201);
  EXPECT_EQ(view.Row(5)[0], 202);
  EXPECT_EQ(view.Row(4)[0], 0);
  // The working row is still handed out: asking for it again gives the same buffer, and the
  // change in it reaches the file when the bitmap moves on.
  EXPECT_EQ(b->Scanline(3), working);
  b->FreeRow(5);
  EXPECT_EQ(b->Scanline(6)[0], 0);
  EXPECT_EQ(view.Row(3)[0], 201);
  EXPECT_EQ(view.Row(5)[0], 202);
}

TEST_F(RowViewTest, CopiesOfAConstFileStoredBitmapLeaveItsAccessAlone) {
  const auto b = Stored(TKind::kFile);
  b->SetAccess(pxdWrite);
  const TPxBitmap& source = *b;
  TPxBitmap copy(source);
  EXPECT_EQ(copy.Pixels_px24RGB(39, 29), (TRGB{39, 29, 39 ^ 29}));
  TPxBitmap rect(source, TRect{10, 20, 12, 21});
  EXPECT_EQ(rect.Pixels_px24RGB(2, 1), (TRGB{12, 21, 12 ^ 21}));
  EXPECT_EQ(b->Access(), pxdWrite);
}

}  // namespace
}  // namespace pixmora
