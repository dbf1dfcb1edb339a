// Reading inputs and writing outputs for the subcommands: the file handling and the messages that
// name the file; the file types themselves live in io/image_file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/image_file.h"

namespace pixmora::cli {

// Image Index of the file at Path, at full size. Pipes, FIFOs and other inputs that cannot seek
// are read into memory first. Raises EUsage for an empty name, EFailure naming the file otherwise.
std::unique_ptr<TPxBitmap> LoadInputImage(const std::string& Path, int32_t Index);

// The output type by extension (case-insensitive). Raises EUsage naming the file for an empty
// name or an unknown extension, or when the output is one of the inputs (inputs are never modified).
TImageFileType CheckOutputPath(const std::string& Path, const std::vector<std::string>& Inputs);

// Writes Bitmap atomically in the type of the extension. Raises EFailure naming the file and,
// where the system gave one, the reason.
void WriteOutputImage(TPxBitmap& Bitmap, const std::string& Path);

}  // namespace pixmora::cli
