#include "platform/graphics.h"

namespace pixmora {

void TBitmap::LoadFromStream(TStream& Stream) {
  (void)Stream;
  throw EInvalidGraphic("Bitmap image is not valid");
}

}  // namespace pixmora
