/*
 * Paints a TPxView's bitmap into a scroll area and turns wheel, drag and gesture input into zoom
 * and scroll changes. The view owns bitmap and zoom and reports changes through OnUpdate; the
 * scroll bars hold the position. A content change marks the cached QImage stale, and the next
 * paint converts it again. Painting and zooming both take the image's place from ImageRect, so
 * they agree on what lies under the pointer.
 */
#include "app/qt/preview.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPanGesture>
#include <QPinchGesture>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/qt/bitmap_image.h"

namespace pixmora {

namespace {
// In percent, as the view's zoom is: 100 is actual size, 3200 is 32 times.
constexpr double kMinZoom = 1, kMaxZoom = 3200;
}

TPreview::TPreview(TPxView& View, QWidget* parent) : QAbstractScrollArea(parent), fView(View) {
  setFrameShape(QFrame::NoFrame);
  viewport()->setBackgroundRole(QPalette::Window);
  viewport()->setAutoFillBackground(true);
  viewport()->setAttribute(Qt::WA_AcceptTouchEvents);  // the gestures are recognised from touches
  viewport()->grabGesture(Qt::PanGesture);
  viewport()->grabGesture(Qt::PinchGesture);
  fView.OnUpdate = [this](TPxUpdateReason r) { ViewUpdated(r); };
}

// The view outlives the widget and its callback captures this, so a later update would call a
// destroyed object.
TPreview::~TPreview() { fView.OnUpdate = nullptr; }

void TPreview::ViewUpdated(TPxUpdateReason Reason) {
  // Zooming and scrolling leave the pixels alone, so the converted image stays valid.
  if (Reason != pxurZoomed && Reason != pxurScrolled) fStale = true;
  UpdateScrollRange();
  viewport()->update();
}

QSize TPreview::ScaledSize() const {
  TPxBitmap* b = fView.Bitmap();
  if (b == nullptr || b->IsEmpty()) return {};
  const double z = fView.Zoom() / 100;
  // At least one pixel remains: 40 pixels at 1 percent round to 0 and become 1.
  return QSize(std::max(1, static_cast<int>(std::lround(b->Width() * z))),
               std::max(1, static_cast<int>(std::lround(b->Height() * z))));
}

QRect TPreview::ImageRect() const {
  const QSize s = ScaledSize();
  // A 441 wide image in a 645 wide viewport starts at x = 102; a wider one starts at minus the
  // scroll value.
  const int x = s.width() < viewport()->width() ? (viewport()->width() - s.width()) / 2 : -horizontalScrollBar()->value();
  const int y = s.height() < viewport()->height() ? (viewport()->height() - s.height()) / 2 : -verticalScrollBar()->value();
  return QRect(QPoint(x, y), s);
}

void TPreview::UpdateScrollRange() {
  const QSize s = ScaledSize();
  horizontalScrollBar()->setRange(0, std::max(0, s.width() - viewport()->width()));
  verticalScrollBar()->setRange(0, std::max(0, s.height() - viewport()->height()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  verticalScrollBar()->setPageStep(viewport()->height());
}

void TPreview::paintEvent(QPaintEvent*) {
  TPxBitmap* b = fView.Bitmap();
  if (b == nullptr || b->IsEmpty()) return;
  if (fStale) {
    fImage = ToQImage(*b);
    fStale = false;
  }
  if (fImage.isNull()) return;
  QPainter p(viewport());
  const QRect target = ImageRect();
  const double z = fView.Zoom() / 100;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Only the visible part of the image is scaled.
  const QRect visible = target.intersected(viewport()->rect());
  if (visible.isEmpty()) return;
  // Maps the visible part back to bitmap pixels: at 200 percent, scrolled by 50, a 300 wide
  // viewport reads 150 pixels from 25.
  const QRectF source((visible.x() - target.x()) / z, (visible.y() - target.y()) / z, visible.width() / z,
                      visible.height() / z);
  if (fImage.hasAlphaChannel()) p.fillRect(visible, Qt::white);
  p.drawImage(QRectF(visible), fImage, source);
}

void TPreview::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The viewport excludes the scroll bars, so this is the area really available.
  fView.SetClientSize(viewport()->width(), viewport()->height());
  UpdateScrollRange();
}

void TPreview::ZoomAbout(double Factor, QPointF Pos) {
  TPxBitmap* b = fView.Bitmap();
  if (b == nullptr || b->IsEmpty()) return;
  const QRect before = ImageRect();
  const double z0 = fView.Zoom();
  const double z1 = std::clamp(z0 * Factor, kMinZoom, kMaxZoom);
  if (z1 == z0) return;
  // The image point under the pointer stays under it.
  const QPointF imagePoint = (Pos - QPointF(before.topLeft())) / (z0 / 100);
  fView.SetZoom(z1);
  // The range must grow first, or setValue would clamp to the old one. Doubling from 100 percent
  // with the pointer and image point at 100 gives a scroll of 100. If the image still fits, it
  // stays centred.
  UpdateScrollRange();
  const QPointF scaled = imagePoint * (z1 / 100);
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(scaled.x() - Pos.x())));
  verticalScrollBar()->setValue(static_cast<int>(std::lround(scaled.y() - Pos.y())));
  viewport()->update();
}

void TPreview::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y();
  // A notch of 120 multiplies the zoom by about 1.2, and the reverse notch undoes it exactly,
  // limits aside.
  if (steps != 0) ZoomAbout(std::pow(1.0015, steps), event->position());
  event->accept();
}

void TPreview::mousePressEvent(QMouseEvent* event) {
  fDragStart = event->position().toPoint();
  fDragScroll = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void TPreview::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) == 0) return;
  const QPoint d = event->position().toPoint() - fDragStart;
  // Measured from the press, not the last move, so rounding and clamping do not add up.
  horizontalScrollBar()->setValue(fDragScroll.x() - d.x());
  verticalScrollBar()->setValue(fDragScroll.y() - d.y());
}

bool TPreview::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Gesture) {
    auto* g = static_cast<QGestureEvent*>(event);
    if (auto* pinch = static_cast<QPinchGesture*>(g->gesture(Qt::PinchGesture))) {
      // The factor is the change since the previous event, which suits a zoom that already
      // contains the earlier steps.
      if ((pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) != 0)
        ZoomAbout(pinch->scaleFactor(), viewport()->mapFromGlobal(pinch->centerPoint().toPoint()));
      g->accept(pinch);
    }
    if (auto* pan = static_cast<QPanGesture*>(g->gesture(Qt::PanGesture))) {
      horizontalScrollBar()->setValue(horizontalScrollBar()->value() - static_cast<int>(pan->delta().x()));
      verticalScrollBar()->setValue(verticalScrollBar()->value() - static_cast<int>(pan->delta().y()));
      g->accept(pan);
    }
    return true;
  }
  if (event->type() == QEvent::NativeGesture) {
    auto* n = static_cast<QNativeGestureEvent*>(event);
    if (n->gestureType() == Qt::ZoomNativeGesture) {
      // The native value is an increment: 0.1 means a factor of 1.1.
      ZoomAbout(1 + n->value(), n->position());
      return true;
    }
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// A full repaint suffices, since ImageRect reads the new scroll values.
void TPreview::scrollContentsBy(int, int) { viewport()->update(); }

}  // namespace pixmora
