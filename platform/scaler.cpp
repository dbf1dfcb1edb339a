#include "platform/scaler.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include "platform/scaler_passes.h"
#include "platform/thread.h"

namespace pixmora {

uint32_t ScalerBitsPerPixel(TPxScalerPixelFormat Format) {
  switch (Format) {
    case wpfBlackWhite: case wpf1bppIndexed: return 1;
    case wpf8bppIndexed: case wpf8bppGray: return 8;
    case wpf16bppGray: return 16;
    case wpf24bppBGR: return 24;
    case wpf32bppBGR: case wpf32bppBGRA: case wpf32bppPBGRA: case wpf32bppRGBA: case wpf32bppCMYK: return 32;
    case wpf48bppRGB: return 48;
    default: return 0;
  }
}

// ---------------------------------------------------------------- palette

HRESULT TPxScalerPalette::InitializeCustom(const uint32_t* pColors, uint32_t cCount) {
  if (cCount > 256 || (cCount > 0 && pColors == nullptr)) return E_INVALIDARG;
  fColors.assign(pColors, pColors + cCount);
  return S_OK;
}

HRESULT TPxScalerPalette::GetColors(uint32_t cCount, uint32_t* pColors, uint32_t* pcActualColors) const {
  if (pcActualColors == nullptr || (cCount > 0 && pColors == nullptr)) return E_INVALIDARG;
  const uint32_t n = std::min(cCount, GetColorCount());
  std::copy_n(fColors.begin(), n, pColors);
  *pcActualColors = n;
  return S_OK;
}

bool TPxScalerPalette::HasAlpha() const {
  return std::any_of(fColors.begin(), fColors.end(), [](uint32_t c) { return (c >> 24) != 0xFF; });
}

const uint8_t* TPxBitmapSource::RowInPlace(uint32_t) { return nullptr; }

// ---------------------------------------------------------------- scaler state

namespace scaler {

namespace {

enum class TKind { Pick, U8, U16 };
enum class TExpand { None, Bits, Palette };

constexpr int64_t BandBytes = int64_t{4} << 20;      // output computed per band, about this much at most
constexpr int64_t WorkPerThread = int64_t{1} << 17;  // sample operations that pay for one more thread

int64_t RowBytes(int64_t Width, uint32_t Bits) { return (Width * Bits + 7) / 8; }

}  // namespace

struct TScalerState {
  std::shared_ptr<TPxBitmapSource> Source;
  int32_t SrcW = 0, SrcH = 0, DstW = 0, DstH = 0;
  TPxScalerPixelFormat InFormat = wpfUndefined, OutFormat = wpfUndefined;
  double DpiX = 96, DpiY = 96;
  std::vector<uint32_t> Palette;
  TKind Kind = TKind::Pick;
  TExpand Expand = TExpand::None;
  int32_t Channels = 1;  // interpolated samples per pixel
  uint32_t InBits = 0, OutBits = 0;
  int64_t InRowBytes = 0, OutRowBytes = 0;
  int64_t ExpandedRowBytes = 0;  // bytes of a source row as the passes read it
  TAxis X, Y;
  std::vector<std::pair<int64_t, int64_t>> Runs;  // sample ranges of a row the horizontal taps read
  int64_t WorkPerRow = 0;
  const TPasses* Passes = nullptr;

  std::vector<uint8_t> Band;
  int32_t BandFirst = 0, BandRows = 0;
};

// One thread's buffers: recently fetched source rows (a ring as deep as the vertical taps) and
// the vertical pass's row.
class TWorker {
 public:
  explicit TWorker(const TScalerState& s) : fS(s) {
    int32_t depth = 1;
    for (int32_t c : s.Y.Count) depth = std::max(depth, c);
    fSlots.assign(static_cast<std::size_t>(depth), -1);
    fSlotRows.resize(static_cast<std::size_t>(depth));
    fRowPtrs.resize(static_cast<std::size_t>(depth));
    const int64_t interSamples = (static_cast<int64_t>(s.SrcW) + s.X.Taps + 8) * s.Channels + 16;
    if (s.Kind == TKind::U8) fInter8.assign(static_cast<std::size_t>(interSamples), 0);
    if (s.Kind == TKind::U16) fInter16.assign(static_cast<std::size_t>(interSamples), 0);
  }

  // Output rows [y0, y1) into Out (OutRowBytes apart).
  HRESULT Run(int32_t y0, int32_t y1, uint8_t* Out) {
    for (int32_t y = y0; y < y1; ++y) {
      const HRESULT hr = OutputRow(y, Out + static_cast<int64_t>(y - y0) * fS.OutRowBytes);
      if (Failed(hr)) return hr;
    }
    return S_OK;
  }

 private:
  HRESULT OutputRow(int32_t y, uint8_t* out) {
    const auto uy = static_cast<std::size_t>(y);
    const int32_t first = fS.Y.First[uy], n = fS.Y.Count[uy];
    for (int32_t k = 0; k < n; ++k) {
      const uint8_t* row = nullptr;
      const HRESULT hr = Fetch(first + k, row);
      if (Failed(hr)) return hr;
      fRowPtrs[static_cast<std::size_t>(k)] = row;
    }
    if (fS.Kind == TKind::Pick) {
      Pick(fRowPtrs[0], out);
      return S_OK;
    }
    const int16_t* w = fS.Y.Weights.data() + static_cast<int64_t>(y) * fS.Y.Taps;
    if (fS.Kind == TKind::U8) {
      for (const auto& [b, e] : fS.Runs) fS.Passes->VerticalU8(fRowPtrs.data(), w, n, b, e, fInter8.data());
      fS.Passes->HorizontalU8(fInter8.data(), fS.X, fS.Channels, fS.DstW, out);
    } else {
      auto rows = reinterpret_cast<const uint16_t* const*>(fRowPtrs.data());
      for (const auto& [b, e] : fS.Runs) VerticalU16(rows, w, n, b, e, fInter16.data());
      HorizontalU16(fInter16.data(), fS.X, fS.Channels, fS.DstW, reinterpret_cast<uint16_t*>(out));
    }
    return S_OK;
  }

  void Pick(const uint8_t* row, uint8_t* out) const {
    const int32_t* sx = fS.X.First.data();
    if (fS.InBits == 1) {
      std::memset(out, 0, static_cast<std::size_t>(fS.OutRowBytes));
      for (int32_t x = 0; x < fS.DstW; ++x) {
        const int32_t s = sx[x];
        if ((row[s >> 3] >> (7 - (s & 7))) & 1) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
      }
      return;
    }
    const auto bytes = static_cast<int32_t>(fS.InBits / 8);
    switch (bytes) {
      case 1:
        for (int32_t x = 0; x < fS.DstW; ++x) out[x] = row[sx[x]];
        break;
      case 3:
        for (int32_t x = 0; x < fS.DstW; ++x) std::memcpy(out + 3 * static_cast<int64_t>(x), row + 3 * static_cast<int64_t>(sx[x]), 3);
        break;
      case 4:
        for (int32_t x = 0; x < fS.DstW; ++x) std::memcpy(out + 4 * static_cast<int64_t>(x), row + 4 * static_cast<int64_t>(sx[x]), 4);
        break;
      default:
        for (int32_t x = 0; x < fS.DstW; ++x)
          std::memcpy(out + static_cast<int64_t>(bytes) * x, row + static_cast<int64_t>(bytes) * sx[x],
                      static_cast<std::size_t>(bytes));
    }
  }

  // Source row sy as the passes read it: in place when the source allows and nothing is
  // expanded, else copied (and expanded) into a slot of the ring.
  HRESULT Fetch(int32_t sy, const uint8_t*& row) {
    const auto uy = static_cast<uint32_t>(sy);
    if (fS.Expand == TExpand::None) {
      row = fS.Source->RowInPlace(uy);
      if (row != nullptr) return S_OK;
    }
    const std::size_t slot = static_cast<std::size_t>(sy) % fSlots.size();
    std::vector<uint8_t>& buffer = fSlotRows[slot];
    if (fSlots[slot] == sy) {
      row = buffer.data();
      return S_OK;
    }
    fSlots[slot] = -1;
    const uint8_t* raw = fS.Expand == TExpand::None ? nullptr : fS.Source->RowInPlace(uy);
    if (buffer.empty()) buffer.resize(static_cast<std::size_t>(std::max(fS.ExpandedRowBytes, fS.InRowBytes)));
    if (raw == nullptr) {
      std::vector<uint8_t>& target = fS.Expand == TExpand::None ? buffer : fRaw;
      if (target.empty()) target.resize(static_cast<std::size_t>(fS.InRowBytes));
      const TPxScalerRect rect{0, sy, fS.SrcW, 1};
      const auto bytes = static_cast<uint32_t>(fS.InRowBytes);
      const HRESULT hr = fS.Source->CopyPixels(&rect, bytes, bytes, target.data());
      if (Failed(hr)) return hr;
      raw = target.data();
    }
    if (fS.Expand == TExpand::Bits) {
      for (int32_t x = 0; x < fS.SrcW; ++x) buffer[static_cast<std::size_t>(x)] = ((raw[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
    } else if (fS.Expand == TExpand::Palette) {
      const std::size_t colors = fS.Palette.size();
      for (int32_t x = 0; x < fS.SrcW; ++x) {
        const std::size_t index = raw[x];
        const uint32_t c = index < colors ? fS.Palette[index] : 0;
        uint8_t* p = buffer.data() + 3 * static_cast<std::size_t>(x);
        p[0] = static_cast<uint8_t>(c);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c >> 16);
      }
    }
    fSlots[slot] = sy;
    row = buffer.data();
    return S_OK;
  }

  const TScalerState& fS;
  std::vector<int32_t> fSlots;
  std::vector<std::vector<uint8_t>> fSlotRows;
  std::vector<uint8_t> fRaw;
  std::vector<const uint8_t*> fRowPtrs;
  std::vector<int16_t> fInter8;
  std::vector<int32_t> fInter16;
};

namespace {

HRESULT RunWorker(const TScalerState& s, std::unique_ptr<TWorker>& worker, int32_t y0, int32_t y1, uint8_t* out) {
  try {
    if (!worker) worker = std::make_unique<TWorker>(s);
    return worker->Run(y0, y1, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace

}  // namespace scaler

using scaler::TKind;
using scaler::TExpand;

TPxBitmapScaler::TPxBitmapScaler() = default;
TPxBitmapScaler::~TPxBitmapScaler() = default;

void TPxBitmapScaler::SetThreadCount(int32_t Threads) { fThreads = std::max(1, Threads); }

void TPxBitmapScaler::SetVectorPasses(bool Enabled) {
  fVector = Enabled;
  if (fState) fState->Passes = fVector && scaler::VectorPasses() ? scaler::VectorPasses() : &scaler::PlainPasses();
}

HRESULT TPxBitmapScaler::Initialize(std::shared_ptr<TPxBitmapSource> pISource, uint32_t uiWidth, uint32_t uiHeight,
                                    TPxInterpolationMode mode) {
  if (fState) return WINCODEC_ERR_WRONGSTATE;
  constexpr auto maxSide = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  if (!pISource || uiWidth == 0 || uiHeight == 0 || uiWidth > maxSide || uiHeight > maxSide) return E_INVALIDARG;
  if (mode > wimHighQualityCubic) return E_INVALIDARG;
  auto s = std::make_unique<scaler::TScalerState>();
  uint32_t sw = 0, sh = 0;
  HRESULT hr = pISource->GetSize(&sw, &sh);
  if (Failed(hr)) return hr;
  if (sw == 0 || sh == 0 || sw > maxSide || sh > maxSide) return E_INVALIDARG;
  hr = pISource->GetPixelFormat(&s->InFormat);
  if (Failed(hr)) return hr;
  s->InBits = ScalerBitsPerPixel(s->InFormat);
  if (s->InBits == 0 || s->InFormat == wpf1bppIndexed) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (Failed(pISource->GetResolution(&s->DpiX, &s->DpiY))) s->DpiX = s->DpiY = 96;
  if (s->InFormat == wpf8bppIndexed) {
    TPxScalerPalette palette;
    hr = pISource->CopyPalette(&palette);
    if (Failed(hr)) return hr;
    s->Palette = palette.Colors();
  }
  s->SrcW = static_cast<int32_t>(sw);
  s->SrcH = static_cast<int32_t>(sh);
  s->DstW = static_cast<int32_t>(uiWidth);
  s->DstH = static_cast<int32_t>(uiHeight);

  const bool pick = mode == wimNearestNeighbor;
  s->OutFormat = s->InFormat;
  s->Kind = TKind::U8;
  switch (s->InFormat) {
    case wpfBlackWhite:
      s->Expand = TExpand::Bits;
      s->OutFormat = wpf8bppGray;
      break;
    case wpf8bppIndexed:
      s->Expand = TExpand::Palette;
      s->Channels = 3;
      s->OutFormat = wpf24bppBGR;
      break;
    case wpf16bppGray: s->Kind = TKind::U16; break;
    case wpf24bppBGR: s->Channels = 3; break;
    case wpf48bppRGB:
      s->Kind = TKind::U16;
      s->Channels = 3;
      break;
    case wpf8bppGray: break;
    default: s->Channels = 4; break;
  }
  if (pick) {
    s->Kind = TKind::Pick;
    s->Expand = TExpand::None;
    s->OutFormat = s->InFormat;
  }
  s->OutBits = ScalerBitsPerPixel(s->OutFormat);
  s->InRowBytes = scaler::RowBytes(s->SrcW, s->InBits);
  s->OutRowBytes = scaler::RowBytes(s->DstW, s->OutBits);
  const int32_t sampleBytes = s->Kind == TKind::U16 ? 2 : 1;
  s->ExpandedRowBytes = s->Kind == TKind::Pick ? s->InRowBytes : int64_t{s->SrcW} * s->Channels * sampleBytes;
  if (s->InRowBytes > std::numeric_limits<uint32_t>::max() || s->OutRowBytes > std::numeric_limits<uint32_t>::max())
    return E_INVALIDARG;

  try {
    const int32_t pad = s->Kind == TKind::Pick ? 0 : (s->Channels == 1 ? 8 : 4);
    s->X = scaler::BuildAxis(s->SrcW, s->DstW, mode, pad);
    s->Y = scaler::BuildAxis(s->SrcH, s->DstH, mode, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The vertical pass computes only the samples that the horizontal taps read.
  const int64_t rowSamples = int64_t{s->SrcW} * s->Channels;
  int64_t vertical = 0;
  if (s->Kind != TKind::Pick) {
    for (std::size_t x = 0; x < s->X.First.size(); ++x) {
      const int64_t b = int64_t{s->X.First[x]} * s->Channels;
      const int64_t e = std::min(rowSamples, (int64_t{s->X.First[x]} + s->X.Taps) * s->Channels);
      if (!s->Runs.empty() && b <= s->Runs.back().second)
        s->Runs.back().second = std::max(s->Runs.back().second, e);
      else
        s->Runs.emplace_back(b, e);
    }
    for (const auto& [b, e] : s->Runs) vertical += e - b;
    int64_t taps = 0;
    for (int32_t c : s->Y.Count) taps += c;
    vertical = vertical * (taps / s->DstH + 1);
  }
  s->WorkPerRow = vertical + int64_t{s->DstW} * s->Channels * std::max(1, s->X.Taps);
  s->Source = std::move(pISource);
  fState = std::move(s);
  SetVectorPasses(fVector);
  return S_OK;
}

HRESULT TPxBitmapScaler::GetSize(uint32_t* puiWidth, uint32_t* puiHeight) {
  if (!fState) return WINCODEC_ERR_NOTINITIALIZED;
  if (puiWidth == nullptr || puiHeight == nullptr) return E_INVALIDARG;
  *puiWidth = static_cast<uint32_t>(fState->DstW);
  *puiHeight = static_cast<uint32_t>(fState->DstH);
  return S_OK;
}

HRESULT TPxBitmapScaler::GetPixelFormat(TPxScalerPixelFormat* pPixelFormat) {
  if (!fState) return WINCODEC_ERR_NOTINITIALIZED;
  if (pPixelFormat == nullptr) return E_INVALIDARG;
  *pPixelFormat = fState->OutFormat;
  return S_OK;
}

HRESULT TPxBitmapScaler::GetResolution(double* pDpiX, double* pDpiY) {
  if (!fState) return WINCODEC_ERR_NOTINITIALIZED;
  if (pDpiX == nullptr || pDpiY == nullptr) return E_INVALIDARG;
  *pDpiX = fState->DpiX;
  *pDpiY = fState->DpiY;
  return S_OK;
}

HRESULT TPxBitmapScaler::CopyPalette(TPxScalerPalette* pIPalette) {
  if (!fState) return WINCODEC_ERR_NOTINITIALIZED;
  if (pIPalette == nullptr) return E_INVALIDARG;
  if (fState->OutFormat != wpf8bppIndexed) return WINCODEC_ERR_PALETTEUNAVAILABLE;
  return pIPalette->InitializeCustom(fState->Palette.data(), static_cast<uint32_t>(fState->Palette.size()));
}

HRESULT TPxBitmapScaler::ComputeBand(int32_t FirstRow) {
  scaler::TScalerState& s = *fState;
  const int64_t rows = std::clamp<int64_t>(scaler::BandBytes / std::max<int64_t>(1, s.OutRowBytes), 1,
                                           s.DstH - FirstRow);
  s.BandRows = 0;
  try {
    s.Band.resize(static_cast<std::size_t>(rows * s.OutRowBytes));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const int64_t work = rows * s.WorkPerRow;
  const auto threads = static_cast<int32_t>(
      std::clamp<int64_t>(std::min<int64_t>(work / scaler::WorkPerThread, rows), 1, fThreads));
  if (static_cast<int32_t>(fWorkers.size()) < threads) fWorkers.resize(static_cast<std::size_t>(threads));

  std::vector<HRESULT> results(static_cast<std::size_t>(threads), S_OK);
  const auto bandRows = static_cast<int32_t>(rows);
  auto part = [&](int32_t t) {
    const int32_t y0 = FirstRow + static_cast<int32_t>(int64_t{bandRows} * t / threads);
    const int32_t y1 = FirstRow + static_cast<int32_t>(int64_t{bandRows} * (t + 1) / threads);
    results[static_cast<std::size_t>(t)] =
        scaler::RunWorker(s, fWorkers[static_cast<std::size_t>(t)], y0, y1,
                          s.Band.data() + static_cast<int64_t>(y0 - FirstRow) * s.OutRowBytes);
  };
  std::vector<std::unique_ptr<TPxSystemThread>> helpers;
  for (int32_t t = 1; t < threads; ++t) {
    try {
      auto thread = std::make_unique<TPxSystemThread>([&part, t] { part(t); });
      thread->Start();
      helpers.push_back(std::move(thread));
    } catch (...) {
      // A part whose thread could not start runs here.
      part(t);
    }
  }
  part(0);
  for (auto& thread : helpers) thread->WaitFor();
  for (HRESULT hr : results)
    if (Failed(hr)) return hr;
  s.BandFirst = FirstRow;
  s.BandRows = bandRows;
  return S_OK;
}

HRESULT TPxBitmapScaler::CopyPixels(const TPxScalerRect* prc, uint32_t cbStride, uint32_t cbBufferSize,
                                    uint8_t* pbBuffer) {
  if (!fState) return WINCODEC_ERR_NOTINITIALIZED;
  scaler::TScalerState& s = *fState;
  const TPxScalerRect rect = prc != nullptr ? *prc : TPxScalerRect{0, 0, s.DstW, s.DstH};
  if (rect.X < 0 || rect.Y < 0 || rect.Width < 0 || rect.Height < 0 || int64_t{rect.X} + rect.Width > s.DstW ||
      int64_t{rect.Y} + rect.Height > s.DstH)
    return E_INVALIDARG;
  if (rect.Width == 0 || rect.Height == 0) return S_OK;
  const int64_t bytes = scaler::RowBytes(rect.Width, s.OutBits);
  if (pbBuffer == nullptr) return E_POINTER;
  if (cbStride < bytes || int64_t{cbStride} * (rect.Height - 1) + bytes > cbBufferSize) return E_INVALIDARG;
  for (int32_t r = 0; r < rect.Height; ++r) {
    const int32_t y = rect.Y + r;
    if (s.BandRows == 0 || y < s.BandFirst || y >= s.BandFirst + s.BandRows) {
      const HRESULT hr = ComputeBand(y);
      if (Failed(hr)) return hr;
    }
    const uint8_t* row = s.Band.data() + static_cast<int64_t>(y - s.BandFirst) * s.OutRowBytes;
    uint8_t* dst = pbBuffer + int64_t{cbStride} * r;
    if (s.OutBits == 1) {
      std::memset(dst, 0, static_cast<std::size_t>(bytes));
      for (int32_t x = 0; x < rect.Width; ++x) {
        const int32_t sx = rect.X + x;
        if ((row[sx >> 3] >> (7 - (sx & 7))) & 1) dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] | (0x80 >> (x & 7)));
      }
    } else {
      std::memcpy(dst, row + int64_t{rect.X} * (s.OutBits / 8), static_cast<std::size_t>(bytes));
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------- factory

std::unique_ptr<TPxBitmapScaler> TPxImagingFactory::CreateBitmapScaler() const {
  return std::make_unique<TPxBitmapScaler>();
}

std::unique_ptr<TPxScalerPalette> TPxImagingFactory::CreatePalette() const {
  return std::make_unique<TPxScalerPalette>();
}

std::unique_ptr<TPxImagingFactory> CreateImagingFactory() { return std::make_unique<TPxImagingFactory>(); }

}  // namespace pixmora
