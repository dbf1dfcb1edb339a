// Pictures rendered by cairo (SVG and PDF pages) into a bitmap.
#pragma once

#include <cairo.h>

#include <memory>

#include "image/bitmap.h"

namespace pixmora {

struct TPxCairoFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using TPxCairoSurface = std::unique_ptr<cairo_surface_t, TPxCairoFree>;
using TPxCairo = std::unique_ptr<cairo_t, TPxCairoFree>;

// A cleared ARGB surface of Width x Height (size checked against MaxImagePixels), with its
// drawing context; raises "<Format>: ..." when cairo cannot make it.
TPxCairoSurface CreateCairoSurface(const char* Format, int32_t Width, int32_t Height, TPxCairo& Context);

// Copies the surface into Bitmap as px24RGB, its premultiplied colours undone, with the opacity in
// the companion when Alpha.
void CopyCairoSurface(const char* Format, cairo_surface_t* Surface, bool Alpha, TPxBitmap& Bitmap);

}  // namespace pixmora
