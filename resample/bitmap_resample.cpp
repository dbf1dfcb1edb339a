// TPxBitmap's own resample members: declared with the bitmap, defined here in the engine.
#include "image/bitmap.h"
#include "resample/resample.h"

namespace pixmora {

void TPxBitmap::Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType, bool MaintainAspectRatio,
                         bool ShrinkOnly) {
  if (IsEmpty()) return;
  if (NewWidth == Width() && NewHeight == Height()) return;
  int32_t w = NewWidth, h = NewHeight;
  ResolveResampleSize(w, h, Width(), Height(), MaintainAspectRatio);
  // ShrinkOnly resamples only when both sizes get strictly smaller.
  if (!(ShrinkOnly && (w >= Width() || h >= Height()))) ResampleInPlace(*this, FilterType, w, h, OnProgress, this);
  Changed();
}

void TPxBitmap::Resample(double ScaleBy, TResampleFilter FilterType) {
  if (IsEmpty() || ScaleBy == 0) return;
  const auto [w, h] = ScaledResampleSize(Width(), Height(), ScaleBy);
  Resample(w, h, FilterType, false, false);
}

}  // namespace pixmora
