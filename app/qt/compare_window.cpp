/*
 * Shows kept results beside a reference made from their source, in panes that share one zoom, one
 * centre and one loupe point. Each picture is laid into a common box: ToBox and FromBox convert
 * between image pixels and box units, and the panes convert box units to device pixels. Mouse and
 * keys change the window's state, then UpdatePanes repaints; a new mode, pair or set of results
 * goes through Refresh, which rebuilds the panes. References are made by a worker and come back
 * through a queued call to ReferenceMade, so the worker does not touch the window's lists.
 */
#include "app/qt/compare_window.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>

#include "app/qt/bitmap_image.h"
#include "app/qt/checkerboard.h"
#include "app/qt/preview.h"
#include "platform/worker_pool.h"
#include "thumbnail/fidelity.h"

namespace pixmora {

namespace {

// In percent: 100 draws one box unit as one device pixel, so 6400 draws it 64 device pixels wide.
constexpr double kMinZoom = 1, kMaxZoom = 6400;
constexpr int kArrowStep = 32;    // logical pixels per arrow press
// Must be odd, so that one pixel lies in the middle: 9 leaves 4 on either side.
constexpr int kLoupePixels = 9;   // the loupe's square: pixels across
constexpr int kLoupeCell = 9;     // logical pixels per magnified pixel
constexpr int kFlickerMs = 500;
constexpr int kCheckerSquare = 8;
// The items of GainBox stand in this order, and an item's index is used to look up its gain here.
constexpr int kGains[] = {1, 2, 4, 8, 16, 32, 64};

QString SizeText(int w, int h) { return QString("%1 x %2").arg(w).arg(h); }

}  // namespace

// Tells the window that its reference is made; the window lets go of it when it closes first.
struct TCompareWindow::TReferenceJob {
  // Guards Window. A worker holds it from its null test until its message is posted, and the
  // destructor holds it to clear the pointer.
  std::mutex Mutex;
  TCompareWindow* Window = nullptr;
};

// ----- a pane -----

TComparePane::TComparePane(TCompareWindow& Window, TKind Kind, int32_t Picture, int32_t PictureB)
    : fWindow(Window), fKind(Kind), fPicture(Picture), fPictureB(PictureB) {
  setMouseTracking(true);  // the loupe follows the pointer
  setFocusPolicy(Qt::ClickFocus);
  setMinimumSize(120, 100);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

int32_t TComparePane::Shown() const {
  // A swipe pane gets picture A here; code that needs the side of the divider uses PictureAt or
  // LoupePicture.
  return fKind == TKind::Flicker && fWindow.FlickerShowsB() ? fPictureB : fPicture;
}

QRect TComparePane::ImageArea() const {
  // The strips above and below hold the caption and the readout. paintEvent computes the same
  // height for them, so the two must change together: a font 16 high leaves 22 at the top and at
  // the bottom.
  const int line = fontMetrics().height() + 6;
  return rect().adjusted(1, line, -1, -line);
}

// In device pixels, while ImageArea and mouse positions are in logical ones. The window's centre
// point is drawn here.
QPointF TComparePane::Middle() const { return QPointF(ImageArea().center()) * devicePixelRatioF(); }

// The offset from the pane's middle in device pixels, the form ZoomAbout takes.
QPointF TComparePane::FromMiddle(QPointF PanePos) const { return PanePos * devicePixelRatioF() - Middle(); }

int32_t TComparePane::PictureAt(QPointF PanePos) const {
  if (fKind != TKind::Swipe) return Shown();
  const QRect area = ImageArea();
  // With Swipe at 0.5 and an area 400 wide, the divider is 200 from the left edge; a position
  // exactly on it belongs to B.
  return PanePos.x() < area.left() + fWindow.Swipe() * area.width() ? fPicture : fPictureB;
}

QPointF TComparePane::Origin(int32_t Picture) const {
  // Where the image's corner (0, 0) falls, in device pixels. With the corner at box point (0, 0),
  // the centre at (50, 50), zoom 200 and the middle at (300, 200), it is (300 - 100, 200 - 100) =
  // (200, 100).
  const QPointF o = Middle() + (fWindow.ToBox(Picture, {0, 0}) - fWindow.Centre()) * (fWindow.Zoom() / 100);
  // Whole device pixels, so that enlarged pixels are even squares wherever the pan leaves them.
  return {std::round(o.x()), std::round(o.y())};
}

// Device pixels per image pixel. A picture enlarged twice to fill the box and shown at 150 % gets
// 3.
double TComparePane::Scale(int32_t Picture) const { return fWindow.ScaleOf(Picture) * fWindow.Zoom() / 100; }

std::optional<TPixelPos> TComparePane::PixelAt(QPointF PanePos) const {
  if (!ImageArea().contains(PanePos.toPoint())) return std::nullopt;
  const int32_t picture = PictureAt(PanePos);
  const QImage& image = fWindow.Image(picture);
  if (image.isNull()) return std::nullopt;
  // The middle of the device pixel there, which is what the drawing samples.
  const QPointF device = PanePos * devicePixelRatioF();
  // The inverse of Origin and Scale. With the origin at 200 and a scale of 4, device x 207.3 is
  // taken as 207.5, gives 7.5 / 4 = 1.875 and so means image column 1.
  const QPointF at = (QPointF(std::floor(device.x()) + 0.5, std::floor(device.y()) + 0.5) - Origin(picture)) / Scale(picture);
  // Floor, not a plain cast: -0.3 has to become -1 and be refused, where a cast would give column
  // 0.
  const double x = std::floor(at.x()), y = std::floor(at.y());
  if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return std::nullopt;
  return TPixelPos{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

int32_t TComparePane::LoupePicture() const {
  const std::optional<QPointF> loupe = fWindow.Loupe();
  if (fKind != TKind::Swipe || !loupe) return Shown();
  // The side of the divider the loupe's point is drawn on.
  const QRectF area = ImageArea();
  // Takes the loupe's box point back to a logical x in this pane, the unit of the divider test.
  // The loupe may have been set from another pane, so the pointer's own position is no help here.
  const double x = (Middle().x() + (loupe->x() - fWindow.Centre().x()) * fWindow.Zoom() / 100) / devicePixelRatioF();
  return x < area.left() + fWindow.Swipe() * area.width() ? fPicture : fPictureB;
}

QString TComparePane::Caption() const {
  const auto name = [this](int32_t p) {
    QString text = fWindow.PictureName(p);
    // While a picture has no bitmap, such as a reference still being made, its name stands without
    // a size.
    if (const TPxBitmap* b = fWindow.Bitmap(p)) text += "   " + SizeText(b->Width(), b->Height());
    return text;
  };
  switch (fKind) {
    case TKind::Single: return name(fPicture);
    case TKind::Flicker:
      return QString(fWindow.FlickerShowsB() ? "B: " : "A: ") + name(Shown()) + "   (Space switches)";
    case TKind::Swipe: return "A: " + name(fPicture) + "   |   B: " + name(fPictureB);
  }
  return {};
}

QString TComparePane::Readout() const {
  const std::optional<QPointF> loupe = fWindow.Loupe();
  if (!loupe) return {};
  const int32_t picture = LoupePicture();
  const std::optional<TPixelPos> at = fWindow.PixelOf(picture, *loupe);
  TPxBitmap* b = fWindow.Bitmap(picture);
  if (!at || b == nullptr) return {};
  // Read from the bitmap and not from the QImage, which has already been converted to 8 bits a
  // channel; a 16-bit picture thus shows its full values.
  const std::string values = PixelValuesText(*b, at->X, at->Y);
  if (values.empty()) return {};
  // The difference's values are |A - B| itself, before the gain.
  const QString what = picture == TCompareWindow::kDifference ? "|A - B| " : "";
  return QString("x %1, y %2: %3%4").arg(at->X).arg(at->Y).arg(what, QString::fromStdString(values));
}

void TComparePane::DrawPicture(QPainter& p, int32_t Picture, const QRect& Clip) const {
  const QImage& image = fWindow.Image(Picture);
  const double dpr = devicePixelRatioF();
  // The painter is scaled to device pixels by paintEvent, so the logical area has to be multiplied
  // up to match.
  const QRectF areaF(QPointF(ImageArea().topLeft()) * dpr, QSizeF(ImageArea().size()) * dpr);
  // Without an image the pane shows the picture's state text instead, for instance that the
  // reference is being made or why it failed.
  if (image.isNull()) {
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(areaF, Qt::AlignCenter | Qt::TextWordWrap, fWindow.State(Picture));
    return;
  }
  const double s = Scale(Picture);  // device pixels per image pixel
  const QPointF origin = Origin(Picture);
  const QRect visible = Clip.intersected(areaF.toAlignedRect());
  if (visible.isEmpty()) return;
  // Smoothing is for reduction only; at 100 % and above the pixels keep hard edges so that single
  // values can be told apart.
  const bool smooth = s < 1;
  p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  // Only the visible image pixels (one more around them for smoothing).
  const int margin = smooth ? 1 : 0;
  const int w = image.width(), h = image.height();
  // Turns a device x into an image column, rounded outwards. With the origin at 100 and s = 4, a
  // left edge of 110 gives 2.5 and column 2, and a right edge of 150 gives 12.5 and column 13. The
  // clamp keeps the range inside the image.
  const auto col = [&](double d, bool up) {
    const double v = (d - origin.x()) / s;
    return std::clamp(static_cast<int>(up ? std::ceil(v) : std::floor(v)) + (up ? margin : -margin), 0, w);
  };
  const auto row = [&](double d, bool up) {
    const double v = (d - origin.y()) / s;
    return std::clamp(static_cast<int>(up ? std::ceil(v) : std::floor(v)) + (up ? margin : -margin), 0, h);
  };
  // QRect::right() is the last column inside, so the far edge is one further; without the + 1 the
  // last device column could be left undrawn.
  const int x0 = col(visible.left(), false), x1 = col(visible.right() + 1, true);
  const int y0 = row(visible.top(), false), y1 = row(visible.bottom() + 1, true);
  if (x1 <= x0 || y1 <= y0) return;
  // The target covers whole image pixels and may reach past the visible part: columns 2 to 13 of
  // the example above fill 108 to 152. This keeps the scale exactly s, and the clip cuts off the
  // rest.
  const QRectF part(origin.x() + x0 * s, origin.y() + y0 * s, (x1 - x0) * s, (y1 - y0) * s);
  p.save();
  p.setClipRect(visible);
  if (image.hasAlphaChannel())
    DrawCheckerboard(p, part.toAlignedRect().intersected(visible), origin.toPoint(),
                     std::max(1, static_cast<int>(std::lround(kCheckerSquare * dpr))));
  p.drawImage(part, image, QRectF(x0, y0, x1 - x0, y1 - y0));
  p.restore();
}

void TComparePane::DrawLoupe(QPainter& p, int32_t Picture, const QRect& Area) const {
  const std::optional<QPointF> loupe = fWindow.Loupe();
  const QImage& image = fWindow.Image(Picture);
  if (!loupe || image.isNull()) return;
  // The loupe is one box point for all panes, and a smaller picture may have no pixel there; then
  // this pane draws no loupe.
  const std::optional<TPixelPos> at = fWindow.PixelOf(Picture, *loupe);
  if (!at) return;
  const double dpr = devicePixelRatioF();
  const double s = Scale(Picture);
  const QRectF areaF(QPointF(Area.topLeft()) * dpr, QSizeF(Area.size()) * dpr);
  const QPointF origin = Origin(Picture);
  p.save();
  p.setClipRect(areaF);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // The pixel framed where it is drawn, once it is large enough for the frame to leave it visible.
  if (s >= 8) {
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::NoBrush);
    // The frame lies just outside the pixel. With s = 8 and the pixel at 0 to 7, the lines fall on
    // -1 and 8 and cover none of it.
    p.drawRect(QRectF(origin.x() + at->X * s - 1, origin.y() + at->Y * s - 1, s + 1, s + 1));
  }
  // The magnified neighbourhood in the top right corner, the pixel itself framed in its middle.
  const double cell = kLoupeCell * dpr;
  const double side = kLoupePixels * cell;
  const QRectF box(areaF.right() - side - 4 * dpr, areaF.top() + 4 * dpr, side, side);
  const int half = kLoupePixels / 2;
  // The black ground shows as a thin border, and it also stands for neighbours beyond the image's
  // edge.
  p.fillRect(box.adjusted(-1, -1, 1, 1), Qt::black);
  const QRect source(at->X - half, at->Y - half, kLoupePixels, kLoupePixels);
  // Near an edge part of the square has no pixels. At column 1 the source starts at -3, inside
  // starts at 0, and the target therefore begins 3 cells to the right, which keeps the pixel
  // itself in the middle cell.
  const QRect inside = source.intersected(image.rect());
  if (!inside.isEmpty()) {
    const QRectF target(box.left() + (inside.left() - source.left()) * cell,
                        box.top() + (inside.top() - source.top()) * cell, inside.width() * cell,
                        inside.height() * cell);
    if (image.hasAlphaChannel())
      DrawCheckerboard(p, target.toAlignedRect(), target.topLeft().toPoint(), std::max(1, static_cast<int>(cell / 2)));
    p.drawImage(target, image, inside);
  }
  p.setPen(QPen(Qt::white, std::max(1.0, dpr)));
  p.drawRect(QRectF(box.left() + half * cell, box.top() + half * cell, cell, cell));
  p.restore();
}

void TComparePane::paintEvent(QPaintEvent*) {
  ++fPaints;
  // A pending fit waits until a pane is painted, when the panes have their real sizes. It has to
  // come before any drawing, since it changes the zoom and centre used below.
  fWindow.FitIfPending();
  QPainter p(this);
  const QRect area = ImageArea();
  p.fillRect(rect(), palette().color(QPalette::Window));
  p.fillRect(area, palette().color(QPalette::Dark));
  p.setPen(palette().color(QPalette::WindowText));
  const int line = fontMetrics().height() + 6;
  const QRect top(4, 0, width() - 8, line), bottom(4, height() - line, width() - 8, line);
  p.drawText(top, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(Caption(), Qt::ElideRight, top.width()));
  p.drawText(bottom, Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(Readout(), Qt::ElideRight, bottom.width()));

  // From here on one unit is one device pixel.
  const double dpr = devicePixelRatioF();
  p.save();
  // Cancels the painter's own scaling by the device pixel ratio, so coordinates map one to one to
  // screen pixels.
  p.scale(1 / dpr, 1 / dpr);
  const QRect device(QPoint(static_cast<int>(std::lround(area.left() * dpr)), static_cast<int>(std::lround(area.top() * dpr))),
                     QSize(static_cast<int>(std::lround(area.width() * dpr)), static_cast<int>(std::lround(area.height() * dpr))));
  if (fKind == TKind::Swipe) {
    // The halves meet without gap or overlap: an area from 10, 800 wide, at 0.5 gives a divider at
    // 410 and 400 for each side. At 0 or 1 one side is empty and is skipped.
    const int divider = device.left() + static_cast<int>(std::lround(fWindow.Swipe() * device.width()));
    const QRect left(device.left(), device.top(), divider - device.left(), device.height());
    const QRect right(divider, device.top(), device.right() + 1 - divider, device.height());
    if (!left.isEmpty()) DrawPicture(p, fPicture, left);
    if (!right.isEmpty()) DrawPicture(p, fPictureB, right);
    p.setPen(QPen(Qt::white, std::max(1.0, dpr)));
    p.drawLine(QPointF(divider, device.top()), QPointF(divider, device.bottom()));
  } else {
    DrawPicture(p, Shown(), device);
  }
  p.restore();
  // The loupe of the picture the pointer's point is drawn in.
  if (fWindow.Loupe()) {
    // The restore above brought back logical units, so the scale is set again. DrawLoupe takes the
    // area in logical units and converts it itself, unlike the clip given to DrawPicture.
    p.scale(1 / dpr, 1 / dpr);
    DrawLoupe(p, LoupePicture(), area);
  }
}

void TComparePane::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y();
  // The factor is a power of the wheel's angle: a usual notch of 120 enlarges by about 1.2, and
  // two steps of 60 come to the same. A purely sideways turn has no vertical part and leaves the
  // zoom alone.
  if (steps != 0) fWindow.ZoomAbout(fWindow.Zoom() * std::pow(1.0015, steps), FromMiddle(event->position()));
  event->accept();
}

void TComparePane::mousePressEvent(QMouseEvent* event) {
  // Each move is measured from the press and from the centre at that time, so rounding does not
  // add up during a drag.
  fDragStart = event->position();
  fDragCentre = fWindow.Centre();
  event->accept();
}

void TComparePane::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) != 0) {
    const QPointF d = (event->position() - fDragStart) * devicePixelRatioF();
    // The picture follows the pointer, so the centre goes the other way: 30 device pixels to the
    // right at 200 % move it 15 box units to the left.
    fWindow.SetCentre(fDragCentre - d / (fWindow.Zoom() / 100));
  }
  // The loupe sits on the middle of the pixel under the pointer, so every pane of a picture of the
  // same size reads the same pixel.
  const std::optional<TPixelPos> at = PixelAt(event->position());
  if (at)
    fWindow.SetLoupe(fWindow.ToBox(PictureAt(event->position()), QPointF(at->X + 0.5, at->Y + 0.5)));
  else
    fWindow.SetLoupe(std::nullopt);
}

void TComparePane::leaveEvent(QEvent*) { fWindow.SetLoupe(std::nullopt); }

// ----- the window -----

TCompareWindow::TCompareWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), fChannel(std::make_shared<TReferenceJob>()) {
  // Workers share ownership of the channel, so it outlives the window for as long as a job still
  // needs it.
  fChannel->Window = this;
  setWindowTitle("Pixmora - Compare");
  setAttribute(Qt::WA_QuitOnClose, false);  // the main window's closing ends the program
  auto* outer = new QVBoxLayout(this);

  auto* modes = new QHBoxLayout;
  ModeBox = new QComboBox;
  ModeBox->addItems({"Side by side", "Difference", "Flicker", "Swipe"});
  ModeBox->setToolTip("How the pictures are shown (Space: flicker)");
  ABox = new QComboBox;
  // Long method names must not widen the window: the lists show them whole when open.
  ABox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ABox->setMinimumContentsLength(24);
  ABox->setToolTip("Picture A");
  BBox = new QComboBox;
  BBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  BBox->setMinimumContentsLength(24);
  BBox->setToolTip("Picture B");
  DifferenceBox = new QComboBox;
  DifferenceBox->addItems({"|A - B|", "Heat map"});
  DifferenceBox->setToolTip("The difference per channel, or its largest channel as a colour ramp");
  GainBox = new QComboBox;
  for (int g : kGains) GainBox->addItem(QString("%1x").arg(g));
  GainBox->setToolTip("Gain of the difference");
  AutoFlicker = new QCheckBox("By itself");
  AutoFlicker->setToolTip("Switch between A and B twice a second");
  SwipeSlider = new QSlider(Qt::Horizontal);
  // The slider counts thousandths of the width: 500 is a Swipe of 0.5.
  SwipeSlider->setRange(0, 1000);
  SwipeSlider->setValue(500);
  SwipeSlider->setMinimumWidth(200);
  SwipeSlider->setToolTip("Where the divider lies: A left of it, B right of it");
  StatsLabel = new QLabel;
  modes->addWidget(new QLabel("Mode"));
  modes->addWidget(ModeBox);
  modes->addWidget(new QLabel("A"));
  modes->addWidget(ABox);
  modes->addWidget(new QLabel("B"));
  modes->addWidget(BBox);
  modes->addWidget(DifferenceBox);
  modes->addWidget(GainBox);
  modes->addWidget(AutoFlicker);
  modes->addWidget(SwipeSlider);
  modes->addWidget(StatsLabel, 1);
  outer->addLayout(modes);

  // The choice of panes scrolls sideways: many results must not widen the window beyond the screen.
  fShowRow = new QScrollArea;
  fShowRow->setWidgetResizable(true);
  fShowRow->setFrameShape(QFrame::NoFrame);
  fShowRow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fShowRow->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* showBoxes = new QWidget;
  auto* showLayout = new QHBoxLayout(showBoxes);
  showLayout->setContentsMargins(0, 0, 0, 0);
  fShowRow->setWidget(showBoxes);
  fShowRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Room for the scroll bar is reserved from the start; otherwise it would cover the boxes as soon
  // as there are too many of them.
  fShowRow->setFixedHeight(QCheckBox("Show").sizeHint().height() + fShowRow->horizontalScrollBar()->sizeHint().height() + 2);
  outer->addWidget(fShowRow);

  fPanesArea = new QWidget;
  fPanesArea->setFocusPolicy(Qt::StrongFocus);
  fPanesLayout = new QGridLayout(fPanesArea);
  fPanesLayout->setContentsMargins(0, 0, 0, 0);
  fPanesLayout->setSpacing(4);
  outer->addWidget(fPanesArea, 1);

  auto* zoom = new QHBoxLayout;
  FitButton = new QPushButton("Fit");
  FitButton->setToolTip("Every picture whole (F)");
  ActualButton = new QPushButton("100 %");
  ActualButton->setToolTip("One pixel per screen pixel (0)");
  ZoomOutButton = new QPushButton("-");
  ZoomOutButton->setToolTip("Zoom out (-)");
  ZoomInButton = new QPushButton("+");
  ZoomInButton->setToolTip("Zoom in (+)");
  ZoomLabel = new QLabel;
  CopyButton = new QPushButton("Copy View");
  CopyButton->setToolTip("The panes as shown, to the clipboard (Ctrl+C)");
  SaveButton = new QPushButton("Save View...");
  SaveButton->setToolTip("The panes as shown, to a file");
  for (QWidget* w : {static_cast<QWidget*>(FitButton), static_cast<QWidget*>(ActualButton),
                     static_cast<QWidget*>(ZoomOutButton), static_cast<QWidget*>(ZoomInButton)})
    zoom->addWidget(w);
  zoom->addWidget(ZoomLabel, 1);
  zoom->addWidget(CopyButton);
  zoom->addWidget(SaveButton);
  outer->addLayout(zoom);

  fTableArea = new QVBoxLayout;
  fTableArea->setContentsMargins(0, 0, 0, 0);
  outer->addLayout(fTableArea);

  // A control that was used gives the keys back to the panes.
  const auto done = [this] { fPanesArea->setFocus(Qt::OtherFocusReason); };
  // QComboBox::activated comes only from the user's choice, so Refresh can set the current item
  // without getting back here. The item's index is cast to the mode, so the order of the items
  // must match that of TMode.
  connect(ModeBox, &QComboBox::activated, this, [this, done](int m) {
    SetMode(static_cast<TMode>(m));
    done();
  });
  connect(ABox, &QComboBox::activated, this, [this, done](int a) {
    SetPair(a, fB);
    done();
  });
  connect(BBox, &QComboBox::activated, this, [this, done](int b) {
    SetPair(fA, b);
    done();
  });
  connect(DifferenceBox, &QComboBox::activated, this, [this, done](int v) {
    SetDifferenceView(static_cast<TDifferenceView>(v), fGain);
    done();
  });
  connect(GainBox, &QComboBox::activated, this, [this, done](int g) {
    SetDifferenceView(fDifferenceView, kGains[std::clamp(g, 0, static_cast<int>(std::size(kGains)) - 1)]);
    done();
  });
  // Clearing the box in code, as SetMode and hideEvent do, also arrives here and stops the timer.
  connect(AutoFlicker, &QCheckBox::toggled, this, [this](bool on) {
    if (on)
      fFlickerTimer.start();
    else
      fFlickerTimer.stop();
  });
  connect(SwipeSlider, &QSlider::valueChanged, this, [this](int v) {
    // Unlike activated, valueChanged also reports changes made in code, so the flag keeps Refresh
    // from calling SetSwipe.
    if (!fUpdatingControls) SetSwipe(v / 1000.0);
  });
  fFlickerTimer.setInterval(kFlickerMs);
  connect(&fFlickerTimer, &QTimer::timeout, this, [this] { ToggleFlicker(); });
  connect(FitButton, &QPushButton::clicked, this, [this, done] {
    Fit();
    done();
  });
  connect(ActualButton, &QPushButton::clicked, this, [this, done] {
    ZoomTo(100);
    done();
  });
  connect(ZoomOutButton, &QPushButton::clicked, this, [this, done] {
    ZoomOut();
    done();
  });
  connect(ZoomInButton, &QPushButton::clicked, this, [this, done] {
    ZoomIn();
    done();
  });
  connect(CopyButton, &QPushButton::clicked, this, [this] { CopyView(); });
  connect(SaveButton, &QPushButton::clicked, this, [this] {
    if (OnSaveView) OnSaveView();
  });

  resize(1200, 760);
  Refresh();
}

TCompareWindow::~TCompareWindow() {
  // Waits for a worker that is just posting its result; later ones find a null Window and drop
  // theirs. A call already posted is discarded by Qt along with its receiver.
  const std::lock_guard lock(fChannel->Mutex);
  fChannel->Window = nullptr;
}

// ----- the pictures -----

const TCompareWindow::TPicture* TCompareWindow::PictureOf(int32_t Picture) const {
  // The difference is kept apart from fPictures under an index of its own, so it is tested before
  // the range check that would refuse it.
  if (Picture == kDifference) return &fDifference;
  if (Picture < 0 || Picture >= PictureCount()) return nullptr;
  return &fPictures[static_cast<std::size_t>(Picture)];
}

QString TCompareWindow::PictureName(int32_t Picture) const {
  const TPicture* p = PictureOf(Picture);
  return p != nullptr ? p->Name : QString();
}

// A result's bitmap belongs to its kept entry, the reference's is shared with fReferences and the
// difference owns its own. The caller gets a plain pointer, which must not be kept past a change
// of pictures.
TPxBitmap* TCompareWindow::Bitmap(int32_t Picture) const {
  const TPicture* p = PictureOf(Picture);
  if (p == nullptr) return nullptr;
  if (p->Kept) return p->Kept->Bitmap.get();
  if (p->Shared) return p->Shared.get();
  return p->Own.get();
}

const QImage& TCompareWindow::Image(int32_t Picture) const {
  // Something to refer to when there is no such picture, since the function returns a reference.
  static const QImage none;
  const TPicture* p = PictureOf(Picture);
  return p != nullptr ? p->Image : none;
}

TThumbPicture TCompareWindow::Area(int32_t Picture) const {
  const TPicture* p = PictureOf(Picture);
  return p != nullptr ? p->Area : TThumbPicture{};
}

QString TCompareWindow::State(int32_t Picture) const {
  const TPicture* p = PictureOf(Picture);
  return p != nullptr ? p->State : QString();
}

// Replaces all pictures: the reference comes first and result i becomes picture i + 1. The results
// are held by shared pointers, so their bitmaps stay alive while they are shown here.
void TCompareWindow::ShowResults(TKeptSnapshot Results, int32_t A) {
  fResults = std::move(Results);
  std::vector<bool> shown;
  // Saved before the list is cleared; the flags are put back by position when the count is the
  // same.
  for (const TPicture& p : fPictures) shown.push_back(p.Shown);
  fPictures.clear();
  fPictures.emplace_back();
  fPictures[0].Name = "Reference";
  for (std::size_t i = 0; i < fResults.size(); ++i) {
    const std::shared_ptr<const TKeptResult>& r = fResults[i];
    TPicture p;
    p.Name = QString("%1  %2").arg(i + 1).arg(QString::fromStdString(r->Name));
    if (r->Failed) p.Name += " (its file could not be read)";
    p.Kept = r;
    if (r->Bitmap) p.Image = ToQImage(*r->Bitmap);
    const int32_t w = r->Bitmap ? r->Bitmap->Width() : 0, h = r->Bitmap ? r->Bitmap->Height() : 0;
    // A result without a picture of the source (its method failed) is aligned as a whole.
    p.Area = r->Picture.Width > 0 && r->Picture.Height > 0 ? r->Picture : TThumbPicture{0, 0, w, h, false};
    if (p.Image.isNull()) p.State = "Empty";
    fPictures.push_back(std::move(p));
  }
  // The choice of panes stays while the results are the same many.
  if (shown.size() == fPictures.size())
    for (std::size_t i = 0; i < shown.size(); ++i) fPictures[i].Shown = shown[i];
  const int32_t results = static_cast<int32_t>(fResults.size());
  // A counts the results from 0, hence the + 1: A = 2 of 5 results selects picture 3. An A out of
  // range falls back to the first result, and without results the reference stands on both sides.
  fA = A >= 0 && A < results ? A + 1 : results > 0 ? 1 : kReference;
  fB = fA == kReference && results > 0 ? 1 : kReference;
  // The order matters: this sets the reference's area, which UpdateBox measures, and its name,
  // which RebuildChoices puts in the lists. Refresh comes last because it uses all of them.
  StartReference();
  UpdateBox();
  RebuildChoices();
  fFitPending = true;
  // The loupe is a point in the old box and would mean another place in the new one.
  fLoupe.reset();
  Refresh();
  if (OnResultsShown) OnResultsShown(fResults);
}

void TCompareWindow::StartReference() {
  TPicture& ref = fPictures[kReference];
  std::shared_ptr<const TKeptResult> from;
  // The first result that has a picture of its source decides which source and which size the
  // reference gets.
  for (const std::shared_ptr<const TKeptResult>& r : fResults)
    if (HasPicture(*r)) {
      from = r;
      break;
    }
  if (!from) {
    // Without a key, a reference that arrives late from earlier results is stored but not shown.
    fReferenceKey.reset();
    ref.State = fResults.empty() ? "No results" : "No result holds a picture of its source";
    return;
  }
  const TReferenceKey key = KeyOf(*from);
  fReferenceKey = key;
  // The size is known before the bitmap is made, so the box and the zoom are right while the pane
  // still says it is waiting.
  ref.Area = {0, 0, key.Width, key.Height, false};
  // Results of several sources (Resample over a strip) meet one reference: it names its own.
  const bool mixed = std::any_of(fResults.begin(), fResults.end(), [&](const std::shared_ptr<const TKeptResult>& r) {
    return !r->Failed && (r->SourceFile != key.File || r->SourceImage != key.Image);
  });
  if (mixed) {
    // Only the file name goes into the title; a path without a slash is used whole.
    const std::size_t slash = key.File.rfind('/');
    ref.Name = "Reference of " + QString::fromStdString(slash == std::string::npos ? key.File : key.File.substr(slash + 1));
  }
  ShowReference(RequestReference(key, *from));
}

bool TCompareWindow::HasPicture(const TKeptResult& Result) {
  return !Result.Failed && Result.Picture.Width > 0 && Result.Picture.Height > 0 && !Result.SourceFile.empty();
}

// The picture size is part of the key, so one source at two thumbnail sizes needs two references.
TCompareWindow::TReferenceKey TCompareWindow::KeyOf(const TKeptResult& Result) {
  return {Result.SourceFile, Result.SourceImage, Result.Picture.Width, Result.Picture.Height};
}

bool TCompareWindow::ReferenceMaking() const {
  return std::any_of(fReferences.begin(), fReferences.end(), [](const TReference& r) { return r.Making; });
}

void TCompareWindow::ShowReference(const TReference& Made) {
  TPicture& ref = fPictures[kReference];
  // Serves all three stages of an entry: while it is being made and after a failure there is no
  // bitmap, and the state text says which of the two it is.
  ref.Shared = Made.Bitmap;
  ref.Image = Made.Bitmap ? ToQImage(*Made.Bitmap) : QImage();
  ref.State = Made.Making ? "Making the reference..." : Made.Failure;
}

// Returns the entry for Key, starting a job if there is none. The entry may still be in the
// making. It lives inside fReferences, so the returned reference should be used before the next
// request, which can add and erase entries.
const TCompareWindow::TReference& TCompareWindow::RequestReference(const TReferenceKey& Key, const TKeptResult& From) {
  for (const TReference& r : fReferences)
    if (r.Key == Key) return r;  // made already (or known not to be possible), or on its way
  // A few sizes of a few sources are kept; the oldest finished one goes first.
  constexpr std::size_t kKept = 8;
  if (fReferences.size() >= kKept) {
    // Entries still in the making are passed over, because ReferenceMade looks them up later. If
    // all eight are unfinished, none goes and the list grows beyond eight for a while.
    const auto old = std::find_if(fReferences.begin(), fReferences.end(), [](const TReference& r) { return !r.Making; });
    if (old != fReferences.end()) fReferences.erase(old);
  }
  // Entered as being made before the job starts, so a second request for the same key finds it and
  // starts no second job.
  fReferences.push_back({Key, nullptr, QString(), true});
  // The source is read again as the source strip loaded it: method 3 may have converted the
  // strip's entry since.
  const auto work = [channel = fChannel, file = From.SourceFile, image = From.SourceImage, Key] {
    std::shared_ptr<TPxBitmap> made;
    QString failure;
    try {
      TKeptResult source;
      source.SourceFile = file;
      source.SourceImage = image;
      TPxBitmap loaded;
      std::string reason;
      if (LoadKeptSource(source, loaded, reason)) {
        made = std::make_shared<TPxBitmap>();
        ExactReference(loaded, Key.Width, Key.Height, *made);
      } else {
        failure = QString::fromStdString("No reference: cannot read " + Key.File + (reason.empty() ? "" : ": " + reason));
      }
    } catch (const std::exception& e) {
      // The bitmap already exists when ExactReference throws, so it is let go: a failure never
      // comes with a half-made picture.
      made.reset();
      failure = QString("No reference: ") + e.what();
    }
    // Held across both the test and the posting; released in between, the window could be
    // destroyed before the call is queued to it.
    const std::lock_guard lock(channel->Mutex);
    if (channel->Window != nullptr)
      QMetaObject::invokeMethod(
          channel->Window, [w = channel->Window, Key, made, failure] { w->ReferenceMade(Key, made, failure); },
          Qt::QueuedConnection);
  };
  try {
    WorkerPool().Run(work);
  } catch (const std::exception& e) {
    // When the job cannot be started, nobody will report back, and without this the entry would
    // count as being made for good.
    fReferences.back().Making = false;
    fReferences.back().Failure = QString("No reference: ") + e.what();
  }
  return fReferences.back();
}

// Called through the event queue in the window's own thread. Key tells which request has finished,
// as several may be under way and the results may have changed since.
void TCompareWindow::ReferenceMade(const TReferenceKey& Key, std::shared_ptr<TPxBitmap> Made, const QString& Failure) {
  const auto r = std::find_if(fReferences.begin(), fReferences.end(), [&](const TReference& m) { return m.Key == Key; });
  if (r == fReferences.end()) return;
  r->Bitmap = std::move(Made);
  r->Failure = Failure;
  r->Making = false;
  // Only the reference of the current results goes into the reference picture; one made for
  // another size is just stored in its entry.
  if (fReferenceKey == Key) ShowReference(*r);
  if (fMode == TMode::Difference) {
    // The difference may have waited for a reference of another size than the one shown, so it is
    // made anew for any arrival. This can add or erase entries, so r must not be used afterwards.
    MakeDifference();
    ShowStats();
  }
  UpdatePanes();
}

void TCompareWindow::UpdateBox() {
  // Starting from 1 keeps the box from being empty, as other methods divide by its sides. Width
  // and height are the largest found separately: pictures of 100 x 50 and 60 x 80 give a box of
  // 100 x 80.
  double w = 1, h = 1;
  for (const TPicture& p : fPictures)
    if (p.Area.Width > 0 && p.Area.Height > 0) {
      w = std::max(w, static_cast<double>(p.Area.Width));
      h = std::max(h, static_cast<double>(p.Area.Height));
    }
  fBox = QSizeF(w, h);
}

double TCompareWindow::ScaleOf(int32_t Picture) const {
  const TThumbPicture a = Area(Picture);
  if (a.Width < 1 || a.Height < 1) return 1;
  // The largest scale at which the picture still fits the box: 50 x 40 in 100 x 120 allows 2 and
  // 3, so it is 2.
  return std::min(fBox.width() / a.Width, fBox.height() / a.Height);
}

QPointF TCompareWindow::ToBox(int32_t Picture, QPointF ImagePoint) const {
  const TThumbPicture a = Area(Picture);
  const double k = ScaleOf(Picture);
  // Centres the scaled picture: 50 x 40 at scale 2 in a box of 100 x 120 covers 100 x 80 and
  // starts at (0, 20).
  const QPointF offset((fBox.width() - a.Width * k) / 2, (fBox.height() - a.Height * k) / 2);
  // Measured from the picture's own corner, not the bitmap's, so that pictures with and without
  // frames line up. With Left = 5 and scale 2, the bitmap's left edge lies 10 units to the left of
  // its picture.
  return offset + (ImagePoint - QPointF(a.Left, a.Top)) * k;
}

// The exact inverse of ToBox; a change to the offset or scale of one must be made in the other, or
// the loupe reads a pixel other than the one drawn.
QPointF TCompareWindow::FromBox(int32_t Picture, QPointF BoxPoint) const {
  const TThumbPicture a = Area(Picture);
  const double k = ScaleOf(Picture);
  const QPointF offset((fBox.width() - a.Width * k) / 2, (fBox.height() - a.Height * k) / 2);
  return QPointF(a.Left, a.Top) + (BoxPoint - offset) / k;
}

std::optional<TPixelPos> TCompareWindow::PixelOf(int32_t Picture, QPointF BoxPoint) const {
  const QImage& image = Image(Picture);
  if (image.isNull()) return std::nullopt;
  const QPointF at = FromBox(Picture, BoxPoint);
  const double x = std::floor(at.x()), y = std::floor(at.y());
  if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return std::nullopt;
  return TPixelPos{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

void TCompareWindow::SetShown(int32_t Picture, bool Shown) {
  // Also returns when nothing changes, which spares rebuilding the panes.
  if (Picture < 0 || Picture >= PictureCount() || fPictures[static_cast<std::size_t>(Picture)].Shown == Shown) return;
  fPictures[static_cast<std::size_t>(Picture)].Shown = Shown;
  Refresh();
}

bool TCompareWindow::Shown(int32_t Picture) const {
  const TPicture* p = PictureOf(Picture);
  return p != nullptr && p->Shown;
}

// ----- modes -----

void TCompareWindow::SetMode(TMode Mode) {
  if (fMode == Mode) return;
  fMode = Mode;
  // Unticking the box also stops the timer, so the pictures do not go on switching in a mode that
  // does not show them.
  if (Mode != TMode::Flicker) AutoFlicker->setChecked(false);
  Refresh();
}

void TCompareWindow::SetPair(int32_t A, int32_t B) {
  // Without pictures the upper bound below would be -1, and std::clamp must not be given a range
  // whose end is before its start.
  if (PictureCount() == 0) return;
  fA = std::clamp(A, 0, PictureCount() - 1);
  fB = std::clamp(B, 0, PictureCount() - 1);
  Refresh();
}

void TCompareWindow::SetDifferenceView(TDifferenceView View, int32_t Gain) {
  fDifferenceView = View;
  fGain = std::clamp(Gain, kMinDifferenceGain, kMaxDifferenceGain);
  Refresh();
}

void TCompareWindow::ToggleFlicker() {
  // A repaint is enough, because a flicker pane asks which picture to show each time it is
  // painted.
  fFlickerB = !fFlickerB;
  UpdatePanes();
}

void TCompareWindow::SetSwipe(double Fraction) {
  fSwipe = std::clamp(Fraction, 0.0, 1.0);
  UpdatePanes();
}

void TCompareWindow::MakeDifference() {
  // Starts from nothing, so that no image or figures of an earlier pair remain if this one has to
  // wait or fails.
  fDifference = TPicture{};
  fStats = {};
  const QString kind = fDifferenceView == TDifferenceView::Gain ? "|A - B|" : "Heat map of |A - B|";
  fDifference.Name = QString("%1 x%2").arg(kind).arg(fGain);
  // Copies, because DifferenceSide replaces the area when it picks a reference of another size
  // than the one shown.
  TThumbPicture areaA = Area(fA), areaB = Area(fB);
  QString waiting;
  TPxBitmap* a = DifferenceSide(fA, fB, areaA, waiting);
  // Asked for even when A is missing, so that a reference needed on this side starts being made
  // too. If both are missing, the text of this side is shown.
  TPxBitmap* b = DifferenceSide(fB, fA, areaB, waiting);
  fDifference.Area = {0, 0, areaA.Width, areaA.Height, false};
  if (a == nullptr || b == nullptr) {
    fDifference.State = waiting;
    return;
  }
  try {
    auto raw = std::make_unique<TPxBitmap>();
    fStats = AbsoluteDifference(*a, areaA, *b, areaB, *raw);
    // The picture to show is first built in Own, turned into the QImage, and then Own is given the
    // raw values.
    fDifference.Own = std::make_unique<TPxBitmap>();
    ShowDifference(*raw, fDifferenceView, fGain, *fDifference.Own);
    fDifference.Image = ToQImage(*fDifference.Own);
    // The readout gives the difference itself, not as amplified.
    fDifference.Own = std::move(raw);
  } catch (const std::exception& e) {
    fDifference.Own.reset();
    fDifference.Image = QImage();
    fDifference.State = QString("No difference: ") + e.what();
  }
}

// Gives one side's bitmap for the subtraction, or null with the reason in Waiting. Area is changed
// only when a reference made to the other side's size is used in place of the one shown.
TPxBitmap* TCompareWindow::DifferenceSide(int32_t Picture, int32_t Other, TThumbPicture& Area, QString& Waiting) {
  const TPicture* other = PictureOf(Other);
  // The reference against a result: the reference of that result's own source at its own picture
  // size, so that pixel meets pixel (the pictures of framed results are smaller than the others).
  if (Picture == kReference && other != nullptr && other->Kept && HasPicture(*other->Kept)) {
    const TReferenceKey key = KeyOf(*other->Kept);
    const TReference& r = RequestReference(key, *other->Kept);
    Area = {0, 0, key.Width, key.Height, false};
    if (r.Making) Waiting = QString("Making the reference at %1...").arg(SizeText(key.Width, key.Height));
    if (!r.Making && !r.Bitmap) Waiting = r.Failure;
    return r.Bitmap.get();
  }
  TPxBitmap* b = Bitmap(Picture);
  // Reached for results, and for the reference when the other side has no source picture to take a
  // size from.
  if (b == nullptr) Waiting = "Waiting for " + PictureName(Picture) + ": " + State(Picture);
  return b;
}

void TCompareWindow::RebuildChoices() {
  fUpdatingControls = true;
  ABox->clear();
  BBox->clear();
  for (const TPicture& p : fPictures) {
    ABox->addItem(p.Name);
    BBox->addItem(p.Name);
  }
  auto* layout = static_cast<QHBoxLayout*>(fShowRow->widget()->layout());
  while (layout->count() > 0) {
    const std::unique_ptr<QLayoutItem> item(layout->takeAt(0));
    // takeAt hands over the layout item but not its widget, which must be removed separately or it
    // would stay visible in the row.
    if (QWidget* w = item->widget()) w->deleteLater();
  }
  ShowBoxes.clear();
  layout->addWidget(new QLabel("Show"));
  for (int32_t i = 0; i < PictureCount(); ++i) {
    auto* box = new QCheckBox(fPictures[static_cast<std::size_t>(i)].Name);
    // Set before the signal is connected, so that building the row does not call SetShown.
    box->setChecked(fPictures[static_cast<std::size_t>(i)].Shown);
    connect(box, &QCheckBox::toggled, this, [this, i](bool on) { SetShown(i, on); });
    layout->addWidget(box);
    ShowBoxes.push_back(box);
  }
  layout->addStretch(1);
  fUpdatingControls = false;
}

void TCompareWindow::Refresh() {
  // Comes first, because the panes and the statistics below read its result.
  if (fMode == TMode::Difference) MakeDifference();
  // Setting the slider below emits valueChanged; the flag makes its handler ignore that.
  fUpdatingControls = true;
  ModeBox->setCurrentIndex(static_cast<int>(fMode));
  ABox->setCurrentIndex(fA);
  BBox->setCurrentIndex(fB);
  DifferenceBox->setCurrentIndex(static_cast<int>(fDifferenceView));
  const auto gain = std::find(std::begin(kGains), std::end(kGains), fGain);
  // A gain that is not in the list, which SetDifferenceView accepts, shows as the first item while
  // fGain keeps its value.
  GainBox->setCurrentIndex(gain != std::end(kGains) ? static_cast<int>(gain - std::begin(kGains)) : 0);
  SwipeSlider->setValue(static_cast<int>(std::lround(fSwipe * 1000)));
  fUpdatingControls = false;
  const bool pair = fMode != TMode::SideBySide;
  fShowRow->setVisible(!pair);
  ABox->setEnabled(pair);
  BBox->setEnabled(pair);
  DifferenceBox->setVisible(fMode == TMode::Difference);
  GainBox->setVisible(fMode == TMode::Difference);
  AutoFlicker->setVisible(fMode == TMode::Flicker);
  SwipeSlider->setVisible(fMode == TMode::Swipe);
  SaveButton->setEnabled(static_cast<bool>(OnSaveView));
  RebuildPanes();
  ShowStats();
  ShowZoom();
}

void TCompareWindow::RebuildPanes() {
  std::vector<TComparePane*> panes;
  switch (fMode) {
    case TMode::SideBySide:
      for (int32_t i = 0; i < PictureCount(); ++i)
        if (fPictures[static_cast<std::size_t>(i)].Shown)
          panes.push_back(new TComparePane(*this, TComparePane::TKind::Single, i));
      break;
    case TMode::Difference:
      for (int32_t p : {fA, fB, kDifference})
        panes.push_back(new TComparePane(*this, TComparePane::TKind::Single, p));
      break;
    case TMode::Flicker:
      panes.push_back(new TComparePane(*this, TComparePane::TKind::Flicker, fA, fB));
      break;
    case TMode::Swipe:
      panes.push_back(new TComparePane(*this, TComparePane::TKind::Swipe, fA, fB));
      break;
  }
  // The old panes go once the event that changed them is handled: it may have come from one.
  for (TComparePane* old : fPanes) {
    old->hide();
    old->deleteLater();
  }
  fPanes.clear();
  // Columns that give the pictures the most room: the box's shape against the area's.
  const int n = static_cast<int>(panes.size());
  // Before the first layout the area has no size, so a nominal one stands in to choose the
  // columns.
  const QSize area = fPanesArea->size().isEmpty() ? QSize(1200, 600) : fPanesArea->size();
  int columns = 1;
  double best = -1;
  for (int c = 1; c <= std::max(1, n); ++c) {
    // Rounded up: 5 panes in 2 columns need 3 rows.
    const int rows = (n + c - 1) / std::max(1, c);
    // The scale at which the box fits one cell. For two panes in 1200 x 600 and a box of 400 x
    // 300, one column gives min(3, 1) = 1 and two give min(1.5, 2) = 1.5, so two columns win.
    const double fit = std::min(area.width() / double(c) / fBox.width(), area.height() / double(std::max(1, rows)) / fBox.height());
    // The small margin keeps rounding noise from deciding between equal layouts: on a tie the
    // fewer columns stay.
    if (fit > best * 1.0001) {
      best = fit;
      columns = c;
    }
  }
  for (int i = 0; i < n; ++i) {
    TComparePane* pane = panes[static_cast<std::size_t>(i)];
    fPanesLayout->addWidget(pane, i / columns, i % columns);
    // Qt does not show a widget added to a parent that is already visible, so it needs an explicit
    // call.
    if (fPanesArea->isVisible()) pane->show();
    fPanes.push_back(pane);
  }
  // A QGridLayout keeps its column and row counts when widgets leave. Those no longer used are set
  // to 0, or they would still take a share of the space.
  for (int c = 0; c < fPanesLayout->columnCount(); ++c) fPanesLayout->setColumnStretch(c, c < columns ? 1 : 0);
  for (int r = 0; r < fPanesLayout->rowCount(); ++r) fPanesLayout->setRowStretch(r, r < (n + columns - 1) / columns ? 1 : 0);
  // The new panes have their places at once (what asks for a pane's picture may come before a paint).
  fPanesLayout->activate();
}

void TCompareWindow::ShowStats() {
  // With no pixels compared there is nothing to report, and the percentage below would divide by
  // zero.
  if (fMode != TMode::Difference || fStats.Pixels == 0) {
    StatsLabel->clear();
    return;
  }
  StatsLabel->setText(QString("largest difference %1, %2 of %3 pixels differ (%4 %)")
                          .arg(fStats.Max)
                          .arg(fStats.Differing)
                          .arg(fStats.Pixels)
                          .arg(100.0 * static_cast<double>(fStats.Differing) / static_cast<double>(fStats.Pixels), 0, 'f', 2));
}

void TCompareWindow::ShowZoom() {
  ZoomLabel->setText(QString::fromStdString(ZoomText(fZoom)) + QString("   box %1").arg(SizeText(static_cast<int>(fBox.width()), static_cast<int>(fBox.height()))));
}

// ----- zoom and pan -----

void TCompareWindow::UpdatePanes() {
  for (TComparePane* p : fPanes) p->update();
}

void TCompareWindow::ZoomAbout(double Percent, QPointF FromMiddle) {
  const double z1 = std::clamp(Percent, kMinZoom, kMaxZoom);
  // At either limit the clamped zoom equals the present one, so turning the wheel further does not
  // shift the picture.
  if (z1 == fZoom) return;
  // The box point under the pointer stays under it.
  const QPointF under = fCentre + FromMiddle / (fZoom / 100);
  fZoom = z1;
  // From 100 to 200 % with the pointer 100 to the right of the middle and the centre at 50: the
  // point under it is 150, and the new centre 150 - 50 = 100 puts it at 100 from the middle again.
  fCentre = under - FromMiddle / (fZoom / 100);
  // A zoom chosen before the first paint stands; the pending fit would otherwise overwrite it.
  fFitPending = false;
  ShowZoom();
  UpdatePanes();
}

void TCompareWindow::ZoomIn() {
  if (const std::optional<double> z = ZoomStepAbove(fZoom)) ZoomTo(*z);
}

void TCompareWindow::ZoomOut() {
  if (const std::optional<double> z = ZoomStepBelow(fZoom)) ZoomTo(*z);
}

void TCompareWindow::SetCentre(QPointF Centre) {
  // Not limited to the box, so a picture can be moved out of sight; Fit centres it again.
  fCentre = Centre;
  UpdatePanes();
}

// Delta is the picture's movement in device pixels, so the centre moves against it, by less the
// larger the zoom is.
void TCompareWindow::PanBy(QPointF Delta) { SetCentre(fCentre - Delta / (fZoom / 100)); }

void TCompareWindow::FitIfPending() {
  if (!fFitPending) return;
  // Cleared first, so only the first pane to be painted does the fitting. No repaint is requested,
  // since this runs inside one.
  fFitPending = false;
  FitZoom();
}

void TCompareWindow::Fit() {
  fFitPending = false;
  FitZoom();
  UpdatePanes();
}

void TCompareWindow::FitZoom() {
  if (fPanes.empty()) return;
  // The shown bitmaps whole, frames and shadows included.
  std::vector<int32_t> shown;
  switch (fMode) {
    case TMode::SideBySide:
      for (int32_t i = 0; i < PictureCount(); ++i)
        if (fPictures[static_cast<std::size_t>(i)].Shown) shown.push_back(i);
      break;
    // The difference needs no place of its own here: it has the size of A's picture and no frame.
    default: shown = {fA, fB}; break;
  }
  QRectF extent;
  for (int32_t p : shown) {
    const TPxBitmap* b = Bitmap(p);
    const TThumbPicture a = Area(p);
    // A reference still being made has no bitmap yet, but its area already tells its size.
    const QSizeF size = b != nullptr ? QSizeF(b->Width(), b->Height()) : QSizeF(a.Width, a.Height);
    extent |= QRectF(ToBox(p, {0, 0}), ToBox(p, QPointF(size.width(), size.height())));
  }
  if (extent.isEmpty()) extent = QRectF(QPointF(0, 0), fBox);
  // A start larger than any pane; the loop narrows it to the smallest width and height, so the
  // pictures fit in every pane at the common zoom.
  QSizeF room(1e9, 1e9);
  for (const TComparePane* p : fPanes) {
    const QSizeF s = QSizeF(p->ImageArea().size()) * p->devicePixelRatioF();
    room = QSizeF(std::min(room.width(), s.width()), std::min(room.height(), s.height()));
  }
  double z = std::min(room.width() / extent.width(), room.height() / extent.height()) * 100;
  // Enlarged by whole steps, so every pixel is a square of the same size.
  if (z > 100) z = std::floor(z / 100) * 100;
  fZoom = std::clamp(z, kMinZoom, kMaxZoom);
  fCentre = extent.center();
  ShowZoom();
}

void TCompareWindow::SetLoupe(std::optional<QPointF> BoxPoint) {
  // mouseMoveEvent gives the middle of a pixel, so moving within one pixel yields the same point
  // and repaints nothing.
  if (fLoupe == BoxPoint) return;
  fLoupe = BoxPoint;
  UpdatePanes();
}

// ----- places for others, the view as a picture -----

void TCompareWindow::SetTable(QWidget* Table) {
  // The window takes over the widget: adding it to the layout gives it a parent here, and the next
  // call deletes it. Null just removes the present one.
  if (fTable != nullptr) {
    fTableArea->removeWidget(fTable);
    fTable->deleteLater();
  }
  fTable = Table;
  if (Table != nullptr) fTableArea->addWidget(Table);
}

QImage TCompareWindow::RenderView() {
  // Settles the panes' places first, so the picture is right even when it is asked for before the
  // window has been painted.
  fPanesArea->layout()->activate();
  return fPanesArea->grab().toImage();
}

void TCompareWindow::CopyView() { QGuiApplication::clipboard()->setImage(RenderView()); }

void TCompareWindow::keyPressEvent(QKeyEvent* event) {
  // In device pixels, as PanBy expects: at a ratio of 1.5 one press moves the picture by 48.
  const double step = kArrowStep * devicePixelRatioF();
  switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: ZoomIn(); return;
    case Qt::Key_Minus: ZoomOut(); return;
    case Qt::Key_0: ZoomTo(100); return;
    case Qt::Key_F: Fit(); return;
    // The picture moves to the right, so the key brings what lies to the left into view; the other
    // arrows work alike.
    case Qt::Key_Left: PanBy({step, 0}); return;
    case Qt::Key_Right: PanBy({-step, 0}); return;
    case Qt::Key_Up: PanBy({0, step}); return;
    case Qt::Key_Down: PanBy({0, -step}); return;
    case Qt::Key_Space:
      // Held down, the key repeats: A and B alternate for as long as it is held.
      if (fMode != TMode::Flicker)
        SetMode(TMode::Flicker);
      else
        ToggleFlicker();
      return;
    case Qt::Key_Escape: close(); return;
    default: break;
  }
  // Tested after the plain keys; what matches nothing goes on to the base class.
  if (event->matches(QKeySequence::Copy)) {
    CopyView();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TCompareWindow::hideEvent(QHideEvent* event) {
  AutoFlicker->setChecked(false);  // nothing to flicker for while the window is away
  QWidget::hideEvent(event);
}

void TCompareWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // OnSaveView may have been set after the constructor ran Refresh, so the button is brought up to
  // date here.
  SaveButton->setEnabled(static_cast<bool>(OnSaveView));
  fPanesArea->setFocus(Qt::OtherFocusReason);
}

}  // namespace pixmora
