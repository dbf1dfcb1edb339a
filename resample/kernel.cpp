/*
 * Scales a bitmap in two passes: source rows are first resampled across into an intermediate of
 * target width and source height, and its columns are then resampled down into the target rows.
 * Contributor lists for each axis are packed into weight tables before the pass that needs them,
 * and the intermediate must be completely filled before the vertical pass starts, since a target
 * row may draw on several of its rows. The colour path splits both passes into bands and reports
 * progress. The 8-bit gray and 1-bit paths share one sequential template, while 16-bit gray runs
 * its own plain loops on 32-bit sums.
 */
#include "resample/kernel.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "image/mono_bits.h"
#include "image/row_view.h"
#include "image/stretch.h"
#include "platform/vector_paths.h"
#include "resample/bitmap_rows.h"
#include "resample/contributors.h"
#include "resample/kernel_passes.h"
#include "resample/threads.h"
#include "resample/work_bitmap.h"

namespace pixmora {
namespace {

using LD = long double;

// Rows resampled like the columns take the same lists: built once.
bool SameAxes(int32_t SW, int32_t DW, int32_t SH, int32_t DH) { return SW == SH && DW == DH; }

// Every row of a filled intermediate, looked up once for all target rows.
std::vector<const uint8_t*> IntermediateRows(const TPxWorkBitmap& work) {
  // The pointers lead into the intermediate's own storage, so the bitmap must outlive the returned
  // table.
  std::vector<const uint8_t*> mid(static_cast<std::size_t>(work.Height()));
  for (int32_t r = 0; r < work.Height(); ++r) mid[static_cast<std::size_t>(r)] = work.GetScanline(r);
  return mid;
}

// The vertical pass over a filled intermediate into DH rows of Bytes samples each; emit(y, row)
// receives each finished row.
template <typename Emit>
void VerticalPass8(const TPxWorkBitmap& work, const TKernelRows& rows, int32_t DH, int32_t C, bool simd, Emit emit) {
  const std::vector<const uint8_t*> mid = IntermediateRows(work);
  const int64_t bytes = static_cast<int64_t>(work.Width()) * C;
  std::vector<const uint8_t*> scratch;
  // What emit gets is a callable: the row is computed only when emit calls it with a destination
  // of at least Width * C bytes. The caller can therefore aim it straight at a target row or at a
  // buffer of its own.
  for (int32_t y = 0; y < DH; ++y)
    emit(y, [&](uint8_t* dst) { KernelVerticalRow8(rows, y, mid.data(), bytes, dst, simd, scratch); });
}

// The colour resampler's source rows: a bitmap's through a read-only view, which bands share
// while its rows are held in memory; any other bitmap object's through its own row access.
class TKernelSourceRows {
 public:
  explicit TKernelSourceRows(const TPxBitmap& Source) : fView(std::in_place, Source) {}
  // The read scope is held as long as this object lives, so it covers the whole horizontal pass
  // and not just single Row calls.
  explicit TKernelSourceRows(TPxBaseBitmap& Source) : fOther(&Source), fRead(std::in_place, Source, pxdRead) {}
  const uint8_t* Row(int32_t y) const { return fView ? ReadableRow(*fView, y) : ReadableRow(*fOther, y); }
  // Rows held in memory, whose addresses may be taken ahead of reading them; a file-stored
  // bitmap reads one row at a time and other bitmaps are not known to be so simple.
  bool Addressable() const { return fView && fView->InMemory(); }

 private:
  // Each constructor sets either fView or fOther, and Row tells the two cases apart by whether
  // fView holds a value.
  std::optional<TPxRowView> fView;
  TPxBaseBitmap* fOther = nullptr;
  std::optional<TPxAccessScope> fRead;
};

// TSource: a const TPxBitmap, or another bitmap object.
template <class TSource>
void KernelColour(TSource& Source, TPxBitmap& Target, TResampleFilter FilterType, const TPxProgressEvent& OnProgress,
                  TObject* Sender) {
  const TResampleKernel& kernel = ResampleFilterKernels(FilterType);
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
  // Empty sizes return before the depth check, so an empty bitmap of the wrong depth is ignored
  // and does not throw.
  if (SW <= 0 || SH <= 0 || DW <= 0 || DH <= 0) return;
  if (Source.BitCount() != 24 || Target.BitCount() != 24)
    throw EPxException("The kernel resampler works on 24-bit bitmaps");
  const TKernelSourceRows src(Source);
  const TPxAccessScope write(Target, pxdWrite);
  const bool simd = VectorPathsEnabled();  // one path for the whole image
  // The total is one step per source row plus one per target row; the extra 0.5 keeps the last
  // step just below 100. With SH = 100 and DH = 50 the final row gives 150 * 100 / 150.5 = 99.67,
  // reported as 99.
  const double per1 = static_cast<double>(100.0L / (static_cast<LD>(SH) + DH + 0.5L));
  TPxWorkBitmap work(DW, SH, 24);
  TKernelRows rows;

  {
    const TCListList cols = BuildContributorLists(SW, DW, kernel);
    // Under Div256 a column whose weights sum to 0 is divided by 256, so such a column does not
    // push the table off the vector path.
    const TKernelColumns packed = PackKernelColumns(cols, SW, TZeroSumRule::Div256);
    TResampleHorizSharedFields f;
    f.ThreadsCount = ResampleBandCount(Source);
    f.Work = &work;
    f.per1 = per1;
    f.OnProgress = OnProgress;
    f.Sender = Sender;
    // Each band's planes, made before the bands start.
    std::vector<std::vector<int16_t>> scratch(static_cast<std::size_t>(f.ThreadsCount));
    // Without the vector path the scratch vectors stay empty; the plain loops never touch the
    // planes pointer.
    if (simd)
      for (auto& s : scratch) s = KernelRowScratch(packed);
    // Fetching ahead takes a row's address before its turn, which only suits rows in memory, and
    // the plain loops would ignore it anyway.
    const bool prefetch = simd && src.Addressable();
    // The captures refer to locals of this block, so no band may still be running when the block
    // ends. Bands share the packed table read-only, and each uses the scratch of its own
    // ThreadIndex.
    f.Band = [&src, &packed, &scratch, simd, prefetch](const TResampleHorizSharedFields& sf, int32_t StartY,
                                                 int32_t RowCount, int32_t ThreadIndex) {
      int32_t Last = -1;
      int16_t* planes = scratch[static_cast<std::size_t>(ThreadIndex)].data();
      uint8_t* dst[kKernelRowGroup];
      const uint8_t* ahead[kKernelRowGroup];
      const int32_t end = StartY + RowCount;
      // Groups must not exceed kKernelRowGroup: the arrays above have that size, and
      // KernelHorizontalRows8 falls back to the plain loops for more rows.
      for (int32_t r0 = StartY; r0 < end; r0 += kKernelRowGroup) {
        const int32_t group = std::min(kKernelRowGroup, end - r0);
        for (int32_t i = 0; i < group; ++i) {
          dst[i] = sf.Work->GetScanline(r0 + i);
          // The band's next group is fetched while this one is read.
          const int32_t next = r0 + kKernelRowGroup + i;
          ahead[i] = prefetch && next < end ? src.Row(next) : nullptr;
        }
        KernelHorizontalRows8(packed, 3, group, [&](int32_t i) { return src.Row(r0 + i); }, dst, planes,
                              simd, ahead);
        if (ThreadIndex != 0 || !sf.OnProgress) continue;
        for (int32_t r = r0; r < r0 + group; ++r) {
          // Band 0 speaks for all bands by assuming they advance at the same pace, so its row
          // number is multiplied by the band count. With SH = 100, DH = 50 and four bands, row 24
          // gives 97 * 0.664 = 64.4, reported as 64.
          const auto per = static_cast<int32_t>(Trunc((static_cast<LD>(sf.ThreadsCount) * r + 1) * sf.per1));
          ReportProgress(sf.Sender, per, Last, sf.OnProgress);
        }
      }
    };
    // The row lists need no band's rows: the calling thread builds them while the bands run.
    RunResampleHorizontalPass(f, SH, [&] {
      // A 400 x 400 source going to 200 x 200 has equal axes and reuses the column lists. This is
      // why cols must stay alive through the pass although the bands read only packed.
      rows = PackKernelRows(SameAxes(SW, DW, SH, DH) ? cols : BuildContributorLists(SH, DH, kernel), SH,
                            TZeroSumRule::Div256);
    });
  }

  // The target rows in bands like the source rows; progress follows the rows in order on the
  // calling thread.
  const std::vector<const uint8_t*> mid = IntermediateRows(work);
  // Vertically the three channels take the same weights, so a row is handled as DW * 3 independent
  // samples.
  const int64_t bytes = static_cast<int64_t>(DW) * 3;
  const int32_t T = ResampleVerticalBandCount(Source, Target);
  int32_t Last = -1;
  RunResampleVerticalPass(
      T, DH,
      [&](int32_t StartY, int32_t RowCount, const std::function<void(int32_t)>& RowDone) {
        // Every band needs its own pointer list, because KernelVerticalRow8 rewrites it for each
        // target row.
        std::vector<const uint8_t*> scratch;
        for (int32_t y = StartY; y < StartY + RowCount; ++y) {
          KernelVerticalRow8(rows, y, mid.data(), bytes, WritableRow(Target, y), simd, scratch);
          if (RowDone) RowDone(y);
        }
      },
      [&](int32_t y) {
        // Continues the count where the horizontal pass ended: all SH source rows count as done
        // before target row 0.
        ReportProgress(Sender, static_cast<int32_t>(Trunc((static_cast<LD>(SH) + y + 1) * per1)), Last, OnProgress);
      });
}

}  // namespace

void KernelResample(const TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType,
                    const TPxProgressEvent& OnProgress, TObject* Sender) {
  KernelColour(Source, Target, FilterType, OnProgress, Sender);
}

void KernelResample(TPxBaseBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType,
                    const TPxProgressEvent& OnProgress, TObject* Sender) {
  // A TPxBitmap passed through its base type is sent to the view-based path, so it gets the same
  // row access, including fetching ahead, as in the other overload.
  if (const auto* bitmap = dynamic_cast<const TPxBitmap*>(&Source))
    KernelColour(*bitmap, Target, FilterType, OnProgress, Sender);
  else
    KernelColour(Source, Target, FilterType, OnProgress, Sender);
}

namespace {

// The low-depth 8-bit passes; read(r, buffer) gives source row r as SW bytes.
template <typename ReadRow, typename Emit>
void LowDepth8(const TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType, ReadRow read,
               Emit emit) {
  const TResampleKernel& kernel = ResampleFilterKernels(FilterType);
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
  // Only the target size is tested here; callers have already returned for an empty source.
  if (DW <= 0 || DH <= 0) return;
  const TPxAccessScope wr(Target, pxdWrite);
  const bool simd = VectorPathsEnabled();
  TPxWorkBitmap work(DW, SH, 8);
  TKernelRows rows;
  {
    TKernelColumns packed;
    {
      // The lists are let go once packed, before the row buffers are made.
      const TCListList cols = BuildContributorLists(SW, DW, kernel);
      // Under UnsignedShr8 a non-empty list whose weights sum to 0 clears the table's Simd flag,
      // and the whole pass then runs in the plain loops.
      packed = PackKernelColumns(cols, SW, TZeroSumRule::UnsignedShr8);
      rows = PackKernelRows(SameAxes(SW, DW, SH, DH) ? cols : BuildContributorLists(SH, DH, kernel), SH,
                            TZeroSumRule::UnsignedShr8);
    }
    std::vector<int16_t> planes = KernelRowScratch(packed);
    // Room for one expanded source row, reused for each r. A reader that can hand out its row in
    // place may ignore it.
    std::vector<uint8_t> buffer(static_cast<std::size_t>(SW));
    for (int32_t r = 0; r < SH; ++r) {
      uint8_t* dst = work.GetScanline(r);
      KernelHorizontalRows8(packed, 1, 1, [&](int32_t) { return read(r, buffer.data()); }, &dst, planes.data(), simd);
    }
  }
  VerticalPass8(work, rows, DH, 1, simd, emit);
}

}  // namespace

void KernelResampleGray8(const TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType) {
  if (Source.Width() <= 0 || Source.Height() <= 0) return;
  // A single-pixel source is filled directly, ahead of the depth check and without building any
  // lists.
  if (Source.Width() == 1 && Source.Height() == 1) {
    FillFromSinglePixel(Source, Target);
    return;
  }
  if (Source.BitCount() != 8 || Target.BitCount() != 8)
    throw EPxException("The 8-bit gray kernel resampler works on 8-bit bitmaps");
  const TPxRowView src(Source);
  LowDepth8(
      Source, Target, FilterType, [&](int32_t r, uint8_t*) { return ReadableRow(src, r); },
      [&](int32_t y, auto&& fill) { fill(WritableRow(Target, y)); });
}

void KernelResampleMono(const TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType) {
  const int32_t SW = Source.Width();
  if (SW <= 0 || Source.Height() <= 0) return;
  if (SW == 1 && Source.Height() == 1) {
    FillFromSinglePixel(Source, Target);
    return;
  }
  if (Source.BitCount() != 1 || Target.BitCount() != 24)
    throw EPxException("The 1-bit kernel resampler reads 1-bit bitmaps into 24-bit ones");
  const TPxRowView src(Source);
  // Holds one finished target row in single bytes; its length equals the intermediate's width,
  // which is what fill writes.
  std::vector<uint8_t> gray(static_cast<std::size_t>(Target.Width()));
  LowDepth8(
      Source, Target, FilterType,
      [&](int32_t r, uint8_t* buffer) {
        const uint8_t* s = ReadableRow(src, r);
        // Bits become 0 or 255 so that filtering yields gray levels: two weights of 128 over one
        // set and one clear bit give 128 * 255 / 256, truncated to 127.
        for (int32_t x = 0; x < SW; ++x) buffer[x] = MonoBitAt(s, x) ? 255 : 0;
        return static_cast<const uint8_t*>(buffer);
      },
      [&](int32_t y, auto&& fill) {
        fill(gray.data());
        uint8_t* d = WritableRow(Target, y);
        for (std::size_t x = 0; x < gray.size(); ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = gray[x];
      });
}

void KernelResampleGray16(const TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType) {
  const TResampleKernel& kernel = ResampleFilterKernels(FilterType);
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
  if (SW <= 0 || SH <= 0) return;
  if (SW == 1 && SH == 1) {
    FillFromSinglePixel(Source, Target);
    return;
  }
  if (DW <= 0 || DH <= 0) return;
  if (Source.BitCount() != 16 || Target.BitCount() != 16)
    throw EPxException("The 16-bit gray kernel resampler works on 16-bit bitmaps");
  const TPxRowView src(Source);
  const TPxAccessScope wr(Target, pxdWrite);
  // Negative weights can push a result outside the 16-bit range. Weights -20, 296, -20 over
  // samples 0, 65535, 0 give 75774, which is clamped to 65535.
  auto clamp16 = [](int32_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); };
  TPxWorkBitmap work(DW, SH, 16);
  {
    const TKernelColumns c =
        PackKernelColumns(BuildContributorLists(SW, DW, kernel), SW, TZeroSumRule::UnsignedShr8);
    for (int32_t r = 0; r < SH; ++r) {
      const auto* s = reinterpret_cast<const uint16_t*>(ReadableRow(src, r));
      uint16_t* d = work.GetPWord(r, 0);
      for (int32_t x = 0; x < DW; ++x) {
        const int32_t start = c.Start[static_cast<std::size_t>(x)];
        // Runs are padded with zero weights to one common length and may extend past the row's
        // end. With SW = 100, start 95 and a run of 16, only 5 samples are read.
        const int32_t taps = std::min(c.Taps[static_cast<std::size_t>(x)], SW - start);
        const int16_t* w = c.Weights.data() + c.Offset[static_cast<std::size_t>(x)];
        int32_t sum = 0;
        for (int32_t k = 0; k < taps; ++k) sum += w[k] * s[start + k];
        d[x] = clamp16(KernelQuotient(sum, c.WeightSum[static_cast<std::size_t>(x)], c.ZeroSum));
      }
    }
  }
  const TKernelRows rows = PackKernelRows(BuildContributorLists(SH, DH, kernel), SH, TZeroSumRule::UnsignedShr8);
  std::vector<int32_t> acc(static_cast<std::size_t>(DW));
  for (int32_t y = 0; y < DH; ++y) {
    // Whole intermediate rows are added into acc one after another, so the sums must be cleared
    // for each target row.
    std::fill(acc.begin(), acc.end(), 0);
    const int32_t off = rows.Offset[static_cast<std::size_t>(y)];
    // Count is always even: an odd list repeats its last row with weight 0, so three real rows are
    // stored as four and the extra one adds nothing. Row indices were clamped to 0 ... SH - 1 when
    // packed.
    for (int32_t k = 0; k < rows.Count[static_cast<std::size_t>(y)]; ++k) {
      const int32_t w = rows.Weight[static_cast<std::size_t>(off + k)];
      const uint16_t* m = work.GetPWord(rows.Row[static_cast<std::size_t>(off + k)], 0);
      for (int32_t x = 0; x < DW; ++x) acc[static_cast<std::size_t>(x)] += w * m[x];
    }
    auto* d = reinterpret_cast<uint16_t*>(WritableRow(Target, y));
    const int32_t ws = rows.WeightSum[static_cast<std::size_t>(y)];
    for (int32_t x = 0; x < DW; ++x) d[x] = clamp16(KernelQuotient(acc[static_cast<std::size_t>(x)], ws, rows.ZeroSum));
  }
}

}  // namespace pixmora
