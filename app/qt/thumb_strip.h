// The thumbnail strip on screen: draws a TPxMView as one row that scrolls sideways or one column
// that scrolls down, only the visible cells, from a cache of scaled thumbnails made at the screen's
// own resolution (crisp at any scale factor; transparency over a checkerboard). A click selects
// (the model then raises its image-selected event); wheel, drag and pan gestures scroll; a right
// click offers to copy the entry's image.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <functional>
#include <memory>

#include "components/mview.h"

namespace pixmora {

class TThumbStrip : public QAbstractScrollArea {
 public:
  TThumbStrip(TPxMView& Model, QWidget* parent = nullptr);
  ~TThumbStrip() override;

  // Cell size and the soft shadow under each thumbnail.
  void SetModernStyling(bool bAutoGridWidth, int iThumbWidth, int iThumbHeight, bool bSoftShadow, bool DarkColors);
  // 0: one row scrolling sideways; 1: one column.
  void SetGridWidth(int Columns);
  void SetSelectedImageAlwaysVisible(bool v) { fKeepSelectionVisible = v; }

  // The entry under (X, Y) in widget co-ordinates; with checkBounds only over a cell, else the
  // nearest entry along the strip. -1 when there is none.
  int ImageAtPos(int X, int Y, bool checkBounds) const;
  // Entry Index's cell in viewport co-ordinates (where it is drawn now).
  QRect CellRect(int Index) const;
  // The mouse moved over the strip: the entry under it, or -1 (also when it leaves the strip).
  std::function<void(int Index)> OnMouseMoveIndex;
  // Where the mouse was last seen over the strip, in screen co-ordinates (the hint shows there).
  QPoint LastMouseGlobalPos() const { return fLastMouseGlobal; }
  // Scaled thumbnails held for drawing (only entries that were visible are ever scaled).
  int CachedThumbnails() const { return static_cast<int>(fCache.size()); }

  // The right-click menu over an entry (at a point of the viewport): Copy Image, and Show at 100 %
  // when OnShowAt100 is set. Nothing over empty space.
  std::unique_ptr<QMenu> CreateContextMenu(QPoint ViewportPos);
  std::function<void(int Index)> OnShowAt100;
  // Adds the owner's own entries to the menu over entry Index (called last, after the strip's).
  std::function<void(QMenu& Menu, int Index)> OnExtendContextMenu;

  // The model changed: repaint, keep the selection in view.
  void ModelChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct TCached {
    uint64_t Version = 0;
    QSize Box;
    double Dpr = 1;
    QImage Image;  // in device pixels
  };
  bool Horizontal() const { return fGridWidth == 0; }
  int Pitch() const;
  void UpdateScrollRange();
  void EnsureVisible(int Index);
  // Entry Index's picture for a box of Size logical pixels: no larger than the image itself at one
  // image pixel per logical pixel, in device pixels (reduced smoothly, enlarged as squares).
  const QImage& Thumbnail(int Index, QSize Size, double Dpr);
  void PaintCell(QPainter& p, int Index, const QRect& cell);

  TPxMView& fModel;
  int fThumbWidth = 200, fThumbHeight = 100;
  bool fSoftShadow = true;
  int fGridWidth = 0;
  bool fKeepSelectionVisible = true;
  int fLastSelected = -1;
  int fLastCount = 0;
  QPoint fLastMouseGlobal;
  QHash<const void*, TCached> fCache;
  QPoint fDragStart;
  int fDragScroll = 0;
  bool fDragging = false;
};

}  // namespace pixmora
