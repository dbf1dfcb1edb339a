/*
 * Shows a model's entries as a scrolling row or column of captioned thumbnails and turns mouse,
 * wheel and touch input into scrolling, selection and callbacks. The model announces changes
 * through OnChanged; the strip then updates its scroll range, follows a new selection and
 * repaints. Painting works out which cells are in view and takes their pictures from a cache keyed
 * by bitmap address, which is checked against the entry's version, the box size and the screen's
 * pixel ratio. Pitch and CellRect define the layout for painting, scrolling and hit testing alike,
 * so a change to the geometry belongs there.
 */
#include "app/qt/thumb_strip.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGestureEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPanGesture>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/qt/bitmap_image.h"
#include "app/qt/checkerboard.h"

namespace pixmora {

namespace {

constexpr int kGap = 6;        // between cells and around the strip
// Height of one caption line; a cell gives up this space only when the caption has text.
constexpr int kTextHeight = 14;
constexpr int kCheckerSquare = 6;

// An entry's bitmap borrowed only to be read: given back without taking up changes, so that no
// repaint is triggered.
struct TReadOnly {
  TPxMView& View;
  int Index;
  // Runs on every way out of the scope, early returns included, so a borrowed entry is given back
  // without a call at each return.
  ~TReadOnly() { View.ReleaseBitmap(Index, false); }
};

int ToInt(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

TThumbStrip::TThumbStrip(TPxMView& Model, QWidget* parent) : QAbstractScrollArea(parent), fModel(Model) {
  setFrameShape(QFrame::NoFrame);
  // Without tracking, moves with no button down would not arrive, and OnMouseMoveIndex would be
  // silent on hover.
  viewport()->setMouseTracking(true);
  viewport()->setBackgroundRole(QPalette::Window);
  viewport()->setAutoFillBackground(true);
  viewport()->setAttribute(Qt::WA_AcceptTouchEvents);  // the gestures are recognised from touches
  viewport()->grabGesture(Qt::PanGesture);
  // Takes over the model's single OnChanged callback, so a second strip on the same model would
  // cut this one off.
  fModel.OnChanged = [this] { ModelChanged(); };
  SetGridWidth(0);
}

// The callback holds this; a model that outlives the strip would otherwise call into a destroyed
// object.
TThumbStrip::~TThumbStrip() { fModel.OnChanged = nullptr; }

// The first and last arguments are ignored. Sizes below 16 are raised to 16, and the cache is
// emptied so that the pictures are made anew.
void TThumbStrip::SetModernStyling(bool, int iThumbWidth, int iThumbHeight, bool bSoftShadow, bool) {
  fThumbWidth = std::max(16, iThumbWidth);
  fThumbHeight = std::max(16, iThumbHeight);
  fSoftShadow = bSoftShadow;
  fCache.clear();
  UpdateScrollRange();
  viewport()->update();
}

// Only the bar along the strip may show. The range is recomputed because the direction decides
// which bar carries it.
void TThumbStrip::SetGridWidth(int Columns) {
  fGridWidth = Columns;
  setHorizontalScrollBarPolicy(Horizontal() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Horizontal() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  UpdateScrollRange();
}

// The distance from the start of one cell to the start of the next: thumbnails 100 wide give 106.
int TThumbStrip::Pitch() const { return (Horizontal() ? fThumbWidth : fThumbHeight) + kGap; }

// In viewport coordinates, with scrolling taken off. With cells 100 wide, cell 2 scrolled by 50
// starts at 6 + 2 * 106 - 50 = 168. Index is not checked against the entry count.
QRect TThumbStrip::CellRect(int Index) const {
  const int along = kGap + Index * Pitch();
  if (Horizontal()) {
    // Across the strip a cell shrinks to fit between the two gaps, but not below 16.
    const int h = std::min(fThumbHeight, std::max(16, viewport()->height() - 2 * kGap));
    return QRect(along - horizontalScrollBar()->value(), kGap, fThumbWidth, h);
  }
  const int w = std::min(fThumbWidth, std::max(16, viewport()->width() - 2 * kGap));
  return QRect(kGap, along - verticalScrollBar()->value(), w, fThumbHeight);
}

void TThumbStrip::UpdateScrollRange() {
  // One gap in front and one after each cell: three cells of 100 need 6 + 3 * 106 = 324, so a page
  // of 300 can scroll by 24.
  const int content = kGap + fModel.ImageCount() * Pitch();
  QScrollBar* bar = Horizontal() ? horizontalScrollBar() : verticalScrollBar();
  const int page = Horizontal() ? viewport()->width() : viewport()->height();
  bar->setRange(0, std::max(0, content - page));
  bar->setPageStep(page);
  bar->setSingleStep(Pitch() / 4);
}

void TThumbStrip::EnsureVisible(int Index) {
  // Also takes care of a selection of -1, for which there is nothing to show.
  if (Index < 0 || Index >= fModel.ImageCount()) return;
  QScrollBar* bar = Horizontal() ? horizontalScrollBar() : verticalScrollBar();
  const int page = Horizontal() ? viewport()->width() : viewport()->height();
  const int start = kGap + Index * Pitch();
  // Scrolls no further than needed. For cell 4 with a pitch of 106, start is 430 and end 530; a
  // page of 300 at position 0 moves to 530 - 300 + 6 = 236, which leaves the gap visible behind
  // the cell.
  const int end = start + Pitch() - kGap;
  if (start < bar->value())
    bar->setValue(start - kGap);
  else if (end > bar->value() + page)
    bar->setValue(end - page + kGap);
}

void TThumbStrip::ModelChanged() {
  // Must come before EnsureVisible: the bar limits its value to its range, so a newly added last
  // entry could not be reached with the old one.
  UpdateScrollRange();
  const int sel = fModel.SelectedImage();
  // Follows the selection only when it has changed, so that other changes to the model don't undo
  // the user's scrolling.
  if (fKeepSelectionVisible && sel != fLastSelected) EnsureVisible(sel);
  fLastSelected = sel;
  // Entries that went away leave the cache: a new entry may get a freed bitmap's address and the
  // same change count, and must not show the old picture.
  if (fModel.ImageCount() < fLastCount) fCache.clear();
  fLastCount = fModel.ImageCount();
  viewport()->update();
}

// X and Y are in the strip's own coordinates, not the viewport's. With checkBounds, gaps and empty
// space give -1; without it the nearest entry along the strip is returned, and -1 only when there
// are no entries.
int TThumbStrip::ImageAtPos(int X, int Y, bool checkBounds) const {
  const QPoint p = viewport()->mapFrom(this, QPoint(X, Y));
  const int n = fModel.ImageCount();
  if (n == 0) return -1;
  const int along = (Horizontal() ? p.x() + horizontalScrollBar()->value() : p.y() + verticalScrollBar()->value()) - kGap;
  // Negative positions are handled apart, as integer division would round -3 / 106 up to cell 0.
  int index = along < 0 ? -1 : along / Pitch();
  if (!checkBounds) return std::clamp(index < 0 ? 0 : index, 0, n - 1);
  if (index < 0 || index >= n) return -1;
  // The pitch includes the gap, so the index alone is not enough: with cells 100 wide, position
  // 108 gives (108 - 6) / 106 = 0, yet cell 0 ends at 105.
  return CellRect(index).contains(p) ? index : -1;
}

const QImage& TThumbStrip::Thumbnail(int Index, QSize Size, double Dpr) {
  // A lent bitmap is its borrower's until given back (a command may be changing it on another
  // thread): the thumbnail drawn before stands in for it.
  const bool lent = fModel.IsLent(Index);
  // Whether the entry is lent was read above, before this method borrows the bitmap itself.
  TPxBitmap* bitmap = fModel.GetTPxBitmap(Index, false);
  const TReadOnly giveBack{fModel, Index};
  // Creates an empty record for a bitmap not seen before. If that bitmap is lent, the null image
  // is returned and PaintCell draws no picture. The reference returned stays good until the cache
  // is cleared.
  TCached& c = fCache[bitmap];
  if (lent) return c.Image;
  const uint64_t version = fModel.ImageVersion(Index);
  if (c.Image.isNull() || c.Version != version || c.Box != Size || c.Dpr != Dpr) {
    c.Version = version;
    c.Box = Size;
    c.Dpr = Dpr;
    // The old picture is dropped first, so that the early returns below give a null image rather
    // than an outdated one. A null image is tried again at the next paint.
    c.Image = QImage();
    if (bitmap == nullptr || bitmap->IsEmpty() || Size.isEmpty()) return c.Image;
    const QSize natural(bitmap->Width(), bitmap->Height());
    // Pictures are reduced to fit but not enlarged: 4000 x 3000 in a box of 92 x 80 becomes 92 x
    // 69, while 40 x 30 stays as it is.
    const QSize shown = natural.width() <= Size.width() && natural.height() <= Size.height()
                            ? natural
                            : natural.scaled(Size, Qt::KeepAspectRatio);
    // At a pixel ratio of 2, 92 x 69 becomes 184 x 138. The lower limit of 1 keeps very flat
    // pictures: 4000 x 10 in that box would otherwise have a height of 0.
    const QSize device(std::max(1, ToInt(shown.width() * Dpr)), std::max(1, ToInt(shown.height() * Dpr)));
    // Sampled at three times the size, then smoothly reduced: a photo's thumbnail without reading all its rows.
    const QImage full = ToQImageSampled(*bitmap, device * 3);
    if (full.isNull()) return c.Image;
    // An exact fit is used as it is and a larger image is smoothly reduced. A smaller one, such as
    // a tiny picture on a screen with a ratio of 2, is enlarged with hard pixel edges.
    if (full.size() == device)
      c.Image = full;
    else if (full.width() > device.width() || full.height() > device.height())
      c.Image = full.scaled(device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    else
      c.Image = full.scaled(device, Qt::KeepAspectRatio, Qt::FastTransformation);
  }
  return c.Image;
}

void TThumbStrip::PaintCell(QPainter& p, int Index, const QRect& cell) {
  const bool selected = Index == fModel.SelectedImage();
  const QString info = QString::fromStdString(fModel.DisplayedInfoText(Index));
  const QString bottom = QString::fromStdString(fModel.DisplayedBottomText(Index));
  const int top = info.isEmpty() ? 0 : kTextHeight;
  const int below = bottom.isEmpty() ? 0 : kTextHeight;
  // What remains for the picture after a margin of 4 and the caption lines in use. In a very small
  // cell it can be empty, and then only the captions and the frame are drawn.
  const QRect box = cell.adjusted(4, 4 + top, -4, -4 - below);
  if (!box.isEmpty()) {
    const double dpr = viewport()->devicePixelRatioF();
    const QImage& img = Thumbnail(Index, box.size(), dpr);
    if (!img.isNull()) {
      // Placed in device pixels, drawn one image pixel per device pixel.
      const QSize device = img.size();
      const QPoint origin(ToInt(box.x() * dpr) + (ToInt(box.width() * dpr) - device.width()) / 2,
                          ToInt(box.y() * dpr) + (ToInt(box.height() * dpr) - device.height()) / 2);
      // The same place in logical coordinates for the shadow, widened to whole units.
      const QRect r = QRectF(QPointF(origin) / dpr, QSizeF(device) / dpr).toAlignedRect();
      if (fSoftShadow) {
        // A soft drop shadow: a few widening, fading rectangles down and to the right.
        for (int i = 4; i >= 1; --i) {
          // Drawn from the widest to the narrowest: i = 4 reaches 3 out with an alpha of 18, i = 1
          // has the picture's size and an alpha of 72. They overlap, so the shadow darkens
          // inwards.
          QColor shade(0, 0, 0, 18 * (5 - i));
          p.fillRect(r.translated(2, 2).adjusted(-i + 1, -i + 1, i - 1, i - 1), shade);
        }
      }
      // The scale cancels the screen's pixel ratio, so that origin and image are in device pixels.
      // It must be restored before the captions, which use logical coordinates.
      p.save();
      p.scale(1 / dpr, 1 / dpr);
      if (img.hasAlphaChannel())
        DrawCheckerboard(p, QRect(origin, device), origin, std::max(1, ToInt(kCheckerSquare * dpr)));
      p.drawImage(origin, img);
      p.restore();
    }
  }
  p.setPen(palette().color(QPalette::WindowText));
  if (!info.isEmpty())
    p.drawText(QRect(cell.x() + 4, cell.y() + 2, cell.width() - 8, kTextHeight), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(info, Qt::ElideRight, cell.width() - 8));
  if (!bottom.isEmpty())
    p.drawText(QRect(cell.x() + 4, cell.bottom() - kTextHeight - 1, cell.width() - 8, kTextHeight),
               Qt::AlignHCenter | Qt::AlignVCenter, p.fontMetrics().elidedText(bottom, Qt::ElideMiddle, cell.width() - 8));
  // Drawn last, so that the frame lies over the picture. The pen is 2 wide and centred on its
  // line, hence the inset of 1 that keeps it inside the cell.
  if (selected) {
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidth(2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(cell.adjusted(1, 1, -1, -1), 3, 3);
  }
}

void TThumbStrip::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect visible = event->rect();
  const int n = fModel.ImageCount();
  if (n == 0) return;
  const int offset = Horizontal() ? horizontalScrollBar()->value() : verticalScrollBar()->value();
  const int extent = Horizontal() ? viewport()->width() : viewport()->height();
  const int first = std::max(0, (offset - kGap) / Pitch());
  // Only an estimate from the scroll position: it may take in a cell just outside the view, which
  // the test against the repainted area then skips.
  const int last = std::min(n - 1, (offset + extent) / Pitch());
  for (int i = first; i <= last; ++i) {
    const QRect cell = CellRect(i);
    if (cell.intersects(visible)) PaintCell(p, i, cell);
  }
}

void TThumbStrip::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

// A press only notes where the pointer and the scroll bar are. Selecting waits for the release,
// when it is known whether this was a click or a drag.
void TThumbStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  fDragStart = event->position().toPoint();
  fDragScroll = Horizontal() ? horizontalScrollBar()->value() : verticalScrollBar()->value();
  fDragging = false;
}

void TThumbStrip::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if ((event->buttons() & Qt::LeftButton) != 0) {
    const QPoint d = pos - fDragStart;
    // Movement of up to 8 still counts as a click. Once past that it stays a drag, even if the
    // pointer comes back to its start.
    if (fDragging || d.manhattanLength() > 8) {
      fDragging = true;
      QScrollBar* bar = Horizontal() ? horizontalScrollBar() : verticalScrollBar();
      // Measured from the position at the press, so rounding does not add up: from 100, dragging
      // 30 to the left gives 130. The bar itself limits the value to its range.
      bar->setValue(fDragScroll - (Horizontal() ? d.x() : d.y()));
    }
  }
  // Converted by way of global coordinates because ImageAtPos expects the strip's own, while the
  // event gives the viewport's.
  fLastMouseGlobal = event->globalPosition().toPoint();
  const QPoint p = mapFromGlobal(fLastMouseGlobal);
  if (OnMouseMoveIndex) OnMouseMoveIndex(ImageAtPos(p.x(), p.y(), true));
}

void TThumbStrip::leaveEvent(QEvent* event) {
  QAbstractScrollArea::leaveEvent(event);
  // Reports the same value as for a place without an entry, so that a listener can drop what it
  // showed for the last one.
  if (OnMouseMoveIndex) OnMouseMoveIndex(-1);
}

void TThumbStrip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (!fDragging) {
    const QPoint p = mapFromGlobal(event->globalPosition().toPoint());
    const int index = ImageAtPos(p.x(), p.y(), true);
    // A click in a gap or behind the last cell leaves the selection alone.
    if (index >= 0) fModel.UserSelectImage(index);
  }
  fDragging = false;
}

void TThumbStrip::wheelEvent(QWheelEvent* event) {
  // Touchpads report pixels; a wheel notch (120) moves half a cell.
  const QPoint pixels = event->pixelDelta();
  const QPoint notches = event->angleDelta();
  // Takes the larger of the two directions, so a plain vertical wheel also scrolls a horizontal
  // strip.
  const auto along = [](QPoint d) { return std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y(); };
  // With a pitch of 106 one notch gives 120 * 106 / 240 = 53.
  const long long delta = !pixels.isNull() ? along(pixels) : static_cast<long long>(along(notches)) * Pitch() / 240;
  QScrollBar* bar = Horizontal() ? horizontalScrollBar() : verticalScrollBar();
  // Limited in the wider type before the cast, so that a huge delta can't overflow an int.
  bar->setValue(static_cast<int>(std::clamp<long long>(bar->value() - delta, bar->minimum(), bar->maximum())));
  event->accept();
}

bool TThumbStrip::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Gesture) {
    auto* g = static_cast<QGestureEvent*>(event);
    if (auto* pan = static_cast<QPanGesture*>(g->gesture(Qt::PanGesture))) {
      const QPointF d = pan->delta();
      QScrollBar* bar = Horizontal() ? horizontalScrollBar() : verticalScrollBar();
      bar->setValue(bar->value() - static_cast<int>(Horizontal() ? d.x() : d.y()));
      // Accepts just the pan. Events other than a pan go on to the base class, which passes mouse,
      // wheel and paint events to the handlers here.
      g->accept(pan);
      return true;
    }
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// Kept apart from showing the menu, so that it can be built and examined without a popup. Returns
// nothing when the position is not on a cell.
std::unique_ptr<QMenu> TThumbStrip::CreateContextMenu(QPoint ViewportPos) {
  const QPoint at = viewport()->mapTo(this, ViewportPos);
  const int index = ImageAtPos(at.x(), at.y(), true);
  if (index < 0) return nullptr;
  // Has both a parent and an owner: a deleted menu takes itself off its parent's list, so it is
  // not deleted twice.
  auto menu = std::make_unique<QMenu>(this);
  menu->addAction("Copy Image", [this, index] {
    // Checked again because entries may have gone while the menu was open; the index was taken
    // when it was built.
    if (index >= fModel.ImageCount()) return;
    TPxBitmap* bitmap = fModel.GetTPxBitmap(index, true);
    const TReadOnly giveBack{fModel, index};
    if (bitmap != nullptr) QGuiApplication::clipboard()->setImage(ToQImage(*bitmap));
  });
  if (OnShowAt100)
    menu->addAction("Show at 100 %", [this, index] {
      if (index < fModel.ImageCount()) OnShowAt100(index);
    });
  // Called after the strip's own entries are in, so that added ones follow them.
  if (OnExtendContextMenu) OnExtendContextMenu(*menu, index);
  return menu;
}

void TThumbStrip::contextMenuEvent(QContextMenuEvent* event) {
  // Sent to the viewport: the position is the viewport's already.
  if (std::unique_ptr<QMenu> menu = CreateContextMenu(event->pos())) menu->exec(event->globalPos());
}

// Cells are placed from the scroll bar's value at each paint, so a repaint is all that scrolling
// needs.
void TThumbStrip::scrollContentsBy(int, int) { viewport()->update(); }

}  // namespace pixmora
