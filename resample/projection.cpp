/*
 * Reduces an image to 1 bit so that a single matching source pixel is enough to mark a target
 * pixel. Both entry points check the source format and hand a per-pixel test to one shared
 * template. For each target row the template first gathers, per source column, whether any row of
 * the window hit, then lets each target column search its own span of that list. The target starts
 * as plain background, and only hits change it.
 */
#include "resample/projection.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/mono_bits.h"
#include "resample/bitmap_rows.h"

namespace pixmora {
namespace {

using LD = long double;
using std::size_t;

inline size_t Z(int64_t v) { return static_cast<size_t>(v); }

// Hit(row, x): whether source pixel x of the row decides its windows (dark under black on white,
// light under white on black).
template <typename Hit>
void Project(TPxBitmap& Source, TPxBitmap& Target, bool WhiteOnBlack, TObject* Sender,
             const TPxProgressEvent& OnProgress, Hit hit) {
  const int32_t SW = Source.Width(), SH = Source.Height();
  // A target in another format is reallocated at its own size, and its old pixels are not kept.
  // The format is tested again below, so a target that did not become px1g is not written.
  if (Target.PixelFormat() != px1g) Target.Allocate(Target.Width(), Target.Height(), px1g, -1, 255);
  const int32_t DW = Target.Width(), DH = Target.Height();
  if (SW <= 0 || SH <= 0 || DW <= 0 || DH <= 0 || Target.PixelFormat() != px1g) return;
  const TPxAccessScope read(Source, pxdRead);
  const TPxAccessScope write(Target, pxdWrite);

  // Window of target column k: source columns col[k - 1] ... col[k], column 0 alone for k = 0.
  const double rx = static_cast<double>(static_cast<LD>(SW) / DW);
  const double ry = static_cast<double>(static_cast<LD>(SH) / DH);
  // With 8 source and 2 target columns the ratio is 4 and col is {0, 4}: target column 1 searches
  // source columns 0 to 4, while 5 to 7 lie in no window. The minimum keeps the index inside the
  // row.
  std::vector<int32_t> col(Z(DW));
  for (int32_t i = 0; i < DW; ++i)
    col[Z(i)] = static_cast<int32_t>(std::min<int64_t>(SW - 1, Trunc(static_cast<LD>(i) * rx)));
  auto rowBound = [&](int32_t j) {
    return static_cast<int32_t>(std::min<int64_t>(SH - 1, Trunc(static_cast<LD>(ry) * j)));
  };
  // The added half keeps the last report below 100: 4 rows give 22.2 per row and end at 66.
  const double P = static_cast<double>(100 / (static_cast<LD>(DH) + 0.5L));
  int32_t last = -1;
  // Which source columns of the window's rows hit; a row's columns are tested once per target row.
  std::vector<uint8_t> hits(Z(SW));
  const auto rowBytes = Z(Target.RowLen());

  for (int32_t j = 0; j < DH; ++j) {
    uint8_t* d = WritableRow(Target, j);
    std::memset(d, WhiteOnBlack ? 0 : 255, rowBytes);
    const int32_t y0 = j == 0 ? 0 : rowBound(j - 1), y1 = j == 0 ? 0 : rowBound(j);
    // Must be cleared for each target row, or hits of earlier windows would leak downwards.
    std::fill(hits.begin(), hits.end(), uint8_t{0});
    for (int32_t y = y0; y <= y1; ++y) {
      const uint8_t* s = ReadableRow(Source, y);
      for (int32_t x = 0; x < SW; ++x) hits[Z(x)] |= static_cast<uint8_t>(hit(s, x));
    }
    for (int32_t k = 0; k < DW; ++k) {
      const int32_t x0 = k == 0 ? 0 : col[Z(k - 1)], x1 = col[Z(k)];
      bool any = false;
      for (int32_t x = x0; x <= x1 && !any; ++x) any = hits[Z(x)] != 0;
      if (!any) continue;
      const uint8_t bit = MonoBitMask(k);
      if (WhiteOnBlack)
        d[k >> 3] = static_cast<uint8_t>(d[k >> 3] | bit);
      else
        d[k >> 3] = static_cast<uint8_t>(d[k >> 3] & ~bit);
    }
    ReportProgress(Sender, static_cast<int32_t>(Trunc(static_cast<LD>(j) * P)), last, OnProgress);
  }
}

}  // namespace

void ProjectRGBToMono(TPxBitmap& Source, TPxBitmap& Target, bool WhiteOnBlack, TObject* Sender,
                      const TPxProgressEvent& OnProgress) {
  if (Source.PixelFormat() != px24RGB) throw EPxException("The projection of colour images reads px24RGB bitmaps");
  // A component of exactly 128 counts as neither light nor dark.
  if (WhiteOnBlack)
    Project(Source, Target, true, Sender, OnProgress, [](const uint8_t* s, int32_t x) {
      // All three components face the same limit, so their byte order does not matter here.
      const uint8_t* p = s + 3 * Z(x);
      return p[0] > 128 && p[1] > 128 && p[2] > 128;
    });
  else
    Project(Source, Target, false, Sender, OnProgress, [](const uint8_t* s, int32_t x) {
      const uint8_t* p = s + 3 * Z(x);
      return p[0] < 128 && p[1] < 128 && p[2] < 128;
    });
}

void ProjectMono(TPxBitmap& Source, TPxBitmap& Target, bool WhiteOnBlack, TObject* Sender,
                 const TPxProgressEvent& OnProgress) {
  if (Source.PixelFormat() != px1g) throw EPxException("The 1-bit projection reads px1g bitmaps");
  Project(Source, Target, WhiteOnBlack, Sender, OnProgress, [WhiteOnBlack](const uint8_t* s, int32_t x) {
    // A set bit is light, so true looks for set bits and false for clear ones.
    return MonoBitAt(s, x) == WhiteOnBlack;
  });
}

}  // namespace pixmora
