// High-throughput JPEG 2000 code streams (HT code blocks) through OpenJPH, and the test that tells
// them from code streams whose code blocks are all of the original kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/decoder.h"

namespace pixmora {

// One decoded component: Width x Height samples, row by row, as the stream gives them (signed
// components keep their sign).
struct THtPlane {
  uint32_t Width = 0, Height = 0;
  std::vector<int32_t> Samples;
};

// Decodes the code stream Stream (SOC to EOC) with Reduce resolution levels dropped; fails through
// DecodeFail with the library's reason.
std::vector<THtPlane> DecodeHtCodestream(TPxBytes Stream, uint32_t Reduce, const char* Format);

// Whether a COD or COC marker segment in a tile-part header of Stream (from its SOC to the end of
// the data) asks for HT code blocks. Headers and tile parts laid out as they must be are read one
// by one; anything else counts every COD/COC marker pattern of the stream, so that no tile-part
// header any reader could find goes unseen.
bool HtBlocksInTileParts(TPxBytes Stream);

}  // namespace pixmora
