#include "resample/resample.h"

#include "image/stretch.h"

namespace pixmora {

void ResolveResampleSize(int32_t& Width, int32_t& Height, int32_t CurrentWidth, int32_t CurrentHeight, bool) {
  if (Width <= 0) Width = CurrentWidth;
  if (Height <= 0) Height = CurrentHeight;
}

void ResampleInPlace(TPxBitmap& Bitmap, TResampleFilter FilterType, int32_t NewWidth, int32_t NewHeight,
                     const TPxProgressEvent& OnProgress, TObject* Sender) {
  if (Bitmap.Width() == NewWidth && Bitmap.Height() == NewHeight) return;
  TPxBitmap temp(NewWidth, NewHeight, Bitmap.PixelFormat(), -1, 255);
  ResampleBitmapTo(Bitmap, temp, FilterType, OnProgress, Sender);
  temp.SwitchTo(Bitmap);
}

void ResampleBitmapTo(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter, const TPxProgressEvent& OnProgress,
                      TObject* Sender) {
  UnfilteredStretch(&Source, &Target, Sender, OnProgress);
}

}  // namespace pixmora
