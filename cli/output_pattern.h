// Where the thumbnail command writes each input's result: an output pattern such as
// "tn_%s.jpg", "out/%s.png" or "/srv/thumbs/%s.jpg[Q=80]". %s stands for the input's name without
// its folder and extension; a relative pattern is taken from each input's own folder, an absolute
// one as it stands. A trailing [Q=N] sets the JPEG quality.
#pragma once

#include <string>
#include <string_view>

#include "io/image_file.h"

namespace pixmora::cli {

struct TOutputPattern {
  std::string Pattern;  // the path part, "[...]" removed
  TImageFileType Type = TImageFileType::Jpeg;
  int Quality = JpegQuality;
};

// Raises EUsage naming Option for an empty pattern, an unknown extension, an option list other
// than [Q=1...100], or a quality for a type other than JPEG.
TOutputPattern ParseOutputPattern(std::string_view Option, std::string_view Text);

// The output path of Input under Pattern.
std::string OutputPathFor(const TOutputPattern& Pattern, const std::string& Input);

}  // namespace pixmora::cli
