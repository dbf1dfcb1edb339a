// TPxBitmap's system-bitmap storage and its drawing surface: building the system bitmap in the
// form of the pixel format, addressing its rows, following changes made to it directly, and the
// canvas with its orientation.
#include "image/surface.h"

#include <algorithm>

#include "image/bitmap.h"
#include "platform/system.h"

namespace pixmora {
namespace {

std::vector<TRGBQuad> GrayPalette() {
  std::vector<TRGBQuad> p(256);
  for (int i = 0; i < 256; ++i) p[static_cast<std::size_t>(i)] = RGBQuad(uint8_t(i), uint8_t(i), uint8_t(i));
  return p;
}

bool IsGrayRamp(const std::vector<TRGBQuad>& palette) {
  if (palette.size() != 256) return false;
  for (std::size_t i = 0; i < 256; ++i)
    if (palette[i].r != i || palette[i].g != i || palette[i].b != i) return false;
  return true;
}

// The formats a system bitmap cannot hold.
void RefuseSystemFormat(TPxPixelFormat f) {
  switch (f) {
    case px32f: throw EPxException("px32f pixel format not allowed when PxBitmap.Location=pxTBitmap");
    case pxCMYK: throw EPxException("pxCMYK pixel format not allowed when PxBitmap.Location=pxTBitmap");
    case px48RGB: throw EPxException("pxRGB48 pixel format not allowed when PxBitmap.Location=pxTBitmap");
    case pxCIELab: throw EPxException("pxCIELab pixel format not allowed when PxBitmap.Location=pxTBitmap");
    default: break;
  }
}

// Gives s the empty form of format f (px16g is held as px8g).
void ShapeSystemBitmap(TBitmap& s, TPxPixelFormat f, const std::vector<TRGB>& palette) {
  s.SetSize(0, 0);
  switch (f) {
    case px1g: s.SetPixelFormat(pf1bit, std::vector<TRGBQuad>{RGBQuad(0, 0, 0), RGBQuad(255, 255, 255)}); break;
    case px8p: {
      std::vector<TRGBQuad> p(256);
      for (std::size_t i = 0; i < 256 && i < palette.size(); ++i) p[i] = RGBQuad(palette[i].r, palette[i].g, palette[i].b);
      s.SetPixelFormat(pf8bit, p);
      break;
    }
    case px8g: case px16g: s.SetPixelFormat(pf8bit, GrayPalette()); break;
    case px32RGB: s.SetPixelFormat(pf32bit); break;
    default: s.SetPixelFormat(pf24bit); break;
  }
}

}  // namespace

bool TPxBitmap::ObtainSystemBitmap(int64_t size) {
  const auto mem = TotalPhysicalMemory();
  if (mem && *mem < static_cast<uint64_t>(size)) return false;
  RefuseSystemFormat(fPixelFormat);
  // A 16-bit gray image is held as 8-bit gray; nothing has been written yet to convert.
  if (fPixelFormat == px16g) {
    fPixelFormat = px8g;
    fBitCount = BitCountOf(px8g);
    fChannelCount = ChannelCountOf(px8g);
  }
  auto bitmap = std::make_unique<TBitmap>();
  try {
    ShapeSystemBitmap(*bitmap, fPixelFormat, fRGBPalette);
    bitmap->SetSize(fWidth, fHeight);
  } catch (const EInvalidGraphic&) {
    return false;
  }
  // System rows are padded to four bytes whatever the alignment asked for.
  fRowLen = bitmap->RowBytes();
  fStore.AdoptSystemBitmap(std::move(bitmap));
  return true;
}

void TPxBitmap::SyncFromSystemBitmap() {
  TBitmap& s = *fStore.SystemBitmap();
  // A device-dependent bitmap, and depths no pixel format reads, become 24-bit first.
  const TPixelFormat depth = s.PixelFormat();
  if (depth != pf1bit && depth != pf8bit && depth != pf24bit && depth != pf32bit) s.SetPixelFormat(pf24bit);
  TPxPixelFormat f = px24RGB;
  switch (s.PixelFormat()) {
    case pf1bit: f = px1g; break;
    case pf8bit: f = fIsAlpha || IsGrayRamp(s.Palette()) ? px8g : px8p; break;
    case pf32bit: f = px32RGB; break;
    default: break;
  }
  const int32_t w = s.Empty() ? 0 : s.Width(), h = s.Empty() ? 0 : s.Height();
  if (w != fWidth || h != fHeight || f != fPixelFormat) {
    fWidth = w;
    fHeight = h;
    fPixelFormat = f;
    fBitCount = w == 0 ? 0 : BitCountOf(f);
    fChannelCount = w == 0 ? 0 : ChannelCountOf(f);
    fRowLen = w == 0 ? 0 : s.RowBytes();
    fAlphaLocation = iaAlphaChannel;
    if (fAlphaChannel && (fAlphaChannel->fWidth != w || fAlphaChannel->fHeight != h)) {
      if (w == 0)
        fAlphaChannel->FreeImage(false);
      else
        fAlphaChannel->Allocate(w, h, px8g, -1, 255);
    }
  }
  // A palette set through the system bitmap is the image's palette.
  if (f == px8p) {
    fRGBPalette.resize(256);
    for (std::size_t i = 0; i < 256; ++i) fRGBPalette[i] = TRGB{s.Palette()[i].b, s.Palette()[i].g, s.Palette()[i].r};
  }
  fStore.RebuildRowTable();
}

void TPxBitmap::OrientSurface() {
  const bool flip = fOrigin == pxboTOPLEFT;
  TCanvas& canvas = fStore.SystemBitmap()->Canvas();
  if (canvas.FlipVertical() == flip) return;
  canvas.SetFlipVertical(flip);
  Changed();
}

TBitmap* TPxBitmap::VclBitmap() {
  if (!HoldsSystemBitmap()) {
    if (fPixelFormat == pxNull) fPixelFormat = px24RGB;
    RefuseSystemFormat(fPixelFormat);
    if (!IsEmpty()) {
      // Memory, fragments or a file: the rows move into a system bitmap. Without one (too
      // little memory) the pixels stay where they are and there is no surface.
      SetLocation(pxTBitmap);
      if (!HoldsSystemBitmap()) return nullptr;
    } else {
      if (fPixelFormat == px16g) fPixelFormat = px8g;
      auto empty = std::make_unique<TBitmap>();
      ShapeSystemBitmap(*empty, fPixelFormat, fRGBPalette);
      fStore.Release();
      ResetStorageFields();
      fLocation = pxTBitmap;
      fFullReallocate = true;
      fStore.AdoptSystemBitmap(std::move(empty));
    }
  }
  OrientSurface();
  return fStore.SystemBitmap();
}

TCanvas* TPxBitmap::Canvas() {
  TBitmap* b = VclBitmap();
  return b == nullptr ? nullptr : &b->Canvas();
}

TPxCanvas* TPxBitmap::PxCanvas() {
  TCanvas* canvas = Canvas();
  if (canvas == nullptr) return nullptr;
  if (!fPxCanvas) fPxCanvas = std::make_unique<TPxCanvas>(*canvas);
  return fPxCanvas.get();
}

}  // namespace pixmora
