// Loading one image of a file into a bitmap at a size suited to a display box: the loading
// options are set for the box (reduced-size decoding, embedded thumbnails), then TPxIO reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/pxio.h"

namespace pixmora {

// Sets IO's options for the box DisplayWidth x DisplayHeight (thumbnails allowed) and the
// orientation switch; a non-negative ImageIndex selects the image, a negative one keeps IO's.
// Then IO.LoadFromFile(FileName, bCheckUnknown = true). False on any failure or exception.
bool LoadFromFileWithIO(TPxIO& IO, std::string_view FileName, int32_t DisplayWidth, int32_t DisplayHeight,
                        bool EnableAdjustOrientation, int32_t ImageIndex);

// Loads image ImageIndex of FileName into Bitmap for the display box through a temporary
// component bound to Bitmap. Params, when given, goes into the load (its per-format options) and
// afterwards holds the component's record: the facts of the image as loaded, the index used and
// the options set for the box. Bitmap is left to the reader on failure. False on any failure or
// exception; Reason, when given, then says why.
bool LoadFromFileToBitmap(TPxBitmap& Bitmap, std::string_view FileName, int32_t DisplayWidth, int32_t DisplayHeight,
                          bool EnableAdjustOrientation, TIOParams* Params, int32_t ImageIndex = 0,
                          std::string* Reason = nullptr);

}  // namespace pixmora
