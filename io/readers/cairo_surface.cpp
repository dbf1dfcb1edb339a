/*
 * Creates cairo image surfaces for drawing and converts the finished drawing to a bitmap with
 * straight colours. A renderer calls CreateCairoSurface, draws through the context it receives,
 * then passes the surface to CopyCairoSurface. Failures in either step are raised under the
 * caller's format name.
 */
#include "io/readers/cairo_surface.h"

#include <cstring>

#include "io/bitmap_target.h"
#include "io/format_decoder.h"

namespace pixmora {

TPxCairoSurface CreateCairoSurface(const char* Format, int32_t Width, int32_t Height, TPxCairo& Context) {
  CheckImageSize(Format, Width, Height);
  // cairo's own limit on a side.
  if (Width > 32767 || Height > 32767) DecodeFail(Format, "picture too large to render");
  TPxCairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Width, Height));
  // cairo reports failure through an object in an error state rather than a null pointer, so the
  // status has to be asked for.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) DecodeFail(Format, "out of memory");
  // The context holds its own reference to the surface, so the two may be released in either
  // order.
  Context.reset(cairo_create(surface.get()));
  if (cairo_status(Context.get()) != CAIRO_STATUS_SUCCESS) DecodeFail(Format, "out of memory");
  return surface;
}

void CopyCairoSurface(const char* Format, cairo_surface_t* Surface, bool Alpha, TPxBitmap& Bitmap) {
  // Pending drawing must reach memory before the pixels are read directly.
  cairo_surface_flush(Surface);
  const int32_t w = cairo_image_surface_get_width(Surface), h = cairo_image_surface_get_height(Surface);
  // Rows may be padded, so they are stepped by stride, not by 4 * w.
  const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(Surface));
  const uint8_t* data = cairo_image_surface_get_data(Surface);
  if (!data) DecodeFail(Format, "nothing rendered");
  TPxRasterInfo info;
  info.Width = w;
  info.Height = h;
  info.Kind = TPxRasterKind::BGR24;
  info.HasAlpha = Alpha;
  TPxBitmapTarget target(Bitmap, Format);
  target.Begin(info);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = data + stride * static_cast<std::size_t>(y);
    uint8_t* row = target.Row(y);
    uint8_t* a = Alpha ? target.AlphaRow(y) : nullptr;
    for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
      // A native 32-bit word: alpha in the top byte, then red, green, blue, each premultiplied.
      uint32_t px;
      std::memcpy(&px, s + 4 * x, 4);
      const uint32_t alpha = px >> 24;
      // Byte 0 of the word is blue, so counting up from it yields the order BGR24 wants.
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t v = (px >> (8 * c)) & 0xff;
        // Divides by alpha with rounding: v 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha
        // 0 would divide by zero and 255 changes nothing, so both keep v. The cap handles a colour
        // above its alpha, which would exceed 255.
        row[3 * x + c] = static_cast<uint8_t>(alpha == 255 || alpha == 0 ? v : std::min<uint32_t>(255, (v * 255 + alpha / 2) / alpha));
      }
      if (a) a[x] = static_cast<uint8_t>(alpha);
    }
  }
  target.Finish();
}

}  // namespace pixmora
