/*
 * Creates and frees one libpng struct and receives its messages: the object passes itself as the
 * error pointer, so the static handlers can find it, and OnError ends by jumping back into
 * Protected.
 */
#include "platform/libpng_glue.h"

#include <new>

namespace pixmora {

TPxPngStruct::TPxPngStruct(TDirection Direction) : fDirection(Direction) {
  fPng = Direction == TDirection::Read
             ? png_create_read_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning)
             : png_create_write_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
  if (fPng == nullptr) throw std::bad_alloc();
  fInfo = png_create_info_struct(fPng);
  if (fInfo == nullptr) {
    // A constructor that throws gets no destructor call, so the png struct is freed here.
    Destroy();
    throw std::bad_alloc();
  }
}

TPxPngStruct::~TPxPngStruct() { Destroy(); }

void TPxPngStruct::Destroy() {
  if (fPng == nullptr) return;
  if (fDirection == TDirection::Read)
    png_destroy_read_struct(&fPng, fInfo != nullptr ? &fInfo : nullptr, nullptr);
  else
    png_destroy_write_struct(&fPng, fInfo != nullptr ? &fInfo : nullptr);
}

void TPxPngStruct::OnError(png_structp png, png_const_charp message) {
  auto* self = static_cast<TPxPngStruct*>(png_get_error_ptr(png));
  // Copying the text may throw, and an exception must not cross libpng's C frames; the jump
  // follows either way.
  try {
    self->fError = message != nullptr ? message : "error";
  } catch (...) {
  }
  png_longjmp(png, 1);
}

void TPxPngStruct::OnWarning(png_structp png, png_const_charp message) {
  auto* self = static_cast<TPxPngStruct*>(png_get_error_ptr(png));
  try {
    if (message != nullptr) self->fWarning = message;
  } catch (...) {
  }
}

}  // namespace pixmora
