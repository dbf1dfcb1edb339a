// TPxBitmap's own resample members: declared with the bitmap, defined here in the engine.
#include <cmath>
#include <limits>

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
  const long double w = std::nearbyintl(static_cast<long double>(Width()) * ScaleBy);
  const long double h = std::nearbyintl(static_cast<long double>(Height()) * ScaleBy);
  // A size no bitmap can have (or a scale that is not a number) is refused before it is converted.
  constexpr long double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  if (!(w >= lo && w <= hi && h >= lo && h <= hi)) throw EPxException("Invalid resample scale factor");
  Resample(static_cast<int32_t>(w), static_cast<int32_t>(h), FilterType, false, false);
}

}  // namespace pixmora
