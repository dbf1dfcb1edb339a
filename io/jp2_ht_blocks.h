// Which JPEG 2000 code streams hold HT (high-throughput) code blocks: the decoder refuses those,
// since the block decoders at hand stop the whole process on a damaged HT block.
#pragma once

#include "io/decoder.h"

namespace pixmora {

// Whether a COD or COC marker segment in a tile-part header of Stream (from its SOC to the end of
// the data) asks for HT code blocks. Headers and tile parts laid out as they must be are read one
// by one; anything else counts every COD/COC marker pattern of the stream, so that no tile-part
// header any reader could find goes unseen.
bool HtBlocksInTileParts(TPxBytes Stream);

}  // namespace pixmora
