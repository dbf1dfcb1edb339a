// The colours a colour list offers: the standard colours, the extended colours and the desktop's
// system colours, each under its readable name, in the order the list shows them.
#pragma once

#include <span>
#include <string_view>

#include "platform/colors.h"

namespace pixmora {

inline constexpr TColor clMoneyGreen = 0xC0DCC0;
inline constexpr TColor clSkyBlue = 0xF0CAA6;
inline constexpr TColor clCream = 0xF0FBFF;
inline constexpr TColor clMedGray = 0xA4A0A0;

struct TNamedColor {
  std::string_view Name;
  TColor Color;
};

std::span<const TNamedColor> ColorListEntries();
// Index of Color in the list, or -1.
int ColorListIndex(TColor Color);

}  // namespace pixmora
