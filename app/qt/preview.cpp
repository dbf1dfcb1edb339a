/*
 * Puts a bitmap on screen and turns mouse, keys and gestures into zoom and scroll changes. The
 * zoom lives in the view and the pan in the two scroll bars; ImageRect combines both, and painting
 * as well as the pixel readout take their geometry from it. Events arrive in logical pixels and go
 * through ToDevice before they meet that geometry. Zooming ends in ZoomToAt, which must change the
 * zoom, then the scroll ranges, then the scroll values, in that order. The bitmap is converted for
 * drawing only in paintEvent, when fStale says the cached copy is out of date.
 */
#include "app/qt/preview.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGestureEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPanGesture>
#include <QPinchGesture>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>

#include "app/qt/bitmap_image.h"
#include "app/qt/checkerboard.h"

namespace pixmora {

namespace {

constexpr double kMinZoom = 1, kMaxZoom = 3200;
// Keeps scaled sizes within int. It lowers the 3200 % limit only for a side longer than 2^30 / 32
// = 33,554,432 image pixels.
constexpr double kMaxExtent = 1 << 30;  // device pixels
// The stops of + and -: whole-pixel enlargements and their familiar fractions.
constexpr std::array<double, 23> kZoomSteps = {1,   2,   3,   4,   6,   8,   12.5, 100.0 / 6, 25,   100.0 / 3, 50,  200.0 / 3,
                                               100, 150, 200, 300, 400, 600, 800,  1200,      1600, 2400,      3200};
constexpr int kArrowStep = 32;  // logical pixels per arrow press
constexpr int kCheckerSquare = 8;

// Rounds to nearest, halves away from zero: 2.5 gives 3 and -2.5 gives -3. The result must fit an
// int.
int ToInt(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// Takes over the view's OnUpdate, so a view drives one preview at a time. The view is held by
// reference and must outlive the preview, whose destructor still writes to it.
TPreview::TPreview(TPxView& View, QWidget* parent) : QAbstractScrollArea(parent), fView(View) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::WheelFocus);  // the zoom keys work once the preview was clicked or scrolled
  viewport()->setBackgroundRole(QPalette::Window);
  viewport()->setAutoFillBackground(true);
  viewport()->setMouseTracking(true);  // the pixel under the pointer
  viewport()->setAttribute(Qt::WA_AcceptTouchEvents);  // the gestures are recognised from touches
  viewport()->grabGesture(Qt::PanGesture);
  viewport()->grabGesture(Qt::PinchGesture);
  fView.OnUpdate = [this](TPxUpdateReason r) { ViewUpdated(r); };
}

// The callback captured this preview, so a later update of the view would otherwise call into a
// destroyed object.
TPreview::~TPreview() { fView.OnUpdate = nullptr; }

double TPreview::Dpr() const { return viewport()->devicePixelRatioF(); }

QSize TPreview::DeviceViewportSize() const {
  return QSize(ToInt(viewport()->width() * Dpr()), ToInt(viewport()->height() * Dpr()));
}

void TPreview::ViewUpdated(TPxUpdateReason Reason) {
  // Zooming and scrolling leave the pixels as they are, so the cached image is kept. Any other
  // reason only marks it stale, and several updates before the next paint cost one conversion.
  if (Reason != pxurZoomed && Reason != pxurScrolled) fStale = true;
  UpdateScrollRange();
  viewport()->update();
  StatusChanged();
}

QSize TPreview::ScaledSize() const {
  TPxBitmap* b = fView.Bitmap();
  if (b == nullptr || b->IsEmpty()) return {};
  const double z = fView.Zoom() / 100;
  // A side never shrinks to nothing: 40 pixels at 1 % would be 0.4, rounded to 0, and become 1.
  // Each side is rounded by itself.
  const auto extent = [z](int32_t n) { return static_cast<int>(std::clamp(std::lround(n * z), 1L, 1L << 30)); };
  return QSize(extent(b->Width()), extent(b->Height()));
}

QRect TPreview::ImageRect() const {
  const QSize s = ScaledSize();
  const QSize v = DeviceViewportSize();
  // Each axis is decided alone, so a wide, low image can scroll sideways while centred vertically.
  // An image 300 wide in a viewport of 800 starts at 250; one 1000 wide scrolled by 150 starts at
  // -150.
  const int x = s.width() < v.width() ? (v.width() - s.width()) / 2 : -horizontalScrollBar()->value();
  const int y = s.height() < v.height() ? (v.height() - s.height()) / 2 : -verticalScrollBar()->value();
  return QRect(QPoint(x, y), s);
}

void TPreview::UpdateScrollRange() {
  const QSize s = ScaledSize();
  const QSize v = DeviceViewportSize();
  // The scroll bars count device pixels: an image 1000 wide in a viewport of 800 gives 0 to 200.
  // An image that fits gives an empty range, which also pulls the value back to 0.
  horizontalScrollBar()->setRange(0, std::max(0, s.width() - v.width()));
  verticalScrollBar()->setRange(0, std::max(0, s.height() - v.height()));
  horizontalScrollBar()->setPageStep(v.width());
  verticalScrollBar()->setPageStep(v.height());
  const int step = ToInt(kArrowStep * Dpr());
  horizontalScrollBar()->setSingleStep(step);
  verticalScrollBar()->setSingleStep(step);
}

void TPreview::paintEvent(QPaintEvent*) {
  TPxBitmap* b = fView.Bitmap();
  if (b == nullptr || b->IsEmpty()) return;
  // The conversion waits until the picture is really painted. Clearing fStale here lets repaints
  // after a zoom or scroll reuse fImage.
  if (fStale) {
    fImage = ToQImage(*b);
    fStale = false;
  }
  if (fImage.isNull()) return;
  QPainter p(viewport());
  // From here on one unit is one device pixel.
  const double dpr = Dpr();
  // The painter starts in logical pixels. Undoing the screen's scale factor lets the device-pixel
  // rectangles of ImageRect be used unchanged.
  p.scale(1 / dpr, 1 / dpr);
  const QRect target = ImageRect();
  const QRect visible = target.intersected(QRect(QPoint(0, 0), DeviceViewportSize()));
  if (visible.isEmpty()) return;
  const double z = fView.Zoom() / 100;
  // Enlarged pixels stay squares unless smoothing is asked for; reductions are always smoothed.
  const bool smooth = z < 1 || (fSmooth && z > 1);
  p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  // Only the visible part is drawn: whole image pixels, so that every pixel's square starts where
  // the full image would put it (one more around it for smoothing).
  const int margin = smooth ? 1 : 0;
  const int w = fImage.width(), h = fImage.height();
  // The image columns and rows that touch the visible area, with the start rounded down and the
  // end up. At 400 % with the image's left edge at -10, the first visible column is floor(10 / 4)
  // = 2. The clamp keeps the smoothing margin inside the image.
  const int x0 = std::clamp(static_cast<int>(std::floor((visible.left() - target.x()) / z)) - margin, 0, w);
  const int y0 = std::clamp(static_cast<int>(std::floor((visible.top() - target.y()) / z)) - margin, 0, h);
  // QRect's right() is the last pixel inside, hence the + 1 to get the edge. In a viewport 800
  // wide, the example above ends at ceil(810 / 4) = 203.
  const int x1 = std::clamp(static_cast<int>(std::ceil((visible.right() + 1 - target.x()) / z)) + margin, 0, w);
  const int y1 = std::clamp(static_cast<int>(std::ceil((visible.bottom() + 1 - target.y()) / z)) + margin, 0, h);
  if (x1 <= x0 || y1 <= y0) return;
  // The target starts on a pixel boundary of the image, not at the viewport's edge: column 2 at
  // 400 % from -10 lands at -2. The clip below cuts off what sticks out.
  const QRectF part(target.x() + x0 * z, target.y() + y0 * z, (x1 - x0) * z, (y1 - y0) * z);
  p.setClipRect(visible);
  if (fImage.hasAlphaChannel())
    DrawCheckerboard(p, visible, target.topLeft(), std::max(1, ToInt(kCheckerSquare * dpr)));
  p.drawImage(part, fImage, QRectF(x0, y0, x1 - x0, y1 - y0));
}

void TPreview::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const QSize v = DeviceViewportSize();
  // The view needs the new size in device pixels, as its ideal zoom is used with them in Fit.
  fView.SetClientSize(v.width(), v.height());
  UpdateScrollRange();
}

// Every zoom command ends here. Without an image, or when the limited zoom equals the present one,
// nothing changes and no status is reported.
void TPreview::ZoomToAt(double Percent, QPointF ViewportPos) {
  TPxBitmap* b = fView.Bitmap();
  if (b == nullptr || b->IsEmpty()) return;
  const QPointF pos = ToDevice(ViewportPos);
  // Must be read before SetZoom, because ImageRect depends on the current zoom and scroll values.
  const QRect before = ImageRect();
  const double z0 = fView.Zoom();
  // The enlarged image's extent stays well inside the scroll bars' int range, however large it is.
  const double largest = std::max(b->Width(), b->Height());
  // The inner max keeps the upper limit from falling below the lower one, which std::clamp does
  // not allow.
  const double z1 = std::clamp(Percent, kMinZoom, std::max(kMinZoom, std::min(kMaxZoom, kMaxExtent * 100 / largest)));
  if (z1 == z0) return;
  // The image point under the pointer stays under it.
  const QPointF imagePoint = (pos - QPointF(before.topLeft())) / (z0 / 100);
  fView.SetZoom(z1);
  // The ranges must grow before the values are set, as a scroll bar cuts a value to its range.
  // With the pointer at 100 and the image at -300, going from 200 % to 400 % keeps image point
  // 200: it is now at 800, so the scroll value becomes 700. On an axis where the image fits,
  // centring wins and the point may move.
  UpdateScrollRange();
  const QPointF scaled = imagePoint * (z1 / 100);
  horizontalScrollBar()->setValue(ToInt(scaled.x() - pos.x()));
  verticalScrollBar()->setValue(ToInt(scaled.y() - pos.y()));
  viewport()->update();
  StatusChanged();
}

void TPreview::ZoomAbout(double Factor, QPointF ViewportPos) { ZoomToAt(fView.Zoom() * Factor, ViewportPos); }

// QRectF keeps the half pixel of an odd size: a width of 801 gives 400.5, where QRect's centre
// would be a whole number.
void TPreview::ZoomTo(double Percent) { ZoomToAt(Percent, QRectF(viewport()->rect()).center()); }

std::optional<double> ZoomStepAbove(double Zoom) {
  // The small tolerance keeps a zoom that is a stop up to rounding from finding itself again: from
  // 100 the search wants more than 100.01 and gives 150. From 130, between two stops, it gives 150
  // too.
  const auto next = std::find_if(kZoomSteps.begin(), kZoomSteps.end(), [Zoom](double s) { return s > Zoom * 1.0001; });
  if (next == kZoomSteps.end()) return std::nullopt;
  return *next;
}

std::optional<double> ZoomStepBelow(double Zoom) {
  // Searched from the largest stop down, so the first hit is the nearest one below: 100 gives 200
  // / 3. At 1 or less there is none, and ZoomOut does nothing.
  const auto prev =
      std::find_if(kZoomSteps.rbegin(), kZoomSteps.rend(), [Zoom](double s) { return s < Zoom / 1.0001; });
  if (prev == kZoomSteps.rend()) return std::nullopt;
  return *prev;
}

void TPreview::ZoomIn() {
  if (const std::optional<double> z = ZoomStepAbove(fView.Zoom())) ZoomTo(*z);
}

void TPreview::ZoomOut() {
  if (const std::optional<double> z = ZoomStepBelow(fView.Zoom())) ZoomTo(*z);
}

void TPreview::Fit() {
  TPxBitmap* b = fView.Bitmap();
  if (b == nullptr || b->IsEmpty()) return;
  ZoomTo(fView.GetIdealZoom(0));
}

void TPreview::SetSmoothZoom(bool Smooth) {
  fSmooth = Smooth;
  viewport()->update();
}

std::optional<TPixelPos> TPreview::PixelUnderPointer() const {
  TPxBitmap* b = fView.Bitmap();
  if (!fPointer || b == nullptr || b->IsEmpty()) return std::nullopt;
  const QRect target = ImageRect();
  const double z = fView.Zoom() / 100;
  // Rounding down before the range check matters left of and above the image: half a pixel outside
  // gives -1 and is refused, while a plain cast would give 0 and report the first column.
  const double x = std::floor((fPointer->x() - target.x()) / z), y = std::floor((fPointer->y() - target.y()) / z);
  if (x < 0 || y < 0 || x >= b->Width() || y >= b->Height()) return std::nullopt;
  return TPixelPos{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

QString TPreview::StatusText() const {
  return QString::fromStdString(PreviewStatusText(fView.Bitmap(), fView.Zoom(), PixelUnderPointer()));
}

void TPreview::StatusChanged() {
  if (OnStatusChanged) OnStatusChanged();
}

// Keeps the position, not the pixel. PixelUnderPointer works the pixel out on demand, so it stays
// right when the image moves under a resting pointer.
void TPreview::SetPointer(std::optional<QPointF> ViewportPos) {
  fPointer = ViewportPos ? std::optional<QPointF>(ToDevice(*ViewportPos)) : std::nullopt;
  StatusChanged();
}

void TPreview::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y();
  // The factor is a power, so equal turns change the zoom by equal ratios and opposite turns
  // cancel unless a limit was hit. A usual notch of 120 gives about 1.2, one of -120 about 0.84.
  if (steps != 0) ZoomAbout(std::pow(1.0015, steps), event->position());
  event->accept();
}

void TPreview::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  // The drag start is kept in logical pixels and the scroll start in device pixels; mouseMoveEvent
  // converts the distance before it combines them.
  fDragStart = event->position().toPoint();
  fDragScroll = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void TPreview::mouseMoveEvent(QMouseEvent* event) {
  SetPointer(event->position());
  if ((event->buttons() & Qt::LeftButton) == 0) return;
  // Measured from the press, not from the last move, so rounding does not add up over a long drag.
  // At a scale factor of 1.5, dragging 10 to the right lowers the scroll value by 15.
  const QPointF d = ToDevice(event->position() - QPointF(fDragStart));
  horizontalScrollBar()->setValue(fDragScroll.x() - ToInt(d.x()));
  verticalScrollBar()->setValue(fDragScroll.y() - ToInt(d.y()));
}

void TPreview::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Plus:
    // On many keyboards plus is the shifted equals key, so it works without Shift as well.
    case Qt::Key_Equal:
      ZoomIn();
      return;
    case Qt::Key_Minus:
      ZoomOut();
      return;
    case Qt::Key_0:
      ZoomTo(100);
      return;
    case Qt::Key_F:
      Fit();
      return;
    default:
      QAbstractScrollArea::keyPressEvent(event);  // the arrows and page keys scroll
  }
}

// The caller owns the menu, but it is also a child of the preview and so must be released before
// the preview is destroyed.
std::unique_ptr<QMenu> TPreview::CreateContextMenu(QPoint ViewportPos) {
  auto menu = std::make_unique<QMenu>(this);
  TPxBitmap* b = fView.Bitmap();
  const bool shown = b != nullptr && !b->IsEmpty();
  QAction* copy = menu->addAction("Copy Image", [this] {
    // Asks the view again when chosen, since the bitmap may have changed while the menu was open.
    if (TPxBitmap* bitmap = fView.Bitmap()) QGuiApplication::clipboard()->setImage(ToQImage(*bitmap));
  });
  QAction* actual = menu->addAction("Show at 100 %", [this, ViewportPos] { ZoomToAt(100, ViewportPos); });
  QAction* fit = menu->addAction("Fit", [this] { Fit(); });
  for (QAction* a : {copy, actual, fit}) a->setEnabled(shown);
  menu->addSeparator();
  QAction* smooth = menu->addAction("Smooth Zoom", [this](bool on) { SetSmoothZoom(on); });
  smooth->setCheckable(true);
  // Setting the check mark does not trigger the action, so building the menu leaves the smoothing
  // setting alone.
  smooth->setChecked(fSmooth);
  if (OnExtendContextMenu) OnExtendContextMenu(*menu);
  return menu;
}

void TPreview::contextMenuEvent(QContextMenuEvent* event) {
  // Sent to the viewport: the position is the viewport's already.
  CreateContextMenu(event->pos())->exec(event->globalPos());
}

bool TPreview::viewportEvent(QEvent* event) {
  // Off the image's area (onto a scroll bar, say): no pixel under the pointer.
  if (event->type() == QEvent::Leave) SetPointer(std::nullopt);
  if (event->type() == QEvent::Gesture) {
    auto* g = static_cast<QGestureEvent*>(event);
    if (auto* pinch = static_cast<QPinchGesture*>(g->gesture(Qt::PinchGesture))) {
      // scaleFactor is the change since the last event of the pinch, so it multiplies the current
      // zoom. The centre comes in screen co-ordinates.
      if ((pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) != 0)
        ZoomAbout(pinch->scaleFactor(), viewport()->mapFromGlobal(pinch->centerPoint().toPoint()));
      g->accept(pinch);
    }
    if (auto* pan = static_cast<QPanGesture*>(g->gesture(Qt::PanGesture))) {
      const QPointF d = ToDevice(pan->delta());
      horizontalScrollBar()->setValue(horizontalScrollBar()->value() - ToInt(d.x()));
      verticalScrollBar()->setValue(verticalScrollBar()->value() - ToInt(d.y()));
      g->accept(pan);
    }
    return true;
  }
  if (event->type() == QEvent::NativeGesture) {
    auto* n = static_cast<QNativeGestureEvent*>(event);
    if (n->gestureType() == Qt::ZoomNativeGesture) {
      // The value is a relative change: 0.1 takes 100 % to 110 %.
      ZoomAbout(1 + n->value(), n->position());
      return true;
    }
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// Called when a scroll bar moves. The status is reported too, because another pixel may now lie
// under a pointer that has not moved.
void TPreview::scrollContentsBy(int, int) {
  viewport()->update();
  StatusChanged();
}

}  // namespace pixmora
