// The per-image record of the input/output side: which file and image a bitmap came from, its
// sizes as stored and as loaded, and the options that steer a load (reduced-size decoding,
// embedded thumbnails, orientation). The loaders fill it; a bitmap may carry one.
#pragma once

#include <cstdint>
#include <string>

namespace pixmora {

using TIOFileType = int32_t;

// JPEG decoding scale. AUTOCALC picks 1/1 ... 1/8 from the image size and LoadToWidth/Height.
enum TIOJPEGScale : int32_t { ioJPEG_AUTOCALC = 0, ioJPEG_FULLSIZE, ioJPEG_HALF, ioJPEG_QUARTER, ioJPEG_EIGHTH };
// JPEG inverse DCT: accurate integer, fast integer, floating point.
enum TIOJPEGDCTMethod : int32_t { ioJPEG_ISLOW = 0, ioJPEG_IFAST, ioJPEG_FLOAT };
// How the embedded JPEG of a camera raw file is loaded.
enum TPxRawJpegLoading : int32_t { pxrlDefault = 0, pxrlScaled };

// Process-wide defaults of the loading options (IOParamDefaults of the global settings).
struct TIOParamDefaults {
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  TIOJPEGDCTMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  bool RAW_HalfSize = false;
  bool RAW_GetEmbeddedJpeg = false;
  int32_t RAW_EmbeddedJpegMinWidth = 800;
  int32_t RAW_EmbeddedJpegMinHeight = 800;
  TPxRawJpegLoading RAW_EmbeddedJpegLoading = pxrlDefault;
};

class TIOParams {
 public:
  // Which image, and the facts of it as found by the last load.
  std::string FileName;
  TIOFileType FileType = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t OriginalWidth = 0;
  int32_t OriginalHeight = 0;
  int32_t ImageIndex = 0;
  int32_t ImageCount = 0;
  bool EnableAdjustOrientation = false;
  // EXIF orientation recorded in the file (1 = upright ... 8); 0 when the file records none.
  int32_t Orientation = 0;
  // Samples as stored: bits per sample and samples per pixel (alpha included).
  int32_t BitsPerSample = 0;
  int32_t SamplesPerPixel = 0;

  // Loading options. GetThumbnail and JPEG_GetExifThumbnail are written together by
  // SetJPEG_GetExifThumbnail.
  bool GetThumbnail = false;
  bool AutoScaleImport = false;
  int32_t LoadToWidth = 0;
  int32_t LoadToHeight = 0;
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  TIOJPEGDCTMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  bool JPEG_GetExifThumbnail = false;
  bool RAW_HalfSize = false;
  bool RAW_GetEmbeddedJpeg = false;
  TPxRawJpegLoading RAW_EmbeddedJpegLoading = pxrlDefault;
  int32_t RAW_EmbeddedJpegMinWidth = 800;
  int32_t RAW_EmbeddedJpegMinHeight = 800;
  bool RAW_GetExifThumbnail = false;
  int32_t J2000_Reduce = 0;  // resolution levels dropped; -1 = choose from LoadToWidth/Height
  bool PXN_GetThumbnail = false;
  // A 32-bit system bitmap assigned to a bitmap keeps its opacity in the fourth bytes instead of
  // moving it into the alpha companion.
  bool NativePixelFormat = false;

  // A record whose options start from the process-wide defaults.
  TIOParams();

  void Assign(const TIOParams& Source) { *this = Source; }
  void SetJPEG_GetExifThumbnail(bool v) {
    JPEG_GetExifThumbnail = v;
    GetThumbnail = v;
  }

  // Sets the loading options for a display box (DisplayWidth x DisplayHeight; a side below 1
  // means no box).
  void OptimizeLoadingParams(int32_t DisplayWidth, int32_t DisplayHeight, bool AllowThumbnails);
};

// The size Width x Height takes fitted into the box LoadToWidth x LoadToHeight with its aspect
// kept (each side at least 1). False, with nothing set, when a side of either is below 1.
bool FittedBoxSize(int32_t Width, int32_t Height, int32_t LoadToWidth, int32_t LoadToHeight, int64_t& FitWidth,
                   int64_t& FitHeight);

// The denominator (1, 2, 4 or 8) a JPEG of Width x Height is decoded at for JPEG_Scale and the box
// LoadToWidth x LoadToHeight. Non-positive image sides give 1.
int32_t JpegScaleDenominator(TIOJPEGScale Scale, int32_t Width, int32_t Height, int32_t LoadToWidth,
                             int32_t LoadToHeight);

}  // namespace pixmora
