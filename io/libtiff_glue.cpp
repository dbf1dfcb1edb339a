/*
 * Handlers for libtiff's messages: returning 1 marks a message as handled, so libtiff does not
 * pass it on to its global handlers.
 */
#include "io/libtiff_glue.h"

#include <cstdio>

namespace pixmora {

int TiffKeepFirstError(TIFF*, void* User, const char* Module, const char* Fmt, va_list Ap) {
  auto* error = static_cast<std::string*>(User);
  if (error->empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, Fmt, Ap);
    *error = std::string(Module ? Module : "TIFF") + ": " + buf;
  }
  return 1;
}

int TiffIgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace pixmora
