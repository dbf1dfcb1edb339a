// The preview on screen: draws a TPxView's bitmap at the view's zoom, centred when it is smaller
// than the view and with scroll bars when larger. Everything is measured in device pixels (100 %
// is one image pixel per screen pixel at any scale factor), so the view learns its client area in
// device pixels too. Above 100 % the pixels are drawn as squares (nearest neighbour) unless smooth
// zooming is chosen; transparency shows over a checkerboard. The wheel and pinch gestures zoom
// about the pointer, dragging and pan gestures move the image, and the keys +, -, 0 (100 %), F (fit)
// and the arrows zoom and pan. The pixel under the pointer is reported for the status bar.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QMenu>
#include <functional>
#include <memory>
#include <optional>

#include "app/pixel_readout.h"
#include "components/view.h"

namespace pixmora {

// The stops of the zoom keys (percent): the next one above or below Zoom, if any.
std::optional<double> ZoomStepAbove(double Zoom);
std::optional<double> ZoomStepBelow(double Zoom);

class TPreview : public QAbstractScrollArea {
 public:
  TPreview(TPxView& View, QWidget* parent = nullptr);
  ~TPreview() override;

  // The view's bitmap or zoom changed.
  void ViewUpdated(TPxUpdateReason Reason);

  // Zoom about the middle of the view: to Percent, a step up or down the zoom ladder, or to fit.
  void ZoomTo(double Percent);
  void ZoomIn();
  void ZoomOut();
  void Fit();
  // Zoom about a point of the viewport (in the viewport's own, logical co-ordinates).
  void ZoomToAt(double Percent, QPointF ViewportPos);
  // Smooth drawing above 100 % instead of square pixels.
  bool SmoothZoom() const { return fSmooth; }
  void SetSmoothZoom(bool Smooth);

  // The image pixel under the pointer, when the pointer is over the image.
  std::optional<TPixelPos> PixelUnderPointer() const;
  // Zoom, image size and the pixel under the pointer, for the status bar.
  QString StatusText() const;
  // The status text may have changed.
  std::function<void()> OnStatusChanged;
  // The right-click menu at a point of the viewport: Copy Image, Show at 100 %, Fit, Smooth Zoom.
  std::unique_ptr<QMenu> CreateContextMenu(QPoint ViewportPos);
  // Adds the owner's own entries to that menu (called last, after the preview's).
  std::function<void(QMenu& Menu)> OnExtendContextMenu;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  double Dpr() const;
  QPointF ToDevice(QPointF ViewportPos) const { return ViewportPos * Dpr(); }
  QSize DeviceViewportSize() const;
  QSize ScaledSize() const;  // the whole image at the zoom, in device pixels
  QRect ImageRect() const;   // where the image lands in the viewport, in device pixels
  void UpdateScrollRange();
  void ZoomAbout(double Factor, QPointF ViewportPos);
  void SetPointer(std::optional<QPointF> ViewportPos);
  void StatusChanged();

  TPxView& fView;
  QImage fImage;
  bool fStale = true;
  bool fSmooth = false;
  std::optional<QPointF> fPointer;  // device pixels
  QPoint fDragStart;
  QPoint fDragScroll;
};

}  // namespace pixmora
