// GIF decoding over giflib, from memory, with every frame composed as a browser shows it: the
// canvas is the logical screen, starts transparent, each image is clipped to it, the
// transparent index leaves the canvas as it was, and the disposal of an image (keep, restore to
// transparent, restore to the previous state) applies before the next one. An image ends a frame
// when it waits (a delay above zero), when its disposal takes it away again, or when it is the
// last; other images are combined into the frame that follows. A file without any delay whose
// images loop or each cover the whole screen shows each image as a frame; a file without any
// image shows one transparent frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/raster.h"

namespace pixmora {

class TPxGifReader {
 public:
  // Data must outlive the reader. Raises EPxCodecError for a file that is not a GIF, or whose
  // screen exceeds MaxPixels (0 = no limit).
  TPxGifReader(const uint8_t* Data, std::size_t Size, int64_t MaxPixels);
  ~TPxGifReader();
  TPxGifReader(const TPxGifReader&) = delete;
  TPxGifReader& operator=(const TPxGifReader&) = delete;

  int32_t ScreenWidth() const { return fWidth; }
  int32_t ScreenHeight() const { return fHeight; }
  // The number of frames (found by one pass over the file, on the first call).
  int32_t FrameCount();
  // Composes the frames in order and writes frames First, First + 1, ... (BGR24 with the
  // opacity plane, the whole screen) into the target TargetFor(Index) returns; Done(Index) then
  // says whether to go on. Ends when Done returns false or the frames end. Raises for a First
  // beyond the last frame, and for corrupt image data.
  void Frames(int32_t First, const std::function<TPxRasterTarget&(int32_t Index)>& TargetFor,
              const std::function<bool(int32_t Index)>& Done);
  void Frame(int32_t Index, TPxRasterTarget& Target);
  // Delay of frame Index in hundredths of a second.
  int32_t Delay(int32_t Index);

  struct TImpl;

 private:
  void Scan();
  std::unique_ptr<TImpl> fImpl;
  int32_t fWidth = 0;
  int32_t fHeight = 0;
};

// The first frame of a GIF into memory.
TPxRaster DecodeGif(const uint8_t* Data, std::size_t Size, int64_t MaxPixels = 0);

// True when Data starts with "GIF87a" or "GIF89a".
bool LooksLikeGif(const uint8_t* Data, std::size_t Size);

}  // namespace pixmora
