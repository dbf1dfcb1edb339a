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

// Takes the first image a decoder hands over, into a bitmap of the caller's, with its facts (a
// container format reading a picture stored inside it).
class TPxOneImageSink : public TPxImageSink {
 public:
  explicit TPxOneImageSink(TPxBitmap& Bitmap) : fBitmap(Bitmap) {}
  TPxBitmap& Target(int32_t) override { return fBitmap; }
  bool Done(int32_t, TIOParams& Facts) override {
    fFacts = Facts;
    fDone = true;
    return false;
  }
  TIOParams fFacts;
  bool fDone = false;

 private:
  TPxBitmap& fBitmap;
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
const TPxFormatDecoder& TgaDecoder();
const TPxFormatDecoder& PcxDecoder();
const TPxFormatDecoder& DcxDecoder();
const TPxFormatDecoder& WbmpDecoder();
const TPxFormatDecoder& IcoDecoder();
const TPxFormatDecoder& CurDecoder();
const TPxFormatDecoder& PsdDecoder();
const TPxFormatDecoder& Jp2Decoder();
const TPxFormatDecoder& J2kDecoder();
const TPxFormatDecoder& RawDecoder();
const TPxFormatDecoder& HeifDecoder();
const TPxFormatDecoder& SvgDecoder();
const TPxFormatDecoder& PdfDecoder();

// Raises "<Format>: ..." for a non-positive size or more pixels than MaxImagePixels (or
// MaxLoadPixels) allows.
void CheckImageSize(const char* Format, int64_t Width, int64_t Height);
// Raises "<Format>: ..." when one load would hold more than MaxLoadMemory bytes of pixels at once
// (What names them in the reason: "the canvas and the frame").
void CheckLoadMemory(const char* Format, int64_t Bytes, const char* What = "the image");

// The decoded pixels of one load (every frame or page one Decode call composes, handed over or
// not), counted against MaxLoadPixels before each image is decoded.
class TPxLoadPixels {
 public:
  explicit TPxLoadPixels(const char* Format) : fFormat(Format) {}
  // Counts Count images of Width x Height; raises "<Format>: ..." when the total passes the limit.
  void Add(int64_t Width, int64_t Height, int64_t Count = 1);

 private:
  const char* fFormat;
  int64_t fTotal = 0;
};

[[noreturn]] void DecodeFail(const char* Format, const std::string& Message);
// The bytes of an image of Width x Height (checked sizes) in PixelFormat.
int64_t ImageBytes(int32_t Width, int32_t Height, TPxPixelFormat PixelFormat);
// Allocates Bitmap at Width x Height in PixelFormat (checked against MaxImagePixels and
// MaxLoadMemory), or raises "<Format>: out of memory".
void AllocateImage(const char* Format, TPxBitmap& Bitmap, int32_t Width, int32_t Height, TPxPixelFormat PixelFormat);
// The facts of image Index of Count as loaded into Bitmap, starting from the options: FileType,
// ImageIndex, ImageCount, Width and Height (OriginalWidth/Height the same), BitsPerSample and
// SamplesPerPixel.
TIOParams ImageFacts(const TIOParams& Options, TIOFileType FileType, int32_t Index, int32_t Count,
                     const TPxBitmap& Bitmap, int32_t BitsPerSample, int32_t SamplesPerPixel);
// Rotates and flips Bitmap (and its companion) from EXIF orientation Orientation (2 ... 8) to
// upright; other values leave it as it is.
void ApplyOrientation(TPxBitmap& Bitmap, int32_t Orientation);
// The EXIF orientation (1 ... 8) recorded in a TIFF-structured EXIF block ("II*\0" / "MM\0*"),
// or 0.
int32_t ExifOrientation(TPxBytes Tiff);

}  // namespace pixmora
