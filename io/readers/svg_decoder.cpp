// SVG pictures through librsvg: rendered at the fitted display box when AutoScaleImport asks for
// one, else at their natural size (the document's width and height in pixels, or its view box),
// as px24RGB with the opacity in the companion. References to other files are not followed.
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "image/types.h"
#include "io/readers/cairo_surface.h"
#include "io/file_formats.h"
#include "io/format_decoder.h"
#include "io/reader_module.h"

namespace pixmora {

namespace {

struct TGObjectFree {
  void operator()(void* o) const { g_object_unref(o); }
};

std::unique_ptr<RsvgHandle, TGObjectFree> OpenSvg(TPxBytes Data) {
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, TGObjectFree> h(rsvg_handle_new_from_data(Data.data(), Data.size(), &error));
  if (!h) {
    const std::string why = error && error->message ? error->message : "cannot parse";
    if (error) g_error_free(error);
    DecodeFail("SVG", why);
  }
  return h;
}

// The natural size in pixels: the document's own size, or its view box's.
void NaturalSize(RsvgHandle* h, double& w, double& ht) {
  if (rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &ht) && w > 0 && ht > 0) return;
  gboolean hasW = FALSE, hasH = FALSE, hasBox = FALSE;
  RsvgLength lw{}, lh{};
  RsvgRectangle box{};
  rsvg_handle_get_intrinsic_dimensions(h, &hasW, &lw, &hasH, &lh, &hasBox, &box);
  if (!hasBox || !(box.width > 0) || !(box.height > 0)) DecodeFail("SVG", "the picture has no size");
  w = box.width;
  ht = box.height;
}

int64_t Pixels(double v) {
  if (!(v < 1e9)) return INT64_MAX / 4;
  return std::max<int64_t>(1, Round(static_cast<long double>(v)));
}

class TSvgDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioSVG; }
  bool Sniff(TPxBytes Data) const override { return LooksLikeSvg(Data); }
  int32_t Count(TPxBytes Data) const override {
    OpenSvg(Data);
    return 1;
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool, TPxImageSink& Sink) const override {
    auto h = OpenSvg(Data);
    if (First > 0) return;
    double nw = 0, nh = 0;
    NaturalSize(h.get(), nw, nh);
    const int64_t naturalW = Pixels(nw), naturalH = Pixels(nh);
    CheckImageSize("SVG", naturalW, naturalH);
    int64_t w = naturalW, ht = naturalH;
    if (Options.AutoScaleImport)
      FittedBoxSize(static_cast<int32_t>(naturalW), static_cast<int32_t>(naturalH), Options.LoadToWidth, Options.LoadToHeight,
                    w, ht);
    TPxCairo cr;
    TPxCairoSurface surface = CreateCairoSurface("SVG", static_cast<int32_t>(w), static_cast<int32_t>(ht), cr);
    const RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(ht)};
    GError* error = nullptr;
    if (!rsvg_handle_render_document(h.get(), cr.get(), &viewport, &error)) {
      const std::string why = error && error->message ? error->message : "cannot render";
      if (error) g_error_free(error);
      DecodeFail("SVG", why);
    }
    TPxBitmap& bmp = Sink.Target(0);
    CopyCairoSurface("SVG", surface.get(), true, bmp);
    TIOParams facts = ImageFacts(Options, ioSVG, 0, 1, bmp, 8, 4);
    facts.OriginalWidth = static_cast<int32_t>(naturalW);
    facts.OriginalHeight = static_cast<int32_t>(naturalH);
    Sink.Done(0, facts);
  }
};

}  // namespace
}  // namespace pixmora

PIXMORA_READER_ENTRY(svg, pixmora::TSvgDecoder)
