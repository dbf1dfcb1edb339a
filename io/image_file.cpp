/*
 * Picks an output type from a path's extension and hands the bitmap to the writer of that type, so
 * a new type needs a branch in both functions and its extension in the message text.
 */
#include "io/image_file.h"

#include <algorithm>
#include <cctype>

#include "io/file_formats.h"
#include "io/jpeg_writer.h"
#include "io/pam.h"
#include "io/png_writer.h"
#include "io/tiff_writer.h"
#include "io/webp_writer.h"

namespace pixmora {

std::optional<TImageFileType> ImageFileTypeOfPath(const std::string& Path) {
  std::string ext(FileExtension(Path));
  // tolower is undefined for negative values other than EOF, so bytes above 127 go through
  // unsigned char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "png") return TImageFileType::Png;
  if (ext == "jpg" || ext == "jpeg") return TImageFileType::Jpeg;
  if (ext == "pam") return TImageFileType::Pam;
  if (ext == "tif" || ext == "tiff") return TImageFileType::Tiff;
  if (ext == "webp") return TImageFileType::WebP;
  return std::nullopt;
}

std::string_view OutputExtensionsText() { return ".png, .jpg, .jpeg, .webp, .tif, .tiff or .pam"; }

void WriteImageFile(TPxBitmap& Bitmap, TImageFileType Type, std::ostream& Out, int Quality,
                    std::span<const uint8_t> IccProfile) {
  // Quality and the profile reach just the writers that take them; for PAM both are dropped
  // without an error.
  switch (Type) {
    case TImageFileType::Png: WritePng(Bitmap, Out, {}, IccProfile); break;
    case TImageFileType::Jpeg: WriteJpeg(Bitmap, Out, Quality, IccProfile); break;
    case TImageFileType::Pam: WritePam(Bitmap, Out); break;
    case TImageFileType::Tiff: WriteTiff(Bitmap, Out, IccProfile); break;
    case TImageFileType::WebP: WriteWebP(Bitmap, Out, Quality); break;
  }
}

}  // namespace pixmora
