/*
 * Scales a bitmap through the platform scaler and brings the result back row by row.
 * TPxWICBitmapScaler::Resample hands the scaler a TPxWICBitmapWrapper as its source, and
 * CopyScalerOutput then asks the scaler for one output row at a time. The wrapper and the
 * copy-back mirror each other: both invert CMYK, and alpha joined to 24-bit colour on the way in
 * is split off again on the way out. Whether source rows lie in memory decides both the thread
 * count and whether rows are lent without copying. A source refused at initialisation leaves the
 * destination untouched, because allocation comes later.
 */
#include "resample/system_scaler.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "image/global_settings.h"
#include "image/mono_bits.h"
#include "image/row_view.h"
#include "resample/threads.h"

namespace pixmora {

TPxInterpolationMode SystemScalerMode(TResampleFilter FilterType) {
  switch (FilterType) {
    case rfWICLinear: return wimLinear;
    case rfWICCubic: return wimCubic;
    case rfWICFant: return wimFant;
    case rfWICCubicHQ: return wimHighQualityCubic;
    default: return wimNearestNeighbor;
  }
}

void ResampleWithSystemScaler(TPxBaseBitmap& Source, TPxBitmap& Target, TPxBaseBitmap* SourceAlpha,
                              TResampleFilter FilterType, const TPxProgressEvent& OnProgress, TObject* Sender) {
  TPxWICBitmapScaler scaler;
  // Negative sizes become 0 here, since a cast of -1 to unsigned would ask for over four billion
  // columns. The size is read before the call, so the later reallocation of Target cannot change
  // it. The nullptr means that scaled alpha is dropped.
  scaler.Resample(Source, SourceAlpha, Target, nullptr, static_cast<uint32_t>(std::max(0, Target.Width())),
                  static_cast<uint32_t>(std::max(0, Target.Height())), SystemScalerMode(FilterType), OnProgress,
                  Sender);
}

// ---------------------------------------------------------------- bridge objects

TPxWICBaseFunctionality::TPxWICBaseFunctionality() : fOLEInitialized(true), fWICImagingFactory(CreateImagingFactory()) {}

TPxWICBaseFunctionality::~TPxWICBaseFunctionality() = default;

namespace {

// Rows live in memory (not behind a file's working row), so they can be read in place and from
// several threads at once.
bool RowsInMemory(const TPxBaseBitmap* b) {
  // A null pointer or another bitmap class fails the cast and counts as not in memory, which keeps
  // the scaler on one thread.
  const auto* bitmap = dynamic_cast<const TPxBitmap*>(b);
  return bitmap != nullptr && TPxRowView(*bitmap).InMemory();
}

}  // namespace

// Read-only rows of a bitmap: through a row view where it is one of ours, else its Scanline.
class TSourceRows {
 public:
  explicit TSourceRows(TPxBaseBitmap* b) : fBase(b) {
    // The cast is done once per bitmap, not per row. Without a view, Row falls back to Scanline
    // and InMemory stays false.
    if (const auto* bitmap = dynamic_cast<const TPxBitmap*>(b)) fView.emplace(*bitmap);
  }
  const uint8_t* Row(int32_t y) { return fView ? fView->Row(y) : fBase->Scanline(y); }
  bool InMemory() const { return fView && fView->InMemory(); }

 private:
  // Borrowed, not owned: the bitmap has to outlive this reader.
  TPxBaseBitmap* fBase;
  std::optional<TPxRowView> fView;
};

bool TPxWICBitmapScaler::Resample(TPxBaseBitmap& Source, TPxBaseBitmap* SourceAlpha, TPxBaseBitmap& Dest,
                                  TPxBaseBitmap* DestAlpha, uint32_t Width, uint32_t Height, uint32_t Mode,
                                  const TPxProgressEvent& OnProgressFunction, TObject* OnProgressSender) {
  if (!IsAvailable()) return false;
  // The scaler's helpers may read the source until the scaler is gone: the scope outlasts it.
  const TPxAccessScope readSource(Source, pxdRead);
  std::unique_ptr<TPxBitmapScaler> scaler = fWICImagingFactory->CreateBitmapScaler();
  auto wrapper = std::make_shared<TPxWICBitmapWrapper>(Source, SourceAlpha);
  // Both planes must be in memory before several threads may read them. A companion that the
  // wrapper later ignores still counts here, so it can only lower the thread count.
  const bool threaded = RowsInMemory(&Source) && (SourceAlpha == nullptr || RowsInMemory(SourceAlpha));
  scaler->SetThreadCount(threaded ? ResampleBandCount(Source) : 1);
  // Dest has not been touched yet, so a refused format or mode returns false with its old size and
  // pixels intact.
  if (Failed(scaler->Initialize(wrapper, Width, Height, static_cast<TPxInterpolationMode>(Mode)))) return false;
  CopyScalerOutput(*scaler, *fWICImagingFactory, Dest, DestAlpha, OnProgressFunction, OnProgressSender);
  return true;
}

// ---------------------------------------------------------------- wrapper

TPxWICBitmapWrapper::TPxWICBitmapWrapper(TPxBaseBitmap& Bitmap, TPxBaseBitmap* Alpha)
    : fBitmap(&Bitmap), fAlpha(Alpha) {
  // CopyPixels reads the plane with the colour row's own x and y, so a plane of another size would
  // be read out of bounds. Dropping it also makes Format answer with the layout that has no alpha.
  if (fAlpha != nullptr && (fAlpha->PixelFormat() != px8g || fAlpha->Width() != Bitmap.Width() ||
                            fAlpha->Height() != Bitmap.Height()))
    fAlpha = nullptr;
  fRows = std::make_unique<TSourceRows>(fBitmap);
  if (fAlpha != nullptr) fAlphaRows = std::make_unique<TSourceRows>(fAlpha);
}

// Defined here because the header only declares TSourceRows, and the unique_ptr members need the
// complete type to delete it.
TPxWICBitmapWrapper::~TPxWICBitmapWrapper() = default;

// The answer fixes the byte layout that CopyPixels has to deliver. Three px24RGB pixels take 9
// bytes alone but 12 with an alpha plane, so the two methods must change together.
TPxScalerPixelFormat TPxWICBitmapWrapper::Format() const {
  switch (fBitmap->PixelFormat()) {
    case px1g: return wpfBlackWhite;
    case px8p: return wpf8bppIndexed;
    case px8g: return wpf8bppGray;
    case px16g: return wpf16bppGray;
    case px24RGB: return fAlpha != nullptr ? wpf32bppBGRA : wpf24bppBGR;
    case px32RGB: return fAlpha != nullptr ? wpf32bppPBGRA : wpf32bppBGR;
    case px48RGB: return wpf48bppRGB;
    case pxCMYK: return wpf32bppCMYK;
    default: throw EPxException("Unsupported pixel format");
  }
}

HRESULT TPxWICBitmapWrapper::GetSize(uint32_t* puiWidth, uint32_t* puiHeight) {
  if (puiWidth == nullptr || puiHeight == nullptr) return E_INVALIDARG;
  *puiWidth = static_cast<uint32_t>(std::max(0, fBitmap->Width()));
  *puiHeight = static_cast<uint32_t>(std::max(0, fBitmap->Height()));
  return S_OK;
}

HRESULT TPxWICBitmapWrapper::GetPixelFormat(TPxScalerPixelFormat* pPixelFormat) {
  if (pPixelFormat == nullptr) return E_INVALIDARG;
  // Format reports an unknown format by throwing, while users of this interface expect a status
  // code, so the exception ends here. The output value is not written in that case.
  try {
    *pPixelFormat = Format();
  } catch (const EPxException&) {
    return E_NOTIMPL;
  }
  return S_OK;
}

HRESULT TPxWICBitmapWrapper::GetResolution(double* pDpiX, double* pDpiY) {
  if (pDpiX == nullptr || pDpiY == nullptr) return E_INVALIDARG;
  *pDpiX = PxGlobalSettings().DefaultDpiX;
  *pDpiY = PxGlobalSettings().DefaultDpiY;
  return S_OK;
}

HRESULT TPxWICBitmapWrapper::CopyPalette(TPxScalerPalette* pIPalette) {
  if (fBitmap->PixelFormat() != px8p) return WINCODEC_ERR_PALETTEUNAVAILABLE;
  if (pIPalette == nullptr) return E_INVALIDARG;
  // The bound by 256 and by the palette length keeps every index passed to GetPalette inside the
  // palette.
  const int32_t used = std::clamp(fBitmap->GetPaletteUsed(), 0, std::min(256, fBitmap->GetPaletteLen()));
  std::vector<uint32_t> colors(static_cast<std::size_t>(used));
  for (int32_t i = 0; i < used; ++i) {
    const TRGB c = fBitmap->GetPalette(i);
    // Red goes to bits 16 to 23, green to 8 to 15 and blue to 0 to 7: r 0x10, g 0x20, b 0x30 give
    // 0x00102030. CopyScalerOutput unpacks in the same order.
    colors[static_cast<std::size_t>(i)] = (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;  // alpha byte 0
  }
  return pIPalette->InitializeCustom(colors.data(), static_cast<uint32_t>(used));
}

HRESULT TPxWICBitmapWrapper::CopyPixels(const TPxScalerRect* prc, uint32_t cbStride, uint32_t, uint8_t* pbBuffer) {
  const TPxPixelFormat format = fBitmap->PixelFormat();
  const TPxScalerRect rect = prc != nullptr ? *prc : TPxScalerRect{0, 0, fBitmap->Width(), fBitmap->Height()};
  // The sums are made in 64 bits so that a large X plus Width cannot overflow and pass the test.
  // On a bitmap 4 wide, X 3 with Width 2 gives 5 and is refused.
  if (rect.X < 0 || rect.Y < 0 || rect.Width < 0 || rect.Height < 0 ||
      int64_t{rect.X} + rect.Width > fBitmap->Width() || int64_t{rect.Y} + rect.Height > fBitmap->Height())
    return E_INVALIDARG;
  // Tested before the buffer, so an empty rectangle succeeds even with a null buffer.
  if (rect.Width == 0 || rect.Height == 0) return S_OK;
  if (pbBuffer == nullptr) return E_POINTER;
  const int64_t bits = fBitmap->BitCount();
  for (int32_t r = 0; r < rect.Height; ++r) {
    const int32_t y = rect.Y + r;
    const uint8_t* src = fRows->Row(y);
    if (src == nullptr) return E_FAIL;
    uint8_t* dst = pbBuffer + int64_t{cbStride} * r;
    if (format == px1g) {
      // Bit X of the row lands on the most significant bit of the first byte.
      if (rect.X % 8 == 0) {
        // From a byte boundary whole bytes can be copied. With Width 10 two bytes go over, and the
        // last six bits are those of the pixels beyond the rectangle.
        std::memcpy(dst, src + rect.X / 8, static_cast<std::size_t>((int64_t{rect.Width} + 7) / 8));
      } else {
        // The loop below only sets bits, so the bytes are cleared first or old buffer contents
        // would show as white or black pixels.
        std::memset(dst, 0, static_cast<std::size_t>((int64_t{rect.Width} + 7) / 8));
        for (int32_t x = 0; x < rect.Width; ++x) {
          const int64_t s = int64_t{rect.X} + x;
          if (MonoBitAt(src, s)) dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] | MonoBitMask(x));
        }
      }
    } else if (format == px24RGB && fAlpha != nullptr) {
      const uint8_t* alpha = fAlphaRows->Row(y);
      if (alpha == nullptr) return E_FAIL;
      for (int32_t x = 0; x < rect.Width; ++x) {
        const int64_t s = int64_t{rect.X} + x;
        // Pixel s takes three bytes in the source and four in the buffer. With X 1, source bytes 3
        // to 5 land on 0 to 2 and alpha[1] lands on 3.
        std::memcpy(dst + 4 * int64_t{x}, src + 3 * s, 3);
        dst[4 * int64_t{x} + 3] = alpha[s];
      }
    } else {
      const auto bytes = static_cast<std::size_t>(int64_t{rect.Width} * bits / 8);
      std::memcpy(dst, src + int64_t{rect.X} * bits / 8, bytes);
      // The scaler's CMYK counts ink; the bitmap's counts its absence.
      if (format == pxCMYK)
        for (std::size_t i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(255 - dst[i]);
    }
  }
  return S_OK;
}

const uint8_t* TPxWICBitmapWrapper::RowInPlace(uint32_t y) {
  const TPxPixelFormat format = fBitmap->PixelFormat();
  // A row can be lent only if its stored bytes already match Format. CMYK needs inverting and
  // 24-bit colour with alpha needs interleaving, so those go through CopyPixels.
  if (!fRows->InMemory() || format == pxCMYK || (format == px24RGB && fAlpha != nullptr)) return nullptr;
  if (y >= static_cast<uint32_t>(std::max(0, fBitmap->Height()))) return nullptr;
  return fRows->Row(static_cast<int32_t>(y));
}

// ---------------------------------------------------------------- copy-back

void CopyScalerOutput(TPxBitmapSource& Output, const TPxImagingFactory& Factory, TPxBaseBitmap& Dest,
                      TPxBaseBitmap* DestAlpha, const TPxProgressEvent& OnProgressFunction,
                      TObject* OnProgressSender) {
  TPxScalerPixelFormat format = wpfUndefined;
  // An output of unknown format leaves pf at pxNull, and Dest is then allocated as pxNull instead
  // of keeping its old format.
  if (Failed(Output.GetPixelFormat(&format))) format = wpfUndefined;
  TPxPixelFormat pf = pxNull;
  bool alpha = false;
  switch (format) {
    case wpf1bppIndexed: case wpfBlackWhite: pf = px1g; break;
    case wpf8bppIndexed: {
      pf = px8p;
      const std::unique_ptr<TPxScalerPalette> palette = Factory.CreatePalette();
      alpha = !Failed(Output.CopyPalette(palette.get())) && palette->HasAlpha();
      break;
    }
    case wpf8bppGray: pf = px8g; break;
    case wpf16bppGray: pf = px16g; break;
    case wpf24bppBGR: pf = px24RGB; break;
    case wpf32bppBGR: pf = px32RGB; break;
    case wpf32bppBGRA: pf = px24RGB; alpha = true; break;
    case wpf32bppRGBA: case wpf32bppPBGRA: pf = px32RGB; alpha = true; break;
    case wpf48bppRGB: pf = px48RGB; break;
    case wpf32bppCMYK: pf = pxCMYK; break;
    default: break;
  }
  uint32_t w = 0, h = 0;
  if (Failed(Output.GetSize(&w, &h))) return;
  constexpr auto maxSide = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  // Dest takes signed 32-bit sides, so larger ones are turned away before the cast could make them
  // negative.
  if (w > maxSide || h > maxSide) return;
  const auto W = static_cast<int32_t>(w), H = static_cast<int32_t>(h);

  auto* destBitmap = dynamic_cast<TPxBitmap*>(&Dest);
  // Compared before Allocate, which may replace Dest's companion and leave the old pointer
  // dangling. The companion is then fetched again at its new size.
  const bool ownAlpha = DestAlpha != nullptr && destBitmap != nullptr && DestAlpha == destBitmap->AlphaChannelOpt();
  if (!Dest.Allocate(W, H, pf, -1.0, 255)) return;
  if (ownAlpha) DestAlpha = destBitmap->AlphaChannel();
  // Alpha bytes go only into a plane that holds them.
  if (DestAlpha != nullptr && (DestAlpha->PixelFormat() != px8g || DestAlpha->Width() != W || DestAlpha->Height() != H))
    DestAlpha = nullptr;

  // Only px24RGB has no room for the fourth byte. Its rows pass through quads, while other formats
  // are written straight into the row of Dest.
  const bool split = alpha && pf == px24RGB;
  std::vector<uint8_t> quads;
  if (split) quads.resize(static_cast<std::size_t>(W) * 4);
  // No row yields -1, so the first percentage, 0, differs from it.
  int32_t last = -1;
  for (int32_t y = 0; y < H; ++y) {
    const TPxScalerRect rect{0, y, W, 1};
    uint8_t* row = Dest.Scanline(y);
    if (row == nullptr) return;
    if (split) {
      const auto stride = static_cast<uint32_t>(quads.size());
      if (Failed(Output.CopyPixels(&rect, stride, stride, quads.data()))) return;
      for (int32_t x = 0; x < W; ++x) std::memcpy(row + 3 * int64_t{x}, quads.data() + 4 * int64_t{x}, 3);
      if (DestAlpha != nullptr) {
        uint8_t* a = DestAlpha->Scanline(y);
        if (a != nullptr)
          for (int32_t x = 0; x < W; ++x) a[x] = quads[4 * static_cast<std::size_t>(x) + 3];
      }
    } else {
      const int64_t rowLen = Dest.RowLen();
      // The stride parameter of CopyPixels has 32 bits, and a longer row would be cut by the cast.
      if (rowLen > std::numeric_limits<uint32_t>::max()) return;
      const auto stride = static_cast<uint32_t>(rowLen);
      if (Failed(Output.CopyPixels(&rect, stride, stride, row))) return;
      // Undoes the wrapper's inversion: a stored 12 enters the scaler as 243 and comes back as 12.
      // Only the W * 4 pixel bytes are changed, not any padding after them.
      if (pf == pxCMYK)
        for (int64_t i = 0; i < int64_t{W} * 4; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
    }
    if (OnProgressFunction) {
      // Since y stays below H, 100 is not reached: with H 3 the rows give 0, 33 and 66.
      const auto per = static_cast<int32_t>(Trunc(static_cast<long double>(y) / H * 100));
      ReportProgress(OnProgressSender, per, last, OnProgressFunction);
    }
  }

  if (pf == px8p) {
    const std::unique_ptr<TPxScalerPalette> palette = Factory.CreatePalette();
    if (Failed(Output.CopyPalette(palette.get()))) return;
    const auto count = static_cast<int32_t>(std::min<uint32_t>(palette->GetColorCount(), 256));
    Dest.SetPaletteUsed(count);
    for (int32_t i = 0; i < count && i < Dest.GetPaletteLen(); ++i) {
      const uint32_t c = palette->Colors()[static_cast<std::size_t>(i)];
      // The low byte comes first because TRGB begins with blue: 0x80445566 becomes {0x66, 0x55,
      // 0x44}, and the top byte is dropped.
      Dest.SetPalette(i, TRGB{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)});
    }
  }
}

}  // namespace pixmora
