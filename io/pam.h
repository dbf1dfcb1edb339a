// The exact dump: a bitmap's samples in a Netpbm PAM file (P7), with a comment line that records
// what PAM cannot say (pixel format, alpha companion, Full flag). Reading also takes the older
// Netpbm forms (PBM, PGM, PPM; plain and raw), so that simple test images can come from anywhere.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "image/bitmap.h"

namespace pixmora {

// Writes Bitmap as PAM. The comment's full= is the Full flag of the alpha companion when there is
// one, else the bitmap's own. Raises EPxException for an empty bitmap or a failed stream.
void WritePam(TPxBitmap& Bitmap, std::ostream& Out);

// Reads image Index of a PAM/PBM/PGM/PPM stream (several images may follow each other) into
// Bitmap. With the pixmora comment the pixel format, companion and Full flag come back as they were
// written; px8p gets a palette of its colours in order of first appearance. Raises EPxException,
// with Bitmap unchanged, for anything malformed, truncated or too large.
void ReadPnm(std::istream& In, TPxBitmap& Bitmap, int32_t Index = 0);

// Number of images in the stream; raises EPxException when the first one is unreadable.
int32_t PnmImageCount(std::istream& In);

// True when the data starts like a Netpbm file ("P1" ... "P7").
bool LooksLikePnm(const uint8_t* Data, std::size_t Size);

}  // namespace pixmora
