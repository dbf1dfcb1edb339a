#include "platform/scaler.h"

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <limits>
#include <new>
#include <utility>

#include "platform/heap.h"
#include "platform/scaler_passes.h"
#include "platform/worker_pool.h"
#include "platform/vector_paths.h"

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

constexpr int64_t BandBytes = int64_t{2} << 20;  // output of a band, one huge page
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

  int32_t Threads = 1;                  // by the work there is, within the scaler's thread count
  int32_t BandRows = 0, ChunkRows = 1;  // planned with the first band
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
    const int64_t interSamples = (static_cast<int64_t>(s.SrcW) + s.X.Taps + 8) * s.Channels + 32;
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
      Pick(y, fRowPtrs[0], out);
      return S_OK;
    }
    const int16_t* w = fS.Y.Weights.data() + static_cast<int64_t>(y) * fS.Y.Taps;
    if (fS.Kind == TKind::U8) {
      const int64_t limit = fS.ExpandedRowBytes;
      fS.Passes->VerticalU8(fRowPtrs.data(), w, n, fS.Runs.data(), fS.Runs.size(), limit, fInter8.data());
      HorizontalStreamingNext(y, out);
    } else {
      auto rows = reinterpret_cast<const uint16_t* const*>(fRowPtrs.data());
      for (const auto& [b, e] : fS.Runs) VerticalU16(rows, w, n, b, e, fInter16.data());
      HorizontalU16(fInter16.data(), fS.X, fS.Channels, fS.DstW, reinterpret_cast<uint16_t*>(out));
    }
    return S_OK;
  }

  // The horizontal pass in pieces; between them, a share of the rows the next output row adds
  // is asked for, so that they stream in while this row computes.
  void HorizontalStreamingNext(int32_t y, uint8_t* out) {
    const uint8_t* next[4];
    int32_t count = 0;
    if (y + 1 < fS.DstH && fS.Expand == TExpand::None && fS.Runs.size() == 1) {
      const auto n = static_cast<std::size_t>(y + 1);
      const int32_t from = std::max(fS.Y.First[n], fS.Y.First[n - 1] + fS.Y.Count[n - 1]);
      for (int32_t sy = from; sy < fS.Y.First[n] + fS.Y.Count[n] && count < 4; ++sy) {
        next[count] = fS.Source->RowInPlace(static_cast<uint32_t>(sy));
        if (next[count] == nullptr) break;
        ++count;
      }
    }
    const int64_t begin = fS.Runs.front().first, length = fS.Runs.front().second - begin;
    const int32_t pieces = count > 0 ? 8 : 1;
    for (int32_t p = 0; p < pieces; ++p) {
      const int32_t x0 = static_cast<int32_t>(int64_t{fS.DstW} * p / pieces);
      const int32_t x1 = static_cast<int32_t>(int64_t{fS.DstW} * (p + 1) / pieces);
      for (int32_t r = 0; r < count; ++r)
        for (int64_t b = begin + length * p / pieces; b < begin + length * (p + 1) / pieces; b += 64)
          __builtin_prefetch(next[r] + b);
      if (x1 > x0)
        fS.Passes->HorizontalU8(fInter8.data(), fS.X.First.data() + x0, fS.X.Weights.data() + int64_t{x0} * fS.X.Taps,
                                fS.X.Taps, fS.Channels, x1 - x0, out + int64_t{x0} * fS.Channels);
    }
  }

  void Pick(int32_t y, const uint8_t* row, uint8_t* out) const {
    const int32_t* sx = fS.X.First.data();
    if (fS.InBits == 1) {
      std::memset(out, 0, static_cast<std::size_t>(fS.OutRowBytes));
      for (int32_t x = 0; x < fS.DstW; ++x) {
        const int32_t s = sx[x];
        if ((row[s >> 3] >> (7 - (s & 7))) & 1) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80 >> (x & 7)));
      }
      return;
    }
    // In pieces, asking between them for a share of the next output row's source row where the
    // picks are closer than a cache line (the whole row streams in); sparse picks do better without.
    const auto bytes = static_cast<int32_t>(fS.InBits / 8);
    const uint8_t* next =
        y + 1 < fS.DstH ? fS.Source->RowInPlace(static_cast<uint32_t>(fS.Y.First[static_cast<std::size_t>(y) + 1]))
                        : nullptr;
    const bool dense = next != nullptr && next != row && int64_t{fS.SrcW} * bytes <= int64_t{fS.DstW} * 64;
    const int32_t pieces = dense ? 8 : 1;
    for (int32_t p = 0; p < pieces; ++p) {
      const int32_t x0 = static_cast<int32_t>(int64_t{fS.DstW} * p / pieces);
      const int32_t x1 = static_cast<int32_t>(int64_t{fS.DstW} * (p + 1) / pieces);
      if (x1 == x0) continue;
      if (dense)
        for (int64_t b = int64_t{sx[x0]} * bytes; b < int64_t{sx[x1 - 1] + 1} * bytes; b += 64) __builtin_prefetch(next + b);
      PickPixels(row, sx + x0, x1 - x0, fS.SrcW, bytes, out + int64_t{x0} * bytes);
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

// A band of output rows, computed in chunks.
struct TBand {
  // Memory of its own mapping (on a huge page where the system has them): fresh small pages
  // would each fault on first touch, from every thread at once.
  struct TFree {
    void operator()(uint8_t* p) const noexcept { GlobalHeapFree(p); }
  };
  int32_t First = 0, Rows = 0;
  std::unique_ptr<uint8_t, TFree> Bytes;
  int64_t Capacity = 0;
  // Bookkeeping of the crew, under its mutex.
  int32_t ChunkRows = 1, Chunks = 0, Next = 0, Done = 0;
  HRESULT Failure = S_OK;
  bool Ready = false;  // computed without failure
};

// The caller and Threads - 1 helpers (workers of the process's pool) take chunks of a band as they come free; every
// output row is computed whole by one of them, so who takes which chunk does not matter.
// Helpers can work on the next band while the caller hands out rows of the current one.
class TBandCrew {
 public:
  TBandCrew(const TScalerState& s, int32_t threads) : fS(s) {
    fWorkers.resize(static_cast<std::size_t>(threads));
    for (int32_t t = 1; t < threads; ++t) {
      try {
        fHelpers.push_back(WorkerPool().Run([this, t] { HelperLoop(t); }));
      } catch (...) {
        break;  // fewer helpers; the caller does the rest
      }
    }
  }

  ~TBandCrew() {
    {
      const std::lock_guard<std::mutex> lock(fMutex);
      fStop = true;
    }
    fWake.notify_all();
    for (auto& helper : fHelpers) helper->Wait();
  }

  TBandCrew(const TBandCrew&) = delete;
  TBandCrew& operator=(const TBandCrew&) = delete;

  // Hands the band to the helpers. The band must stay alive and untouched until Finish.
  void Start(TBand& band) {
    {
      const std::lock_guard<std::mutex> lock(fMutex);
      band.Chunks = (band.Rows + band.ChunkRows - 1) / band.ChunkRows;
      band.Next = band.Done = 0;
      band.Failure = S_OK;
      band.Ready = false;
      fBand = &band;
    }
    if (!fHelpers.empty()) fWake.notify_all();
  }

  // Takes the chunks nobody has taken yet, waits for the others, and answers the first failure.
  HRESULT Finish(TBand& band) {
    std::unique_lock<std::mutex> lock(fMutex);
    while (fBand == &band && band.Next < band.Chunks) RunChunk(lock, 0);
    fDone.wait(lock, [&band] { return band.Done == band.Chunks; });
    if (fBand == &band) fBand = nullptr;
    band.Ready = !Failed(band.Failure);
    return band.Failure;
  }

 private:
  void HelperLoop(int32_t index) {
    std::unique_lock<std::mutex> lock(fMutex);
    for (;;) {
      fWake.wait(lock, [this] { return fStop || (fBand != nullptr && fBand->Next < fBand->Chunks); });
      if (fStop) return;
      RunChunk(lock, index);
    }
  }

  // Called with the lock held on a band with a chunk left; computes it without the lock.
  void RunChunk(std::unique_lock<std::mutex>& lock, int32_t worker) {
    TBand& band = *fBand;
    const int32_t chunk = band.Next++;
    const int32_t y0 = band.First + chunk * band.ChunkRows;
    const int32_t y1 = std::min(band.First + band.Rows, y0 + band.ChunkRows);
    uint8_t* out = band.Bytes.get() + static_cast<int64_t>(y0 - band.First) * fS.OutRowBytes;
    std::unique_ptr<TWorker>& w = fWorkers[static_cast<std::size_t>(worker)];
    lock.unlock();
    HRESULT hr;
    try {
      if (!w) w = std::make_unique<TWorker>(fS);
      hr = w->Run(y0, y1, out);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    } catch (...) {
      hr = E_FAIL;
    }
    lock.lock();
    if (Failed(hr) && !Failed(band.Failure)) band.Failure = hr;
    if (++band.Done == band.Chunks) fDone.notify_all();
  }

  const TScalerState& fS;
  std::vector<std::unique_ptr<TWorker>> fWorkers;  // one per thread; 0 is the caller's
  std::mutex fMutex;
  std::condition_variable fWake, fDone;
  TBand* fBand = nullptr;  // the band whose chunks are handed out
  bool fStop = false;
  std::vector<std::shared_ptr<TPxWorkerPool::TJob>> fHelpers;  // workers of the pool; stopped before the rest goes
};

}  // namespace scaler

using scaler::TKind;
using scaler::TExpand;

TPxBitmapScaler::TPxBitmapScaler() : fBands(std::make_unique<scaler::TBand[]>(2)) {}

TPxBitmapScaler::~TPxBitmapScaler() {
  // Helpers may still be on a band computed ahead: they stop before the bands go.
  fCrew.reset();
}

void TPxBitmapScaler::SetThreadCount(int32_t Threads) { fThreads = std::max(1, Threads); }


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
    const int32_t pad = s->Kind == TKind::Pick ? 0 : 2;
    s->X = scaler::BuildAxis(s->SrcW, s->DstW, mode, pad);
    s->Y = scaler::BuildAxis(s->SrcH, s->DstH, mode, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The vertical pass computes only the samples that the horizontal taps read.
  const int64_t rowSamples = int64_t{s->SrcW} * s->Channels;
  int64_t vertical = 0;
  if (s->Kind != TKind::Pick) {
    // Runs joined where they touch (tight) or also across gaps shorter than a vector block
    // (loose); whichever needs fewer blocks, counting a block's worth of overhead per run.
    std::vector<std::pair<int64_t, int64_t>> tight, loose;
    for (std::size_t x = 0; x < s->X.First.size(); ++x) {
      const int64_t b = int64_t{s->X.First[x]} * s->Channels;
      const int64_t e = std::min(rowSamples, (int64_t{s->X.First[x]} + s->X.Taps) * s->Channels);
      for (auto* runs : {&tight, &loose}) {
        const int64_t gap = runs == &loose ? 32 : 0;
        if (!runs->empty() && b <= runs->back().second + gap)
          runs->back().second = std::max(runs->back().second, e);
        else
          runs->emplace_back(b, e);
      }
    }
    auto blocks = [](const std::vector<std::pair<int64_t, int64_t>>& runs) {
      int64_t n = 0;
      for (const auto& [b, e] : runs) n += (e - b + 15) / 16 + 1;
      return n;
    };
    s->Runs = blocks(tight) < blocks(loose) ? std::move(tight) : std::move(loose);
    for (const auto& [b, e] : s->Runs) vertical += e - b;
    int64_t taps = 0;
    for (int32_t c : s->Y.Count) taps += c;
    vertical = vertical * (taps / s->DstH + 1);
  }
  s->WorkPerRow = vertical + int64_t{s->DstW} * s->Channels * std::max(1, s->X.Taps);
  s->Threads = static_cast<int32_t>(std::clamp<int64_t>(s->WorkPerRow * s->DstH / (4 * scaler::WorkPerThread), 1, fThreads));
  s->Source = std::move(pISource);
  fState = std::move(s);
  // One form for the whole image.
  fState->Passes = VectorPathsEnabled() && scaler::VectorPasses() != nullptr ? scaler::VectorPasses()
                                                                            : &scaler::PlainPasses();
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

void TPxBitmapScaler::PlanBand(scaler::TBand& band, int32_t FirstRow) {
  scaler::TScalerState& s = *fState;
  band.First = FirstRow;
  band.Rows = static_cast<int32_t>(std::min<int64_t>(s.BandRows, s.DstH - FirstRow));
  band.ChunkRows = s.ChunkRows;
  const int64_t bytes = int64_t{s.BandRows} * s.OutRowBytes;
  if (band.Capacity < bytes) {
    band.Bytes.reset(static_cast<uint8_t*>(GlobalHeapAlloc(static_cast<std::size_t>(bytes))));
    if (!band.Bytes) throw std::bad_alloc();
    // Fault the pages in here, one thread at a time, rather than from every helper at once.
    for (int64_t i = 0; i < bytes; i += 4096) band.Bytes.get()[i] = 0;
    band.Capacity = bytes;
  }
}

HRESULT TPxBitmapScaler::ComputeBand(int32_t FirstRow) {
  scaler::TScalerState& s = *fState;
  try {
    if (!fCrew) {
      // A band is about BandBytes of output (at least a row per thread), small enough to be
      // computed ahead while the previous one is copied out. It is cut into four chunks per
      // thread: contiguous rows, which share their source rows in a thread's cache, and enough of
      // them that the helpers take the caller's share while it copies.
      const int32_t threads = s.Threads;
      const int64_t rows = std::max<int64_t>(threads, scaler::BandBytes / std::max<int64_t>(1, s.OutRowBytes));
      s.BandRows = static_cast<int32_t>(std::clamp<int64_t>(rows, 1, s.DstH));
      s.ChunkRows = (s.BandRows + 4 * threads - 1) / (4 * threads);
      fCrew = std::make_unique<scaler::TBandCrew>(s, threads);
    }
    scaler::TBand* next = &fBands[1 - fCurrent];
    if (fPending && FirstRow == next->First) {
      // The band the helpers went ahead with.
      fPending = false;
      const HRESULT hr = fCrew->Finish(*next);
      if (Failed(hr)) return hr;
      fCurrent = 1 - fCurrent;
    } else {
      if (fPending) {
        fPending = false;
        fCrew->Finish(*next);
      }
      scaler::TBand& band = fBands[fCurrent];
      PlanBand(band, FirstRow);
      fCrew->Start(band);
      const HRESULT hr = fCrew->Finish(band);
      if (Failed(hr)) return hr;
    }
    const scaler::TBand& current = fBands[fCurrent];
    if (current.First + current.Rows < s.DstH) {
      scaler::TBand& ahead = fBands[1 - fCurrent];
      PlanBand(ahead, current.First + current.Rows);
      fCrew->Start(ahead);
      fPending = true;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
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
  if (s.Threads == 1 && rect.X == 0 && rect.Width == s.DstW) {
    // One thread: whole rows straight into the caller's buffer, without a band between.
    try {
      if (!fDirect) fDirect = std::make_unique<scaler::TWorker>(s);
      for (int32_t r = 0; r < rect.Height; ++r) {
        const HRESULT hr = fDirect->Run(rect.Y + r, rect.Y + r + 1, pbBuffer + int64_t{cbStride} * r);
        if (Failed(hr)) return hr;
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
    return S_OK;
  }
  for (int32_t r = 0; r < rect.Height; ++r) {
    const int32_t y = rect.Y + r;
    const scaler::TBand* band = &fBands[fCurrent];
    if (!band->Ready || y < band->First || y >= band->First + band->Rows) {
      const HRESULT hr = ComputeBand(y);
      if (Failed(hr)) return hr;
      band = &fBands[fCurrent];
    }
    const uint8_t* row = band->Bytes.get() + static_cast<int64_t>(y - band->First) * s.OutRowBytes;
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
