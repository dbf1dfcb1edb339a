/*
 * Paints a two-tone pattern by repeating one small tile as a brush.
 */
#include "app/qt/checkerboard.h"

#include <QImage>
#include <algorithm>

namespace pixmora {

void DrawCheckerboard(QPainter& Painter, const QRect& Area, QPoint Origin, int Square) {
  const int s = std::max(1, Square);
  QImage tile(2 * s, 2 * s, QImage::Format_RGB32);
  tile.fill(QColor(0xcc, 0xcc, 0xcc));
  const QColor light(0xff, 0xff, 0xff);
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      // Two opposite quarters turn light and the others keep the fill: with s = 8, a 16 x 16 tile.
      tile.setPixelColor(x, y, light);
      tile.setPixelColor(x + s, y + s, light);
    }
  Painter.save();
  Painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  Painter.setBrushOrigin(Origin);
  Painter.fillRect(Area, QBrush(tile));
  Painter.restore();
}

}  // namespace pixmora
