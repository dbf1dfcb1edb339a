// What pixmora-cli's thumb and compare commands share: the window's thumbnail settings as options,
// a controller whose source strip holds the input image, and the JSON line of a result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "cli/command.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace pixmora::cli {

// --filter, --stretch, --border, --border-color, --shadow, --blur-radius, --shadow-offset,
// --shadow-color, --background, --index.
std::vector<TOption> ThumbSettingsOptions();
// The window's settings with the options given; the filter list's first item (rfNone) unless
// --filter is given.
TThumbSettings ReadThumbSettings(const TArgs& args);
// --index, 0 when not given.
int32_t ReadImageIndex(const TArgs& args);

// Image Index of In as the source strip's loader records it (file name, file type, image index).
// With Decode the bitmap holds the decoded image (full size, as the source strip keeps it);
// otherwise it stays empty, for the methods that read the file again by its name. Raises EFailure
// naming the file when it cannot be read or has no image Index.
struct TSourceEntry {
  std::unique_ptr<TPxBitmap> Bitmap;
  TIOParams Params;
};
TSourceEntry ReadSource(const std::string& In, int32_t Index, bool Decode);

// Makes Bitmap (its storage moves over, no pixels are copied) with Params the only entry of Form's
// source strip, selected, and points the preview's record at the same image for method 1.
void PutSource(TForm1& Form, TPxBitmap& Bitmap, const TIOParams& Params);

// The JSON line of result entry r made by Method in Ms milliseconds.
std::string ResultJson(TForm1& Form, int32_t r, int32_t Method, double Ms);

}  // namespace pixmora::cli
