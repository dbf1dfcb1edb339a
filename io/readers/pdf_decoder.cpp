// PDF documents through poppler: every page is an image of the file, rendered on white paper as
// px24RGB, fitted into the display box when AutoScaleImport asks for one, else at its natural
// size of one pixel per point.
#include <poppler.h>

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

// Decode opens the bytes as one document and takes the pages from First on through the same steps:
// measure, settle the target size, paint on a Cairo surface, copy into the sink's bitmap, report
// the facts. Count opens the document the same way, so bytes that cannot be opened fail there too.
struct TGObjectFree {
  void operator()(void* o) const { g_object_unref(o); }
};
struct TBytesFree {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};

class TPdf {
 public:
  explicit TPdf(TPxBytes data) {
    // poppler reads the caller's bytes in place; they outlive the document.
    fBytes.reset(g_bytes_new_static(data.data(), data.size()));
    GError* error = nullptr;
    fDoc.reset(poppler_document_new_from_bytes(fBytes.get(), nullptr, &error));
    if (!fDoc) {
      // The message is copied because g_error_free releases it before DecodeFail uses it.
      const std::string why = error && error->message ? error->message : "cannot open";
      if (error) g_error_free(error);
      DecodeFail("PDF", why);
    }
    fPages = poppler_document_get_n_pages(fDoc.get());
    if (fPages <= 0) DecodeFail("PDF", "no pages");
  }
  int32_t Pages() const { return fPages; }
  std::unique_ptr<PopplerPage, TGObjectFree> Page(int32_t i) const {
    std::unique_ptr<PopplerPage, TGObjectFree> p(poppler_document_get_page(fDoc.get(), i));
    // Indices start at 0 but the message counts from 1: index 0 is reported as page 1.
    if (!p) DecodeFail("PDF", "cannot read page " + std::to_string(i + 1));
    return p;
  }

 private:
  // Members are destroyed in reverse order, so the document goes before this reference to its
  // bytes.
  std::unique_ptr<GBytes, TBytesFree> fBytes;
  std::unique_ptr<PopplerDocument, TGObjectFree> fDoc;
  int32_t fPages = 0;
};

int64_t Pixels(double v) {
  // Written as a negation so that NaN also takes this branch, along with values too large to
  // convert.
  if (!(v < 1e9)) return INT64_MAX / 4;
  // A side of 0.3 points still gets one pixel.
  return std::max<int64_t>(1, Round(static_cast<long double>(v)));
}

class TPdfDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioPDF; }
  bool Sniff(TPxBytes Data) const override { return LooksLikePdf(Data); }
  int32_t Count(TPxBytes Data) const override { return TPdf(Data).Pages(); }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const override {
    const TPdf pdf(Data);
    const int32_t count = pdf.Pages();
    TPxLoadPixels load("PDF");
    // A First at or past the page count decodes nothing.
    for (int32_t i = First; i < count; ++i) {
      auto page = pdf.Page(i);
      double pw = 0, ph = 0;
      poppler_page_get_size(page.get(), &pw, &ph);
      const int64_t naturalW = Pixels(pw), naturalH = Pixels(ph);
      // Must come before the casts to int32_t below, which cannot hold the huge value Pixels may
      // return.
      CheckImageSize("PDF", naturalW, naturalH);
      int64_t w = naturalW, h = naturalH;
      if (Options.AutoScaleImport)
        FittedBoxSize(static_cast<int32_t>(naturalW), static_cast<int32_t>(naturalH), Options.LoadToWidth,
                      Options.LoadToHeight, w, h);
      load.Add(w, h);
      TPxCairo cr;
      TPxCairoSurface surface = CreateCairoSurface("PDF", static_cast<int32_t>(w), static_cast<int32_t>(h), cr);
      cairo_set_source_rgb(cr.get(), 1, 1, 1);
      cairo_paint(cr.get());
      // Dividing by the unrounded size makes the page fill the surface: 595.3 points on 595 pixels
      // scale by about 0.9995.
      cairo_scale(cr.get(), static_cast<double>(w) / pw, static_cast<double>(h) / ph);
      poppler_page_render(page.get(), cr.get());
      TPxBitmap& bmp = Sink.Target(i);
      CopyCairoSurface("PDF", surface.get(), false, bmp);
      TIOParams facts = ImageFacts(Options, ioPDF, i, count, bmp, 8, 3);
      facts.OriginalWidth = static_cast<int32_t>(naturalW);
      facts.OriginalHeight = static_cast<int32_t>(naturalH);
      // The sink can end the loop by returning false.
      if (!Sink.Done(i, facts) || Single) return;
    }
  }
};

}  // namespace
}  // namespace pixmora

PIXMORA_READER_ENTRY(pdf, pixmora::TPdfDecoder)
