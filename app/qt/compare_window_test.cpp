// The comparison window: what it shows (the results as made, the reference), one zoom and pan for
// every pane, the loupe, the difference, flicker and swipe, and how the main window opens it
// without moving any of its own controls.
#include "app/qt/compare_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>
#include <map>

#include "app/qt/bitmap_image.h"
#include "app/qt/color_combo.h"
#include "app/qt/main_window.h"
#include "app/qt/preview.h"
#include "app/qt/thumb_strip.h"
#include "io/pxio.h"
#include "io/test_fixtures.h"
#include "thumbnail/fidelity.h"

namespace pixmora {
namespace {

using fixtures::TTestFolder;

// Waits (turning the event loop) until the reference is made or known not to be.
void WaitForReference(TCompareWindow& w) {
  for (int i = 0; i < 500 && w.ReferenceMaking(); ++i) QTest::qWait(10);
  ASSERT_FALSE(w.ReferenceMaking());
}

QPoint PaneRelative(const TComparePane& pane, QPointF FromMiddle) {
  return (QPointF(pane.ImageArea().center()) + FromMiddle).toPoint();
}

void MoveMouse(QWidget* w, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton) {
  QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

// The pane as drawn now.
QImage Drawn(TComparePane& pane) { return pane.grab().toImage(); }

// The main window with a photo opened and Resample All run on it, borders and shadows on.
struct TCompareFixture {
  TTestFolder dir;
  TForm1 form;
  std::string photo;
  std::unique_ptr<TMainWindow> window;

  TCompareFixture() {
    photo = dir.File("photo.jpg", fixtures::JpegBytes(300, 200));
    form.OpenDialog = [this]() -> std::optional<std::string> { return photo; };
    window = std::make_unique<TMainWindow>(form);
    window->ShowMessage = [](const QString& m) { ADD_FAILURE() << m.toStdString(); };
    window->resize(window->DesignWindowSize());
    window->show();
    QApplication::processEvents();
  }
  TMainWindow& w() { return *window; }
  void ResampleAll() {
    w().Border1->setChecked(true);
    w().Shadow1->setChecked(true);
    w().Open1->click();
    w().ResampleAllModes1->click();
    ASSERT_EQ(form.PxMView2.ImageCount(), 5);
  }
  QString referenceOnOpen;  // what the reference's pane said as the window opened
  TCompareWindow& Open() {
    w().OpenCompare();
    TCompareWindow* c = w().CompareWindow();
    referenceOnOpen = c->State(TCompareWindow::kReference);
    c->resize(1200, 1000);  // room for the panes above the figures table
    QApplication::processEvents();
    return *c;
  }
  QImage StripEntry(int32_t r) {
    const TPxBitmapLease b(form.PxMView2, r);
    return ToQImage(b.Bitmap());
  }
};

// Results made by hand: each Width x Height of one colour, the pixel (3, 2) of its picture another;
// Framed ones lie inside a frame one pixel wide.
struct TMadeResults {
  TKeptResults kept;
  void Add(int32_t Width, int32_t Height, TRGB Fill, TRGB At32, bool Framed = false, const std::string& Source = "") {
    const int32_t f = Framed ? 1 : 0;
    TPxBitmap b(Width + 2 * f, Height + 2 * f, px24RGB, 0);
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) b.SetPixels_px24RGB(x, y, Fill);
    b.SetPixels_px24RGB(3 + f, 2 + f, At32);
    TKeptResult what;
    what.Method = kept.Count() + 1;
    what.Name = "made " + std::to_string(what.Method);
    what.SourceFile = Source;
    what.Picture = {f, f, Width, Height, Framed};
    kept.Append(b, std::move(what));
  }
};

struct TStandalone {
  TCompareWindow w;
  TStandalone(const TKeptSnapshot& Results) {
    w.resize(1000, 600);
    w.ShowResults(Results);
    w.show();
    QApplication::processEvents();
  }
};

TEST(CompareWindow, ShowsTheResultsAsMadeAfterTileAndMethodThree) {
  TCompareFixture f;
  f.ResampleAll();
  std::vector<QImage> made;
  for (int32_t r = 0; r < 5; ++r) made.push_back(f.StripEntry(r));
  f.w().MakeTile1->click();
  f.w().Mode1->setCurrentIndex(2);  // method 3 converts the source entry
  f.w().Resample1->click();
  ASSERT_EQ(f.form.PxMView2.ImageCount(), 6);
  // Tile stretched the strip's entries: the window must not show those.
  ASSERT_NE(f.StripEntry(0), made[0]);

  TCompareWindow& c = f.Open();
  ASSERT_EQ(c.PictureCount(), 7);
  EXPECT_EQ(f.referenceOnOpen, "Making the reference...");
  for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(c.Image(r + 1), made[static_cast<std::size_t>(r)]) << r;
  EXPECT_EQ(c.PaneCount(), 7);  // all shown at first

  // The reference comes from the file read again, at the first result's picture size.
  WaitForReference(c);
  TPxBitmap source, reference;
  std::unique_ptr<TPxIO> io = TPxIO::CreateFromBitmap(source);
  ASSERT_TRUE(io->LoadFromFile(f.photo, true));
  const TThumbPicture& picture = f.form.KeptResults[0].Picture;
  ExactReference(source, picture.Width, picture.Height, reference);
  EXPECT_EQ(c.Image(TCompareWindow::kReference), ToQImage(reference));
  EXPECT_EQ(c.State(TCompareWindow::kReference), "");

  // Against a framed result, whose picture is smaller, the difference takes the reference at that
  // picture's own size: pixel meets pixel.
  const TKeptResult& framed = f.form.KeptResults[1];
  ASSERT_TRUE(framed.Picture.Framed);
  ASSERT_NE(framed.Picture.Width, picture.Width);
  c.SetMode(TCompareWindow::TMode::Difference);
  c.SetPair(2, TCompareWindow::kReference);
  EXPECT_EQ(c.State(TCompareWindow::kDifference),
            QString("Making the reference at %1 x %2...").arg(framed.Picture.Width).arg(framed.Picture.Height));
  WaitForReference(c);
  TPxBitmap sized, expected;
  ExactReference(source, framed.Picture.Width, framed.Picture.Height, sized);
  const TDifferenceStats stats = AbsoluteDifference(*framed.Bitmap, framed.Picture, sized,
                                                    {0, 0, sized.Width(), sized.Height(), false}, expected);
  EXPECT_EQ(c.Image(TCompareWindow::kDifference).size(), QSize(framed.Picture.Width, framed.Picture.Height));
  EXPECT_EQ(c.Stats().Max, stats.Max);
  EXPECT_EQ(c.Stats().Differing, stats.Differing);
  EXPECT_EQ(*c.Bitmap(TCompareWindow::kDifference)->PPixels_px24RGB(5, 5), *expected.PPixels_px24RGB(5, 5));
  c.SetMode(TCompareWindow::TMode::SideBySide);

  // Reopened after another command: the new result is there, the reference is not made again.
  f.w().Resample1->click();
  f.w().OpenCompare();
  EXPECT_EQ(c.PictureCount(), 8);
  EXPECT_FALSE(c.ReferenceMaking());
  EXPECT_EQ(c.Image(TCompareWindow::kReference), ToQImage(reference));
}

TEST(CompareWindow, TheReferenceSaysWhyItCannotBeMade) {
  TCompareFixture f;
  f.ResampleAll();
  std::filesystem::remove(f.photo);
  TCompareWindow& c = f.Open();
  EXPECT_EQ(f.referenceOnOpen, "Making the reference...");
  WaitForReference(c);
  EXPECT_TRUE(c.Image(TCompareWindow::kReference).isNull());
  EXPECT_TRUE(c.State(TCompareWindow::kReference).startsWith(QString::fromStdString("No reference: cannot read " + f.photo)))
      << c.State(TCompareWindow::kReference).toStdString();
  EXPECT_EQ(c.PictureName(TCompareWindow::kReference), "Reference");
  // The results are shown all the same; a difference against the missing reference says why it waits.
  EXPECT_FALSE(c.Image(1).isNull());
  c.SetMode(TCompareWindow::TMode::Difference);
  c.SetPair(1, TCompareWindow::kReference);
  EXPECT_TRUE(c.Image(TCompareWindow::kDifference).isNull());
  EXPECT_TRUE(c.State(TCompareWindow::kDifference).startsWith("No reference: cannot read"))
      << c.State(TCompareWindow::kDifference).toStdString();
}

TEST(CompareWindow, OneZoomAndPanForEveryPane) {
  TCompareFixture f;
  f.ResampleAll();
  TCompareWindow& c = f.Open();
  WaitForReference(c);
  ASSERT_GE(c.PaneCount(), 6);
  c.ZoomTo(400);
  QApplication::processEvents();

  // Every pane shows, at the same place, the same place of its picture, drawn as a square of that
  // pixel's colour: the same pixel where the pictures are of one size (the reference and methods 1,
  // 4 and 5), one within a pixel of the same normalised place where they are not (the pictures of
  // methods 2 and 3 are smaller, to leave room for the frame and shadow).
  const auto check = [&](QPointF fromMiddle) {
    std::optional<TPixelPos> first;
    TThumbPicture firstArea;
    for (int i = 0; i < c.PaneCount(); ++i) {
      SCOPED_TRACE(c.Pane(i)->Caption().toStdString());
      TComparePane& pane = *c.Pane(i);
      const QPoint at = PaneRelative(pane, fromMiddle);
      const std::optional<TPixelPos> px = pane.PixelAt(at);
      ASSERT_TRUE(px.has_value());
      const int32_t picture = pane.PictureAt(at);
      const TThumbPicture area = c.Area(picture);
      const TPixelPos inPicture{px->X - area.Left, px->Y - area.Top};
      if (!first) {
        first = inPicture;
        firstArea = area;
      }
      if (area.Width == firstArea.Width && area.Height == firstArea.Height) {
        EXPECT_EQ(inPicture.X, first->X);
        EXPECT_EQ(inPicture.Y, first->Y);
      } else {
        EXPECT_NEAR((inPicture.X + 0.5) / area.Width, (first->X + 0.5) / firstArea.Width, 1.0 / area.Width);
        EXPECT_NEAR((inPicture.Y + 0.5) / area.Height, (first->Y + 0.5) / firstArea.Height, 1.0 / area.Height);
      }
      const double dpr = pane.devicePixelRatioF();
      EXPECT_EQ(Drawn(pane).pixelColor((QPointF(at) * dpr).toPoint()), c.Image(picture).pixelColor(px->X, px->Y));
    }
  };
  check({13, -7});

  // The wheel over one pane zooms every pane about the pointer: the pixel under it stays.
  TComparePane& second = *c.Pane(2);
  const QPoint pointer = PaneRelative(second, {30, 20});
  const std::optional<TPixelPos> before = second.PixelAt(pointer);
  QWheelEvent wheel(pointer, second.mapToGlobal(pointer), {}, {0, 240}, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&second, &wheel);
  EXPECT_GT(c.Zoom(), 400);
  const std::optional<TPixelPos> after = second.PixelAt(pointer);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->X, before->X);
  EXPECT_EQ(after->Y, before->Y);
  c.ZoomTo(800);
  check({-21, 9});

  // Dragging one pane moves them all.
  TComparePane& third = *c.Pane(3);
  const QPointF centre = c.Centre();
  const QPoint start = PaneRelative(third, {0, 0});
  QTest::mousePress(&third, Qt::LeftButton, Qt::NoModifier, start);
  MoveMouse(&third, start + QPoint(40, 24), Qt::LeftButton);
  QTest::mouseRelease(&third, Qt::LeftButton, Qt::NoModifier, start + QPoint(40, 24));
  const double dpr = third.devicePixelRatioF();
  EXPECT_NEAR(c.Centre().x(), centre.x() - 40 * dpr / 8, 1e-9);
  EXPECT_NEAR(c.Centre().y(), centre.y() - 24 * dpr / 8, 1e-9);
  check({5, 5});

  // The keys and buttons: 100 %, a step in and out, fit.
  c.ActualButton->click();
  EXPECT_DOUBLE_EQ(c.Zoom(), 100);
  QTest::keyClick(c.PanesArea(), Qt::Key_Plus);
  EXPECT_DOUBLE_EQ(c.Zoom(), 150);
  QTest::keyClick(c.PanesArea(), Qt::Key_Minus);
  EXPECT_DOUBLE_EQ(c.Zoom(), 100);
  QTest::keyClick(c.PanesArea(), Qt::Key_F);
  // Fitted: whole steps above 100 %, and every bitmap inside its pane.
  EXPECT_EQ(std::fmod(c.Zoom(), 100), 0);
  for (int i = 0; i < c.PaneCount(); ++i) {
    TComparePane& pane = *c.Pane(i);
    const int32_t picture = pane.PictureAt(pane.ImageArea().center());
    const QImage& image = c.Image(picture);
    const QPointF middle = QRectF(pane.ImageArea()).center() * pane.devicePixelRatioF();
    const double z = c.Zoom() / 100;
    const QPointF topLeft = middle + (c.ToBox(picture, {0, 0}) - c.Centre()) * z;
    const QPointF bottomRight = middle + (c.ToBox(picture, QPointF(image.width(), image.height())) - c.Centre()) * z;
    const QRectF area(QPointF(pane.ImageArea().topLeft()) * pane.devicePixelRatioF(),
                      QSizeF(pane.ImageArea().size()) * pane.devicePixelRatioF());
    EXPECT_TRUE(area.adjusted(-1, -1, 1, 1).contains(QRectF(topLeft, bottomRight))) << i;
  }
}

TEST(CompareWindow, TheLoupeReadsTheSamePixelInEveryPane) {
  TMadeResults made;
  made.Add(8, 6, {0, 0, 0}, {30, 20, 10});              // b, g, r
  made.Add(8, 6, {5, 5, 5}, {3, 2, 1}, true);           // framed: the picture one pixel in
  made.Add(16, 12, {7, 7, 7}, {0, 0, 255});             // twice the size: (3, 2) is half as far out
  TStandalone s(made.kept.Snapshot());
  TCompareWindow& c = s.w;
  WaitForReference(c);
  // The reference cannot be made: the results name no file.
  EXPECT_EQ(c.State(TCompareWindow::kReference), "No result holds a picture of its source");
  c.ZoomTo(1600);
  // The pointer over pixel (3, 2) of the first result's pane.
  TComparePane& first = *c.Pane(1);
  const double dpr = first.devicePixelRatioF();
  const QPointF box = c.ToBox(1, {3.5, 2.5});
  const QPoint pointer = PaneRelative(first, (box - c.Centre()) * (c.Zoom() / 100) / dpr);
  MoveMouse(&first, pointer);
  ASSERT_TRUE(c.Loupe().has_value());
  const std::map<QString, QString> expected = {
      {"Reference", ""},
      {"1  made 1", "x 3, y 2: R 10 G 20 B 30"},
      {"2  made 2", "x 4, y 3: R 1 G 2 B 3"},
      {"3  made 3", "x 7, y 5: R 7 G 7 B 7"},  // the box is 16 x 12: (3.5, 2.5) of 8 x 6 is (7, 5) of it
  };
  ASSERT_EQ(c.PaneCount(), 4);
  for (int i = 0; i < c.PaneCount(); ++i) {
    const QString name = c.PictureName(c.Pane(i)->PictureAt(c.Pane(i)->ImageArea().center()));
    EXPECT_EQ(c.Pane(i)->Readout(), expected.at(name)) << name.toStdString();
  }
  // Off the pictures, or off the pane: no readout.
  MoveMouse(&first, QPoint(2, 2));
  EXPECT_FALSE(c.Loupe().has_value());
  EXPECT_EQ(c.Pane(1)->Readout(), "");
}

TEST(CompareWindow, DifferenceFlickerAndSwipe) {
  TMadeResults made;
  made.Add(20, 10, {0, 0, 200}, {0, 0, 203});  // red, its pixel (3, 2) 3 more
  made.Add(20, 10, {0, 0, 200}, {0, 0, 200});
  made.Add(20, 10, {200, 0, 0}, {200, 0, 0});  // blue
  TStandalone s(made.kept.Snapshot());
  TCompareWindow& c = s.w;
  c.SetMode(TCompareWindow::TMode::Difference);
  ASSERT_EQ(c.PaneCount(), 3);  // A, B and their difference

  // A result against itself: black, nothing differs.
  c.SetPair(1, 1);
  EXPECT_EQ(c.Stats().Max, 0);
  EXPECT_EQ(c.Stats().Differing, 0);
  const QImage& d = c.Image(TCompareWindow::kDifference);
  ASSERT_EQ(d.size(), QSize(20, 10));
  for (int y = 0; y < d.height(); ++y)
    for (int x = 0; x < d.width(); ++x) ASSERT_EQ(d.pixelColor(x, y), QColor(0, 0, 0)) << x << "," << y;
  const QImage drawn = Drawn(*c.Pane(2));
  EXPECT_EQ(drawn.pixelColor((QRectF(c.Pane(2)->ImageArea()).center() * c.Pane(2)->devicePixelRatioF()).toPoint()),
            QColor(0, 0, 0));

  // One pixel 3 apart: 24 through a gain of 8, the heat map's colour of 24 otherwise.
  c.SetPair(1, 2);
  c.SetDifferenceView(TDifferenceView::Gain, 8);
  EXPECT_EQ(c.Stats().Max, 3);
  EXPECT_EQ(c.Stats().Differing, 1);
  EXPECT_EQ(c.Image(TCompareWindow::kDifference).pixelColor(3, 2), QColor(24, 0, 0));
  EXPECT_EQ(c.Image(TCompareWindow::kDifference).pixelColor(4, 2), QColor(0, 0, 0));
  c.SetDifferenceView(TDifferenceView::Heat, 8);
  const TRGB heat = HeatColour(24);
  EXPECT_EQ(c.Image(TCompareWindow::kDifference).pixelColor(3, 2), QColor(heat.r, heat.g, heat.b));
  EXPECT_TRUE(c.GainBox->isVisible());

  // Flicker: Space switches the pane between A (red) and B (blue).
  c.SetPair(1, 3);
  QTest::keyClick(c.PanesArea(), Qt::Key_Space);  // from another mode: to flicker
  ASSERT_EQ(c.Mode(), TCompareWindow::TMode::Flicker);
  ASSERT_EQ(c.PaneCount(), 1);
  TComparePane& flicker = *c.Pane(0);
  const QPoint middle = flicker.ImageArea().center();
  const auto colourAt = [](TComparePane& pane, QPoint at) {
    return Drawn(pane).pixelColor((QPointF(at) * pane.devicePixelRatioF()).toPoint());
  };
  EXPECT_EQ(colourAt(flicker, middle), QColor(200, 0, 0));
  EXPECT_TRUE(flicker.Caption().startsWith("A: 1  made 1"));
  QTest::keyClick(c.PanesArea(), Qt::Key_Space);
  EXPECT_TRUE(c.FlickerShowsB());
  EXPECT_EQ(colourAt(flicker, middle), QColor(0, 0, 200));
  EXPECT_TRUE(flicker.Caption().startsWith("B: 3  made 3"));

  // Swipe: A left of the divider, B right of it, wherever the slider puts it.
  c.SetMode(TCompareWindow::TMode::Swipe);
  ASSERT_EQ(c.PaneCount(), 1);
  TComparePane& swipe = *c.Pane(0);
  c.ZoomTo(6400);  // the picture covers the whole pane
  const QRect area = swipe.ImageArea();
  const QPoint left(area.left() + area.width() / 4, area.center().y());
  const QPoint right(area.left() + 3 * area.width() / 4, area.center().y());
  c.SwipeSlider->setValue(500);
  EXPECT_EQ(colourAt(swipe, left), QColor(200, 0, 0));
  EXPECT_EQ(colourAt(swipe, right), QColor(0, 0, 200));
  EXPECT_EQ(swipe.PictureAt(left), 1);
  EXPECT_EQ(swipe.PictureAt(right), 3);
  c.SwipeSlider->setValue(0);
  EXPECT_DOUBLE_EQ(c.Swipe(), 0);
  EXPECT_EQ(colourAt(swipe, left), QColor(0, 0, 200));
}

TEST(CompareWindow, ViewForSavingCopyingAndATableBelow) {
  TMadeResults made;
  made.Add(8, 6, {0, 0, 0}, {1, 1, 1});
  made.Add(8, 6, {0, 0, 0}, {1, 1, 1});
  TStandalone s(made.kept.Snapshot());
  TCompareWindow& c = s.w;
  EXPECT_FALSE(c.SaveButton->isEnabled());
  const QImage view = c.RenderView();
  EXPECT_EQ(view.size(), c.PanesArea()->size() * c.PanesArea()->devicePixelRatioF());
  c.CopyButton->click();
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), view.size());

  int saves = 0;
  c.OnSaveView = [&] { ++saves; };
  c.ShowResults(c.Results());
  ASSERT_TRUE(c.SaveButton->isEnabled());
  c.SaveButton->click();
  EXPECT_EQ(saves, 1);

  auto* table = new QLabel("figures");
  c.SetTable(table);
  QApplication::processEvents();
  EXPECT_EQ(table->window(), &c);
  EXPECT_TRUE(table->isVisible());
  EXPECT_GE(table->geometry().top(), c.PanesArea()->geometry().bottom());
}

TEST(CompareWindow, ManyResultsFitOnAScreen) {
  // Resample over a long source strip makes a result per entry; the choice of panes must not make
  // the window wider than a screen, nor the panes too small to read.
  TMadeResults made;
  for (int i = 0; i < 40; ++i) made.Add(8, 6, {0, 0, 0}, {1, 1, 1});
  TStandalone s(made.kept.Snapshot());
  EXPECT_EQ(s.w.PaneCount(), 41);
  EXPECT_LE(s.w.minimumSizeHint().width(), 1280);
  EXPECT_LE(s.w.minimumSizeHint().height(), 1024);
}

TEST(CompareWindow, OpenedFromTheStatusBarTheMenuAndCtrlK) {
  TCompareFixture f;
  TMainWindow& w = f.w();
  // Every control of the panels, where it is before anything happens.
  std::vector<std::pair<QWidget*, QRect>> places;
  QWidget* const controls[] = {w.Open1,          w.Resample1,     w.ResampleAllModes1, w.Clear1,
                               w.Mode1,          w.MakeTile1,     w.Exit2,             w.PxMView1,
                               w.Button1,        w.Stretch1,      w.ResampleFilter1,   w.Border1,
                               w.BorderColor1,   w.Shadow1,       w.BlurRadius1,       w.ShadowOffset1,
                               w.ShadowColor1,   w.BackgroundColor1, w.PxMView2,       w.Button2,
                               w.PxView1,        w.Button3,       w.Exit1};
  for (QWidget* control : controls) places.emplace_back(control, control->geometry());
  const int statusHeight = w.statusBar()->height();
  const auto unmoved = [&] {
    for (const auto& [widget, place] : places) EXPECT_EQ(widget->geometry(), place) << widget->metaObject()->className();
    EXPECT_EQ(w.centralWidget()->size(), QSize(951, 585));
    EXPECT_EQ(w.statusBar()->height(), statusHeight);
  };

  EXPECT_FALSE(w.CompareButton->isEnabled());
  QTest::keyClick(&w, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(w.CompareWindow(), nullptr);

  // Off while a command runs.
  std::vector<bool> duringSteps;
  f.form.OnStep = [&](int32_t, bool) { duringSteps.push_back(w.CompareButton->isEnabled()); };
  f.ResampleAll();
  f.form.OnStep = nullptr;
  EXPECT_EQ(duringSteps, std::vector<bool>(10, false));
  EXPECT_TRUE(w.CompareButton->isEnabled());
  unmoved();

  // The result strip's menu compares with the result clicked on as A.
  TThumbStrip* results = w.PxMView2;
  std::unique_ptr<QMenu> menu = results->CreateContextMenu(results->CellRect(3).center());
  ASSERT_NE(menu, nullptr);
  QAction* compare = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == "Compare Results...") compare = a;
  ASSERT_NE(compare, nullptr);
  EXPECT_TRUE(compare->isEnabled());
  compare->trigger();
  TCompareWindow* c = w.CompareWindow();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->isVisible());
  EXPECT_TRUE(c->isWindow());
  EXPECT_EQ(c->PairA(), 4);
  EXPECT_EQ(c->PictureCount(), 6);
  QApplication::processEvents();
  unmoved();

  // The shortcut and the button open the same one window, refreshed.
  c->close();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(w.CompareWindow(), c);
  EXPECT_TRUE(c->isVisible());
  EXPECT_EQ(c->PairA(), 1);
  w.Button2->click();  // the result strip's Clear
  EXPECT_FALSE(w.CompareButton->isEnabled());
  menu = results->CreateContextMenu(QPoint(5, 5));
  EXPECT_EQ(menu, nullptr);  // no entry to click on
  c->close();
  w.CompareButton->click();
  EXPECT_FALSE(c->isVisible());
  unmoved();
}

}  // namespace
}  // namespace pixmora
