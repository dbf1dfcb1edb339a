// The checkerboard drawn behind transparent pixels, so that transparency reads as such and not as
// the background colour.
#pragma once

#include <QPainter>
#include <QRect>

namespace pixmora {

// Fills Area with light and dark squares of Square units of the painter, the corner of one square
// at Origin (so that the pattern moves with the image it lies under). Never smoothed.
void DrawCheckerboard(QPainter& Painter, const QRect& Area, QPoint Origin, int Square = 8);

}  // namespace pixmora
