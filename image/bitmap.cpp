/*
 * Holds an image's pixels, palette and optional alpha companion, and gives row access whatever
 * kind of storage is behind them. A change of geometry, format or storage kind first sets the
 * fields that describe the wanted image, then runs StorageStep through GuardedStorageStep, which
 * works out bit count and row length and obtains the storage. Resizing and relocating move the old
 * image into a temporary with SwitchTo, build new storage and copy the rows back, so that a
 * refusal or exception can be handled. Pixel work asks Scanline for rows under the access mode in
 * fAccess, which callers narrow with TPxAccessScope. The fFull flag, meaning that all samples are
 * at their maximum, is kept up beside the pixels, and Changed marks the bitmap modified and calls
 * the handler.
 */
#include "image/bitmap.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <vector>

#include "image/convert.h"
#include "image/global_settings.h"
#include "image/mono_bits.h"
#include "image/resizer.h"
#include "image/row_view.h"
#include "image/surface.h"
#include "platform/sysbitmap.h"
#include "platform/system.h"

namespace pixmora {

namespace {

// A configured value of zero or more wins and is read again on each call, so a changed setting
// applies to bitmaps made later. A negative one selects physical memory divided by 1.1: 8589934592
// bytes gives 7809031447. If the memory size cannot be had, 33554432 is used.
int64_t DefaultMinFileSize() {
  const int64_t configured = PxGlobalSettings().DefMinFileSize;
  if (configured >= 0) return configured;
  // The machine's memory does not change while we run: asked once.
  static const int64_t fromMemory = [] {
    if (const auto mem = TotalPhysicalMemory()) return static_cast<int64_t>(static_cast<long double>(*mem) / 1.1L);
    return int64_t{33554432};
  }();
  return fromMemory;
}

// Trunc(Value) as the 32-bit TColor or sample a fill writes (low bits kept); a value beyond
// any integer gives 0 rather than an undefined conversion.
int32_t FillInteger(double Value) {
  // Written as a negated range test so that NaN, which fails every comparison, also ends up here.
  // The limits lie just inside the 64-bit range.
  if (!(Value > -9.2e18 && Value < 9.2e18)) return 0;
  // Going through 64 bits keeps the low half of large values: 4294967295.0 becomes -1 and
  // 4294967301.0 becomes 5. A fraction is cut towards zero, so -1.9 gives -1.
  return static_cast<int32_t>(static_cast<int64_t>(Value));
}

TRGB ColorToTRGB(TColor c) {
  const TColor rgb = ColorToRGB(c);
  // The braces fill the members in the order blue, green, red; swapping the calls would swap the
  // colours.
  return TRGB{BlueOf(rgb), GreenOf(rgb), RedOf(rgb)};
}

}  // namespace

// Rounds the row's bits up to a whole number of alignment units and returns bytes. Ten 24-bit
// pixels are 240 bits: at alignment 32 that is 271 / 32 = 8 units, or 32 bytes; at alignment 8 it
// is 30 bytes. An alignment of zero or less gives 0, which StorageStep treats as a failure. The
// product is taken in 64 bits because width times depth can exceed 32.
int64_t ComputeRowLen(int32_t Width, int32_t BitCount, int32_t BitAlignment) {
  const int64_t bits = static_cast<int64_t>(Width) * BitCount;
  if (BitAlignment == 32) return ((bits + 31) / 32) * 4;
  if (BitAlignment <= 0) return 0;
  return ((bits + BitAlignment - 1) / BitAlignment) * (BitAlignment / 8);
}

// ---------------------------------------------------------------- construction

TPxBitmap::TPxBitmap() : fMinFileSize(DefaultMinFileSize()) {}

// A failed allocation is not reported here unless it raises; the bitmap is then simply empty, so
// callers that care must test IsEmpty.
TPxBitmap::TPxBitmap(int32_t ImageWidth, int32_t ImageHeight, TPxPixelFormat ImagePixelFormat, double FillValue,
                     int32_t Alpha)
    : TPxBitmap() {
  Allocate(ImageWidth, ImageHeight, ImagePixelFormat, FillValue, Alpha);
  // Allocate ends in Changed, which sets this flag, so it is cleared afterwards for a new bitmap
  // to start unmodified.
  fModified = false;
}

TPxBitmap::TPxBitmap(int32_t ImageWidth, int32_t ImageHeight, TColor FillColor, int32_t Alpha) : TPxBitmap() {
  Allocate(ImageWidth, ImageHeight, FillColor, Alpha);
  fModified = false;
}

// AssignEx does not take over the source's location, so the copy is stored by this bitmap's own
// default location and file threshold.
TPxBitmap::TPxBitmap(const TPxBitmap& image) : TPxBitmap() {
  AssignEx(&image, true);
  fModified = false;
}

TPxBitmap::TPxBitmap(const TPxBitmap& image, const TRect& Rect) : TPxBitmap() {
  // An inverted or overlong rectangle gives an empty bitmap, not an overflowed size.
  const auto extent = [](int64_t v) { return v < 1 || v > INT32_MAX ? 0 : static_cast<int32_t>(v); };
  // Both edges belong to the rectangle, hence the + 1: Left 2 and Right 5 give a width of 4. The
  // subtraction is done in 64 bits so that extreme edges cannot wrap.
  const int32_t w = extent(int64_t{Rect.Right} - Rect.Left + 1);
  const int32_t h = extent(int64_t{Rect.Bottom} - Rect.Top + 1);
  Allocate(w, h, image.PixelFormat(), -1, 255);
  image.CopyRectTo(*this, Rect.Left, Rect.Top, 0, 0, w, h, true);
}

TPxBitmap::~TPxBitmap() = default;

// The alpha flag and the location are set before Allocate, because the storage step reads the
// location and the flag keeps AlphaChannel from making a companion for a companion. Filling with
// 255 also sets fFull. If the allocation is refused, the caller still gets an object, but an empty
// one.
std::unique_ptr<TPxBitmap> TPxBitmap::CreateAsAlphaChannel(int32_t ImageWidth, int32_t ImageHeight,
                                                           TPxLocation ImageLocation) {
  auto alpha = std::make_unique<TPxBitmap>();
  alpha->fIsAlpha = true;
  // A companion is kept in plain memory when its image lives in a system bitmap.
  alpha->fLocation = ImageLocation == pxTBitmap ? pxMemory : ImageLocation;
  alpha->Allocate(ImageWidth, ImageHeight, px8g, 255, 255);
  return alpha;
}

// SaveState and GetAtSize make their copies through this, so a class that overrides it gets copies
// of its own kind. The new bitmap has default settings, not this one's.
std::unique_ptr<TPxBitmap> TPxBitmap::Create() const { return std::make_unique<TPxBitmap>(); }

// ---------------------------------------------------------------- storage

void TPxBitmap::ResetStorageFields() {
  // The pixel format is left as it was, so a bitmap emptied this way still remembers it and can be
  // given a size again.
  fWidth = fHeight = 0;
  fBitCount = fChannelCount = 0;
  fRowLen = 0;
}

// The storage step for callers that must not be left half-built when it raises: the image
// moved aside in Previous comes back, or else the bitmap is left empty; then the error goes on.
bool TPxBitmap::GuardedStorageStep(TPxBitmap* Previous) {
  try {
    // Only exceptions are dealt with here. A plain false result passes through with the fields
    // still set, and the caller has to clean up or bring the old image back.
    return StorageStep();
  } catch (...) {
    fStore.Release();
    // SwitchTo also carries the format, location, alignment and origin, so the old image returns
    // with the settings it was stored under.
    if (Previous != nullptr)
      Previous->SwitchTo(*this);
    else
      ResetStorageFields();
    throw;
  }
}

// Expects width, height, format, alignment, location and origin to be set already, and derives bit
// count, channel count and row length from them. It drops the current storage first, so whatever
// must survive has to be moved aside before the call. On false the fields may be partly filled in.
bool TPxBitmap::StorageStep() {
  fStore.Release();
  if (fWidth <= 0 || fHeight <= 0 || fPixelFormat <= pxNull || fPixelFormat >= PixelFormatCount) return false;
  fPxCanvas.reset();
  // Growing the vector keeps the entries it has and adds black ones, so all 256 possible pixel
  // values have a palette entry.
  if (fPixelFormat == px8p) fRGBPalette.resize(256, TRGB{0, 0, 0});
  fBitCount = BitCountOf(fPixelFormat);
  fChannelCount = ChannelCountOf(fPixelFormat);
  fRowLen = ComputeRowLen(fWidth, fBitCount, fBitAlignment);
  // Dividing the limit by the height tests for overflow without causing it; fRowLen * fHeight is
  // only formed after this. The height is known to be positive here.
  if (fRowLen <= 0 || fRowLen > std::numeric_limits<int64_t>::max() / fHeight) return false;
  const bool obtained = fLocation == pxTBitmap
                            ? ObtainSystemBitmap(fRowLen * fHeight)
                            : fStore.ChooseAndObtain(fLocation, fRowLen, fHeight, fMinFileSize, fMemoryAllocator);
  if (!obtained) return false;
  // New storage has unknown contents, so it cannot count as full until something is written.
  fFull = false;
  return true;
}

// Memory storage gives a pointer straight into the pixels. File storage gives the shared working
// row, so a pointer from an earlier call must not be relied on after asking for another row;
// GetRow is for holding several. The row must be in range, and callers must be ready for null when
// there is no storage.
uint8_t* TPxBitmap::Scanline(int32_t Row) {
  // Memory rows are never null: a null row means file storage or none.
  if (uint8_t* row = fStore.MemoryRow(Row, fHeight, fRowLen, fOrigin)) {
    assert(Row >= 0 && Row < fHeight);
    return row;
  }
  if (Row < 0 || Row >= fHeight) {
    // No row there; the working row is let go as for any other row.
    fStore.ReleaseWorkingRow();
    return nullptr;
  }
  return fStore.WorkingRow(Row, FileRowPos(Row), fRowLen, fAccess);
}

// In file storage each held row has to be given back with FreeRow. In memory storage this is the
// same as Scanline.
uint8_t* TPxBitmap::GetRow(int32_t Row) {
  if (!fStore.IsFileStored()) return Scanline(Row);
  if (Row < 0 || Row >= fHeight) return nullptr;
  return fStore.HoldRow(Row, FileRowPos(Row), fRowLen, fAccess);
}

void TPxBitmap::FreeRow(int32_t Row) { fStore.FreeRow(Row); }

// The width argument is ignored: the caller must not go past the row's end. Column 10 of a 24-bit
// row starts at byte 30. With fewer than 8 bits per pixel the factor is 0, so the result would be
// the row's start.
uint8_t* TPxBitmap::GetSegment(int32_t Row, int32_t Col, int32_t) {
  uint8_t* row = Scanline(Row);
  return row == nullptr ? nullptr : row + static_cast<int64_t>(Col) * (fBitCount / 8);
}

// ---------------------------------------------------------------- allocation and size

bool TPxBitmap::Allocate(int32_t ImageWidth, int32_t ImageHeight, TPxPixelFormat ImagePixelFormat,
                         double FillValue, int32_t Alpha) {
  // With the same geometry and nothing to fill, the existing pixels and companion stay exactly as
  // they are; they are not cleared. A set fFullReallocate turns this shortcut off.
  if (!fFullReallocate && ImageWidth == fWidth && ImageHeight == fHeight && ImagePixelFormat == fPixelFormat &&
      FillValue == -1 && Alpha == 255) {
    Changed();
    return true;
  }
  // A system bitmap would keep its pixels here and lose only the companion.
  FreeImage(true);
  // Set after FreeImage, which zeroes the size, and before the storage step, which reads all
  // three.
  fWidth = ImageWidth;
  fHeight = ImageHeight;
  fPixelFormat = ImagePixelFormat;
  const bool ok = GuardedStorageStep(nullptr);
  // A size of zero or less comes this way too: the bitmap ends up 0 x 0 and the result is false,
  // though the requested format is kept.
  if (!ok) {
    fStore.Release();
    ResetStorageFields();
    Changed();
    return false;
  }
  fFullReallocate = false;
  // This value must be tested before the general fill, which would take it for a colour.
  if (FillValue == FillWhiteTransparent) {
    Fill(static_cast<double>(clWhite));
    if (TPxBitmap* a = AlphaChannel()) a->Fill(0);
  } else if (FillValue != -1) {
    Fill(FillValue);
  }
  // At 255 no companion is made, because one created later starts out filled with 255 anyway.
  if (Alpha < 255)
    if (TPxBitmap* a = AlphaChannel()) a->Fill(Alpha);
  Changed();
  return true;
}

// The colour travels as a double, so the special fill values apply here as well: -1 leaves the
// pixels unfilled and 536870911 means white with a transparent companion.
bool TPxBitmap::Allocate(int32_t ImageWidth, int32_t ImageHeight, TColor FillColor, int32_t Alpha) {
  return Allocate(ImageWidth, ImageHeight, px24RGB, static_cast<double>(FillColor), Alpha);
}

// Passing pxNull as the format matches any format.
bool TPxBitmap::IsSize(int32_t aWidth, int32_t aHeight, TPxPixelFormat aPixelFormat) const {
  return aWidth == fWidth && aHeight == fHeight && (aPixelFormat == pxNull || aPixelFormat == fPixelFormat);
}

// Drops pixels, palette and, if asked, the companion, but keeps the format, location, alignment,
// allocator and saved states. It does not call Changed; that is left to the caller.
void TPxBitmap::FreeImage(bool freeAlpha) {
  fStore.Release();
  fPxCanvas.reset();
  if (freeAlpha) fAlphaChannel.reset();
  fRGBPalette.clear();
  ResetStorageFields();
  fFull = false;
}

// With block or file storage the first call already empties the image: a width of 0 makes the
// storage step fail, the reset zeroes the height too, and the second call returns at once. The
// second is needed where ChangeSize sets just the dimension it was given.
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

// The setters call this with one dimension changed at a time. The companion follows first, then
// the image is resized by its system bitmap, merely recorded, or rebuilt with its top-left part
// copied over.
void TPxBitmap::ChangeSize(int32_t NewWidth, int32_t NewHeight) {
  if (fAlphaChannel) {
    if (NewWidth != fWidth) fAlphaChannel->SetWidth(NewWidth);
    if (NewHeight != fHeight) fAlphaChannel->SetHeight(NewHeight);
  }
  // The dimension that is not changing. On an empty bitmap with a known format, SetWidth(100)
  // finds a height of 0 and just records 100; SetHeight(50) then finds 100 here and obtains
  // storage for 100 x 50.
  const int32_t other = NewWidth != fWidth ? fHeight : fWidth;
  if (HoldsSystemBitmap()) {
    // The system bitmap keeps its top-left pixels itself.
    fStore.SystemBitmap()->SetSize(NewWidth, NewHeight);
    SyncFromSystemBitmap();
    fFull = false;
    Changed();
    return;
  }
  if (fPixelFormat == pxNull || other <= 0) {
    fWidth = NewWidth;
    fHeight = NewHeight;
    Changed();
    return;
  }
  TPxBitmap old;
  // This leaves the bitmap empty with no format, which is why the format is set again below.
  // Location and alignment stay, so the new storage is of the same kind.
  SwitchTo(old);
  fPixelFormat = old.fPixelFormat;
  // The fourth bytes keep their meaning across the resize.
  fAlphaLocation = old.fAlphaLocation;
  fWidth = NewWidth;
  fHeight = NewHeight;
  // If this raises, the old image comes back. If it returns false, the bitmap is left empty and
  // the old pixels go with the temporary.
  const bool ok = GuardedStorageStep(&old);
  if (ok) {
    CopyPaletteFrom(old);
    CopyTopLeftFrom(old);
  } else {
    fStore.Release();
    ResetStorageFields();
  }
  // The companion was resized above; it comes back as the same object.
  fAlphaChannel = std::move(old.fAlphaChannel);
  // A larger or smaller canvas still shows the same image.
  fColorProfile = std::move(old.fColorProfile);
  fFull = false;
  Changed();
}

// The rows both images have, each as far as both rows reach, from the top left.
void TPxBitmap::CopyTopLeftFrom(const TPxBitmap& old) {
  const TPxRowView source(old);
  const TPxAccessScope writeThis(*this, pxdWrite);
  // Rows are copied as raw bytes, which relies on both images having the same pixel format. Going
  // from 10 to 14 pixels at 24 bits, rows grow from 32 to 44 bytes and 32 are copied. Rows and
  // bytes beyond the old image are not written here.
  const int32_t rows = std::min(fHeight, old.fHeight);
  const auto bytes = static_cast<std::size_t>(std::min(fRowLen, old.fRowLen));
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* src = source.Row(y);
    uint8_t* dst = Scanline(y);
    if (src != nullptr && dst != nullptr) std::memcpy(dst, src, bytes);
  }
}

void TPxBitmap::CopyPaletteFrom(const TPxBitmap& Source) {
  fRGBPalette = Source.fRGBPalette;
  fPaletteUsed = Source.fPaletteUsed;
  // Even if the source had a shorter or empty palette, a palette image ends up with 256 entries.
  if (fPixelFormat == px8p) fRGBPalette.resize(256, TRGB{0, 0, 0});
}

// Another TPxBitmap gets the whole table at once, whatever its format. Other classes are set entry
// by entry, up to the shorter of the two palettes.
void TPxBitmap::CopyPaletteTo(TPxBaseBitmap& Dest) const {
  if (auto* d = dynamic_cast<TPxBitmap*>(&Dest)) {
    d->fRGBPalette = fRGBPalette;
    d->fPaletteUsed = fPaletteUsed;
    return;
  }
  for (int32_t i = 0; i < GetPaletteLen() && i < Dest.GetPaletteLen(); ++i) Dest.SetPalette(i, GetPalette(i));
}

// An index outside the palette gives black rather than an error, which also covers formats without
// a palette.
TRGB TPxBitmap::GetPalette(int32_t index) const {
  if (index < 0 || index >= GetPaletteLen()) return TRGB{0, 0, 0};
  return fRGBPalette[static_cast<std::size_t>(index)];
}

void TPxBitmap::SetPalette(int32_t index, TRGB value) {
  if (index < 0 || index >= 256) return;
  // The first entry set on an empty palette grows it to 256, so GetPaletteLen jumps from 0 to 256.
  if (static_cast<std::size_t>(index) >= fRGBPalette.size()) fRGBPalette.resize(256, TRGB{0, 0, 0});
  fRGBPalette[static_cast<std::size_t>(index)] = value;
  // A palette image drawn on keeps its system bitmap's palette in step.
  if (HoldsSystemBitmap() && fPixelFormat == px8p)
    fStore.SystemBitmap()->SetPaletteEntry(index, RGBQuad(value.r, value.g, value.b));
}

// ---------------------------------------------------------------- pixels

bool TPxBitmap::Pixels_px1g(int32_t x, int32_t y) {
  return MonoBitAt(Scanline(y), x);
}

void TPxBitmap::SetPixels_px1g(int32_t x, int32_t y, bool v) {
  // Eight pixels share a byte: pixel 13 is in byte 1. The row is used without a null check, so the
  // coordinates must lie inside a stored image.
  uint8_t& byte = Scanline(y)[x >> 3];
  if (v) {
    byte |= MonoBitMask(x);
  } else {
    byte &= static_cast<uint8_t>(~MonoBitMask(x));
    // One cleared bit is enough to end fullness. Setting a bit proves nothing about the others, so
    // the flag is left alone in that case.
    fFull = false;
  }
}

TRGB TPxBitmap::Pixels(int32_t x, int32_t y) {
  // A format without bits has no row to read, so this answers before Scanline is asked.
  if (BitCountOf(fPixelFormat) == 0) return TRGB{0, 0, 0};
  return RowPixel(*this, Scanline(y), x);
}

// Converts the colour to the bitmap's own format. Palette images fall through to the default and
// are left unchanged, as no palette search is done. Coordinates must be in range, and Changed is
// not called, so a caller drawing many pixels notifies once itself.
void TPxBitmap::SetPixels(int32_t x, int32_t y, TRGB v) {
  switch (fPixelFormat) {
    case px1g: SetPixels_px1g(x, y, GrayOf(v.r, v.g, v.b) >= 128); break;
    case px8g: Scanline(y)[x] = static_cast<uint8_t>(GrayOf(v.r, v.g, v.b)); break;
    // Multiplying by 257 spreads 8 bits over 16 without a gap at the top: 255 becomes 65535 and
    // 128 becomes 32896.
    case px16g: SetPixels_px16g(x, y, static_cast<uint16_t>(GrayOf(v.r, v.g, v.b) * 257)); break;
    case px24RGB: SetPixels_px24RGB(x, y, v); break;
    // Only the three colour members are written, so the fourth byte, which may hold opacity,
    // survives.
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

// Reading can change the bitmap, since AlphaChannel makes a missing companion. On a companion
// itself there is none to ask, and the answer is 255.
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
    // Writing 255 does not set the flag, because other pixels may still be lower; SyncFull finds
    // that out by scanning.
    if (v != 255) a->fFull = false;
  }
  Changed();
}

// ---------------------------------------------------------------- filling

void TPxBitmap::FillRows(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value) {
  // The bounds are inclusive and must already lie inside the image: FillRect clips them and Fill
  // passes the full extent. Whole rows may be set with one memset, padding included.
  const bool wholeRows = x1 == 0 && x2 == fWidth - 1;
  const int32_t v = FillInteger(Value);
  // Whole rows are only overwritten, so file rows need not be read first.
  const TPxAccessScope access(*this, wholeRows ? pxdWrite : (pxdRead | pxdWrite));
  const auto n = static_cast<std::size_t>(x2 - x1 + 1);
  TRGB c{};
  TCMYK cmyk{};
  TCIELab lab{};
  // Gray and palette formats take the number itself as the sample, while colour formats read it as
  // a TColor. The conversion is done once here, not for each pixel.
  if (fPixelFormat != px1g && fPixelFormat != px8p && fPixelFormat != px8g && fPixelFormat != px16g) {
    c = ColorToTRGB(v);
    if (fPixelFormat == pxCMYK) cmyk = RGBToCMYK(*this, c);
    if (fPixelFormat == pxCIELab) lab = RGBToCIELab(c);
  }
  for (int32_t y = y1; y <= y2; ++y) {
    uint8_t* row = Scanline(y);
    if (row == nullptr) continue;
    switch (fPixelFormat) {
      case px1g:
        if (wholeRows) {
          std::memset(row, v != 0 ? 0xFF : 0, static_cast<std::size_t>(fRowLen));
        } else {
          for (int32_t x = x1; x <= x2; ++x) {
            const uint8_t mask = MonoBitMask(x);
            row[x >> 3] = static_cast<uint8_t>(v != 0 ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
          }
        }
        break;
      case px8p:
      case px8g:
        // Only the low 8 bits count: a value of 300 writes 44. A partial fill must start at x1 and
        // leave the rest of the row alone.
        if (wholeRows)
          std::memset(row, v & 0xFF, static_cast<std::size_t>(fRowLen));
        else
          std::memset(row + x1, v & 0xFF, n);
        break;
      case px16g: std::fill_n(reinterpret_cast<uint16_t*>(row) + x1, n, static_cast<uint16_t>(v)); break;
      case px24RGB: std::fill_n(reinterpret_cast<TRGB*>(row) + x1, n, c); break;
      // Uses the original double, since the truncated integer would turn 0.5 into 0.
      case px32f: std::fill_n(reinterpret_cast<float*>(row) + x1, n, static_cast<float>(Value)); break;
      case pxCMYK: std::fill_n(reinterpret_cast<TCMYK*>(row) + x1, n, cmyk); break;
      case px48RGB:
        std::fill_n(reinterpret_cast<TRGB48*>(row) + x1, n,
                    TRGB48{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                           static_cast<uint16_t>(c.b * 257)});
        break;
      case pxCIELab: std::fill_n(reinterpret_cast<TCIELab*>(row) + x1, n, lab); break;
      case px32RGB: std::fill_n(reinterpret_cast<TRGBA*>(row) + x1, n, TRGBA{c.b, c.g, c.r, 0}); break;
      default: break;
    }
  }
}

// Tells whether FillRows with this value leaves all samples at their maximum, so the two must be
// changed together. It leans towards false: 511 writes 255 into 8-bit pixels, yet the test on the
// whole number says not full.
bool TPxBitmap::FullAfterFill(double Value) const {
  const int32_t v = FillInteger(Value);
  switch (fPixelFormat) {
    case px1g: return v != 0;
    case px8p: case px8g: return v == 255;
    case px16g: return v == 65535;
    case px32f: return Value == 1.0;
    case px24RGB: case pxCMYK: case px48RGB: case pxCIELab: case px32RGB: {
      const TRGB c = ColorToTRGB(v);
      return c.r == 255 && c.g == 255 && c.b == 255;
    }
    default: return false;
  }
}

// The whole image is overwritten, so fFull follows from the value alone. An empty bitmap is not
// filled but still reports a change.
void TPxBitmap::Fill(double Value) {
  if (!IsEmpty()) {
    FillRows(0, 0, fWidth - 1, fHeight - 1, Value);
    fFull = FullAfterFill(Value);
  }
  Changed();
}

void TPxBitmap::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value) {
  // Clipping comes before any arithmetic on the bounds: in an image 100 wide, columns -5 to 200
  // become 0 to 99. A rectangle that is inverted or wholly outside fills nothing.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, fWidth - 1);
  y2 = std::min(y2, fHeight - 1);
  if (!IsEmpty() && x1 <= x2 && y1 <= y2) {
    FillRows(x1, y1, x2, y2, Value);
    // A companion is scanned for an exact answer, because filling its last transparent part can
    // make it full again. Other bitmaps stay full only if they were full and the fill was too.
    if (fIsAlpha)
      SyncFull();
    else
      fFull = fFull && FullAfterFill(Value);
  }
  Changed();
}

// ---------------------------------------------------------------- copying and moving

void TPxBitmap::AssignEx(const TPxBaseBitmap* SourceBase, bool AssignParams) {
  // A null source or the bitmap itself changes nothing and sends no notification.
  if (SourceBase == nullptr || SourceBase == this) return;
  const auto* Source = dynamic_cast<const TPxBitmap*>(SourceBase);
  if (Source == nullptr) {
    // System bitmaps and graphics come in through the drawing surface's exchange.
    if (SourceBase->Width() == 0 || SourceBase->Height() == 0) return;
    throw EPxException("Cannot assign this object to a TPxBitmap");
  }
  // Our own companion as the source would go with our image: it stays alive until we are done.
  std::unique_ptr<TPxBitmap> keepSource;
  if (Source == fAlphaChannel.get()) keepSource = std::move(fAlphaChannel);

  fFullReallocate = true;
  FreeImage(true);
  // Alignment and origin are taken over with the format so that both images lay out their rows
  // alike. Location, file threshold and allocator are not, so the copy keeps its own kind of
  // storage.
  fWidth = Source->fWidth;
  fHeight = Source->fHeight;
  fPixelFormat = Source->fPixelFormat;
  fBitAlignment = Source->fBitAlignment;
  fAlphaLocation = Source->fAlphaLocation;
  fOrigin = Source->fOrigin;
  const bool ok = GuardedStorageStep(nullptr);
  if (ok) {
    // With equal format, alignment and origin the two files have the same layout, so the contents
    // can be copied whole instead of row by row.
    if (fStore.IsFileStored() && Source->fStore.IsFileStored()) {
      Source->fStore.CopyFileTo(fStore, fRowLen * fHeight);
    } else {
      const TPxRowView source(*Source);
      const TPxAccessScope writeThis(*this, pxdWrite);
      const auto bytes = static_cast<std::size_t>(std::min(fRowLen, Source->fRowLen));
      for (int32_t y = 0; y < fHeight; ++y) {
        const uint8_t* src = source.Row(y);
        uint8_t* dst = Scanline(y);
        if (src != nullptr && dst != nullptr) std::memcpy(dst, src, bytes);
      }
    }
    fFull = Source->fFull;
  } else {
    fStore.Release();
    ResetStorageFields();
  }
  if (!fIsAlpha) {
    const TPxBitmap* sourceAlpha = Source->fAlphaChannel.get();
    if (sourceAlpha != nullptr && sourceAlpha != this) {
      // Built directly rather than through AlphaChannel: the copy keeps the source's alpha
      // location instead of moving fourth bytes around.
      auto alpha = std::make_unique<TPxBitmap>();
      alpha->fIsAlpha = true;
      alpha->fLocation = fLocation == pxTBitmap ? pxMemory : fLocation;
      // The new bitmap is already marked as alpha, so this inner call skips the companion block
      // and goes one level deep.
      alpha->AssignEx(sourceAlpha, false);
      fAlphaChannel = std::move(alpha);
    } else {
      fAlphaChannel.reset();
    }
  }
  CopyPaletteFrom(*Source);
  fDefaultDitherMethod = Source->fDefaultDitherMethod;
  fBlackValue = Source->fBlackValue;
  fWhiteValue = Source->fWhiteValue;
  fColorProfile = Source->fColorProfile;
  // The record is copied only if the source has one; Params creates ours on demand.
  if (AssignParams && Source->fIOParams) Params().Assign(*Source->fIOParams);
  Changed();
}

// Moves the image without copying pixels. The target loses its old image and takes over the
// settings along with it, but keeps its own owner, handlers, saved states and Params. This bitmap
// ends up empty yet keeps its location, alignment and allocator, which ChangeSize relies on.
// Neither side calls Changed.
void TPxBitmap::SwitchTo(TPxBitmap& Target) {
  // Moving into our own companion, or into the bitmap whose companion we are, would make a
  // bitmap own itself.
  if (&Target == this || &Target == fAlphaChannel.get() || Target.fAlphaChannel.get() == this) return;
  Target.FreeImage(true);
  // Target's store, released above, comes back as this bitmap's empty one.
  fStore.Swap(Target.fStore);
  Target.fPxCanvas = std::move(fPxCanvas);
  Target.fWidth = fWidth;
  Target.fHeight = fHeight;
  Target.fBitCount = fBitCount;
  Target.fChannelCount = fChannelCount;
  Target.fRowLen = fRowLen;
  Target.fPixelFormat = fPixelFormat;
  Target.fRGBPalette = std::move(fRGBPalette);
  Target.fPaletteUsed = fPaletteUsed;
  Target.fAlphaChannel = std::move(fAlphaChannel);
  // The target's own flag is overwritten, so a temporary that is to be moved into a companion must
  // be marked as alpha beforehand.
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

  ResetStorageFields();
  fPixelFormat = pxNull;
  fRGBPalette.clear();
  fAlphaChannel.reset();
  fColorProfile.clear();
  fFull = false;
  fOrigin = pxboBOTTOMLEFT;
  fAlphaLocation = iaAlphaChannel;
  fFullReallocate = true;
}

void TPxBitmap::SaveState() {
  std::unique_ptr<TPxBitmap> copy = Create();
  // Set before AssignEx so that no companion is built for a companion, and so that RestoreState
  // brings the flag back through SwitchTo.
  copy->fIsAlpha = fIsAlpha;
  copy->AssignEx(this, true);
  // AssignEx has just marked the copy modified, so the real state is put in afterwards.
  copy->fModified = fModified;
  fSavedBitmaps.push_back(std::move(copy));
}

// States come back last in, first out, and each is used up by restoring it. With none saved this
// does nothing. The modified flag returns to its saved value and OnChanged is not called.
void TPxBitmap::RestoreState() {
  if (fSavedBitmaps.empty()) return;
  std::unique_ptr<TPxBitmap> saved = std::move(fSavedBitmaps.back());
  fSavedBitmaps.pop_back();
  saved->SwitchTo(*this);
}

void TPxBitmap::ResizeCopy(int32_t aWidth, int32_t aHeight, bool ApplyFilter) {
  if (IsEmpty() || (fWidth == aWidth && fHeight == aHeight)) return;
  TResampleFilter filter = rfNone;
  // 8-bit gray, which includes companions, gets the bicubic filter and other formats the fast
  // linear one; without ApplyFilter no filter is used.
  if (ApplyFilter) filter = fPixelFormat == px8g ? rfBicubic : rfFastLinear;
  TPxBitmap sized;
  // SwitchTo at the end copies this flag back, so leaving it false would turn a companion into an
  // ordinary bitmap.
  sized.fIsAlpha = fIsAlpha;
  // If there is no storage for the new size, the image is dropped, and a GetAtSize caller receives
  // an empty bitmap rather than null.
  if (!sized.Allocate(aWidth, aHeight, fPixelFormat, -1, 255)) {
    FreeImage(true);
    return;
  }
  sized.CopyPaletteFrom(*this);
  ResizeBitmapTo(*this, sized, filter);
  // The engine resizes a companion along with the colour; the plain stretch does not.
  if (fAlphaChannel && sized.fAlphaChannel == nullptr) {
    fAlphaChannel->ResizeCopy(aWidth, aHeight, ApplyFilter);
    sized.fAlphaChannel = std::move(fAlphaChannel);
  }
  sized.SwitchTo(*this);
}

// Returns this bitmap when it already fits, otherwise a converted and resized copy. The result
// stays owned here and must not be deleted; a later call that builds another copy destroys the
// earlier one. The cached copy is matched by size and format alone, so after changing pixels pass
// Recreate to get current content.
TPxBitmap* TPxBitmap::GetAtSize(int32_t aWidth, int32_t aHeight, TPxPixelFormat aPixelFormat, bool Recreate,
                                bool ApplyFilter) {
  if (IsSize(aWidth, aHeight, aPixelFormat)) return this;
  if (!Recreate && fTempPxBitmap && fTempPxBitmap->IsSize(aWidth, aHeight, aPixelFormat)) return fTempPxBitmap.get();
  std::unique_ptr<TPxBitmap> copy = Create();
  copy->fIsAlpha = fIsAlpha;
  copy->AssignEx(this, false);
  // Converting before resizing lets the filter be chosen for, and work on, the requested format.
  if (aPixelFormat != pxNull) copy->SetPixelFormat(aPixelFormat);
  copy->ResizeCopy(aWidth, aHeight, ApplyFilter);
  fTempPxBitmap = std::move(copy);
  return fTempPxBitmap.get();
}

namespace {

// Bits [sx, sx + w) of s into bits [dx, dx + w) of d, most significant bit leftmost.
void CopyBits(const uint8_t* s, int64_t sx, uint8_t* d, int64_t dx, int64_t w) {
  // Goes bit by bit because source and target may start at different places within a byte. With dx
  // 6, the third pixel lands on bit 8, the first of byte 1. Neighbouring bits of the target keep
  // their values.
  for (int64_t x = 0; x < w; ++x) {
    const bool bit = MonoBitAt(s, sx + x);
    uint8_t& byte = d[(dx + x) >> 3];
    const uint8_t mask = MonoBitMask(dx + x);
    byte = static_cast<uint8_t>(bit ? (byte | mask) : (byte & ~mask));
  }
}

void BitsToRGB(const uint8_t* s, int64_t sx, uint8_t* d, int64_t dx, int64_t w) {
  TRGB* out = reinterpret_cast<TRGB*>(d) + dx;
  for (int64_t x = 0; x < w; ++x) {
    const uint8_t v = MonoBitAt(s, sx + x) ? 255 : 0;
    out[x] = TRGB{v, v, v};
  }
}

}  // namespace

// Copies a rectangle the caller has already clipped to both images. It handles equal formats, and
// 1-bit to 24-bit; for other pairs it returns false before touching a row.
bool TPxBitmap::CopyPixels(TPxBitmap& Dest, int64_t sx, int64_t sy, int64_t dx, int64_t dy, int64_t w,
                           int64_t h) const {
  enum { kBits, kBitsToRGB, kBytes } mode;
  if (fPixelFormat == px1g && Dest.fPixelFormat == px1g)
    mode = kBits;
  else if (fPixelFormat == px1g && Dest.fPixelFormat == px24RGB)
    mode = kBitsToRGB;
  else if (fPixelFormat == Dest.fPixelFormat && fBitCount >= 8)
    mode = kBytes;
  else
    return false;

  const bool self = &Dest == this;
  const TPxRowView source(*this);
  // Within one bitmap a source row goes through a buffer, as the rectangles may overlap; rows
  // run bottom-up when copying downwards.
  std::vector<uint8_t> bounce(self ? static_cast<std::size_t>(fRowLen) : 0);
  // Moving rows 0 to 9 down by one from the top would overwrite row 1 before it was read. Starting
  // with row 9 reads each row while it is still intact.
  const bool bottomUp = self && dy > sy;
  const int64_t unit = fBitCount / 8;
  for (int64_t i = 0; i < h; ++i) {
    const int64_t j = bottomUp ? h - 1 - i : i;
    const uint8_t* src = source.Row(static_cast<int32_t>(sy + j));
    if (src == nullptr) continue;
    if (self) {
      std::memcpy(bounce.data(), src, bounce.size());
      src = bounce.data();
    }
    uint8_t* dst = Dest.Scanline(static_cast<int32_t>(dy + j));
    if (dst == nullptr) continue;
    switch (mode) {
      case kBits: CopyBits(src, sx, dst, dx, w); break;
      case kBitsToRGB: BitsToRGB(src, sx, dst, dx, w); break;
      case kBytes:
        std::memmove(dst + dx * unit, src + sx * unit, static_cast<std::size_t>(w * unit));
        break;
    }
  }
  return true;
}

void TPxBitmap::CopyRectTo(TPxBitmap& Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                           int32_t RectWidth, int32_t RectHeight, bool CopyAlpha) const {
  if (RectWidth < 1 || RectHeight < 1) return;
  if (CopyAlpha && fAlphaChannel) {
    // The companion may differ in size or format from the image, so it is brought to the image's
    // size as 8-bit gray first; the same coordinates then fit both.
    TPxBitmap* srcAlpha = fAlphaChannel->GetAtSize(fWidth, fHeight, px8g, false, true);
    TPxBitmap* dstAlpha = Dest.AlphaChannel();
    if (srcAlpha != nullptr && dstAlpha != nullptr) {
      // Read before the copy, which can change the target's flag.
      const bool bothFull = srcAlpha->fFull && dstAlpha->fFull;
      // Gets the unclipped rectangle, since the inner call clips for itself. Passing false stops
      // it from looking for a further companion.
      srcAlpha->CopyRectTo(*dstAlpha, SrcX, SrcY, DstX, DstY, RectWidth, RectHeight, false);
      dstAlpha->fFull = bothFull;
    }
  }
  // 64-bit so that no clipping step can overflow.
  int64_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY, w = RectWidth, h = RectHeight;
  // Cutting off one side moves the other along: a target x of -3 with source x 0 and width 10
  // becomes target 0, source 3, width 7. The source is clipped after the target and only moves the
  // target forward, so both starts end up at zero or more.
  if (dx < 0) { sx -= dx; w += dx; dx = 0; }
  if (dy < 0) { sy -= dy; h += dy; dy = 0; }
  if (sx < 0) { dx -= sx; w += sx; sx = 0; }
  if (sy < 0) { dy -= sy; h += sy; sy = 0; }
  // Also limits the far edges. A rectangle outside either image gives zero or less, which the next
  // test rejects.
  w = std::min({w, int64_t{fWidth} - sx, int64_t{Dest.fWidth} - dx});
  h = std::min({h, int64_t{fHeight} - sy, int64_t{Dest.fHeight} - dy});
  if (w > 0 && h > 0 && !IsEmpty() && !Dest.IsEmpty()) {
    if (CopyPixels(Dest, sx, sy, dx, dy, w, h)) Dest.fFull = Dest.fFull && fFull;
    if (fPixelFormat == px8p) {
      const bool covered = dx == 0 && dy == 0 && w == Dest.fWidth && h == Dest.fHeight;
      // An empty palette counts as black too. A partial copy into an image whose palette is
      // already in use keeps that palette, because replacing it would recolour the pixels outside
      // the rectangle.
      const bool destBlack = std::all_of(Dest.fRGBPalette.begin(), Dest.fRGBPalette.end(),
                                         [](const TRGB& e) { return e.r == 0 && e.g == 0 && e.b == 0; });
      if (covered || destBlack) CopyPaletteTo(Dest);
    }
  }
  Dest.Changed();
}

// ---------------------------------------------------------------- alpha companion

TPxBitmap* TPxBitmap::AlphaChannel() {
  if (fIsAlpha) return nullptr;
  // Done before the companion is looked at, so that opacity is no longer taken from the fourth
  // bytes once a caller holds the companion.
  SetAlphaLocation(iaAlphaChannel);
  if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
  return fAlphaChannel.get();
}

bool TPxBitmap::HasAlphaChannel(bool Validate) {
  // Validation scans the companion and deletes it if it is wholly opaque, so pointers obtained
  // earlier from AlphaChannel may no longer be valid. An empty companion counts as full and is
  // dropped as well.
  if (Validate && fAlphaChannel && fAlphaChannel->SyncFull()) fAlphaChannel.reset();
  return fAlphaChannel != nullptr;
}

void TPxBitmap::ReplaceAlphaChannel(std::unique_ptr<TPxBitmap> Value) {
  if (Value.get() == fAlphaChannel.get()) {
    // Already ours: the second owner lets go so the companion is not freed twice.
    (void)Value.release();
    return;
  }
  fAlphaChannel = std::move(Value);
  if (fAlphaChannel) {
    // Any bitmap handed over becomes a companion, whatever it was before, and now belongs to this
    // one.
    fAlphaChannel->fIsAlpha = true;
    fAlphaChannel->fAlphaChannel.reset();  // a companion has none of its own
  }
  Changed();
}

// Ownership passes to the caller, and the detached bitmap stays marked as alpha. The result is
// null if there was no companion and none was asked for, or if this is itself a companion.
std::unique_ptr<TPxBitmap> TPxBitmap::DetachAlphaChannel(bool CreateIfNotExists) {
  if (CreateIfNotExists) AlphaChannel();
  std::unique_ptr<TPxBitmap> detached = std::move(fAlphaChannel);
  if (detached) Changed();
  return detached;
}

// Recomputes fFull from the pixels, which is needed after direct row writes that do not keep the
// flag up. The scan stops at the first row with a lower byte.
bool TPxBitmap::SyncFull() {
  // Every byte that holds pixels, padding excluded; an empty bitmap has none below 255.
  bool full = true;
  if (!IsEmpty()) {
    // Rounds up to whole bytes: ten 1-bit pixels take 17 / 8 = 2 bytes, and the six spare bits of
    // the second must be set too for the image to count as full.
    const auto bytes = static_cast<std::size_t>((static_cast<int64_t>(fWidth) * fBitCount + 7) / 8);
    const TPxRowView rows(*this);
    for (int32_t y = 0; y < fHeight && full; ++y) {
      const uint8_t* row = rows.Row(y);
      full = row != nullptr && std::all_of(row, row + bytes, [](uint8_t b) { return b == 255; });
    }
  }
  fFull = full;
  return full;
}

// ---------------------------------------------------------------- storage settings

bool TPxBitmap::Rebuild(TPxLocation NewLocation, int32_t NewBitAlignment) {
  TPxBitmap old;
  SwitchTo(old);
  // SwitchTo has reset these, so they are fetched back from the old image before storage is
  // requested.
  fWidth = old.fWidth;
  fHeight = old.fHeight;
  fPixelFormat = old.fPixelFormat;
  fOrigin = old.fOrigin;
  fAlphaLocation = old.fAlphaLocation;
  // If the step fails, these two need no separate undo, as moving the old image back restores its
  // own location and alignment.
  fLocation = NewLocation;
  fBitAlignment = NewBitAlignment;
  // Refused (a format the new location cannot hold): the image stays where it was.
  const bool ok = GuardedStorageStep(&old);
  if (!ok) {
    // No storage of the new kind: the image stays where it was.
    fStore.Release();
    old.SwitchTo(*this);
    return false;
  }
  // Row lengths may differ after a change of alignment: ten 24-bit pixels take 32 bytes at 32 and
  // 30 at 8, and the shorter length is copied, which still holds all the pixels.
  CopyTopLeftFrom(old);
  fFull = old.fFull;
  CopyPaletteFrom(old);
  fAlphaChannel = std::move(old.fAlphaChannel);
  fDefaultDitherMethod = old.fDefaultDitherMethod;
  fColorProfile = std::move(old.fColorProfile);
  fModified = old.fModified;
  return true;
}

void TPxBitmap::SetLocation(TPxLocation v) {
  if (v == fLocation) return;
  // A system bitmap holds 16-bit gray as 8-bit gray: the samples keep their high byte.
  if (v == pxTBitmap && fPixelFormat == px16g && !IsEmpty()) SetPixelFormat(px8g);
  fFullReallocate = true;
  // Without pixels there is nothing to move; the location is just recorded for the next
  // allocation.
  if (IsEmpty()) {
    fLocation = v;
    return;
  }
  if (Rebuild(v, fBitAlignment)) Changed();
  fFullReallocate = true;
}

// Discards the image and its companion, so choose the allocator before allocating.
void TPxBitmap::SetMemoryAllocator(TPxMemoryAllocator v) {
  FreeImage(true);
  fMemoryAllocator = v;
}

void TPxBitmap::SetBitAlignment(int32_t v) {
  // Rows are whole bytes: an alignment must be a positive number of bytes.
  if (v == fBitAlignment || v <= 0 || v % 8 != 0) return;
  if (IsEmpty())
    fBitAlignment = v;
  else if (!Rebuild(fLocation, v))
    return;
  Changed();
}

// ---------------------------------------------------------------- notification

void TPxBitmap::Changed() {
  // Set before the handler runs, so that it sees the bitmap as modified and may clear the flag
  // itself.
  fModified = true;
  if (OnChanged) OnChanged(this);
}

// Setting the flag goes through Changed and so calls the handler; clearing it is silent.
void TPxBitmap::SetModified(bool v) {
  if (v)
    Changed();
  else
    fModified = false;
}

void TPxBitmap::UpdateOwner(TPxUpdateReason aUpdateReason) {
  // Changed does not come here: the owner hears of a change only when this method is called.
  if (fOwner == nullptr) return;
  try {
    fOwner->BitmapUpdated(aUpdateReason);
  } catch (...) {
    // A view's refresh failure must not break the operation that changed the bitmap.
  }
}

// Calling this creates the record, after which ParamsEnabled is true; test that first if merely
// looking should leave the bitmap as it is.
TIOParams& TPxBitmap::Params() {
  if (!fIOParams) fIOParams = std::make_unique<TIOParams>();
  return *fIOParams;
}

}  // namespace pixmora
