// Output image files by type: which type an output path asks for and how a bitmap is written as
// that type. Inputs are read through TPxIO (io/pxio.h), which knows every readable format.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image/bitmap.h"
#include "io/jpeg_writer.h"

namespace pixmora {

enum class TImageFileType { Png, Jpeg, Pam, Tiff, WebP };

// The output type that the path's extension names (case-insensitive), or nothing.
std::optional<TImageFileType> ImageFileTypeOfPath(const std::string& Path);
// The extensions ImageFileTypeOfPath knows, for messages.
std::string_view OutputExtensionsText();

// Writes Bitmap as Type; Quality (1 ... 100) is used by JPEG and WebP (100 writes WebP lossless);
// a non-empty IccProfile is embedded by PNG, JPEG and TIFF (PAM has no place for one, WebP leaves
// it out). Raises EPxException for an empty bitmap, one the format cannot hold, or a failed stream.
void WriteImageFile(TPxBitmap& Bitmap, TImageFileType Type, std::ostream& Out, int Quality = JpegQuality,
                    std::span<const uint8_t> IccProfile = {});

}  // namespace pixmora
