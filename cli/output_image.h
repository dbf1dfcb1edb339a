// Writing the subcommands' output images: the type an output's name asks for, and an atomic write
// whose failures name the file; the file types themselves live in io/image_file. Kept apart from
// reading the inputs so that a program which writes no such output links none of the writers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/image_file.h"

namespace pixmora::cli {

// The output type by extension (case-insensitive). Raises EUsage naming the file for an empty
// name or an unknown extension, or when the output is one of the inputs (inputs are never modified).
TImageFileType CheckOutputPath(const std::string& Path, const std::vector<std::string>& Inputs);

// Writes Bitmap atomically in the type of the extension (JPEG at Quality), with IccProfile
// embedded when it is not empty (PNG and JPEG). Raises EFailure naming the file and, where the
// system gave one, the reason.
void WriteOutputImage(TPxBitmap& Bitmap, const std::string& Path, int Quality = JpegQuality,
                      std::span<const uint8_t> IccProfile = {});

}  // namespace pixmora::cli
