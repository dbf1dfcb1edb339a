// Pixel formats, their bit and channel counts, and the single-pixel records.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pixmora {

// The values index the name table and are accepted as text numbers, so reordering them changes
// both. A new format also needs PixelFormatCount, a name, and a case in the two functions below.
enum TPxPixelFormat : int32_t {
  pxNull = 0, px1g, px8p, px8g, px16g, px24RGB, px32f, pxCMYK, px48RGB, pxCIELab, px32RGB
};
inline constexpr int32_t PixelFormatCount = 11;

#pragma pack(push, 1)
// Blue comes first here and in TRGBA, but red first in TRGB48, so converting between them goes
// field by field.
struct TRGB {
  uint8_t b, g, r;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
struct TRGB48 {
  uint16_t r, g, b;
  friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
struct TRGBA {
  uint8_t b, g, r, a;
  friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
struct TCMYK {
  uint8_t c, m, y, k;  // stored inverted: 255 = no ink
  friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
struct TCIELab {
  uint8_t l;
  int8_t a, b;
  friend bool operator==(const TCIELab&, const TCIELab&) = default;
};
#pragma pack(pop)
// Stops the build if padding or an extra field changes a record's size.
static_assert(sizeof(TRGB) == 3 && sizeof(TRGB48) == 6 && sizeof(TRGBA) == 4 && sizeof(TCIELab) == 3);

// Bits of a whole pixel, not of one channel; pxNull and unknown values give 0.
constexpr int32_t BitCountOf(TPxPixelFormat f) {
  switch (f) {
    case px1g: return 1;
    case px8p: case px8g: return 8;
    case px16g: return 16;
    case px24RGB: case pxCIELab: return 24;
    case px32f: case pxCMYK: case px32RGB: return 32;
    case px48RGB: return 48;
    default: return 0;
  }
}

// A palette index counts as one channel. px32f and px32RGB both take 32 bits, but hold one and
// four channels.
constexpr int32_t ChannelCountOf(TPxPixelFormat f) {
  switch (f) {
    case px1g: case px8p: case px8g: case px16g: case px32f: return 1;
    case px24RGB: case px48RGB: case pxCIELab: return 3;
    case pxCMYK: case px32RGB: return 4;
    default: return 0;
  }
}

// "px24RGB" and so on; "pxNull" for out-of-range values.
std::string_view PixelFormatName(TPxPixelFormat f);
// By name or by number 0..10.
std::optional<TPxPixelFormat> PixelFormatFromName(std::string_view name);

}  // namespace pixmora
