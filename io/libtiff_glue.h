// What the TIFF reader and writer share of libtiff: its messages kept for the reason of a failure,
// and the handle's owner.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

namespace pixmora {

// Inline, so that the TIFF reader's module has its own copy and needs nothing of the program's.

// libtiff's error handler: the first message goes into the std::string that User points to.
inline int TiffKeepFirstError(TIFF*, void* User, const char* Module, const char* Fmt, va_list Ap) {
  auto* error = static_cast<std::string*>(User);
  if (error->empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, Fmt, Ap);
    *error = std::string(Module ? Module : "TIFF") + ": " + buf;
  }
  return 1;
}

// libtiff's warning handler: warnings say nothing a caller acts on.
inline int TiffIgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TTiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffCloser>;

}  // namespace pixmora
