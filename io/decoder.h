// The image decoders, one per file format, behind one call by file-type id.
//
// How to use it:
//   TPxFileData data;                       // the file's bytes (mapped, or any memory you hold)
//   if (!data.Open(path, reason)) ...;
//   TIOParams& p = bitmap.Params();         // options in (ImageIndex, JPEG_Scale, LoadToWidth ...)
//   if (!ReadImage(FileTypeOfContent(data.Bytes()), data.Bytes(), bitmap, p, reason)) ...;
//   // p now holds the facts: Width/Height as loaded, OriginalWidth/Height, ImageCount, ...
// Every image of a file in order (the strip loader): ReadImages with a callback that takes each
// bitmap (ownership passes; return false to stop). Image N of an animation is composed as a
// browser shows it, so reading all images at once costs one pass instead of N.
//
// Decoders never raise: a truncated, corrupt, unsupported or too large input gives false and a
// short reason ("JPEG: premature end of data"). Declared sizes are checked against
// MaxImagePixels before anything is allocated. The bitmap's content is undefined after a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "image/bitmap.h"
#include "image/io_params.h"

namespace pixmora {

// File-type ids of the formats read here (the registry's ids).
inline constexpr TIOFileType ioUnknown = 0;
inline constexpr TIOFileType ioTIFF = 1;
inline constexpr TIOFileType ioGIF = 2;
inline constexpr TIOFileType ioJPEG = 3;
inline constexpr TIOFileType ioBMP = 5;
inline constexpr TIOFileType ioPNG = 8;
inline constexpr TIOFileType ioPXM = 12;
inline constexpr TIOFileType ioWEBP = 34;

using TPxBytes = std::span<const uint8_t>;

// The bytes of a file, mapped read-only (or read, for files that cannot be mapped).
class TPxFileData {
 public:
  TPxFileData() = default;
  ~TPxFileData();
  TPxFileData(const TPxFileData&) = delete;
  TPxFileData& operator=(const TPxFileData&) = delete;
  // False with a reason ("cannot open: No such file or directory") when the file cannot be read.
  bool Open(const std::string& Path, std::string& Reason);
  TPxBytes Bytes() const { return {fData, fSize}; }

 private:
  void Close();
  const uint8_t* fData = nullptr;
  std::size_t fSize = 0;
  void* fMapping = nullptr;
  std::unique_ptr<uint8_t[]> fCopy;
};

// The format of Data by its content (magic bytes), or ioUnknown.
TIOFileType FileTypeOfContent(TPxBytes Data);
// True when a decoder here reads FileType.
bool CanDecode(TIOFileType FileType);

// Reads image Params.ImageIndex of Data as FileType into Bitmap (and its alpha companion),
// honouring the loading options of Params (reduced-size JPEG, EXIF thumbnail, orientation), and
// fills Params with the facts of the image: FileType, Width and Height as loaded,
// OriginalWidth/Height, ImageCount, Orientation, BitsPerSample, SamplesPerPixel. FileName is left
// alone. False with Reason on failure.
bool ReadImage(TIOFileType FileType, TPxBytes Data, TPxBitmap& Bitmap, TIOParams& Params, std::string& Reason);

// Receives image Index of the file with its own filled copy of the parameter record. Returning
// false stops the reading (ReadImages then returns true).
using TPxImageCallback = std::function<bool(std::unique_ptr<TPxBitmap> Bitmap, const TIOParams& Params)>;

// Reads every image of Data in file order, each with the options of Params (ImageIndex is set per
// image), and hands each to OnImage. When an image fails, the ones before it have been handed
// over and the result is false with Reason. OnRows, when set, is each image's bitmap's progress
// while it is read (decoders that hand out rows report them); the bitmaps go out without it.
bool ReadImages(TIOFileType FileType, TPxBytes Data, const TIOParams& Params, const TPxImageCallback& OnImage,
                std::string& Reason, const TPxProgressEvent& OnRows = {});

// The number of images in Data (0 with Reason when the file cannot be read). Cheaper than a
// decode for most formats.
int32_t CountImages(TIOFileType FileType, TPxBytes Data, std::string& Reason);

}  // namespace pixmora
