// Reading inputs and writing outputs for the subcommands. Inputs are read through TPxIO: every
// format it reads, any image of a multi-image file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace pixmora::cli {

enum class TOutputKind { Png, Jpeg, Pam };

// Image Index of the file at Path, at full size (format by extension, then by content). Raises
// EFailure naming the file and the decoder's reason.
std::unique_ptr<TPxBitmap> LoadInputImage(const std::string& Path, int32_t Index);

// The output kind by extension (case-insensitive). Raises EUsage naming the file for an unknown
// extension, or when the output is one of the inputs (inputs are never modified).
TOutputKind CheckOutputPath(const std::string& Path, const std::vector<std::string>& Inputs);

// Writes Bitmap atomically in the format of the extension. Raises EFailure naming the file.
void WriteOutputImage(TPxBitmap& Bitmap, const std::string& Path);

}  // namespace pixmora::cli
