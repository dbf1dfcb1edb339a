/*
 * Lets giflib pull a GIF from a memory buffer through a read callback, and turns its error codes
 * into exception text.
 */
#include "platform/giflib_glue.h"

#include <cstring>

#include "platform/raster.h"

namespace pixmora {

TPxGifFile::TPxGifFile(const uint8_t* Data, std::size_t Size) : fData(Data), fSize(Size) {
  int err = 0;
  // giflib calls Read for the signature before this returns, so the data members must already be
  // set.
  fGif = DGifOpen(this, Read, &err);
  if (fGif == nullptr) throw EPxCodecError(GifErrorText(err, "cannot open"));
}

TPxGifFile::~TPxGifFile() {
  int err = 0;
  DGifCloseFile(fGif, &err);
}

int TPxGifFile::Read(GifFileType* gif, GifByteType* out, int n) {
  auto* self = static_cast<TPxGifFile*>(gif->UserData);
  const std::size_t want = n > 0 ? static_cast<std::size_t>(n) : 0;
  // Clamped to what is left: with 10 bytes remaining, a request for 16 copies 10 and the next gets
  // 0.
  const std::size_t got = want < self->fSize - self->fPos ? want : self->fSize - self->fPos;
  std::memcpy(out, self->fData + self->fPos, got);
  self->fPos += got;
  return static_cast<int>(got);
}

std::string GifErrorText(int Code, const char* Fallback) {
  const char* s = GifErrorString(Code);
  return std::string("GIF: ") + (s ? s : Fallback);
}

}  // namespace pixmora
