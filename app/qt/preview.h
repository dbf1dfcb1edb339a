// The preview on screen: draws a TPxView's bitmap at the view's zoom, smoothly scaled, centred when
// it is smaller than the view and with scroll bars when larger. The wheel and pinch gestures zoom
// about the pointer; dragging and pan gestures move the image. The view learns its client area.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>

#include "components/view.h"

namespace pixmora {

class TPreview : public QAbstractScrollArea {
 public:
  TPreview(TPxView& View, QWidget* parent = nullptr);
  ~TPreview() override;

  // The view's bitmap or zoom changed.
  void ViewUpdated(TPxUpdateReason Reason);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  QSize ScaledSize() const;
  QRect ImageRect() const;  // where the image lands in the viewport
  void UpdateScrollRange();
  void ZoomAbout(double Factor, QPointF Pos);

  TPxView& fView;
  QImage fImage;
  bool fStale = true;
  QPoint fDragStart;
  QPoint fDragScroll;
};

}  // namespace pixmora
