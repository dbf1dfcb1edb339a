// Reading inputs and writing outputs for the subcommands: the file handling and the messages that
// name the file; the file types themselves live in io/image_file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/decoder.h"
#include "io/image_file.h"

namespace pixmora::cli {

// Image Index of the file at Path, at full size, through TPxIO (format by extension, then by
// content). Pipes, FIFOs and other inputs that cannot seek are read into memory first. Raises
// EUsage for an empty name, EFailure naming the file and the decoder's reason otherwise.
std::unique_ptr<TPxBitmap> LoadInputImage(const std::string& Path, int32_t Index);

// Reads the input at Path with one of two loaders: a regular file by its name (FromFile), anything
// else (a pipe, a FIFO) read into memory first and handed over as bytes with the format its name
// suggests (FromMemory). Returns the loader's result. Raises EUsage for an empty name, EFailure
// naming the file when it cannot be opened or read.
bool ReadInput(const std::string& Path, const std::function<bool()>& FromFile,
               const std::function<bool(TPxBytes, TIOFileType)>& FromMemory);

// The input of a command that makes Out from In: In must be a regular file, and Out, when it
// exists already, must not be In itself. Returns In's status; Out's goes into *OutStat when Out
// exists (else *OutStat is left empty). Raises EFailure naming the file.
struct stat StatInputAndOutput(const std::string& In, const std::string& Out,
                               std::optional<struct stat>* OutStat = nullptr);

// The output type by extension (case-insensitive). Raises EUsage naming the file for an empty
// name or an unknown extension, or when the output is one of the inputs (inputs are never modified).
TImageFileType CheckOutputPath(const std::string& Path, const std::vector<std::string>& Inputs);

// Writes Bitmap atomically in the type of the extension (JPEG at Quality), with IccProfile
// embedded when it is not empty (PNG and JPEG). Raises EFailure naming the file and, where the
// system gave one, the reason.
void WriteOutputImage(TPxBitmap& Bitmap, const std::string& Path, int Quality = JpegQuality,
                      std::span<const uint8_t> IccProfile = {});

}  // namespace pixmora::cli
