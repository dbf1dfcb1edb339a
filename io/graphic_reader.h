// Reading a file through the system graphic classes (the thumbnail commands' method 2): the class
// chosen by the file-type id the source entry recorded, a whole-stream decode, assignment onto a
// system bitmap, and the copy into a TPxBitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "platform/graphics.h"
#include "platform/stream.h"

namespace pixmora {

// Windows Bitmap (5), Portable Network Graphics (8), GIF (2), JPEG (3), tested in that order;
// nullptr for any other id.
std::unique_ptr<TGraphic> CreateGraphicClass(TIOFileType FileType);

// Opens FileName read-only before the class is chosen, so a file that cannot be opened raises
// EFOpenError even when no class would read it. Then, when a class is chosen, decodes the whole
// stream, assigns it to a system bitmap and copies that into Bitmap (opacity left in the fourth
// bytes); decoding and copying errors raise, and so does a picture of more pixels than
// MaxImagePixels or than MaxLoadMemory / 8 (what the class and its system bitmap hold per pixel). Returns whether a class was chosen. The graphic, the stream and the system
// bitmap are freed on every path.
bool ReadThroughGraphicClass(const std::string& FileName, TIOFileType FileType, TPxBitmap& Bitmap);

// The steps after the class is chosen, for a caller that opened the stream itself: seek to the
// start, decode the whole stream (at most the pixels above), assign it to a system bitmap and copy
// that into Bitmap. Decoding and copying errors raise.
void ReadGraphicStream(TGraphic& Graphic, TStream& Stream, TPxBitmap& Bitmap);

}  // namespace pixmora
