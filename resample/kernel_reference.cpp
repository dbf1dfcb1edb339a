/*
 * Resamples a bitmap in two passes, first along the rows and then down the columns, with plain
 * loops over contributor lists. Both entry points choose a kernel and hand one shared template a
 * pair of lambdas that read and write single samples, so the arithmetic is the same for each pixel
 * format. The horizontal result is held in memory for the whole source height before the first
 * target row is written.
 */
#include "resample/kernel_reference.h"

#include <cstdint>
#include <vector>

#include "image/stretch.h"
#include "resample/contributors.h"

namespace pixmora {
namespace {

int32_t Clamp(int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// Taps beyond an edge repeat the border sample, so their weight still counts. len must be at least
// 1, since 0 would yield index -1.
int32_t ClampIndex(int32_t v, int32_t len) { return v < 0 ? 0 : v > len - 1 ? len - 1 : v; }

// Weight sum 0: the 24-bit resampler divides by 256, the low-depth passes shift the unsigned sum.
int32_t Divide(int32_t sum, int32_t wsum, bool low_depth, int32_t hi) {
  // The quotient truncates toward zero before the clamp, so 511 / 256 gives 1 and negative lobes
  // end at 0.
  if (wsum != 0) return Clamp(sum / wsum, hi);
  if (!low_depth) return Clamp(sum / 256, hi);
  // A negative sum wraps to a huge value and ends at hi, not 0: -256 becomes 0xFFFFFF00, shifted
  // 16777215, hence 255 for 8-bit samples.
  const uint32_t u = static_cast<uint32_t>(sum) >> 8;
  return u > static_cast<uint32_t>(hi) ? hi : static_cast<int32_t>(u);
}

// Both passes over channel-interleaved samples: src(r, i) reads sample i of source row r.
template <typename Read, typename Write>
void TwoPasses(int32_t SW, int32_t SH, int32_t DW, int32_t DH, int32_t C, const TResampleKernel& k, bool low_depth,
               int32_t hi, Read src, Write dst) {
  const TCListList cols = BuildContributorLists(SW, DW, k);
  std::vector<int32_t> mid(static_cast<std::size_t>(DW) * static_cast<std::size_t>(SH) * static_cast<std::size_t>(C));
  for (int32_t r = 0; r < SH; ++r)
    for (int32_t x = 0; x < DW; ++x)
      for (int32_t ch = 0; ch < C; ++ch) {
        int32_t wsum = 0, sum = 0;
        const TCList& l = cols[static_cast<std::size_t>(x)];
        for (int32_t j = 0; j < l.n; ++j) {
          const TContributor& t = l.p[static_cast<std::size_t>(j)];
          wsum += t.weight;
          sum += t.weight * src(r, ClampIndex(t.pixel, SW) * C + ch);
        }
        // Rounding and clamping happen here as well as after the second pass; carrying fractions
        // or overshoot into the columns would change the output bytes.
        mid[static_cast<std::size_t>((int64_t{r} * DW + x) * C + ch)] = Divide(sum, wsum, low_depth, hi);
      }
  const TCListList rows = BuildContributorLists(SH, DH, k);
  for (int32_t y = 0; y < DH; ++y)
    for (int32_t x = 0; x < DW; ++x)
      for (int32_t ch = 0; ch < C; ++ch) {
        int32_t wsum = 0, sum = 0;
        const TCList& l = rows[static_cast<std::size_t>(y)];
        for (int32_t j = 0; j < l.n; ++j) {
          const TContributor& t = l.p[static_cast<std::size_t>(j)];
          wsum += t.weight;
          sum += t.weight * mid[static_cast<std::size_t>((int64_t{ClampIndex(t.pixel, SH)} * DW + x) * C + ch)];
        }
        dst(y, x * C + ch, Divide(sum, wsum, low_depth, hi));
      }
}

}  // namespace

void KernelResampleReference(TPxBaseBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType) {
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
  if (SW <= 0 || SH <= 0 || DW <= 0 || DH <= 0) return;
  // Each read asks for its scanline again, so no row pointer is kept across a call for another
  // row.
  TwoPasses(
      SW, SH, DW, DH, 3, ResampleFilterKernels(FilterType), false, 255,
      [&](int32_t r, int32_t i) { return static_cast<int32_t>(Source.Scanline(r)[i]); },
      [&](int32_t y, int32_t i, int32_t v) { Target.Scanline(y)[i] = static_cast<uint8_t>(v); });
}

void KernelResampleLowDepthReference(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType) {
  const int32_t SW = Source.Width(), SH = Source.Height(), DW = Target.Width(), DH = Target.Height();
  if (SW <= 0 || SH <= 0) return;
  // A single pixel needs no kernel and skips both passes.
  if (SW == 1 && SH == 1) {
    FillFromSinglePixel(Source, Target);
    return;
  }
  const TResampleKernel& k = ResampleFilterKernels(FilterType);
  switch (Source.PixelFormat()) {
    case px8g:
      TwoPasses(
          SW, SH, DW, DH, 1, k, true, 255, [&](int32_t r, int32_t i) { return static_cast<int32_t>(Source.Scanline(r)[i]); },
          [&](int32_t y, int32_t i, int32_t v) { Target.Scanline(y)[i] = static_cast<uint8_t>(v); });
      break;
    case px16g:
      TwoPasses(
          SW, SH, DW, DH, 1, k, true, 65535,
          [&](int32_t r, int32_t i) { return static_cast<int32_t>(Source.Pixels_px16g(i, r)); },
          [&](int32_t y, int32_t i, int32_t v) { Target.SetPixels_px16g(i, y, static_cast<uint16_t>(v)); });
      break;
    case px1g:
      // Bits are widened to 0 or 255 first, so that the weighted mean becomes a gray level.
      TwoPasses(
          SW, SH, DW, DH, 1, k, true, 255, [&](int32_t r, int32_t i) { return Source.Pixels_px1g(i, r) ? 255 : 0; },
          [&](int32_t y, int32_t i, int32_t v) {
            // With one channel i is the pixel's column, and its three bytes start at 3 * i.
            uint8_t* p = Target.Scanline(y) + 3 * static_cast<int64_t>(i);
            p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
          });
      break;
    // Other formats leave Target as it was.
    default:
      break;
  }
}

}  // namespace pixmora
