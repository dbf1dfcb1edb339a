// TPxImageList: what the multi-image loader TPxMIO fills. A list of entries, each with a bitmap
// and its own parameter record, and a selection. The thumbnail strip implements it; the loader
// sits below the strip and knows it only through this interface.
#pragma once

#include <cstdint>
#include <memory>

#include "image/bitmap.h"
#include "image/io_params.h"

namespace pixmora {

class TPxImageList {
 public:
  virtual ~TPxImageList() = default;

  virtual int32_t ImageCount() const = 0;
  // The selected entry, or -1 when none is selected.
  virtual int32_t SelectedImage() const = 0;
  // A new entry at Index (0 ... ImageCount()) that takes Bitmap and a copy of Params.
  virtual void InsertImage(int32_t Index, std::unique_ptr<TPxBitmap> Bitmap, const TIOParams& Params) = 0;
  virtual TIOParams& ImageParams(int32_t Index) = 0;
};

}  // namespace pixmora
