// A panel whose children keep their design positions and follow its size by their anchors, as the
// window's layout was drawn: anchored on both sides a control grows, on the far side only it moves.
#pragma once

#include <QWidget>
#include <vector>

namespace pixmora {

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
inline constexpr unsigned akDefault = akLeft | akTop;
inline constexpr unsigned akAll = akLeft | akTop | akRight | akBottom;

class TAnchoredPanel : public QWidget {
 public:
  TAnchoredPanel(QSize DesignSize, QWidget* parent = nullptr);
  // Places w at its design rectangle (left, top, width, height) with the given anchors.
  void Place(QWidget* w, QRect Design, unsigned Anchors = akDefault);
  QSize sizeHint() const override { return fDesignSize; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // A thin raised edge, so that the panels stand apart on the one button-face colour.
  void paintEvent(QPaintEvent* event) override;

 private:
  struct TPlaced {
    QWidget* Widget;
    QRect Design;
    unsigned Anchors;
  };
  void Arrange(TPlaced& p);
  QSize fDesignSize;
  std::vector<TPlaced> fPlaced;
};

}  // namespace pixmora
