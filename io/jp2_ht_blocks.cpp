#include "io/jp2_ht_blocks.h"

#include <cstddef>
#include <cstdint>

namespace pixmora {

namespace {

uint32_t Be16(TPxBytes d, std::size_t at) { return uint32_t{d[at]} << 8 | d[at + 1]; }
uint32_t Be32(TPxBytes d, std::size_t at) { return Be16(d, at) << 16 | Be16(d, at + 2); }

constexpr uint32_t kSot = 0xff90, kSod = 0xff93, kEoc = 0xffd9, kCod = 0xff52, kCoc = 0xff53;
constexpr uint8_t kHtBlocks = 0x40;  // the code-block style bit of HT code blocks

// The code-block style byte of a COD or COC segment at At asks for HT blocks. A COC names its
// component in one byte or two (by the component count); both places are looked at, as neither
// holds that bit in a segment of the other layout.
bool HtSegment(TPxBytes d, std::size_t at) {
  const uint32_t marker = Be16(d, at);
  const auto Bit = [&](std::size_t off) { return at + off < d.size() && (d[at + off] & kHtBlocks) != 0; };
  if (marker == kCod) return Bit(12);
  if (marker == kCoc) return Bit(9) || Bit(10);
  return false;
}

// Marker segments of a main header or a tile-part header that every reader skips by their length.
// Any other marker ends the walk: OpenJPEG skips a marker it does not know by looking for the next
// one it knows, which may lie inside that segment.
bool HeaderMarker(uint32_t m) {
  switch (m) {
    case 0xff51: case 0xff52: case 0xff53: case 0xff55: case 0xff57: case 0xff58: case 0xff5c:
    case 0xff5d: case 0xff5e: case 0xff5f: case 0xff60: case 0xff61: case 0xff63: case 0xff64:
      return true;
    default:
      return false;
  }
}

// The marker segments from At up to the first SOT, false when they are not laid out as they
// must be.
bool WalkMainHeader(TPxBytes d, std::size_t& at) {
  for (;;) {
    if (at + 4 > d.size()) return false;
    const uint32_t m = Be16(d, at);
    if (m == kSot) return true;
    if (!HeaderMarker(m)) return false;
    const std::size_t length = Be16(d, at + 2);
    if (length < 2 || at + 2 + length > d.size()) return false;
    at += 2 + length;
  }
}

// Walks the tile parts from At: false when they are not laid out as they must be (the caller
// then looks at every byte), else whether a tile-part header asks for HT blocks in Found.
bool WalkTileParts(TPxBytes d, std::size_t at, bool& found) {
  found = false;
  const std::size_t size = d.size();
  for (;;) {
    if (at == size || (at + 2 <= size && Be16(d, at) == kEoc)) return true;
    if (at + 12 > size || Be16(d, at) != kSot || Be16(d, at + 2) != 10) return false;
    const uint64_t psot = Be32(d, at + 6);
    if (psot != 0 && psot < 14) return false;
    // A tile part longer than what is left runs to the end, as a cut-short stream does.
    const std::size_t end = psot == 0 || psot >= size - at ? size : at + static_cast<std::size_t>(psot);
    std::size_t q = at + 12;
    for (;;) {
      if (q + 2 > end) return false;
      const uint32_t m = Be16(d, q);
      if (m == kSod) break;
      if (!HeaderMarker(m) || q + 4 > end) return false;
      const std::size_t length = Be16(d, q + 2);
      if (length < 2 || q + 2 + length > end) return false;
      found = found || HtSegment(d, q);
      q += 2 + length;
    }
    if (end == size) return true;
    at = end;
  }
}

}  // namespace

bool HtBlocksInTileParts(TPxBytes Stream) {
  std::size_t at = 2;
  bool found = false;
  if (WalkMainHeader(Stream, at) && WalkTileParts(Stream, at, found)) return found;
  for (at = 2; at + 1 < Stream.size(); ++at)
    if (Stream[at] == 0xff && HtSegment(Stream, at)) return true;
  return false;
}

}  // namespace pixmora
