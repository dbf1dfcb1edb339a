/*
 * Keeps child widgets laid out against a fixed design size. Place records a widget with its design
 * rectangle and arranges it at once, and a resize runs the same calculation over the whole list,
 * so widgets can be added before or after the panel gets its real size.
 */
#include "app/qt/anchored_panel.h"

#include <QPainter>
#include <algorithm>

namespace pixmora {

TAnchoredPanel::TAnchoredPanel(QSize DesignSize, QWidget* parent) : QWidget(parent), fDesignSize(DesignSize) {
  setAutoFillBackground(true);
}

void TAnchoredPanel::Place(QWidget* w, QRect Design, unsigned Anchors) {
  w->setParent(this);
  fPlaced.push_back({w, Design, Anchors});
  Arrange(fPlaced.back());
}

// Starts from the design rectangle, not the current geometry, so repeated resizes never add up. In
// a panel designed 951 wide and now 1051, dw is 100: a button at 863 anchored right only moves to
// 963.
void TAnchoredPanel::Arrange(TPlaced& p) {
  const int dw = width() - fDesignSize.width();
  const int dh = height() - fDesignSize.height();
  QRect r = p.Design;
  if ((p.Anchors & akRight) != 0) {
    if ((p.Anchors & akLeft) != 0)
      r.setWidth(std::max(0, r.width() + dw));
    else
      r.moveLeft(r.left() + dw);
  }
  if ((p.Anchors & akBottom) != 0) {
    if ((p.Anchors & akTop) != 0)
      r.setHeight(std::max(0, r.height() + dh));
    else
      r.moveTop(r.top() + dh);
  }
  p.Widget->setGeometry(r);
}

void TAnchoredPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect().adjusted(0, 0, -1, -1);
  p.setPen(palette().color(QPalette::Light));
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(palette().color(QPalette::Mid));
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

void TAnchoredPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (auto& p : fPlaced) Arrange(p);
}

}  // namespace pixmora
