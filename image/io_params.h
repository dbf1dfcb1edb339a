// The per-image record of the input/output side. The loaders fill it; a bitmap may carry one.
// The loading issue extends it with the loading options.
#pragma once

#include <cstdint>
#include <string>

namespace pixmora {

using TIOFileType = int32_t;

class TIOParams {
 public:
  std::string FileName;
  TIOFileType FileType = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t OriginalWidth = 0;
  int32_t OriginalHeight = 0;
  int32_t ImageIndex = 0;
  int32_t ImageCount = 0;

  void Assign(const TIOParams& source) { *this = source; }
};

}  // namespace pixmora
