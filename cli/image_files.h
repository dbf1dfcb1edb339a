// Reading inputs for the subcommands: the file handling and the messages that name the file (the
// outputs are written through cli/output_image).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/decoder.h"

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

}  // namespace pixmora::cli
