// What the TIFF reader and writer share of libtiff: its messages kept for the reason of a failure,
// and the handle's owner.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <memory>
#include <string>

namespace pixmora {

// libtiff's error handler: the first message goes into the std::string that User points to.
int TiffKeepFirstError(TIFF*, void* User, const char* Module, const char* Fmt, va_list Ap);
// libtiff's warning handler: warnings say nothing a caller acts on.
int TiffIgnoreWarning(TIFF*, void*, const char*, const char*, va_list);

struct TTiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffCloser>;

}  // namespace pixmora
