/*
 * Decodes a picture with a system graphic class picked by file-type id and hands the pixels on as
 * a TPxBitmap. ReadThroughGraphicClass opens the stream, gets its graphic from CreateGraphicClass
 * and leaves the rest to ReadGraphicStream. The pixel limit must be on the graphic before it
 * loads.
 */
#include "io/graphic_reader.h"

#include <algorithm>
#include <cstdint>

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
  // Bitmap is still untouched here.
  if (!graphic) return false;
  ReadGraphicStream(*graphic, stream, Bitmap);
  return true;
}

void ReadGraphicStream(TGraphic& Graphic, TStream& Stream, TPxBitmap& Bitmap) {
  // A class holds the decoded picture and a system bitmap of it at once, up to 8 bytes a pixel:
  // both within what one load may take.
  const TPxGlobalSettings& s = PxGlobalSettings();
  Graphic.MaxPixels = s.MaxImagePixels;
  // A limit of zero or less counts as unset, so the memory bound replaces it; otherwise the
  // smaller one holds. With MaxLoadMemory 800 and MaxImagePixels 250 the limit becomes 100. The
  // floor of 1 keeps a budget under 8 bytes from dividing to 0, an unset value.
  if (s.MaxLoadMemory > 0 && (Graphic.MaxPixels <= 0 || Graphic.MaxPixels > s.MaxLoadMemory / 8))
    Graphic.MaxPixels = std::max<int64_t>(s.MaxLoadMemory / 8, 1);
  Stream.Seek(0);
  Graphic.LoadFromStream(Stream);
  TBitmap system;
  Graphic.AssignTo(system);
  Bitmap.CopyFromTBitmap(system, false);
}

}  // namespace pixmora
