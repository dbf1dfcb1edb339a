/*
 * Fills the drop-down from the shared colour list and stores each TColor as an int in its item's
 * data, which Selected and RefreshSwatches cast back. SetSelected uses the result of
 * ColorListIndex directly as the item index, so the items must stay in list order.
 */
#include "app/qt/color_combo.h"

#include <QPainter>
#include <QPixmap>

#include "app/color_list.h"
#include "app/qt/bitmap_image.h"

namespace pixmora {

namespace {

QIcon Swatch(TColor c) {
  QPixmap pm(14, 10);
  pm.fill(ToQColor(c));
  QPainter p(&pm);
  p.setPen(Qt::black);
  p.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
  return QIcon(pm);
}

}  // namespace

TColorCombo::TColorCombo(TColor Initial, QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  setIconSize(QSize(14, 10));
  for (const TNamedColor& e : ColorListEntries())
    addItem(Swatch(e.Color), QString::fromUtf8(e.Name.data(), static_cast<qsizetype>(e.Name.size())),
            QVariant(static_cast<int>(e.Color)));
  SetSelected(Initial);
}

TColor TColorCombo::Selected() const {
  const QVariant v = currentData();
  return v.isValid() ? static_cast<TColor>(v.toInt()) : clBlack;
}

// A colour that is not in the list leaves the current choice as it is.
void TColorCombo::SetSelected(TColor Color) {
  const int i = ColorListIndex(Color);
  if (i >= 0) setCurrentIndex(i);
}

void TColorCombo::RefreshSwatches() {
  for (int i = 0; i < count(); ++i) setItemIcon(i, Swatch(static_cast<TColor>(itemData(i).toInt())));
}

}  // namespace pixmora
