#include "image/bitmap.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "image/convert.h"
#include "image/global_settings.h"
#include "image/resizer.h"
#include "platform/system.h"

namespace pixmora {

namespace {

int64_t DefaultMinFileSize() {
  const int64_t configured = PxGlobalSettings().DefMinFileSize;
  if (configured >= 0) return configured;
  if (const auto mem = TotalPhysicalMemory()) return static_cast<int64_t>(static_cast<long double>(*mem) / 1.1L);
  return 33554432;
}

TRGB ColorToTRGB(TColor c) {
  const TColor rgb = ColorToRGB(c);
  return TRGB{BlueOf(rgb), GreenOf(rgb), RedOf(rgb)};
}

constexpr int64_t kAlignment = 64;
constexpr int64_t kSlack = 128;

}  // namespace

int64_t ComputeRowLen(int32_t Width, int32_t BitCount, int32_t BitAlignment) {
  const int64_t bits = static_cast<int64_t>(Width) * BitCount;
  if (BitAlignment == 32) return ((bits + 31) / 32) * 4;
  if (BitAlignment <= 0) return 0;
  return ((bits + BitAlignment - 1) / BitAlignment) * (BitAlignment / 8);
}

// ---------------------------------------------------------------- construction

TPxBitmap::TPxBitmap() : fMemMap(std::make_unique<TPxFileBuffer>()), fMinFileSize(DefaultMinFileSize()) {}

TPxBitmap::TPxBitmap(int32_t ImageWidth, int32_t ImageHeight, TPxPixelFormat ImagePixelFormat, double FillValue,
                     int32_t Alpha)
    : TPxBitmap() {
  Allocate(ImageWidth, ImageHeight, ImagePixelFormat, FillValue, Alpha);
  fModified = false;
}

TPxBitmap::TPxBitmap(int32_t ImageWidth, int32_t ImageHeight, TColor FillColor, int32_t Alpha) : TPxBitmap() {
  Allocate(ImageWidth, ImageHeight, FillColor, Alpha);
  fModified = false;
}

TPxBitmap::TPxBitmap(const TPxBitmap& image) : TPxBitmap() {
  AssignEx(&image, true);
  fModified = false;
}

TPxBitmap::TPxBitmap(const TPxBitmap& image, const TRect& Rect) : TPxBitmap() {
  Allocate(Rect.Right - Rect.Left + 1, Rect.Bottom - Rect.Top + 1, image.PixelFormat(), -1, 255);
  const_cast<TPxBitmap&>(image).CopyRectTo(*this, Rect.Left, Rect.Top, 0, 0, Rect.Right - Rect.Left + 1,
                                           Rect.Bottom - Rect.Top + 1, true);
  fModified = false;
}

TPxBitmap::~TPxBitmap() { ReleaseStorage(); }

std::unique_ptr<TPxBitmap> TPxBitmap::CreateAsAlphaChannel(int32_t ImageWidth, int32_t ImageHeight,
                                                           TPxLocation ImageLocation) {
  auto alpha = std::make_unique<TPxBitmap>();
  alpha->fIsAlpha = true;
  alpha->fLocation = ImageLocation == pxTBitmap ? pxMemory : ImageLocation;
  alpha->Allocate(ImageWidth, ImageHeight, px8g, 255, 255);
  return alpha;
}

std::unique_ptr<TPxBitmap> TPxBitmap::Create() const { return std::make_unique<TPxBitmap>(); }

// ---------------------------------------------------------------- storage

void TPxBitmap::ReleaseStorage() {
  if (fWorkingMap != nullptr) {
    fMemMap->UnMap(fWorkingMap);
    fWorkingMap = nullptr;
  }
  fWorkingRow = -1;
  fHeldRows.clear();
  if (fMemMap) fMemMap->DeAllocate();
  PxFreeBlock(fRealMemory);
  fRealMemory = nullptr;
  fMemory = nullptr;
  fFragments.Release();
}

bool TPxBitmap::StorageStep() {
  if (fWidth <= 0 || fHeight <= 0 || fPixelFormat == pxNull) return false;
  // The drawing surface is dropped here once it exists.
  if (fPixelFormat == px8p) fRGBPalette.resize(256, TRGB{0, 0, 0});
  fBitCount = BitCountOf(fPixelFormat);
  fChannelCount = ChannelCountOf(fPixelFormat);
  fRowLen = ComputeRowLen(fWidth, fBitCount, fBitAlignment);
  if (fRowLen <= 0 || fRowLen > std::numeric_limits<int64_t>::max() / fHeight) return false;
  if (!ChooseAndObtain(fRowLen * fHeight)) return false;
  fFull = false;
  return true;
}

bool TPxBitmap::ChooseAndObtain(int64_t size) {
  if (fLocation == pxTBitmap) {
    // The system bitmap comes with the drawing surface; until then these pixels live in memory.
    switch (fPixelFormat) {
      case px32f: throw EPxException("px32f pixel format not allowed when PxBitmap.Location=pxTBitmap");
      case pxCMYK: throw EPxException("pxCMYK pixel format not allowed when PxBitmap.Location=pxTBitmap");
      case px48RGB: throw EPxException("pxRGB48 pixel format not allowed when PxBitmap.Location=pxTBitmap");
      case pxCIELab: throw EPxException("pxCIELab pixel format not allowed when PxBitmap.Location=pxTBitmap");
      default: break;
    }
    const auto mem = TotalPhysicalMemory();
    if (mem && static_cast<uint64_t>(size) > *mem) return false;
  }
  if (fLocation == pxFile && size <= fMinFileSize) fLocation = pxMemory;
  if (fLocation == pxMemory && size > fMinFileSize) fLocation = pxFile;

  if (fLocation == pxFile) {
    if (fMemMap->AllocateFile("IMG", true, size)) return true;
    fLocation = pxMemory;
  }

  const bool inMemory = fLocation == pxMemory || fLocation == pxTBitmap;
  if (inMemory) {
    if (static_cast<uint64_t>(size) <= std::numeric_limits<std::size_t>::max() - kSlack) {
      fRealMemory = PxAllocBlock(static_cast<std::size_t>(size + kSlack), fMemoryAllocator);
      if (fRealMemory != nullptr) {
        const auto addr = reinterpret_cast<uintptr_t>(fRealMemory);
        fMemory = static_cast<uint8_t*>(fRealMemory) + ((kAlignment - static_cast<int64_t>(addr % kAlignment)) % kAlignment);
        return true;
      }
    }
    if (fFragments.Allocate(fRowLen, fHeight)) return true;
    if (!PxGlobalSettings().AutoLocateOnDisk) return false;
    fLocation = pxFile;
    return fMemMap->AllocateFile("IMG", true, size);
  }
  return false;
}

uint8_t* TPxBitmap::RowAddress(int32_t Row) {
  assert(Row >= 0 && Row < fHeight);
  const int32_t r = fOrigin == pxboTOPLEFT ? fHeight - 1 - Row : Row;
  if (fMemory != nullptr) return fMemory + static_cast<int64_t>(fHeight - 1 - r) * fRowLen;
  if (fFragments.Count() > 0) return fFragments.Row(r, fRowLen);
  return nullptr;
}

uint8_t* TPxBitmap::Scanline(int32_t Row) {
  if (fMemory != nullptr || fFragments.Count() > 0) return RowAddress(Row);
  if (!fMemMap->IsAllocated()) return nullptr;
  // File storage: one working row per bitmap; the previous one goes back to the file first.
  if (fWorkingMap != nullptr) {
    fMemMap->UnMap(fWorkingMap);
    fWorkingMap = nullptr;
  }
  const int32_t r = fOrigin == pxboTOPLEFT ? fHeight - 1 - Row : Row;
  fWorkingMap = fMemMap->Map(fAccess, fRowLen, static_cast<int64_t>(r) * fRowLen);
  fWorkingRow = Row;
  return fWorkingMap;
}

uint8_t* TPxBitmap::GetRow(int32_t Row) {
  if (fMemory != nullptr || fFragments.Count() > 0 || !fMemMap->IsAllocated()) return Scanline(Row);
  const int32_t r = fOrigin == pxboTOPLEFT ? fHeight - 1 - Row : Row;
  uint8_t* row = fMemMap->Map(fAccess, fRowLen, static_cast<int64_t>(r) * fRowLen);
  if (row != nullptr) fHeldRows.emplace_back(Row, row);
  return row;
}

void TPxBitmap::FreeRow(int32_t Row) {
  for (auto it = fHeldRows.begin(); it != fHeldRows.end(); ++it) {
    if (it->first != Row) continue;
    fMemMap->UnMap(it->second);
    fHeldRows.erase(it);
    return;
  }
}

uint8_t* TPxBitmap::GetSegment(int32_t Row, int32_t Col, int32_t) {
  uint8_t* row = Scanline(Row);
  return row == nullptr ? nullptr : row + static_cast<int64_t>(Col) * (fBitCount / 8);
}

// ---------------------------------------------------------------- allocation and size

bool TPxBitmap::Allocate(int32_t ImageWidth, int32_t ImageHeight, TPxPixelFormat ImagePixelFormat,
                         double FillValue, int32_t Alpha) {
  if (!fFullReallocate && ImageWidth == fWidth && ImageHeight == fHeight && ImagePixelFormat == fPixelFormat &&
      FillValue == -1 && Alpha == 255) {
    Changed();
    return true;
  }
  FreeImage(true);
  fWidth = ImageWidth;
  fHeight = ImageHeight;
  fPixelFormat = ImagePixelFormat;
  bool ok = false;
  try {
    ok = StorageStep();
  } catch (...) {
    ReleaseStorage();
    fWidth = fHeight = 0;
    fBitCount = fChannelCount = 0;
    fRowLen = 0;
    throw;
  }
  if (!ok) {
    ReleaseStorage();
    fWidth = fHeight = 0;
    fBitCount = fChannelCount = 0;
    fRowLen = 0;
    Changed();
    return false;
  }
  fFullReallocate = false;
  if (FillValue == FillWhiteTransparent) {
    Fill(static_cast<double>(clWhite));
    if (TPxBitmap* a = AlphaChannel()) a->Fill(0);
  } else if (FillValue != -1) {
    Fill(FillValue);
  }
  if (Alpha < 255)
    if (TPxBitmap* a = AlphaChannel()) a->Fill(Alpha);
  Changed();
  return true;
}

bool TPxBitmap::Allocate(int32_t ImageWidth, int32_t ImageHeight, TColor FillColor, int32_t Alpha) {
  return Allocate(ImageWidth, ImageHeight, px24RGB, static_cast<double>(FillColor), Alpha);
}

bool TPxBitmap::IsSize(int32_t aWidth, int32_t aHeight, TPxPixelFormat aPixelFormat) const {
  return aWidth == fWidth && aHeight == fHeight && (aPixelFormat == pxNull || aPixelFormat == fPixelFormat);
}

void TPxBitmap::FreeImage(bool freeAlpha) {
  ReleaseStorage();
  if (freeAlpha) fAlphaChannel.reset();
  fRGBPalette.clear();
  fWidth = fHeight = 0;
  fBitCount = fChannelCount = 0;
  fRowLen = 0;
  fFull = false;
}

void TPxBitmap::Clear() {
  SetWidth(0);
  SetHeight(0);
}

void TPxBitmap::SetWidth(int32_t v) {
  if (v == fWidth) return;
  ChangeSize(v, fHeight);
}

void TPxBitmap::SetHeight(int32_t v) {
  if (v == fHeight) return;
  ChangeSize(fWidth, v);
}

void TPxBitmap::ChangeSize(int32_t NewWidth, int32_t NewHeight) {
  if (fAlphaChannel) {
    if (NewWidth != fWidth) fAlphaChannel->SetWidth(NewWidth);
    if (NewHeight != fHeight) fAlphaChannel->SetHeight(NewHeight);
  }
  const int32_t other = NewWidth != fWidth ? fHeight : fWidth;
  const bool hasPixels = fMemory != nullptr || fFragments.Count() > 0 || fMemMap->IsAllocated();
  if (fLocation != pxTBitmap && fPixelFormat != pxNull && other > 0 && hasPixels) {
    TPxBitmap old;
    SwitchTo(old);
    fPixelFormat = old.PixelFormat();
    Allocate(NewWidth, NewHeight, fPixelFormat, -1, 255);
    if (!IsEmpty()) {
      CopyPaletteFrom(old);
      const TPxAccessScope readOld(old, pxdRead);
      const int32_t rows = std::min(fHeight, old.Height());
      const int64_t bytes = std::min(fRowLen, old.RowLen());
      for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* src = old.Scanline(y);
        std::memcpy(Scanline(y), src, static_cast<std::size_t>(bytes));
      }
    }
    if (TPxBitmap* oldAlpha = old.AlphaChannelOpt()) AlphaChannel()->AssignEx(oldAlpha, false);
    fFull = false;
  } else {
    fWidth = NewWidth;
    fHeight = NewHeight;
  }
  Changed();
}

void TPxBitmap::CopyPaletteFrom(const TPxBitmap& Source) {
  fRGBPalette = Source.fRGBPalette;
  fPaletteUsed = Source.fPaletteUsed;
  if (fPixelFormat == px8p) fRGBPalette.resize(256, TRGB{0, 0, 0});
}

void TPxBitmap::CopyPaletteTo(TPxBaseBitmap& Dest) const {
  if (auto* d = dynamic_cast<TPxBitmap*>(&Dest)) {
    d->fRGBPalette = fRGBPalette;
    d->fPaletteUsed = fPaletteUsed;
    return;
  }
  for (int32_t i = 0; i < GetPaletteLen() && i < Dest.GetPaletteLen(); ++i) Dest.SetPalette(i, GetPalette(i));
}

TRGB TPxBitmap::GetPalette(int32_t index) const {
  if (index < 0 || index >= GetPaletteLen()) return TRGB{0, 0, 0};
  return fRGBPalette[static_cast<std::size_t>(index)];
}

void TPxBitmap::SetPalette(int32_t index, TRGB value) {
  if (index < 0 || index >= 256) return;
  if (static_cast<std::size_t>(index) >= fRGBPalette.size()) fRGBPalette.resize(256, TRGB{0, 0, 0});
  fRGBPalette[static_cast<std::size_t>(index)] = value;
}

// ---------------------------------------------------------------- pixels

bool TPxBitmap::Pixels_px1g(int32_t x, int32_t y) {
  return (Scanline(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void TPxBitmap::SetPixels_px1g(int32_t x, int32_t y, bool v) {
  uint8_t& byte = Scanline(y)[x >> 3];
  if (v) {
    byte |= static_cast<uint8_t>(0x80 >> (x & 7));
  } else {
    byte &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    fFull = false;
  }
}

TRGB TPxBitmap::Pixels(int32_t x, int32_t y) {
  switch (fPixelFormat) {
    case px1g: {
      const uint8_t v = Pixels_px1g(x, y) ? 255 : 0;
      return TRGB{v, v, v};
    }
    case px8p: return GetPalette(Scanline(y)[x]);
    case px8g: {
      const uint8_t v = Scanline(y)[x];
      return TRGB{v, v, v};
    }
    case px16g: {
      const auto v = static_cast<uint8_t>(Pixels_px16g(x, y) >> 8);
      return TRGB{v, v, v};
    }
    case px24RGB: return Pixels_px24RGB(x, y);
    case px32RGB: {
      const TRGBA p = Pixels_px32RGB(x, y);
      return TRGB{p.b, p.g, p.r};
    }
    case px32f: {
      const auto v = static_cast<uint8_t>(Trunc(static_cast<double>(Pixels_px32f(x, y)) * 255.0));
      return TRGB{v, v, v};
    }
    case px48RGB: {
      const TRGB48 p = Pixels_px48RGB(x, y);
      return TRGB{static_cast<uint8_t>(p.b >> 8), static_cast<uint8_t>(p.g >> 8), static_cast<uint8_t>(p.r >> 8)};
    }
    case pxCMYK: return CMYKToRGB(*this, Pixels_pxCMYK(x, y));
    case pxCIELab: return CIELabToRGB(Pixels_pxCIELab(x, y));
    default: return TRGB{0, 0, 0};
  }
}

void TPxBitmap::SetPixels(int32_t x, int32_t y, TRGB v) {
  switch (fPixelFormat) {
    case px1g: SetPixels_px1g(x, y, GrayOf(v.r, v.g, v.b) >= 128); break;
    case px8g: Scanline(y)[x] = static_cast<uint8_t>(GrayOf(v.r, v.g, v.b)); break;
    case px16g: SetPixels_px16g(x, y, static_cast<uint16_t>(GrayOf(v.r, v.g, v.b) * 257)); break;
    case px24RGB: SetPixels_px24RGB(x, y, v); break;
    case px32RGB: {
      TRGBA* p = PPixels_px32RGB(x, y);
      p->b = v.b; p->g = v.g; p->r = v.r;
      break;
    }
    case px32f: SetPixels_px32f(x, y, static_cast<float>(GrayOf(v.r, v.g, v.b) / 255.0)); break;
    case px48RGB: SetPixels_px48RGB(x, y, TRGB48{static_cast<uint16_t>(v.r * 257), static_cast<uint16_t>(v.g * 257),
                                                 static_cast<uint16_t>(v.b * 257)});
      break;
    case pxCMYK: SetPixels_pxCMYK(x, y, RGBToCMYK(*this, v)); break;
    case pxCIELab: SetPixels_pxCIELab(x, y, RGBToCIELab(v)); break;
    default: break;
  }
}

uint8_t TPxBitmap::Alpha(int32_t x, int32_t y) {
  if (AlphaLocation() == iaRGBA) return Pixels_px32RGB(x, y).a;
  TPxBitmap* a = AlphaChannel();
  return a == nullptr ? 255 : a->Pixels_px8(x, y);
}

void TPxBitmap::SetAlpha(int32_t x, int32_t y, uint8_t v) {
  if (AlphaLocation() == iaRGBA) {
    PPixels_px32RGB(x, y)->a = v;
  } else if (TPxBitmap* a = AlphaChannel()) {
    a->SetPixels_px8(x, y, v);
    if (v != 255) a->fFull = false;
  }
  Changed();
}

// ---------------------------------------------------------------- filling

void TPxBitmap::FillRows(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value) {
  const bool wholeRows = x1 == 0 && x2 == fWidth - 1;
  const auto v = static_cast<int32_t>(static_cast<int64_t>(Trunc(Value)));
  const TPxAccessScope writeOnly(*this, wholeRows ? pxdWrite : (pxdRead | pxdWrite));
  const std::size_t n = static_cast<std::size_t>(x2 - x1 + 1);
  for (int32_t y = y1; y <= y2; ++y) {
    uint8_t* row = Scanline(y);
    if (row == nullptr) continue;
    switch (fPixelFormat) {
      case px1g:
        if (wholeRows) {
          std::memset(row, v != 0 ? 0xFF : 0, static_cast<std::size_t>(fRowLen));
        } else {
          for (int32_t x = x1; x <= x2; ++x) {
            const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
            row[x >> 3] = v != 0 ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask);
          }
        }
        break;
      case px8p:
      case px8g:
        if (wholeRows)
          std::memset(row, v & 0xFF, static_cast<std::size_t>(fRowLen));
        else
          std::memset(row + x1, v & 0xFF, n);
        break;
      case px16g: std::fill_n(reinterpret_cast<uint16_t*>(row) + x1, n, static_cast<uint16_t>(v)); break;
      case px24RGB: std::fill_n(reinterpret_cast<TRGB*>(row) + x1, n, ColorToTRGB(v)); break;
      case px32f: std::fill_n(reinterpret_cast<float*>(row) + x1, n, static_cast<float>(Value)); break;
      case pxCMYK: std::fill_n(reinterpret_cast<TCMYK*>(row) + x1, n, RGBToCMYK(*this, ColorToTRGB(v))); break;
      case px48RGB: {
        const TRGB c = ColorToTRGB(v);
        std::fill_n(reinterpret_cast<TRGB48*>(row) + x1, n,
                    TRGB48{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                           static_cast<uint16_t>(c.b * 257)});
        break;
      }
      case pxCIELab: std::fill_n(reinterpret_cast<TCIELab*>(row) + x1, n, RGBToCIELab(ColorToTRGB(v))); break;
      case px32RGB: {
        const TRGB c = ColorToTRGB(v);
        std::fill_n(reinterpret_cast<TRGBA*>(row) + x1, n, TRGBA{c.b, c.g, c.r, 0});
        break;
      }
      default: break;
    }
  }
}

void TPxBitmap::Fill(double Value) {
  if (!IsEmpty()) {
    FillRows(0, 0, fWidth - 1, fHeight - 1, Value);
    const auto v = static_cast<int32_t>(static_cast<int64_t>(Trunc(Value)));
    const TRGB c = ColorToTRGB(v);
    const bool white = c.r == 255 && c.g == 255 && c.b == 255;
    switch (fPixelFormat) {
      case px1g: fFull = v != 0; break;
      case px8p: case px8g: fFull = v == 255; break;
      case px16g: fFull = v == 65535; break;
      case px32f: fFull = Value == 1.0; break;
      default: fFull = white; break;
    }
  }
  Changed();
}

void TPxBitmap::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, fWidth - 1);
  y2 = std::min(y2, fHeight - 1);
  if (!IsEmpty() && x1 <= x2 && y1 <= y2) {
    FillRows(x1, y1, x2, y2, Value);
    if (fIsAlpha) SyncFull();
  }
  Changed();
}

// ---------------------------------------------------------------- copying and moving

void TPxBitmap::AssignEx(const TPxBaseBitmap* SourceBase, bool AssignParams) {
  if (SourceBase == nullptr || SourceBase == this) return;
  auto* Source = const_cast<TPxBitmap*>(dynamic_cast<const TPxBitmap*>(SourceBase));
  if (Source == nullptr) {
    // System bitmaps and graphics are taken in by the drawing surface.
    if (SourceBase->Width() == 0 || SourceBase->Height() == 0) return;
    throw EPxException("Cannot assign this object to a TPxBitmap");
  }
  fFullReallocate = true;
  FreeImage(true);
  fWidth = Source->Width();
  fHeight = Source->Height();
  fPixelFormat = Source->PixelFormat();
  fBitAlignment = Source->fBitAlignment;
  fAlphaLocation = Source->fAlphaLocation;
  fOrigin = Source->fOrigin;
  if (StorageStep()) {
    const TPxAccessScope readSource(*Source, pxdRead);
    const TPxAccessScope writeThis(*this, pxdWrite);
    if (fLocation == pxFile && Source->fLocation == pxFile && fMemMap->IsAllocated() &&
        Source->fMemMap->IsAllocated() && fRowLen == Source->fRowLen) {
      if (Source->fWorkingMap != nullptr) {
        Source->fMemMap->UnMap(Source->fWorkingMap);
        Source->fWorkingMap = nullptr;
      }
      Source->fMemMap->CopyTo(*fMemMap, fRowLen * fHeight, 0);
    } else {
      const auto bytes = static_cast<std::size_t>(std::min(fRowLen, Source->RowLen()));
      for (int32_t y = 0; y < fHeight; ++y) {
        const uint8_t* src = Source->Scanline(y);
        uint8_t* dst = Scanline(y);
        if (src != nullptr && dst != nullptr) std::memcpy(dst, src, bytes);
      }
    }
    fFull = Source->fFull;
  } else {
    ReleaseStorage();
    fWidth = fHeight = 0;
    fBitCount = fChannelCount = 0;
    fRowLen = 0;
  }
  if (!fIsAlpha) {
    if (Source->fAlphaChannel) {
      if (TPxBitmap* a = AlphaChannel()) a->AssignEx(Source->fAlphaChannel.get(), false);
    } else {
      fAlphaChannel.reset();
    }
  }
  CopyPaletteFrom(*Source);
  fDefaultDitherMethod = Source->fDefaultDitherMethod;
  fBlackValue = Source->fBlackValue;
  fWhiteValue = Source->fWhiteValue;
  fColorProfile = Source->fColorProfile;
  if (AssignParams && Source->fIOParams) Params().Assign(*Source->fIOParams);
  Changed();
}

void TPxBitmap::SwitchTo(TPxBitmap& Target) {
  if (&Target == this) return;
  Target.FreeImage(true);
  Target.fMemMap = std::move(fMemMap);
  fMemMap = std::make_unique<TPxFileBuffer>();
  Target.fWorkingMap = fWorkingMap;
  Target.fWorkingRow = fWorkingRow;
  Target.fHeldRows = std::move(fHeldRows);
  Target.fRealMemory = fRealMemory;
  Target.fMemory = fMemory;
  Target.fFragments = std::move(fFragments);
  Target.fWidth = fWidth;
  Target.fHeight = fHeight;
  Target.fBitCount = fBitCount;
  Target.fChannelCount = fChannelCount;
  Target.fRowLen = fRowLen;
  Target.fPixelFormat = fPixelFormat;
  Target.fRGBPalette = std::move(fRGBPalette);
  Target.fPaletteUsed = fPaletteUsed;
  Target.fAlphaChannel = std::move(fAlphaChannel);
  Target.fIsAlpha = fIsAlpha;
  Target.fLocation = fLocation;
  Target.fAlphaLocation = fAlphaLocation;
  Target.fFull = fFull;
  Target.fOrigin = fOrigin;
  Target.fBitAlignment = fBitAlignment;
  Target.fMemoryAllocator = fMemoryAllocator;
  Target.fDefaultDitherMethod = fDefaultDitherMethod;
  Target.fColorProfile = std::move(fColorProfile);
  Target.fModified = fModified;

  fWorkingMap = nullptr;
  fWorkingRow = -1;
  fHeldRows.clear();
  fRealMemory = nullptr;
  fMemory = nullptr;
  fWidth = fHeight = 0;
  fBitCount = fChannelCount = 0;
  fRowLen = 0;
  fPixelFormat = pxNull;
  fRGBPalette.clear();
  fColorProfile.clear();
  fFull = false;
  fOrigin = pxboBOTTOMLEFT;
  fAlphaLocation = iaAlphaChannel;
  fFullReallocate = true;
}

void TPxBitmap::SaveState() { fSavedBitmaps.push_back(std::make_unique<TPxBitmap>(*this)); }

void TPxBitmap::RestoreState() {
  if (fSavedBitmaps.empty()) return;
  std::unique_ptr<TPxBitmap> saved = std::move(fSavedBitmaps.back());
  fSavedBitmaps.pop_back();
  saved->SwitchTo(*this);
}

TPxBitmap* TPxBitmap::GetAtSize(int32_t aWidth, int32_t aHeight, TPxPixelFormat aPixelFormat, bool Recreate,
                                bool ApplyFilter) {
  if (IsSize(aWidth, aHeight, aPixelFormat)) return this;
  if (!Recreate && fTempPxBitmap && fTempPxBitmap->IsSize(aWidth, aHeight, aPixelFormat)) return fTempPxBitmap.get();
  auto copy = std::make_unique<TPxBitmap>(*this);
  copy->RemoveAlphaChannel(false, clWhite);
  if (aPixelFormat != pxNull) copy->SetPixelFormat(aPixelFormat);
  if (copy->Width() != aWidth || copy->Height() != aHeight) {
    TResampleFilter filter = rfNone;
    if (ApplyFilter) filter = copy->PixelFormat() == px8g ? rfBicubic : rfFastLinear;
    TPxBitmap sized;
    sized.fIsAlpha = copy->fIsAlpha;
    sized.Allocate(aWidth, aHeight, copy->PixelFormat(), -1, 255);
    ResizeBitmapTo(*copy, sized, filter);
    sized.SwitchTo(*copy);
  }
  fTempPxBitmap = std::move(copy);
  return fTempPxBitmap.get();
}

void TPxBitmap::CopyRectTo(TPxBitmap& Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                           int32_t RectWidth, int32_t RectHeight, bool CopyAlpha) {
  if (RectWidth < 1 || RectHeight < 1) return;
  if (CopyAlpha && fAlphaChannel) {
    TPxBitmap* srcAlpha = fAlphaChannel->GetAtSize(fWidth, fHeight, px8g, false, true);
    if (TPxBitmap* dstAlpha = Dest.AlphaChannel()) {
      const bool bothFull = srcAlpha->Full() && dstAlpha->Full();
      srcAlpha->CopyRectTo(*dstAlpha, SrcX, SrcY, DstX, DstY, RectWidth, RectHeight, false);
      dstAlpha->fFull = bothFull;
    }
  }
  if (DstX < 0) {
    SrcX -= DstX;
    RectWidth += DstX;
    DstX = 0;
  }
  if (DstY < 0) {
    SrcY -= DstY;
    RectHeight += DstY;
    DstY = 0;
  }
  if (SrcX < 0) {
    DstX -= SrcX;
    RectWidth += SrcX;
    SrcX = 0;
  }
  if (SrcY < 0) {
    DstY -= SrcY;
    RectHeight += SrcY;
    SrcY = 0;
  }
  RectWidth = std::min({RectWidth, fWidth - SrcX, Dest.Width() - DstX});
  RectHeight = std::min({RectHeight, fHeight - SrcY, Dest.Height() - DstY});
  if (RectWidth > 0 && RectHeight > 0) {
    const TPxPixelFormat sf = fPixelFormat;
    const TPxPixelFormat df = Dest.PixelFormat();
    for (int32_t y = 0; y < RectHeight; ++y) {
      if (sf == px1g && df == px1g) {
        for (int32_t x = 0; x < RectWidth; ++x) {
          const bool bit = Pixels_px1g(SrcX + x, SrcY + y);
          Dest.SetPixels_px1g(DstX + x, DstY + y, bit);
        }
      } else if (sf == px1g && df == px24RGB) {
        for (int32_t x = 0; x < RectWidth; ++x) {
          const uint8_t v = Pixels_px1g(SrcX + x, SrcY + y) ? 255 : 0;
          Dest.SetPixels_px24RGB(DstX + x, DstY + y, TRGB{v, v, v});
        }
      } else if (sf == df && sf != pxNull && fBitCount >= 8) {
        const int64_t bpp = fBitCount / 8;
        const uint8_t* src = GetSegment(SrcY + y, SrcX, RectWidth);
        uint8_t* dst = Dest.GetSegment(DstY + y, DstX, RectWidth);
        if (src != nullptr && dst != nullptr)
          std::memmove(dst, src, static_cast<std::size_t>(RectWidth * bpp));
      }
    }
    if (sf == px8p) {
      bool destBlack = true;
      for (const TRGB& e : Dest.fRGBPalette)
        if (e.r != 0 || e.g != 0 || e.b != 0) destBlack = false;
      const bool covered = DstX == 0 && DstY == 0 && RectWidth == Dest.Width() && RectHeight == Dest.Height();
      if (covered || destBlack) CopyPaletteTo(Dest);
    }
  }
  Dest.Changed();
}

// ---------------------------------------------------------------- alpha companion

TPxBitmap* TPxBitmap::AlphaChannel() {
  if (fIsAlpha) return nullptr;
  SetAlphaLocation(iaAlphaChannel);
  if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
  return fAlphaChannel.get();
}

bool TPxBitmap::HasAlphaChannel(bool Validate) {
  if (Validate && fAlphaChannel && fAlphaChannel->SyncFull()) fAlphaChannel.reset();
  return fAlphaChannel != nullptr;
}

void TPxBitmap::ReplaceAlphaChannel(std::unique_ptr<TPxBitmap> Value) {
  if (Value.get() == fAlphaChannel.get()) return;
  fAlphaChannel = std::move(Value);
  if (fAlphaChannel) fAlphaChannel->fIsAlpha = true;
  Changed();
}

std::unique_ptr<TPxBitmap> TPxBitmap::DetachAlphaChannel(bool CreateIfNotExists) {
  if (CreateIfNotExists) AlphaChannel();
  std::unique_ptr<TPxBitmap> detached = std::move(fAlphaChannel);
  if (detached) Changed();
  return detached;
}

bool TPxBitmap::SyncFull() {
  bool full = !IsEmpty();
  const auto bytes = static_cast<std::size_t>((static_cast<int64_t>(fWidth) * fBitCount + 7) / 8);
  if (full) {
    const TPxAccessScope readOnly(*this, pxdRead);
    for (int32_t y = 0; y < fHeight && full; ++y) {
      const uint8_t* row = Scanline(y);
      if (row == nullptr) { full = false; break; }
      for (std::size_t i = 0; i < bytes; ++i)
        if (row[i] != 255) { full = false; break; }
    }
  }
  fFull = full;
  return full;
}

// ---------------------------------------------------------------- storage settings

void TPxBitmap::SetLocation(TPxLocation v) {
  if (v == fLocation) return;
  if (IsEmpty()) {
    fLocation = v;
    return;
  }
  TPxBitmap old;
  SwitchTo(old);
  fLocation = v;
  fFullReallocate = true;
  fWidth = old.Width();
  fHeight = old.Height();
  fPixelFormat = old.PixelFormat();
  fBitAlignment = old.fBitAlignment;
  fOrigin = old.fOrigin;
  fAlphaLocation = old.fAlphaLocation;
  if (StorageStep()) {
    const TPxAccessScope readOld(old, pxdRead);
    const TPxAccessScope writeThis(*this, pxdWrite);
    for (int32_t y = 0; y < fHeight; ++y) std::memcpy(Scanline(y), old.Scanline(y), static_cast<std::size_t>(fRowLen));
    fFull = old.Full();
  } else {
    fWidth = fHeight = 0;
    fBitCount = fChannelCount = 0;
    fRowLen = 0;
  }
  CopyPaletteFrom(old);
  fAlphaChannel = std::move(old.fAlphaChannel);
  fDefaultDitherMethod = old.fDefaultDitherMethod;
  fColorProfile = std::move(old.fColorProfile);
  Changed();
}

void TPxBitmap::SetMemoryAllocator(TPxMemoryAllocator v) {
  FreeImage(true);
  fMemoryAllocator = v;
}

void TPxBitmap::SetBitAlignment(int32_t v) {
  if (v == fBitAlignment || v <= 0 || v % 8 != 0) return;
  if (IsEmpty()) {
    fBitAlignment = v;
    return;
  }
  TPxBitmap old;
  SwitchTo(old);
  fBitAlignment = v;
  fFullReallocate = true;
  fWidth = old.Width();
  fHeight = old.Height();
  fPixelFormat = old.PixelFormat();
  fOrigin = old.fOrigin;
  fAlphaLocation = old.fAlphaLocation;
  fLocation = old.fLocation;
  if (StorageStep()) {
    const TPxAccessScope readOld(old, pxdRead);
    const auto bytes = static_cast<std::size_t>(std::min(fRowLen, old.RowLen()));
    for (int32_t y = 0; y < fHeight; ++y) std::memcpy(Scanline(y), old.Scanline(y), bytes);
    fFull = old.Full();
  } else {
    fWidth = fHeight = 0;
    fBitCount = fChannelCount = 0;
    fRowLen = 0;
  }
  CopyPaletteFrom(old);
  fAlphaChannel = std::move(old.fAlphaChannel);
  fDefaultDitherMethod = old.fDefaultDitherMethod;
  fColorProfile = std::move(old.fColorProfile);
  Changed();
}

// ---------------------------------------------------------------- notification

void TPxBitmap::Changed() {
  fModified = true;
  if (OnChanged) OnChanged(this);
}

void TPxBitmap::SetModified(bool v) {
  if (v)
    Changed();
  else
    fModified = false;
}

void TPxBitmap::UpdateOwner(TPxUpdateReason aUpdateReason) {
  if (fOwner == nullptr) return;
  try {
    fOwner->BitmapUpdated(aUpdateReason);
  } catch (...) {
    // A view's refresh failure must not break the operation that changed the bitmap.
  }
}

TIOParams& TPxBitmap::Params() {
  if (!fIOParams) fIOParams = std::make_unique<TIOParams>();
  return *fIOParams;
}

}  // namespace pixmora
