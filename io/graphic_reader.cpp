/*
 * Reads a picture file through a system graphic object picked by id, passing the data from stream
 * to graphic to system bitmap to the caller's TPxBitmap, which is written only in the last step.
 */
#include "io/graphic_reader.h"

#include "image/global_settings.h"
#include "platform/stream.h"
#include "platform/sysbitmap.h"

namespace pixmora {
namespace {

constexpr TIOFileType kWindowsBitmap = 5, kPortableNetworkGraphics = 8, kGifImage = 2, kJpegImage = 3;

}  // namespace

std::unique_ptr<TGraphic> CreateGraphicClass(TIOFileType FileType) {
  if (FileType == kWindowsBitmap) return std::make_unique<TBitmap>();
  if (FileType == kPortableNetworkGraphics) return std::make_unique<TPngImage>();
  if (FileType == kGifImage) return std::make_unique<TGIFImage>();
  if (FileType == kJpegImage) return std::make_unique<TJPEGImage>();
  return nullptr;
}

bool ReadThroughGraphicClass(const std::string& FileName, TIOFileType FileType, TPxBitmap& Bitmap) {
  TFileStream stream(FileName, fmOpenRead);
  const std::unique_ptr<TGraphic> graphic = CreateGraphicClass(FileType);
  if (!graphic) return false;
  // Set before the load, so that the limit is in place when LoadFromStream decodes the picture.
  graphic->MaxPixels = PxGlobalSettings().MaxImagePixels;
  stream.Seek(0);
  graphic->LoadFromStream(stream);
  TBitmap system;
  graphic->AssignTo(system);
  Bitmap.CopyFromTBitmap(system, false);
  return true;
}

}  // namespace pixmora
