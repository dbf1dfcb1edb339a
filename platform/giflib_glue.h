// The bridge between giflib and C++: a decoder over bytes in memory, owned and closed again, and
// giflib's error codes as messages. Every reader of GIF goes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <gif_lib.h>

namespace pixmora {

class TPxGifFile {
 public:
  // Opens the GIF in Data, which must outlive it; raises EPxCodecError when giflib refuses it.
  TPxGifFile(const uint8_t* Data, std::size_t Size);
  ~TPxGifFile();
  TPxGifFile(const TPxGifFile&) = delete;
  TPxGifFile& operator=(const TPxGifFile&) = delete;

  GifFileType* get() const { return fGif; }
  GifFileType* operator->() const { return fGif; }

  // The bytes being read and how far giflib has read them, for a reader that must look at the
  // bytes giflib refused.
  static const TPxGifFile& Of(const GifFileType* Gif) { return *static_cast<const TPxGifFile*>(Gif->UserData); }
  const uint8_t* Data() const { return fData; }
  std::size_t Size() const { return fSize; }
  std::size_t Pos() const { return fPos; }

 private:
  static int Read(GifFileType* gif, GifByteType* out, int n);

  const uint8_t* fData;
  std::size_t fSize;
  std::size_t fPos = 0;
  GifFileType* fGif = nullptr;
};

// "GIF: " and giflib's text for Code, or Fallback when it has none.
std::string GifErrorText(int Code, const char* Fallback);

}  // namespace pixmora
