// What one format's decoder provides to the dispatch in decoder.cpp. Decoders raise
// EPxException with a short reason; the dispatch turns every exception into false + reason.
#pragma once

#include <cstdint>
#include <string>

#include "image/bitmap.h"
#include "io/decoder.h"

namespace pixmora {

// Where decoded images go. Target gives the bitmap image Index is decoded into; Done hands it
// over with its facts and says whether to go on.
class TPxImageSink {
 public:
  virtual ~TPxImageSink() = default;
  virtual TPxBitmap& Target(int32_t Index) = 0;
  virtual bool Done(int32_t Index, TIOParams& Facts) = 0;
};

class TPxFormatDecoder {
 public:
  virtual ~TPxFormatDecoder() = default;
  virtual TIOFileType FileType() const = 0;
  virtual bool Sniff(TPxBytes Data) const = 0;
  virtual int32_t Count(TPxBytes Data) const = 0;
  // Decodes images First, First + 1, ... into the sink until Done returns false or the file has
  // no more images (First only when Single). Options carries the loading options; each image's
  // facts start as a copy of it.
  virtual void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const = 0;
};

// The decoders, each defined beside its format.
const TPxFormatDecoder& JpegDecoder();
const TPxFormatDecoder& PngDecoder();
const TPxFormatDecoder& GifDecoder();
const TPxFormatDecoder& BmpDecoder();
const TPxFormatDecoder& TiffDecoder();
const TPxFormatDecoder& WebpDecoder();
const TPxFormatDecoder& PnmDecoder();

// Raises "<Format>: ..." for a non-positive size or more pixels than MaxImagePixels allows.
void CheckImageSize(const char* Format, int64_t Width, int64_t Height);
[[noreturn]] void DecodeFail(const char* Format, const std::string& Message);
// Allocates Bitmap at Width x Height in PixelFormat, or raises "<Format>: out of memory".
void AllocateImage(const char* Format, TPxBitmap& Bitmap, int32_t Width, int32_t Height, TPxPixelFormat PixelFormat);
// Rotates and flips Bitmap (and its companion) from EXIF orientation Orientation (2 ... 8) to
// upright; other values leave it as it is.
void ApplyOrientation(TPxBitmap& Bitmap, int32_t Orientation);
// The EXIF orientation (1 ... 8) recorded in a TIFF-structured EXIF block ("II*\0" / "MM\0*"),
// or 0.
int32_t ExifOrientation(TPxBytes Tiff);

}  // namespace pixmora
