// The system bitmap scaler: an imaging factory that hands out bitmap scalers and palettes, the
// bitmap-source interface through which a scaler reads its input and hands out its output, and
// the pixel formats that pass through it. Plain pixel buffers only: nothing here knows a bitmap.
//
// How a scaler interpolates. Every mode is separable: for each output row the source rows under
// it are combined first (the vertical pass, on the columns the row needs), then that row is
// resampled across (the horizontal pass). Every output row is computed on its own, so the
// result does not depend on the thread count; the AVX2 passes, taken where VectorPathsEnabled()
// (platform/vector_paths.h) at Initialize, give the plain ones' integers.
// - Source pixel j covers [j, j + 1); target pixel i of a D-pixel axis taken from S pixels is
//   centred on c = (i + 0.5) * S / D in source coordinates.
// - wimNearestNeighbor: the source pixel floor(c), computed exactly in integers; the pixels are
//   copied unchanged, so the output keeps the input format (an indexed input keeps its palette).
// - wimLinear: the triangle kernel of radius 1 at source scale (two taps; no antialiasing).
// - wimCubic: the Catmull-Rom cubic (a = -0.5) of radius 2 at source scale (four taps).
// - wimFant: the exact area average: the weight of source pixel j is the length of
//   [j, j + 1) inside [i * S / D, (i + 1) * S / D), computed in integers, over S / D.
// - wimHighQualityCubic: the Catmull-Rom cubic stretched by max(1, S / D), so its support widens
//   with the reduction (antialiased; the same kernel as Pillow's BICUBIC).
// - Taps that fall outside the source are dropped and the remaining weights renormalised.
//   Weights are rounded to 14 fractional bits and corrected to sum to exactly 1, so a flat image
//   stays flat (reductions far beyond 1:1000 lose the smallest weights to that resolution).
//   Between the passes 8-bit samples keep 6 fractional bits, 16-bit samples 8; both roundings
//   are halves up, and results are clamped to the sample range.
// - Output formats: the input format, except that the interpolating modes turn wpfBlackWhite into
//   wpf8bppGray (0 or 255 per bit) and wpf8bppIndexed into wpf24bppBGR (through the palette).
//   Channels are interpolated independently; a fourth byte (alpha, premultiplied or not, or the
//   K of CMYK) is one more channel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace pixmora {

namespace scaler {
struct TScalerState;
struct TBand;
class TBandCrew;
class TWorker;
}

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT WINCODEC_ERR_WRONGSTATE = static_cast<HRESULT>(0x88982F04u);
inline constexpr HRESULT WINCODEC_ERR_NOTINITIALIZED = static_cast<HRESULT>(0x88982F0Cu);
inline constexpr HRESULT WINCODEC_ERR_PALETTEUNAVAILABLE = static_cast<HRESULT>(0x88982F45u);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = static_cast<HRESULT>(0x88982F80u);
inline bool Failed(HRESULT hr) { return hr < 0; }

// Sample layouts, byte by byte: BGR = blue, green, red; 16-bit samples in machine order.
enum TPxScalerPixelFormat : int32_t {
  wpfUndefined = 0, wpfBlackWhite, wpf1bppIndexed, wpf8bppIndexed, wpf8bppGray, wpf16bppGray, wpf24bppBGR,
  wpf32bppBGR, wpf32bppBGRA, wpf32bppPBGRA, wpf32bppRGBA, wpf48bppRGB, wpf32bppCMYK
};
// 0 for wpfUndefined.
uint32_t ScalerBitsPerPixel(TPxScalerPixelFormat Format);

enum TPxInterpolationMode : uint32_t {
  wimNearestNeighbor = 0, wimLinear = 1, wimCubic = 2, wimFant = 3, wimHighQualityCubic = 4
};

struct TPxScalerRect {
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
};

// Up to 256 colours, each 0xAARRGGBB.
class TPxScalerPalette {
 public:
  HRESULT InitializeCustom(const uint32_t* pColors, uint32_t cCount);
  uint32_t GetColorCount() const { return static_cast<uint32_t>(fColors.size()); }
  // Copies min(cCount, colour count) colours; pcActualColors receives that number.
  HRESULT GetColors(uint32_t cCount, uint32_t* pColors, uint32_t* pcActualColors) const;
  // Some colour is not fully opaque (alpha byte below 255).
  bool HasAlpha() const;
  const std::vector<uint32_t>& Colors() const { return fColors; }

 private:
  std::vector<uint32_t> fColors;
};

// What a scaler reads from and what it is: a bitmap of a size, a pixel format, a resolution and
// perhaps a palette. CopyPixels writes row r of the rectangle (the whole bitmap when prc is
// nullptr) to pbBuffer + r * cbStride.
class TPxBitmapSource {
 public:
  virtual ~TPxBitmapSource() = default;
  virtual HRESULT GetSize(uint32_t* puiWidth, uint32_t* puiHeight) = 0;
  virtual HRESULT GetPixelFormat(TPxScalerPixelFormat* pPixelFormat) = 0;
  virtual HRESULT GetResolution(double* pDpiX, double* pDpiY) = 0;
  virtual HRESULT CopyPalette(TPxScalerPalette* pIPalette) = 0;
  virtual HRESULT CopyPixels(const TPxScalerRect* prc, uint32_t cbStride, uint32_t cbBufferSize,
                             uint8_t* pbBuffer) = 0;
  // Row y as CopyPixels would give it for the whole width, read in place without a copy; nullptr
  // when the row must be copied. The pointer stays valid while the source is unchanged.
  virtual const uint8_t* RowInPlace(uint32_t y);
};

class TPxBitmapScaler : public TPxBitmapSource {
 public:
  TPxBitmapScaler();
  ~TPxBitmapScaler() override;
  TPxBitmapScaler(const TPxBitmapScaler&) = delete;
  TPxBitmapScaler& operator=(const TPxBitmapScaler&) = delete;

  // Once per scaler. Fails (leaving the scaler uninitialised) when the source answers an error,
  // has no size, or has a format the scaler does not read (wpfUndefined, wpf1bppIndexed), or when
  // a size is 0 or above 2^31 - 1.
  HRESULT Initialize(std::shared_ptr<TPxBitmapSource> pISource, uint32_t uiWidth, uint32_t uiHeight,
                     TPxInterpolationMode mode);
  // Threads used to compute the output (at least 1; default 1), set before Initialize; fewer run
  // when the work is small. The source must then answer
  // CopyPixels and RowInPlace from that many threads at once.
  void SetThreadCount(int32_t Threads);

  HRESULT GetSize(uint32_t* puiWidth, uint32_t* puiHeight) override;
  HRESULT GetPixelFormat(TPxScalerPixelFormat* pPixelFormat) override;
  HRESULT GetResolution(double* pDpiX, double* pDpiY) override;
  HRESULT CopyPalette(TPxScalerPalette* pIPalette) override;
  // Rows are computed a band at a time on first request and kept until a row outside the band is
  // asked for. Fails with E_INVALIDARG for a rectangle outside the output or a buffer too small,
  // and passes on the first error the source answered.
  HRESULT CopyPixels(const TPxScalerRect* prc, uint32_t cbStride, uint32_t cbBufferSize, uint8_t* pbBuffer) override;

 private:
  void PlanBand(scaler::TBand& band, int32_t FirstRow);
  HRESULT ComputeBand(int32_t FirstRow);

  std::unique_ptr<scaler::TScalerState> fState;
  // Two bands: the one rows are copied from and the next, which the helpers compute meanwhile.
  std::unique_ptr<scaler::TBand[]> fBands;
  std::size_t fCurrent = 0;
  bool fPending = false;
  std::unique_ptr<scaler::TBandCrew> fCrew;
  std::unique_ptr<scaler::TWorker> fDirect;  // computes rows in place when one thread does the work
  int32_t fThreads = 1;
};

class TPxImagingFactory {
 public:
  std::unique_ptr<TPxBitmapScaler> CreateBitmapScaler() const;
  std::unique_ptr<TPxScalerPalette> CreatePalette() const;
};

// The factory of this platform; never nullptr.
std::unique_ptr<TPxImagingFactory> CreateImagingFactory();

}  // namespace pixmora
