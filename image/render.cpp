#include "image/render.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "image/mono_bits.h"
#include "image/resizer.h"

namespace pixmora {
namespace {

constexpr int32_t kUnitStep = 16384;

// A temporary-file row can fail to come in; that ends the rendering.
uint8_t* RowOf(TPxBitmap& b, int64_t y) {
  uint8_t* row = b.Scanline(static_cast<int32_t>(y));
  if (row == nullptr) throw EPxException("Row " + std::to_string(y) + " cannot be read");
  return row;
}

bool IsProjectionFilter(TResampleFilter f) { return f == rfProjectBW || f == rfProjectWB; }

// The rectangles as they are clipped: 64-bit so that no cut overflows.
struct TRenderRects {
  int64_t xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
};

// One axis: leading cuts move both starts (the other side by the rounded scaled cut), trailing
// cuts shorten both extents (the other side by the truncated scaled cut).
void ClipAxis(int64_t& dst, int64_t& ddst, int64_t& src, int64_t& dsrc, int64_t dstSize, int64_t srcSize,
              long double scale) {
  if (dst < 0) {
    const int64_t cut = -dst;
    const int64_t s = Round(static_cast<long double>(cut) * scale);
    src += s;
    dsrc -= s;
    ddst -= cut;
    dst = 0;
  }
  if (dst + ddst > dstSize) {
    const int64_t cut = dst + ddst - dstSize;
    ddst -= cut;
    dsrc -= Trunc(static_cast<long double>(cut) * scale);
  }
  if (src < 0) {
    const int64_t cut = -src;
    const int64_t d = Round(static_cast<long double>(cut) / scale);
    dst += d;
    ddst -= d;
    dsrc -= cut;
    src = 0;
  }
  if (src + dsrc > srcSize) {
    const int64_t cut = src + dsrc - srcSize;
    dsrc -= cut;
    ddst -= Trunc(static_cast<long double>(cut) / scale);
  }
  dst = std::clamp<int64_t>(dst, 0, dstSize);
  ddst = std::clamp<int64_t>(ddst, 0, dstSize - dst);
  src = std::clamp<int64_t>(src, 0, srcSize);
  dsrc = std::clamp<int64_t>(dsrc, 0, srcSize - src);
}

// Source index of each of count destination positions from the first rendered one.
TPxLUT BuildLUT(int64_t count, long double scale, int64_t start, int32_t size) {
  TPxLUT lut(static_cast<std::size_t>(count));
  for (int64_t k = 0; k < count; ++k)
    lut[static_cast<std::size_t>(k)] =
        static_cast<int32_t>(std::clamp<int64_t>(Trunc(static_cast<long double>(k) * scale + start), 0, size - 1));
  return lut;
}

// A caller's table is used only when it covers the rendered extent and stays inside the source.
bool TableFits(const TPxLUT& lut, int64_t count, int32_t size) {
  return static_cast<int64_t>(lut.size()) == count &&
         std::all_of(lut.begin(), lut.end(), [size](int32_t v) { return v >= 0 && v < size; });
}

// Reads source pixels as 24-bit colours, with their opacity when alpha is in use.
class TSourceReader {
 public:
  TSourceReader(TPxBitmap& Source, bool AlphaInUse) : fSource(&Source) {
    const TPxPixelFormat f = Source.PixelFormat();
    if (f != px24RGB && f != px32RGB && f != px8g && f != px8p && f != px1g && f != px16g) {
      // The other formats are read by their conversion to 24 bits.
      fConverted = std::make_unique<TPxBitmap>(Source.Width(), Source.Height(), px24RGB, -1, 255);
      if (fConverted->IsEmpty()) throw EPxException("Not enough memory to render the source");
      fConverted->CopyAndConvertFormat(Source);
      fConverted->RemoveAlphaChannel(false);
      fSource = fConverted.get();
    }
    fFormat = fSource->PixelFormat();
    if (AlphaInUse) {
      if (Source.AlphaLocation() == iaRGBA)
        fRGBA = true;
      else if (TPxBitmap* a = Source.AlphaChannelOpt())
        fAlpha = a->GetAtSize(Source.Width(), Source.Height(), px8g, false, true);
    }
    if (fFormat == px8p)
      for (int32_t i = 0; i < 256; ++i) fPalette[i] = fSource->GetPalette(i);
  }

  TPxBitmap& Bitmap() { return *fSource; }

  // Colours (and opacities) of the source columns lut[first .. first + count) of row y.
  void ReadRow(int32_t y, const TPxLUT& lut, std::size_t first, std::size_t count, TRGB* colours,
               uint8_t* alphas) {
    const uint8_t* row = RowOf(*fSource, y);
    for (std::size_t k = 0; k < count; ++k) {
      const auto x = static_cast<std::size_t>(lut[first + k]);
      colours[k] = Colour(row, x);
    }
    if (alphas == nullptr) return;
    if (fRGBA) {
      for (std::size_t k = 0; k < count; ++k) alphas[k] = row[4 * static_cast<std::size_t>(lut[first + k]) + 3];
    } else if (fAlpha != nullptr) {
      const uint8_t* arow = RowOf(*fAlpha, y);
      for (std::size_t k = 0; k < count; ++k) alphas[k] = arow[lut[first + k]];
    } else {
      std::fill_n(alphas, count, uint8_t{255});
    }
  }

 private:
  TRGB Colour(const uint8_t* row, std::size_t x) const {
    switch (fFormat) {
      case px24RGB: return reinterpret_cast<const TRGB*>(row)[x];
      case px32RGB: return TRGB{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
      case px8g: return TRGB{row[x], row[x], row[x]};
      case px16g: {
        const uint8_t v = row[2 * x + 1];
        return TRGB{v, v, v};
      }
      case px1g: {
        const uint8_t v = MonoBitAt(row, static_cast<int64_t>(x)) ? 255 : 0;
        return TRGB{v, v, v};
      }
      case px8p: return fPalette[row[x]];
      default: return TRGB{0, 0, 0};
    }
  }

  TPxBitmap* fSource;
  std::unique_ptr<TPxBitmap> fConverted;
  TPxPixelFormat fFormat = pxNull;
  bool fRGBA = false;
  TPxBitmap* fAlpha = nullptr;
  TRGB fPalette[256] = {};
};

// d + Floor((c - d) * a / 256), in 32-bit arithmetic with the low 8 bits kept.
inline uint8_t Blend(uint8_t d, uint8_t c, int32_t a) {
  return static_cast<uint8_t>(d + (((int32_t{c} - int32_t{d}) * (a * 1024)) >> 18));
}

bool HasRealTransparency(TPxBitmap& Source) {
  if (Source.AlphaLocation() == iaRGBA) return true;
  const TPxBitmap* a = Source.AlphaChannelOpt();
  return a != nullptr && !a->Full();
}

}  // namespace

void RenderToTPxBitmap(TPxBitmap& Source, TPxBitmap& Dest, TPxLUT& XLUT, TPxLUT& YLUT, const TRect* UpdRect,
                       int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc,
                       int32_t dxSrc, int32_t dySrc, bool EnableAlpha, bool SolidBackground, int32_t Transparency,
                       TResampleFilter Filter, bool FreeTables, TPxRenderOperation RenderOperation, double Opacity) {
  (void)SolidBackground;
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return;
  if (Dest.PixelFormat() != px24RGB) throw EPxException("Dest bitmap must be px24RGB");
  if (RenderOperation != pxlNormal)
    throw EPxException("Render operation " + std::to_string(static_cast<int32_t>(RenderOperation)) +
                       " not supported");
  if (yDst > Dest.Height() - 1 || xDst > Dest.Width() - 1) return;
  if (Source.IsEmpty()) return;

  // Rendering a bitmap into itself reads from a copy, so no row is overwritten before it is read.
  std::unique_ptr<TPxBitmap> selfCopy;
  TPxBitmap* src = &Source;
  if (&Source == &Dest) {
    selfCopy = std::make_unique<TPxBitmap>(Source);
    src = selfCopy.get();
  }

  const double sx = static_cast<double>(dxSrc) / dxDst, sy = static_cast<double>(dySrc) / dyDst;
  TRenderRects r{xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc};
  ClipAxis(r.xDst, r.dxDst, r.xSrc, r.dxSrc, Dest.Width(), src->Width(), sx);
  ClipAxis(r.yDst, r.dyDst, r.ySrc, r.dySrc, Dest.Height(), src->Height(), sy);
  if (r.dxDst <= 0 || r.dyDst <= 0 || r.dxSrc <= 0 || r.dySrc <= 0) return;

  // The written region, inclusive.
  int64_t x1 = r.xDst, y1 = r.yDst, x2 = r.xDst + r.dxDst - 1, y2 = r.yDst + r.dyDst - 1;
  if (UpdRect != nullptr) {
    x1 = std::max<int64_t>(x1, UpdRect->Left);
    y1 = std::max<int64_t>(y1, UpdRect->Top);
    x2 = std::min<int64_t>(x2, UpdRect->Right);
    y2 = std::min<int64_t>(y2, UpdRect->Bottom);
  }
  if (x1 > x2 || y1 > y2) return;

  Transparency = std::clamp(Transparency, 0, 255);
  // Any opacity of one or more is fully opaque; a NaN counts as none.
  const double opacity = Opacity >= 1.0 ? 1.0 : (Opacity > 0.0 ? Opacity : 0.0);
  const bool alphaInUse = EnableAlpha && HasRealTransparency(*src);
  const bool blending = Transparency < 255 || opacity < 1.0 || alphaInUse;

  const bool sameExtents = r.dxSrc == r.dxDst && r.dySrc == r.dyDst;
  if (Filter != rfNone && !sameExtents) {
    const TPxRenderResamplers* installed = RenderResamplers();
    // Unfiltered pixels for a filtered request would pass off the wrong image as done.
    if (installed == nullptr)
      throw EPxException(std::string(ResampleFilterName(Filter)) +
                         " needs the resampling engine, and this program has not installed it");
    const TPxRenderResamplers& routes = *installed;
    const auto w = static_cast<int32_t>(r.dxDst), h = static_cast<int32_t>(r.dyDst);
    const TRect visible{static_cast<int32_t>(r.xSrc), static_cast<int32_t>(r.ySrc),
                        static_cast<int32_t>(r.xSrc + r.dxSrc - 1), static_cast<int32_t>(r.ySrc + r.dySrc - 1)};
    TPxBitmap temp;
    {
      const TPxAccessScope readOnly(*src, pxdRead);
      const bool mono = src->PixelFormat() == px1g;
      const bool reduced = r.dxDst <= r.dxSrc && r.dyDst <= r.dySrc;
      if (mono && !alphaInUse && !IsProjectionFilter(Filter) && reduced) {
        if (!temp.Allocate(w, h, px24RGB, -1, 255)) return;
        routes.ShrinkMonoToGray(*src, visible.Left, visible.Top, visible.Right, visible.Bottom, temp);
      } else {
        TPxBitmap part(*src, visible);
        // Opacity in the fourth bytes stays there, in the part and in its resampled form.
        const bool rgba = src->AlphaLocation() == iaRGBA;
        if (rgba) {
          part.RemoveAlphaChannel(false);
          part.SetAlphaLocation(iaRGBA);
        }
        if (!temp.Allocate(w, h, part.PixelFormat(), -1, 255)) return;
        if (mono && IsProjectionFilter(Filter))
          routes.Mono(part, temp, Filter);
        else
          routes.Filtered(part, temp, rgba ? rfWICFant : Filter, nullptr);
        if (rgba && temp.PixelFormat() == px32RGB) temp.SetAlphaLocation(iaRGBA);
        if (alphaInUse && part.AlphaLocation() != iaRGBA && part.AlphaChannelOpt() != nullptr) {
          TPxBitmap* partAlpha = part.AlphaChannelOpt()->GetAtSize(part.Width(), part.Height(), px8g, false, true);
          TPxBitmap* tempAlpha = temp.AlphaChannel();
          if (tempAlpha != nullptr) {
            const TRect update{static_cast<int32_t>(x1 - r.xDst), static_cast<int32_t>(y1 - r.yDst),
                               static_cast<int32_t>(x2 - r.xDst), static_cast<int32_t>(y2 - r.yDst)};
            routes.Gray8(*partAlpha, *tempAlpha, Filter, &update);
            tempAlpha->SetFull(false);
          }
        }
      }
    }
    TPxLUT noX, noY;
    RenderToTPxBitmap(temp, Dest, noX, noY, UpdRect, static_cast<int32_t>(r.xDst), static_cast<int32_t>(r.yDst), w,
                      h, 0, 0, w, h, EnableAlpha, SolidBackground, Transparency, rfNone, true, RenderOperation,
                      Opacity);
    return;
  }

  const TPxAccessScope readOnly(*src, pxdRead);
  const auto xstep = Trunc(static_cast<long double>(sx) * kUnitStep);
  const auto ystep = Trunc(static_cast<long double>(sy) * kUnitStep);
  const auto cols = static_cast<std::size_t>(x2 - x1 + 1);

  if (xstep == kUnitStep && ystep == kUnitStep && src->PixelFormat() == px24RGB && !blending) {
    // Straight row copy; the lengths stay inside the source even when the scale is a hair
    // above one.
    const int64_t sx0 = x1 - r.xDst + r.xSrc;
    const auto n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(cols), src->Width() - sx0));
    try {
      for (int64_t y = y1; y <= y2; ++y) {
        const int64_t sy0 = y - r.yDst + r.ySrc;
        if (sy0 >= src->Height()) break;
        const uint8_t* s = RowOf(*src, sy0) + 3 * sx0;
        std::memcpy(RowOf(Dest, y) + 3 * x1, s, 3 * n);
      }
    } catch (const std::exception&) {
      // A row that cannot be had ends the rendering; what was written stays.
    }
    Dest.Changed();
    return;
  }

  TPxLUT xlut, ylut;
  const bool builtX = !TableFits(XLUT, r.dxDst, src->Width());
  const bool builtY = !TableFits(YLUT, r.dyDst, src->Height());
  if (builtX) xlut = BuildLUT(r.dxDst, sx, r.xSrc, src->Width());
  if (builtY) ylut = BuildLUT(r.dyDst, sy, r.ySrc, src->Height());
  const TPxLUT& xt = builtX ? xlut : XLUT;
  const TPxLUT& yt = builtY ? ylut : YLUT;

  try {
    TSourceReader reader(*src, alphaInUse);
    std::vector<TRGB> colours(cols);
    std::vector<uint8_t> alphas(alphaInUse ? cols : 0);
    const auto first = static_cast<std::size_t>(x1 - r.xDst);
    // Without alpha in use, partial opacity is one uniform value; with it, the opacity of each
    // source alpha is looked up.
    const auto uniform = static_cast<int32_t>(Trunc(static_cast<long double>(Transparency) * opacity));
    int32_t opacityOf[256];
    for (int32_t v = 0; v < 256; ++v)
      opacityOf[v] = static_cast<int32_t>(Trunc(static_cast<long double>(opacity) * std::min(Transparency, v)));
    int32_t lastRow = -1;
    for (int64_t y = y1; y <= y2; ++y) {
      const int32_t sy0 = yt[static_cast<std::size_t>(y - r.yDst)];
      if (sy0 != lastRow) {
        reader.ReadRow(sy0, xt, first, cols, colours.data(), alphaInUse ? alphas.data() : nullptr);
        lastRow = sy0;
      }
      TRGB* d = reinterpret_cast<TRGB*>(RowOf(Dest, y)) + x1;
      if (!blending) {
        std::memcpy(d, colours.data(), cols * sizeof(TRGB));
        continue;
      }
      for (std::size_t k = 0; k < cols; ++k) {
        const int32_t a = alphaInUse ? opacityOf[alphas[k]] : uniform;
        d[k] = TRGB{Blend(d[k].b, colours[k].b, a), Blend(d[k].g, colours[k].g, a), Blend(d[k].r, colours[k].r, a)};
      }
    }
  } catch (const std::exception&) {
    // A row that cannot be had ends the rendering; the tables and buffers go with the scope.
  }
  if (!FreeTables) {
    if (builtX) XLUT = std::move(xlut);
    if (builtY) YLUT = std::move(ylut);
  }
  Dest.Changed();
}

void RenderToTPxBitmapEx(TPxBitmap& Source, TPxBitmap& Dest, int32_t xDst, int32_t yDst, int32_t dxDst,
                         int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool bEnableAlpha,
                         int32_t Transparency, TResampleFilter Filter, TPxRenderOperation RenderOperation,
                         double Opacity) {
  TPxLUT xlut, ylut;
  RenderToTPxBitmap(Source, Dest, xlut, ylut, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc,
                    bEnableAlpha, false, Transparency, Filter, true, RenderOperation, Opacity);
}

}  // namespace pixmora
