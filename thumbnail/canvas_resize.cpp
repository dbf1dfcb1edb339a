/*
 * Crops or pads the canvas of a bitmap without scaling its pixels. The size setters keep the
 * top-left corner, so Resize first moves the part to be kept into that corner, then sets the new
 * size, and finally shifts the old block to its aligned place and fills the new area. An alpha
 * companion goes through the same steps with its own fill value, which keeps it in register with
 * the image. The overload with an amount per side is built from aligned calls, and the moves
 * themselves go through a temporary copy in MoveRegion.
 */
#include "thumbnail/canvas_resize.h"

#include <algorithm>
#include <limits>
#include <string>

namespace pixmora {

namespace {

// The companion is a byte plane: opacities beyond its range saturate instead of wrapping.
double AlphaFillValue(int32_t FillAlpha) { return static_cast<double>(std::clamp(FillAlpha, 0, 255)); }

// Keeps the part of the plane that the alignment selects in its top-left corner.
void PreShrink(TPxBitmap& plane, int32_t W0, int32_t H0, int32_t NewWidth, int32_t NewHeight, double value,
               TPxHAlign HorizAlign, TPxVAlign VertAlign) {
  // Left alignment needs no move, as the wanted columns already start at 0. Centring 10 columns in
  // 5 gives off = 2, so columns 2 to 6 move to the corner; 2 are lost on the left and 3 on the
  // right.
  if (NewWidth < W0) {
    const int32_t off = (W0 - NewWidth) / 2;
    if (HorizAlign == pxhCenter)
      MoveRegion(plane, off, 0, off + NewWidth - 1, H0 - 1, 0, 0, value, true);
    else if (HorizAlign == pxhRight)
      MoveRegion(plane, W0 - NewWidth, 0, W0 - 1, H0 - 1, 0, 0, value, true);
  }
  // The bitmap still has its old width here, so whole rows of W0 pixels are moved.
  if (NewHeight < H0) {
    const int32_t off = (H0 - NewHeight) / 2;
    if (VertAlign == pxvCenter)
      MoveRegion(plane, 0, off, W0 - 1, off + NewHeight - 1, 0, 0, value, true);
    else if (VertAlign == pxvBottom)
      MoveRegion(plane, 0, H0 - NewHeight, W0 - 1, H0 - 1, 0, 0, value, true);
  }
}

// Fills the new columns and rows and moves the old block to where the alignment puts it.
void PostGrow(TPxBitmap& plane, int32_t W0, int32_t H0, int32_t NewWidth, int32_t NewHeight, double value,
              TPxHAlign HorizAlign, TPxVAlign VertAlign) {
  if (W0 < NewWidth) {
    plane.FillRect(W0, 0, NewWidth - 1, NewHeight - 1, value);
    // The move fills the place the block leaves. Centring 4 columns in 9 puts them at columns 2 to
    // 5, with 2 filled columns on the left and 3 on the right.
    if (HorizAlign == pxhCenter)
      MoveRegion(plane, 0, 0, W0 - 1, H0 - 1, (NewWidth - W0) / 2, 0, value, true);
    else if (HorizAlign == pxhRight)
      MoveRegion(plane, 0, 0, W0 - 1, H0 - 1, NewWidth - W0, 0, value, true);
  }
  // Rows are moved at the full new width, so the columns filled or shifted above travel with them.
  if (H0 < NewHeight) {
    plane.FillRect(0, H0, NewWidth - 1, NewHeight - 1, value);
    if (VertAlign == pxvCenter)
      MoveRegion(plane, 0, 0, NewWidth - 1, H0 - 1, 0, (NewHeight - H0) / 2, value, true);
    else if (VertAlign == pxvBottom)
      MoveRegion(plane, 0, 0, NewWidth - 1, H0 - 1, 0, NewHeight - H0, value, true);
  }
}

int32_t CheckedSum(int64_t a, int64_t b, int64_t c) {
  // Summed in 64 bits so that three int32_t values cannot overflow before the range test. A result
  // of 0 is accepted.
  const int64_t v = a + b + c;
  if (v < 0 || v > std::numeric_limits<int32_t>::max()) throw EPxException("Invalid size");
  return static_cast<int32_t>(v);
}

}  // namespace

void MoveRegion(TPxBitmap& Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t DstX, int32_t DstY,
                double BackgroundValue, bool FillSource) {
  // 64-bit arithmetic keeps the size right for extreme coordinates. An empty rectangle, such as x2
  // = x1 - 1, returns without touching the bitmap.
  const int64_t w = int64_t{x2} - x1 + 1;
  const int64_t h = int64_t{y2} - y1 + 1;
  if (w < 1 || h < 1 || w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max())
    return;
  TPxBitmap region(static_cast<int32_t>(w), static_cast<int32_t>(h), Bitmap.PixelFormat());
  // Filling the source before the copy exists would lose those pixels for good.
  if (region.IsEmpty())
    throw EPxException("Cannot allocate a bitmap of " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
  Bitmap.CopyPaletteTo(region);
  Bitmap.CopyRectTo(region, x1, y1, 0, 0, region.Width(), region.Height(), false);
  // The fill has to come between the two copies: done last, it would wipe the moved pixels
  // wherever source and destination overlap.
  if (FillSource) Bitmap.FillRect(x1, y1, x2, y2, BackgroundValue);
  region.CopyRectTo(Bitmap, 0, 0, DstX, DstY, region.Width(), region.Height(), false);
}

void Resize(TPxBitmap& Bitmap, int32_t NewWidth, int32_t NewHeight, double BackgroundValue, int32_t FillAlpha,
            TPxHAlign HorizAlign, TPxVAlign VertAlign) {
  if (NewWidth < 0 || NewHeight < 0) throw EPxException("Invalid size");
  // This background value overrides the caller's opacity, so the added area is fully transparent.
  if (BackgroundValue == FillWhiteTransparent) FillAlpha = 0;
  const int32_t W0 = Bitmap.Width();
  const int32_t H0 = Bitmap.Height();
  const bool grows = NewWidth > W0 || NewHeight > H0;
  // A companion made now is opaque, so the old area stays opaque.
  if (grows && FillAlpha < 255) Bitmap.AlphaChannel();
  TPxBitmap* alpha = Bitmap.AlphaChannelOpt();
  // Read before any change, because the flag is set again at the end from this state.
  const bool wasFull = alpha != nullptr && alpha->Full();
  if (NewWidth == W0 && NewHeight == H0) return;

  const double alphaValue = AlphaFillValue(FillAlpha);
  PreShrink(Bitmap, W0, H0, NewWidth, NewHeight, BackgroundValue, HorizAlign, VertAlign);
  if (alpha != nullptr) PreShrink(*alpha, W0, H0, NewWidth, NewHeight, alphaValue, HorizAlign, VertAlign);

  // The size setters keep the top-left pixels of the image and of its companion.
  Bitmap.SetWidth(NewWidth);
  Bitmap.SetHeight(NewHeight);
  // Fetched again after the size setters, so the code does not depend on them keeping the same
  // companion object.
  alpha = Bitmap.AlphaChannelOpt();

  PostGrow(Bitmap, W0, H0, NewWidth, NewHeight, BackgroundValue, HorizAlign, VertAlign);
  if (alpha != nullptr) {
    PostGrow(*alpha, W0, H0, NewWidth, NewHeight, alphaValue, HorizAlign, VertAlign);
    // The flag survives only if it was set before and no area with an opacity below 255 was added.
    // Growing with FillAlpha 128 clears it; a pure crop keeps it.
    alpha->SetFull(wasFull && !(grows && FillAlpha < 255));
  }
}

void Resize(TPxBitmap& Bitmap, int32_t AddLeft, int32_t AddTop, int32_t AddRight, int32_t AddBottom,
            double BackgroundValue, int32_t FillAlpha) {
  if (BackgroundValue == FillWhiteTransparent) FillAlpha = 0;
  if (FillAlpha < 255) Bitmap.AlphaChannel();
  const int32_t width = Bitmap.Width();
  const int32_t height = Bitmap.Height();
  // Negated in 64 bits, because the negative of the smallest int32_t does not fit in 32. With a
  // width of 10, an AddLeft of -10 or less removes every column.
  if (-int64_t{AddLeft} >= width || -int64_t{AddTop} >= height) {
    // Nothing of the image remains: a blank canvas of the resulting size.
    const int32_t newWidth = CheckedSum(AddLeft, width, AddRight);
    const int32_t newHeight = CheckedSum(AddTop, height, AddBottom);
    Bitmap.Clear();
    Resize(Bitmap, newWidth, newHeight, BackgroundValue, FillAlpha, pxhLeft, pxvTop);
    return;
  }
  // Aligning right and bottom holds that corner fixed, so the change falls on the left and top
  // sides.
  if (AddLeft != 0 || AddTop != 0)
    Resize(Bitmap, CheckedSum(Bitmap.Width(), AddLeft, 0), CheckedSum(Bitmap.Height(), AddTop, 0), BackgroundValue,
           FillAlpha, pxhRight, pxvBottom);
  // Starts from the size the first step left: a width of 100 with AddLeft 10 and AddRight -20 goes
  // to 110, then to 90. Left and top alignment puts this change on the right and bottom.
  if (AddRight != 0 || AddBottom != 0)
    Resize(Bitmap, CheckedSum(Bitmap.Width(), AddRight, 0), CheckedSum(Bitmap.Height(), AddBottom, 0),
           BackgroundValue, FillAlpha, pxhLeft, pxvTop);
}

}  // namespace pixmora
