// A TPxBitmap as a QImage for drawing: every pixel format through px24RGB, the alpha companion as
// the image's alpha.
#pragma once

#include <QImage>

#include "image/bitmap.h"

namespace pixmora {

QImage ToQImage(TPxBitmap& Bitmap);
QColor ToQColor(TColor Color);
TColor FromQColor(const QColor& Color);

}  // namespace pixmora
