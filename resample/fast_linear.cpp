#include "resample/fast_linear.h"

namespace pixmora {

void ResampleFastLinearRGB(TPxBitmap&, TPxBitmap&, TObject*, const TRect*, const TPxProgressEvent&) {
  throw EPxException("The fast linear resampler is not available yet");
}
void ResampleFastLinearGray(TPxBitmap&, TPxBitmap&, TObject*, const TRect*, const TPxProgressEvent&) {
  throw EPxException("The fast linear resampler is not available yet");
}
void ResampleFastLinearMono(TPxBitmap&, TPxBitmap&, TObject*, const TPxProgressEvent&) {
  throw EPxException("The fast linear resampler is not available yet");
}
void ShrinkMonoToGray(TPxBitmap&, int32_t, int32_t, int32_t, int32_t, TPxBitmap&) {
  throw EPxException("The fast linear resampler is not available yet");
}

}  // namespace pixmora
