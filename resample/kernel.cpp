#include "resample/kernel.h"

namespace pixmora {

void KernelResample(TPxBaseBitmap&, TPxBitmap&, TResampleFilter, const TPxProgressEvent&, TObject*) {
  throw EPxException("The kernel resampler is not available yet");
}
void KernelResampleGray8(TPxBitmap&, TPxBitmap&, TResampleFilter) {
  throw EPxException("The kernel resampler is not available yet");
}
void KernelResampleGray16(TPxBitmap&, TPxBitmap&, TResampleFilter) {
  throw EPxException("The kernel resampler is not available yet");
}
void KernelResampleMono(TPxBitmap&, TPxBitmap&, TResampleFilter) {
  throw EPxException("The kernel resampler is not available yet");
}

}  // namespace pixmora
