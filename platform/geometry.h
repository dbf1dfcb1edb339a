// Rectangles and points, shared by the system bitmap's canvas and the image model.
#pragma once

#include <cstdint>

namespace pixmora {

struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

struct TPoint {
  int32_t X = 0, Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

}  // namespace pixmora
