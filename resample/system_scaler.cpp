#include "resample/system_scaler.h"

namespace pixmora {

void ResampleWithSystemScaler(TPxBaseBitmap&, TPxBitmap&, TPxBaseBitmap*, TResampleFilter,
                              const TPxProgressEvent&, TObject*) {
  throw EPxException("The system scaler is not available yet");
}

}  // namespace pixmora
