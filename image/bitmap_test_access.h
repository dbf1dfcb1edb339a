// What tests may see of a bitmap beyond its interface: the fragments or the temporary file
// behind its rows.
#pragma once

#include "image/bitmap.h"
#include "image/file_buffer.h"
#include "image/storage.h"

namespace pixmora {

struct TPxBitmapTestAccess {
  static const TPxFragments& Fragments(const TPxBitmap& b) { return b.fStore.Fragments(); }
  static const TPxFileBuffer& FileBuffer(const TPxBitmap& b) { return b.fStore.FileBuffer(); }
};

}  // namespace pixmora
