// JPEG decoding over libjpeg-turbo, from memory. Each call into libjpeg goes through the libjpeg
// glue, which catches the library's error jump; the reader then raises EPxCodecError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/raster.h"

namespace pixmora {

enum class TPxJpegColor : int32_t { Gray, YCbCr, RGB, CMYK, YCCK, Other };

struct TPxJpegHeader {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Components = 0;
  TPxJpegColor Color = TPxJpegColor::YCbCr;
  bool Progressive = false;
  bool Arithmetic = false;
  bool Adobe = false;          // an Adobe APP14 marker: CMYK samples are stored inverted
  // The bytes of the whole-image coefficient buffer the library holds for a file of several scans
  // (progressive, or components in scans of their own); 0 for a single scan.
  int64_t CoefficientBytes = 0;
  std::vector<uint8_t> Exif;   // the TIFF structure of the first "Exif" APP1 segment, or empty
  std::vector<uint8_t> Icc;    // the ICC profile from the APP2 chunks, or empty
};

// Inverse DCT methods, in libjpeg's order.
enum class TPxJpegDct : int32_t { IntegerSlow = 0, IntegerFast, Float };

// Progressive files with more scans than this are refused (a few dozen are normal; crafted files
// use thousands to make decoding crawl).
inline constexpr int32_t JpegMaxScans = 1000;

class TPxJpegReader {
 public:
  // Data must outlive the reader.
  TPxJpegReader(const uint8_t* Data, std::size_t Size);
  ~TPxJpegReader();
  TPxJpegReader(const TPxJpegReader&) = delete;
  TPxJpegReader& operator=(const TPxJpegReader&) = delete;

  const TPxJpegHeader& ReadHeader();
  // Starts the decompression at 1/ScaleDenominator (1, 2, 4 or 8). Rows come out as Gray8,
  // BGR24 or CMYK32 (inverted form, whatever the file stores). Raises for a size beyond MaxPixels
  // (output size; 0 = no limit) or an unsupported colour space.
  TPxRasterInfo Start(int32_t ScaleDenominator, TPxJpegDct Dct, int64_t MaxPixels);
  // The next output row, in order; Row holds RasterRowBytes bytes.
  void ReadRow(uint8_t* Row);
  void Finish();
  // Warnings libjpeg issued (corrupt data it skipped over).
  int32_t Warnings() const;
  // Scans that carry next to no data still visit every block of their components: decoding
  // raises once the blocks all scans have visited (one per component in each) pass Blocks
  // (0 = no bound); the reason names the bound by Origin. Set before Start.
  void SetMaxScanBlocks(int64_t Blocks, const char* Origin);

  // ReadHeader (when not done yet), Start, every row into Target, Finish.
  void Decode(TPxRasterTarget& Target, int32_t ScaleDenominator, TPxJpegDct Dct, int64_t MaxPixels);

  struct TImpl;

 private:
  std::unique_ptr<TImpl> fImpl;
  TPxJpegHeader fHeader;
  bool fHaveHeader = false;
  bool fInvert = false;
};

// A whole JPEG into memory at full size; with a pixel limit, the work of its scans is bounded too.
TPxRaster DecodeJpeg(const uint8_t* Data, std::size_t Size, int64_t MaxPixels = 0);

// True when Data starts like a JPEG stream (SOI then a marker).
bool LooksLikeJpeg(const uint8_t* Data, std::size_t Size);

}  // namespace pixmora
