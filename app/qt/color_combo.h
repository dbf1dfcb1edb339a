// A colour list: a drop-down of the named colours, each with its swatch.
#pragma once

#include <QComboBox>

#include "platform/colors.h"

namespace pixmora {

class TColorCombo : public QComboBox {
 public:
  explicit TColorCombo(TColor Initial, QWidget* parent = nullptr);
  TColor Selected() const;
  void SetSelected(TColor Color);
  // Redraws the swatches (system colours follow the desktop palette).
  void RefreshSwatches();
};

}  // namespace pixmora
