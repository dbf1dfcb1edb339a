// The one process-wide settings object. Every field carries its default.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/io_params.h"
#include "image/resample_filter.h"

namespace pixmora {

struct TPxGlobalSettings {
  // Storage
  int64_t DefMinFileSize = -1;      // pixel-block size above which storage goes to a file; -1: from memory
  bool AutoFragmentBitmap = true;   // fall back to fragments when one block cannot be had
  bool AutoLocateOnDisk = true;     // fall back to a temporary file when memory runs out
  std::string TempPath;             // folder of temporary files; empty: the system's

  // Conversions
  int32_t RedToGrayCoef = 21;
  int32_t GreenToGrayCoef = 71;
  int32_t BlueToGrayCoef = 8;
  bool UseCMYKProfile = true;

  // Resampling
  TResampleFilter DefaultResampleFilter = rfFastLinear;
  int32_t ImageProcMaxThreads = 4;
  int64_t ImageProcThreadsMinSize = 65536;
  std::atomic<int32_t> DefaultCoresCount{-1};  // cache of the physical core count; -1 = not yet known

  // System scaler
  double DefaultDpiX = 96.0;
  double DefaultDpiY = 96.0;

  // Loading
  int32_t ThumbnailSize = 250;
  TIOParamDefaults IOParamDefaults;  // defaults of TIOParams' loading options
  // Images with more pixels than this are refused before anything is allocated; 0 = no limit.
  int64_t MaxImagePixels = 1073741824;
  // What one load (every frame or page a read of one file decodes) may cost, refused before the
  // allocation or the work; 0 = no limit. MaxLoadPixels bounds the decoded pixels of all its
  // images together, MaxLoadMemory the bytes it holds at once for pixels (the image being filled
  // and the decoder's own whole-image buffers) and for an input read from a pipe.
  int64_t MaxLoadPixels = 2147483648;
  int64_t MaxLoadMemory = 1073741824;
};

// The process-wide instance.
TPxGlobalSettings& PxGlobalSettings();

// Sets a setting by its field name from text (booleans true/false/1/0, enumerations by name or
// number). Returns false and fills error when the name is unknown or the value does not parse.
bool SetGlobalSettingByName(std::string_view name, std::string_view value, std::string& error);
// The names accepted by SetGlobalSettingByName.
std::vector<std::string_view> GlobalSettingNames();

// Restores every default (tests).
void ResetGlobalSettings();

}  // namespace pixmora
