// Image files by type: which type an output path asks for, how a bitmap is written as that type,
// and how an input stream is recognised and read. The one place that knows every file type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "image/bitmap.h"

namespace pixmora {

enum class TImageFileType { Png, Jpeg, Pam };

// The output type that the path's extension names (case-insensitive), or nothing.
std::optional<TImageFileType> ImageFileTypeOfPath(const std::string& Path);
// The extensions ImageFileTypeOfPath knows, for messages.
std::string_view OutputExtensionsText();

// Writes Bitmap as Type. Raises EPxException for an empty bitmap or a failed stream.
void WriteImageFile(TPxBitmap& Bitmap, TImageFileType Type, std::ostream& Out);

// True when the first bytes of a file are those of a type that can be read.
bool IsReadableImage(const uint8_t* Data, std::size_t Size);
// What the readable types are, for messages.
std::string_view ReadableTypesText();

// Reads image Index of a seekable stream into Bitmap, choosing the reader by the first bytes.
// Raises EPxException, with Bitmap unchanged, for an unknown type or anything malformed.
void ReadImageStream(std::istream& In, TPxBitmap& Bitmap, int32_t Index);

}  // namespace pixmora
