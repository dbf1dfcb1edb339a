/*
 * Checks that SetLegacyBitmap moves the held bitmap to system storage and back with its pixels
 * intact, that a bitmap given later follows, and that a refused format leaves flag, location and
 * width unchanged.
 */
#include "components/view.h"

#include <gtest/gtest.h>

#include <memory>

#include "image/bitmap.h"

namespace pixmora {
namespace {

TEST(ViewLegacyBitmap, HeldAndGivenBitmapsLiveAsSystemBitmapsWhileOn) {
  TPxView view;
  view.Bitmap()->Allocate(3, 2, px24RGB, static_cast<double>(clRed), 255);
  view.SetLegacyBitmap(true);
  EXPECT_EQ(view.Bitmap()->Location(), pxTBitmap);
  // TRGB lists blue, green, red, so clRed reads back as 0, 0, 255.
  EXPECT_EQ(view.Bitmap()->Pixels(2, 1), (TRGB{0, 0, 255}));

  auto given = std::make_unique<TPxBitmap>(2, 2, px8g, 40);
  view.SetLayerBitmap(std::move(given));
  EXPECT_EQ(view.Bitmap()->Location(), pxTBitmap);
  EXPECT_EQ(view.Bitmap()->Pixels_px8(1, 1), 40);

  view.SetLegacyBitmap(false);
  EXPECT_EQ(view.Bitmap()->Location(), pxMemory);
  EXPECT_EQ(view.Bitmap()->Pixels_px8(1, 1), 40);
}

TEST(ViewLegacyBitmap, FormatsNoSystemBitmapHoldsAreRefusedAndStayInMemory) {
  TPxView view;
  view.Bitmap()->Allocate(2, 2, px48RGB, 0.0, 255);
  EXPECT_THROW(view.SetLegacyBitmap(true), EPxException);
  EXPECT_FALSE(view.LegacyBitmap());
  EXPECT_EQ(view.Bitmap()->Location(), pxMemory);
  EXPECT_EQ(view.Bitmap()->Width(), 2);
}

}  // namespace
}  // namespace pixmora
