// A TPxBitmap as a QImage for drawing: every pixel format through px24RGB, the alpha companion as
// the image's alpha.
#pragma once

#include <QImage>
#include <memory>

#include "image/bitmap.h"

namespace pixmora {

QImage ToQImage(TPxBitmap& Bitmap);
// A QImage as a px24RGB bitmap, its alpha (when it has any) as the companion; empty for a null
// image or when memory runs out.
std::unique_ptr<TPxBitmap> FromQImage(const QImage& Image);
// A picture of Bitmap for drawing at most Limit large: every k-th pixel of every k-th row, k the
// smallest step that fits, so that a strip thumbnail of a photo reads a few hundred rows, not all.
// The whole bitmap when it fits already.
QImage ToQImageSampled(TPxBitmap& Bitmap, QSize Limit);
QColor ToQColor(TColor Color);
TColor FromQColor(const QColor& Color);

}  // namespace pixmora
