// What pixmora-cli's thumb and compare commands share: the window's thumbnail settings as options,
// a controller whose source strip holds the input image, and the JSON line of a result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "cli/command.h"

namespace pixmora::cli {

// --filter, --stretch, --border, --border-color, --shadow, --blur-radius, --shadow-offset,
// --shadow-color, --background, --index.
std::vector<TOption> ThumbSettingsOptions();
// The window's settings with the options given; the filter list's first item (rfNone) unless
// --filter is given.
TThumbSettings ReadThumbSettings(const TArgs& args);
// --index, 0 when not given.
int32_t ReadImageIndex(const TArgs& args);

// Puts image Index of In into Form's source strip as its only entry, recorded as the strip's loader
// records it (file name, file type, image index). With Decode the entry holds the decoded image
// (full size, as the source strip keeps it); otherwise only its record, for the methods that read
// the file again by its name. Raises EFailure naming the file when it cannot be read or has no
// image Index.
void OpenSource(TForm1& Form, const std::string& In, int32_t Index, bool Decode);

// The JSON line of result entry r made by Method in Ms milliseconds.
std::string ResultJson(TForm1& Form, int32_t r, int32_t Method, double Ms);

}  // namespace pixmora::cli
