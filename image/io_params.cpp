/*
 * Chooses how large an image is loaded. A record starts from the process-wide defaults, and
 * OptimizeLoadingParams then rewrites its loading options for a display box. FittedBoxSize works
 * out the size an image takes in such a box, and JpegScaleDenominator uses that size to find the
 * strongest JPEG reduction that still covers it.
 */
#include "image/io_params.h"

#include <algorithm>

#include "image/global_settings.h"
#include "image/types.h"

namespace pixmora {

TIOParams::TIOParams() {
  // The values are copied, so a later change of the defaults does not reach records that already
  // exist.
  const TIOParamDefaults& d = PxGlobalSettings().IOParamDefaults;
  JPEG_Scale = d.JPEG_Scale;
  JPEG_DCTMethod = d.JPEG_DCTMethod;
  RAW_HalfSize = d.RAW_HalfSize;
  RAW_GetEmbeddedJpeg = d.RAW_GetEmbeddedJpeg;
  RAW_EmbeddedJpegLoading = d.RAW_EmbeddedJpegLoading;
  RAW_EmbeddedJpegMinWidth = d.RAW_EmbeddedJpegMinWidth;
  RAW_EmbeddedJpegMinHeight = d.RAW_EmbeddedJpegMinHeight;
}

void TIOParams::OptimizeLoadingParams(int32_t DisplayWidth, int32_t DisplayHeight, bool AllowThumbnails) {
  const TPxGlobalSettings& settings = PxGlobalSettings();
  const TIOParamDefaults& d = settings.IOParamDefaults;
  const int32_t W = DisplayWidth;
  const int32_t H = DisplayHeight;
  const bool box = W >= 1 && H >= 1;
  const bool thumbnails = box && AllowThumbnails;

  AutoScaleImport = box;
  JPEG_Scale = box ? ioJPEG_AUTOCALC : d.JPEG_Scale;
  // The setter also turns both flags off again when an earlier call had set them.
  SetJPEG_GetExifThumbnail(thumbnails && W <= 120 && H <= 120);
  JPEG_DCTMethod = d.JPEG_DCTMethod;
  LoadToWidth = W;
  LoadToHeight = H;
  RAW_HalfSize = box ? (W <= 1400 && H <= 1400) : d.RAW_HalfSize;
  RAW_GetEmbeddedJpeg = box ? true : d.RAW_GetEmbeddedJpeg;
  RAW_EmbeddedJpegMinWidth = box ? W : d.RAW_EmbeddedJpegMinWidth;
  RAW_EmbeddedJpegMinHeight = box ? H : d.RAW_EmbeddedJpegMinHeight;
  RAW_EmbeddedJpegLoading = box ? pxrlScaled : d.RAW_EmbeddedJpegLoading;
  RAW_GetExifThumbnail = thumbnails && W <= 150 && H <= 100;
  J2000_Reduce = box ? -1 : 0;
  PXN_GetThumbnail = box && W <= settings.ThumbnailSize && H <= settings.ThumbnailSize;
}

bool FittedBoxSize(int32_t Width, int32_t Height, int32_t LoadToWidth, int32_t LoadToHeight, int64_t& FitWidth,
                   int64_t& FitHeight) {
  if (LoadToWidth <= 0 || LoadToHeight <= 0 || Width <= 0 || Height <= 0) return false;
  // The smaller ratio makes both sides fit: 4000x3000 in 100x100 gives min(0.033, 0.025), hence
  // 100x75.
  const double x = std::min(static_cast<double>(LoadToHeight) / Height, static_cast<double>(LoadToWidth) / Width);
  FitWidth = std::max<int64_t>(1, std::min<int64_t>(LoadToWidth, Round(static_cast<long double>(Width) * x)));
  // A thin image would lose a side: 5000x10 in 100x100 has a height of 0.2, which is kept at 1.
  FitHeight = std::max<int64_t>(1, std::min<int64_t>(LoadToHeight, Round(static_cast<long double>(Height) * x)));
  return true;
}

int32_t JpegScaleDenominator(TIOJPEGScale Scale, int32_t Width, int32_t Height, int32_t LoadToWidth,
                             int32_t LoadToHeight) {
  switch (Scale) {
    case ioJPEG_FULLSIZE: return 1;
    case ioJPEG_HALF: return 2;
    case ioJPEG_QUARTER: return 4;
    case ioJPEG_EIGHTH: return 8;
    case ioJPEG_AUTOCALC: break;
  }
  int64_t tw = 0, th = 0;
  if (!FittedBoxSize(Width, Height, LoadToWidth, LoadToHeight, tw, th)) return 1;
  // The strongest reduction comes first, so the first match wins. For 640x480 in 100x100 the
  // target is 100x75: 8 gives 80x60, too small, and 4 gives 160x120.
  for (const int32_t f : {8, 4, 2}) {
    if (Width / f >= tw && Height / f >= th) return f;
  }
  return 1;
}

}  // namespace pixmora
