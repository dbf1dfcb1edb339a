// The processing component's canvas, shadow and blur operations, and the view's clear and zoom.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/proc.h"
#include "components/view.h"
#include "platform/colors.h"

namespace pixmora {
namespace {

// A colour of -1 stands for the view's background, here clBtnFace. One effective resize must give
// one finish event, one undo step and a view update with the reason for edited images.
TEST(ProcCanvas, ImageResizeUsesTheViewsBackgroundForMinusOne) {
  TPxView view;
  view.Bitmap()->Allocate(4, 3, TColor{0x112233});
  std::vector<std::string> events;
  view.Proc().OnFinishWork = [&](TObject*) { events.push_back("finish"); };
  const int32_t updates = view.UpdateCount();
  view.Proc().ImageResize(6, 3, pxhLeft, pxvTop, 255, -1);
  ASSERT_EQ(view.Bitmap()->Width(), 6);
  const TColor face = ColorToRGB(clBtnFace);
  // Growing from 4 to 6 columns with the image held left adds columns 4 and 5, so column 5 shows
  // the fill.
  const TRGB p = view.Bitmap()->Pixels_px24RGB(5, 0);
  EXPECT_EQ(p.r, RedOf(face));
  EXPECT_EQ(p.g, GreenOf(face));
  EXPECT_EQ(p.b, BlueOf(face));
  // Red is the low byte of 0x112233, hence 0x33; the old pixel has kept its place.
  EXPECT_EQ(view.Bitmap()->Pixels_px24RGB(0, 0).r, 0x33);
  EXPECT_EQ(events, std::vector<std::string>{"finish"});
  EXPECT_GT(view.UpdateCount(), updates);
  EXPECT_EQ(view.UpdateReason(), pxurImageEdited);
  EXPECT_EQ(view.Proc().UndoList().UndoCount(), 1);

  // Sizes of zero or less and the current size are ignored without a trace.
  view.Proc().ImageResize(0, 5, pxhLeft, pxvTop, 255, -1);
  view.Proc().ImageResize(6, 3, pxhLeft, pxvTop, 255, -1);
  // Still the single event of the first call.
  EXPECT_EQ(events.size(), 1u);
}

// The old pixel and the colour passed in both have a green part of 0, so 255 across the row can
// only come from the component's own background.
TEST(ProcCanvas, TinyCanvasStartsFromTheBackground) {
  TPxProc proc;
  TPxBitmap b(1, 1, TColor{0x0000FF});
  proc.SetAttachedBitmap(&b);
  proc.SetBackground(TColor{0x00FF00});
  proc.ImageResize(1, 1, 1, 0, 255, TColor{0xFF0000});  // four-sided form on 1 x 1: the component's colour
  ASSERT_EQ(b.Width(), 3);
  for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(b.Pixels_px24RGB(x, 0).g, 255) << x;
}

TEST(ProcShadow, PositionFormAndInnerShadow) {
  TPxView view;
  view.Bitmap()->Allocate(10, 10, TColor{0xFFFFFF});
  view.Proc().AddSoftShadow(2.0, 3, pxspTopLeft, true, clBlack, 100, 128);
  // Top left at distance 3 means the offset (-3, -3), so the width grows by the extent for that
  // offset and blur.
  EXPECT_EQ(view.Bitmap()->Width(), 10 + ShadowExtent(-3, -3, 2.0));
  ASSERT_NE(view.Bitmap()->AlphaChannelOpt(), nullptr);
  // This form, which takes a position, has no inner shadow and raises instead.
  EXPECT_THROW(view.Proc().AddSoftShadow(2.0, 3, pxspInner), EPxException);
  TPxProc bare;
  // No bitmap is attached, so there is nothing to blur.
  EXPECT_THROW(bare.Blur(2), EPxException);
}

// Clear repaints in the background colour without reallocating to another size; the alpha filled
// with 7 beforehand proves that the channel is really dropped.
TEST(ViewModel, ClearKeepsTheSizeAndDropsAlphaAndIdealZoomFits) {
  TPxView view;
  view.Bitmap()->Allocate(200, 100, TColor{0x123456});
  view.Bitmap()->AlphaChannel()->Fill(7);
  view.Clear();
  ASSERT_EQ(view.Bitmap()->Width(), 200);
  EXPECT_EQ(view.Bitmap()->AlphaChannelOpt(), nullptr);
  const TColor face = ColorToRGB(clBtnFace);
  EXPECT_EQ(view.Bitmap()->Pixels_px24RGB(10, 10).r, RedOf(face));

  view.SetClientSize(645, 339);
  // The height would allow 339 / 100, or 339 percent; the smaller ratio wins so that the whole
  // image fits.
  EXPECT_DOUBLE_EQ(view.GetIdealZoom(), 322.5);  // the width decides: 645 / 200
  view.SetZoom(view.GetIdealZoom() - 0.025 * view.GetIdealZoom());
  // The zoom stays fractional: 322.5 less 2.5 percent is 314.4375, with no rounding to whole
  // percents.
  EXPECT_DOUBLE_EQ(view.Zoom(), 322.5 - 0.025 * 322.5);
}

TEST(ViewModel, RemoveAlphaChannelMergesOntoTheBackground) {
  TPxView view;
  view.SetBackground(clWhite);
  view.Bitmap()->Allocate(1, 1, TColor{0});
  // Alpha 0 makes the black pixel fully transparent, so merging has to leave pure white.
  view.Bitmap()->AlphaChannel()->Fill(0);
  view.RemoveAlphaChannel(true);
  EXPECT_EQ(view.Bitmap()->AlphaChannelOpt(), nullptr);
  EXPECT_EQ(view.Bitmap()->Pixels_px24RGB(0, 0).r, 255);
}

}  // namespace
}  // namespace pixmora
