// The system-scaler filters (rfWICNearestNeighbor .. rfWICCubicHQ): presents a bitmap, with an
// optional alpha companion, to the platform bitmap scaler (platform/scaler.h) and copies its
// output back.
#pragma once

#include <cstdint>
#include <memory>

#include "image/bitmap.h"
#include "image/resample_filter.h"
#include "image/types.h"
#include "platform/scaler.h"

namespace pixmora {

// Target is allocated at the target size; it ends in the pixel format of the scaler's output
// (left unwritten when the scaler refuses the source, as for px32f and pxCIELab). SourceAlpha:
// Source's alpha companion or nullptr. Filters outside rfWICLinear .. rfWICCubicHQ scale by
// nearest neighbour.
void ResampleWithSystemScaler(TPxBaseBitmap& Source, TPxBitmap& Target, TPxBaseBitmap* SourceAlpha,
                              TResampleFilter FilterType, const TPxProgressEvent& OnProgress = {},
                              TObject* Sender = nullptr);

// The interpolation mode of a system-scaler filter.
TPxInterpolationMode SystemScalerMode(TResampleFilter FilterType);

// Holds the imaging factory for the lifetime of one bridge object.
class TPxWICBaseFunctionality {
 public:
  TPxWICBaseFunctionality();
  virtual ~TPxWICBaseFunctionality();
  TPxWICBaseFunctionality(const TPxWICBaseFunctionality&) = delete;
  TPxWICBaseFunctionality& operator=(const TPxWICBaseFunctionality&) = delete;

  bool IsAvailable() const { return fWICImagingFactory != nullptr; }

 protected:
  // This platform's scaler needs no per-thread initialisation, so it always succeeds.
  bool fOLEInitialized = false;
  std::unique_ptr<TPxImagingFactory> fWICImagingFactory;
};

class TPxWICBitmapScaler : public TPxWICBaseFunctionality {
 public:
  // True when the scaler accepted the source and its output was copied into Dest (and the
  // scaled alpha into DestAlpha, when given and the output carries one). Mode is a
  // TPxInterpolationMode value.
  bool Resample(TPxBaseBitmap& Source, TPxBaseBitmap* SourceAlpha, TPxBaseBitmap& Dest, TPxBaseBitmap* DestAlpha,
                uint32_t Width, uint32_t Height, uint32_t Mode, const TPxProgressEvent& OnProgressFunction = {},
                TObject* OnProgressSender = nullptr);
};

class TSourceRows;

// A bitmap, optionally with an 8-bit alpha plane of its size, as a scaler's source; its rows are
// only read. The bitmaps are borrowed and must outlive the wrapper.
class TPxWICBitmapWrapper : public TPxBitmapSource {
 public:
  // An Alpha that is not a px8g plane of Bitmap's size is not used.
  TPxWICBitmapWrapper(TPxBaseBitmap& Bitmap, TPxBaseBitmap* Alpha);
  ~TPxWICBitmapWrapper() override;

  HRESULT GetSize(uint32_t* puiWidth, uint32_t* puiHeight) override;
  HRESULT GetPixelFormat(TPxScalerPixelFormat* pPixelFormat) override;
  HRESULT GetResolution(double* pDpiX, double* pDpiY) override;
  HRESULT CopyPalette(TPxScalerPalette* pIPalette) override;
  // cbBufferSize is not checked: the caller's buffer holds the rectangle at cbStride. A
  // rectangle outside the bitmap answers E_INVALIDARG.
  HRESULT CopyPixels(const TPxScalerRect* prc, uint32_t cbStride, uint32_t cbBufferSize, uint8_t* pbBuffer) override;
  const uint8_t* RowInPlace(uint32_t y) override;

 private:
  TPxScalerPixelFormat Format() const;  // raises "Unsupported pixel format"

  TPxBaseBitmap* fBitmap;
  TPxBaseBitmap* fAlpha;
  std::unique_ptr<TSourceRows> fRows, fAlphaRows;
};

// Copies a scaler's output into Dest, which is allocated at the output's size in the format of
// the output, and the output's alpha bytes into DestAlpha where it carries them. Progress runs
// from 0 to below 100 by output row. Errors of the output while rows are copied end the copy.
void CopyScalerOutput(TPxBitmapSource& Output, const TPxImagingFactory& Factory, TPxBaseBitmap& Dest,
                      TPxBaseBitmap* DestAlpha, const TPxProgressEvent& OnProgressFunction,
                      TObject* OnProgressSender);

}  // namespace pixmora
