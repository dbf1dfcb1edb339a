/*
 * Drives the real window through clicks, mouse and wheel events, then reads the outcome from the
 * controller, the widgets and the recorded messages. A fixture builds the form and the window
 * around it, answers the Open command from a queue of paths and keeps messages from blocking. A
 * click on a command button returns when its command has ended, so expectations can follow it
 * directly. Whatever has to be seen while a dialog or a command is up is collected by a
 * single-shot timer started before the click. Palette, cursor and engine settings are shared by
 * the whole process, so tests that change them put them back.
 */
#include "app/qt/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStatusBar>
#include <QFileDialog>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "app/color_list.h"
#include "app/test_form_state.h"
#include "app/qt/bitmap_image.h"
#include "app/qt/color_combo.h"
#include "app/qt/preview.h"
#include "app/qt/thumb_strip.h"
#include "io/file_formats.h"
#include "image/global_settings.h"
#include "platform/heap.h"
#include "io/test_fixtures.h"

namespace pixmora {
namespace {

using fixtures::TTestFolder;

// The window on the offscreen platform at its design size, its open dialog answering with the
// next queued path and its message box recording instead of blocking.
struct TWindowFixture {
  // Members are destroyed in reverse order: the window goes first, while the form it refers to and
  // the paths and messages its callbacks use still exist. Keep the window last.
  TTestFolder dir;
  TForm1 form;
  std::vector<std::string> paths;
  std::vector<QString> messages;
  std::unique_ptr<TMainWindow> window;

  TWindowFixture() {
    // Set before the window is made, and still in force afterwards; a form without it gets the
    // window's own file dialog. An empty queue answers like a cancelled dialog.
    form.OpenDialog = [this]() -> std::optional<std::string> {
      if (paths.empty()) return std::nullopt;
      std::string p = paths.front();
      paths.erase(paths.begin());
      return p;
    };
    window = std::make_unique<TMainWindow>(form);
    window->ShowMessage = [this](const QString& m) { messages.push_back(m); };
    // The status bar lies outside the 951 x 585 design area, so the size comes from the window
    // itself. Showing it and processing events lets the layout settle before a test reads geometry
    // or sends mouse events.
    window->resize(window->DesignWindowSize());
    window->show();
    QApplication::processEvents();
  }
  TMainWindow& w() { return *window; }
  // The path must be queued before the click, because the command asks for it during the click.
  void Open(const std::string& path) {
    paths.push_back(path);
    w().Open1->click();
  }
  QSize ResultSize(int32_t r) {
    // The lease lasts for this function, and the size is copied out, so no test holds on to a
    // result's bitmap while the next command runs.
    const TPxBitmapLease b(form.PxMView2, r);
    return {b->Width(), b->Height()};
  }
  QSize PreviewSize() { return {form.PxView1.Bitmap()->Width(), form.PxView1.Bitmap()->Height()}; }
  // The mouse moves to Pos in the result strip's viewport.
  void MoveOverResults(QPoint Pos) {
    // Mouse events of a scroll area go to its viewport, and CellRect is in viewport coordinates
    // too. sendEvent delivers at once, so the hint can be checked on return.
    QWidget* vp = w().PxMView2->viewport();
    QMouseEvent move(QEvent::MouseMove, Pos, vp->mapToGlobal(Pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
  }
  // In the order Resample, Resample All, Tile; the expected lists in the tests rely on it.
  std::vector<bool> ButtonStates() {
    return {w().Resample1->isEnabled(), w().ResampleAllModes1->isEnabled(), w().MakeTile1->isEnabled()};
  }
};

// One table serves two passes: first the geometry at the design size, then the same rows after the
// window has grown, with the expected move and growth added.
TEST(MainWindow, ControlsAtTheirPlacesWithCaptionsHintsAndAnchors) {
  TWindowFixture f;
  TMainWindow& w = f.w();
  EXPECT_EQ(w.windowTitle(), "Pixmora");
  EXPECT_EQ(w.centralWidget()->size(), QSize(951, 585));
  EXPECT_EQ(w.font().family(), "Tahoma");
  EXPECT_EQ(w.font().pixelSize(), 11);
  EXPECT_EQ(f.ButtonStates(), (std::vector<bool>{false, false, false}));

  // Design is relative to the control's panel, as geometry() is. Exit1 at (574, 352) moves by
  // (400, 200) to (974, 552) and stays 75 x 25; PxMView1 stays at (5, 6) and grows from 935 to
  // 1335 wide.
  struct TRow {
    QWidget* Widget;
    QRect Design;
    const char* Caption;  // buttons and check boxes
    const char* Hint;
    QPoint Moves;  // how far the control moves and grows when the window is 400 x 200 larger
    QSize Grows;
  };
  const QPoint still(0, 0), right(400, 0), down(0, 200), downRight(400, 200);
  const QSize fixed(0, 0);
  // The spin boxes hold their up-down buttons: edit field and buttons side by side in one control.
  const TRow rows[] = {
      {w.Open1, {16, 9, 75, 25}, "Open", "Open", still, fixed},
      {w.Resample1, {97, 9, 75, 25}, "Resample", "Resample", still, fixed},
      {w.ResampleAllModes1, {178, 9, 75, 25}, "Resample All", "Resample with all modes", still, fixed},
      {w.Clear1, {260, 9, 75, 25}, "Clear", "Clear all", still, fixed},
      {w.Mode1, {341, 11, 212, 21}, nullptr, "Mode", still, fixed},
      {w.MakeTile1, {559, 10, 75, 25}, "Tile", "Tile resanpled thumbnails", still, fixed},
      {w.Exit2, {863, 9, 75, 25}, "Exit", "Exit to windows", right, fixed},
      {w.PxMView1, {5, 6, 935, 120}, nullptr, "", still, {400, 0}},
      {w.Button1, {16, 131, 75, 25}, "Clear", "", still, fixed},
      {w.Stretch1, {114, 132, 65, 17}, "Stretch", "Stretch", still, fixed},
      {w.ResampleFilter1, {178, 132, 145, 21}, nullptr, "Resample filter", still, fixed},
      {w.Border1, {338, 132, 65, 22}, "Border", "Border", still, fixed},
      {w.BorderColor1, {409, 132, 82, 22}, nullptr, "Border color", still, fixed},
      {w.Shadow1, {500, 135, 65, 17}, "Shadow", "Shadow", still, fixed},
      {w.BlurRadius1, {569, 133, 33 + 16, 21}, nullptr, "Blur radius", still, fixed},
      {w.ShadowOffset1, {624, 133, 33 + 16, 21}, nullptr, "Shadow offset", still, fixed},
      {w.ShadowColor1, {679, 133, 81, 22}, nullptr, "Shadow color", still, fixed},
      {w.BackgroundColor1, {766, 133, 90, 22}, nullptr, "Background color", still, fixed},
      {w.PxMView2, {5, 6, 276, 340}, nullptr, "", still, {0, 200}},
      {w.Button2, {8, 352, 75, 25}, "Clear", "", down, fixed},
      {w.PxView1, {6, 6, 645, 339}, nullptr, "", still, {400, 200}},
      {w.Button3, {8, 352, 75, 25}, "Clear", "", down, fixed},
      {w.Exit1, {574, 352, 75, 25}, "Exit", "Exit to windows", downRight, fixed},
  };
  for (const TRow& r : rows) {
    // Rows carry no name, so a failure is identified by widget class and design position.
    SCOPED_TRACE(r.Widget->metaObject()->className() + std::string(" at ") + std::to_string(r.Design.x()) + "," +
                 std::to_string(r.Design.y()));
    EXPECT_EQ(r.Widget->geometry(), r.Design);
    EXPECT_EQ(r.Widget->toolTip(), r.Hint);
    // A null caption marks lists, spin boxes, strips and the preview. The cast below is valid
    // because rows with a caption hold buttons or check boxes; a caption on another kind of widget
    // would break it.
    if (r.Caption != nullptr) {
      EXPECT_EQ(static_cast<QAbstractButton*>(r.Widget)->text(), r.Caption);
    }
  }
  // The panels: 41 and 162 high at the top, 289 wide at the left, the preview's in the rest.
  EXPECT_EQ(w.Open1->parentWidget()->geometry(), QRect(0, 0, 951, 41));
  // The panels fill the client area without gaps: 41 + 162 = 203 is where the lower two start, 203
  // + 382 = 585 is the height, and 289 + 662 = 951 the width.
  EXPECT_EQ(w.PxMView1->parentWidget()->geometry(), QRect(0, 41, 951, 162));
  EXPECT_EQ(w.PxMView2->parentWidget()->geometry(), QRect(0, 203, 289, 382));
  EXPECT_EQ(w.PxView1->parentWidget()->geometry(), QRect(289, 203, 662, 382));

  // The client area becomes 1351 x 785, since the status bar's height is already in the design
  // window size.
  w.resize(w.DesignWindowSize() + QSize(400, 200));
  QApplication::processEvents();
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Widget->metaObject()->className() + std::string(" at ") + std::to_string(r.Design.x()) + "," +
                 std::to_string(r.Design.y()));
    EXPECT_EQ(r.Widget->geometry(), QRect(r.Design.topLeft() + r.Moves, r.Design.size() + r.Grows));
  }
}

TEST(MainWindow, ListsSpinBoxesAndColourLists) {
  TWindowFixture f;
  TMainWindow& w = f.w();
  for (QComboBox* c : {w.Mode1, w.ResampleFilter1, static_cast<QComboBox*>(w.BorderColor1)})
    EXPECT_FALSE(c->isEditable());
  ASSERT_EQ(w.Mode1->count(), 5);
  EXPECT_EQ(w.Mode1->currentIndex(), 0);
  EXPECT_EQ(w.Mode1->itemText(0), "PxView, ReSample");
  EXPECT_EQ(w.Mode1->itemText(4), "Load From File Into PxBitmap, Resample");
  ASSERT_EQ(w.ResampleFilter1->count(), 18);
  EXPECT_EQ(w.ResampleFilter1->currentText(), "rfNone");
  EXPECT_EQ(w.ResampleFilter1->itemText(17), "rfWICFant");
  for (QSpinBox* s : {w.BlurRadius1, w.ShadowOffset1}) {
    EXPECT_EQ(s->value(), 4);
    EXPECT_EQ(s->minimum(), 0);
    EXPECT_EQ(s->maximum(), 100);
    EXPECT_EQ(s->singleStep(), 1);
    EXPECT_FALSE(s->isGroupSeparatorShown());
  }
  const std::pair<TColorCombo*, TColor> colours[] = {
      {w.BorderColor1, clBlack}, {w.ShadowColor1, clBlack}, {w.BackgroundColor1, clWhite}};
  for (const auto& [combo, initial] : colours) {
    EXPECT_EQ(combo->count(), static_cast<int>(ColorListEntries().size()));
    EXPECT_EQ(combo->Selected(), initial);
  }
  EXPECT_GE(w.BorderColor1->findText("Button Face"), 0);
  EXPECT_GE(w.BorderColor1->findText("Money Green"), 0);

  // What the row says reaches the commands.
  w.Stretch1->setChecked(true);
  // The filter's constant is used as the list index, so the list must keep the order of the
  // constants.
  w.ResampleFilter1->setCurrentIndex(rfLanczos3);
  w.BlurRadius1->setValue(100);
  w.ShadowColor1->setCurrentIndex(ColorListIndex(clRed));
  // No command button is clicked here, so the row is read by hand; a click does this before its
  // handler runs.
  w.ReadSettings();
  EXPECT_TRUE(f.form.Settings.Stretch);
  EXPECT_EQ(f.form.Settings.Filter, rfLanczos3);
  EXPECT_EQ(f.form.Settings.BlurRadius, 100);
  EXPECT_EQ(f.form.Settings.ShadowColor, clRed);
}

// A palette change must reach both the engine's system colours and the window's own background,
// which takes the palette's Button colour.
TEST(MainWindow, SystemColoursFollowTheDesktopPalette) {
  TWindowFixture f;
  const QPalette before = QApplication::palette();
  QPalette changed = before;
  changed.setColor(QPalette::Button, QColor(0x12, 0x34, 0x56));
  QApplication::setPalette(changed);
  QApplication::processEvents();
  EXPECT_EQ(ColorToRGB(clBtnFace), RGBToColor(0x12, 0x34, 0x56));
  EXPECT_EQ(f.w().palette().color(QPalette::Window), QColor(0x12, 0x34, 0x56));
  // The palette belongs to the application, and later tests would inherit the changed one. The
  // checks above are EXPECTs, so this line is reached even when they fail.
  QApplication::setPalette(before);
  QApplication::processEvents();
  EXPECT_EQ(ColorToRGB(clBtnFace), FromQColor(before.color(QPalette::Button)));
}

TEST(MainWindow, OpenDialogOffersThePictureFormats) {
  const QString expected =
      "All (*.jpg *.jpeg *.gif *.png *.bmp *.ico *.emf *.wmf *.tif *.tiff);;JPEG Image File (*.jpg);;"
      "JPEG Image File (*.jpeg);;GIF Image (*.gif);;Portable Network Graphics (*.png);;Bitmaps (*.bmp);;"
      "Icons (*.ico);;Enhanced Metafiles (*.emf);;Metafiles (*.wmf);;TIFF Images (*.tif);;TIFF Images (*.tiff)";
  EXPECT_EQ(ToQtFilter(OpenPictureDialogFilter()), expected);

  // The window's own dialog: shown by Open, cancelled, nothing happens.
  TTestFolder dir;
  // This form has no OpenDialog of its own, unlike the fixture's, so Open brings up the window's
  // real file dialog.
  TForm1 form;
  TMainWindow window(form);
  window.show();
  QStringList filters;
  QString suffix;
  // Starts as true so that the test fails if the dialog never appears and the callback below
  // records nothing.
  bool hourglassOverDialog = true;
  // Must be queued before the click: the click stays inside the modal dialog's event loop, and
  // that loop runs this callback. Without the reject the click would not return.
  QTimer::singleShot(0, [&] {
    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      filters = d->nameFilters();
      suffix = d->defaultSuffix();
      hourglassOverDialog = QApplication::overrideCursor() != nullptr;
      d->reject();
    }
  });
  window.Open1->click();
  EXPECT_EQ(filters.join(";;"), expected);
  EXPECT_EQ(suffix, "png");
  EXPECT_FALSE(hourglassOverDialog);  // the normal cursor while the user chooses
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(window.windowTitle(), "Pixmora");
  EXPECT_EQ(form.PxMView1.ImageCount(), 0);

  ASSERT_NE(window.SavePictureDialog1, nullptr);
  EXPECT_EQ(window.SavePictureDialog1->defaultSuffix(), "png");
  EXPECT_EQ(window.SavePictureDialog1->acceptMode(), QFileDialog::AcceptSave);
  // With this option off, the dialog asks before it overwrites an existing file.
  EXPECT_FALSE(window.SavePictureDialog1->testOption(QFileDialog::DontConfirmOverwrite));
}

TEST(MainWindow, OpenInsertsAfterTheSelectionAndSetsCaptionsAndTexts) {
  TWindowFixture f;
  const std::string photo = f.dir.File("photo.jpg", fixtures::JpegBytes(400, 300));
  // A frame of 8 x 6 pixels takes 48 bytes, one per pixel; the three vectors make three frames,
  // which become three source entries.
  const std::string anim = f.dir.File("anim.gif", fixtures::AnimatedGif(8, 6, {std::vector<uint8_t>(48, 1), std::vector<uint8_t>(48, 2), std::vector<uint8_t>(48, 3)}));
  f.Open(photo);
  EXPECT_EQ(f.w().windowTitle(), QString::fromStdString(photo + " -Pixmora"));
  EXPECT_EQ(f.ButtonStates(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(f.form.PxMView1.DisplayedInfoText(0), "400 x 300");
  EXPECT_EQ(f.form.PxMView1.DisplayedBottomText(0), "photo.jpg");

  f.Open(photo);  // two entries, the first selected
  // Before this the strip is photo, photo with entry 0 selected. The three frames go in behind
  // entry 0, so the second photo moves from 1 to 4 and the selection stays at 0.
  f.Open(anim);   // its frames go to 1 ... 3
  ASSERT_EQ(f.form.PxMView1.ImageCount(), 5);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(f.form.PxMView1.ImageParams(i).FileName, anim);
    // ImageIndex is the frame within the file, counted from 0: strip entry 1 holds frame 0, entry
    // 3 holds frame 2.
    EXPECT_EQ(f.form.PxMView1.ImageParams(i).ImageIndex, i - 1);
  }
  EXPECT_EQ(f.form.PxMView1.ImageParams(4).FileName, photo);
  EXPECT_EQ(f.form.PxMView1.SelectedImage(), 0);
  EXPECT_EQ(f.form.PxMView1.DisplayedInfoText(2), "8 x 6");
  EXPECT_EQ(f.form.PxMView1.DisplayedBottomText(2), "anim.gif");

  // A click on a source entry names its file; a click on empty space selects nothing.
  TThumbStrip* strip = f.w().PxMView1;
  QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->CellRect(4).center());
  EXPECT_EQ(f.form.PxMView1.SelectedImage(), 4);
  EXPECT_EQ(f.w().windowTitle(), QString::fromStdString(photo + " -Pixmora"));
  QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->CellRect(2).center());
  EXPECT_EQ(f.w().windowTitle(), QString::fromStdString(anim + " -Pixmora"));
  // The point (1, 1) lies in the first cell's corner. With true as the last argument it hits no
  // entry and gives -1; with false it counts as entry 0.
  EXPECT_EQ(strip->ImageAtPos(1, 1, true), -1);
  EXPECT_EQ(strip->ImageAtPos(1, 1, false), 0);
}

// Runs the four clear buttons from the same start, one source and five results, and compares what
// is left in both strips, the caption, the button states and the preview.
TEST(MainWindow, ClearCommands) {
  struct TCase {
    const char* Name;
    // A pointer to member, because a new window is built for each case and no widget exists yet
    // when the table is written.
    QPushButton* TMainWindow::*Button;
    int Sources, Results;
    bool CaptionReset, PreviewBlank;
  };
  const TCase cases[] = {
      {"Clear1", &TMainWindow::Clear1, 0, 0, true, true},
      {"Button1", &TMainWindow::Button1, 0, 5, true, false},
      {"Button2", &TMainWindow::Button2, 1, 0, true, false},
      {"Button3", &TMainWindow::Button3, 1, 5, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWindowFixture f;
    const std::string photo = f.dir.File("photo.jpg", fixtures::JpegBytes(400, 300));
    f.Open(photo);
    f.w().ResampleAllModes1->click();
    ASSERT_EQ(f.form.PxMView2.ImageCount(), 5);
    const QSize shown = f.PreviewSize();
    (f.w().*c.Button)->click();
    EXPECT_EQ(f.form.PxMView1.ImageCount(), c.Sources);
    EXPECT_EQ(f.form.PxMView2.ImageCount(), c.Results);
    EXPECT_EQ(f.w().windowTitle(), c.CaptionReset ? QString("Pixmora") : QString::fromStdString(photo + " -Pixmora"));
    // Tile needs both a source and a result. After Button1 five results remain but no source, so
    // all three buttons are off; after Button2 the source remains, so only Tile is off.
    EXPECT_EQ(f.ButtonStates(), (std::vector<bool>{c.Sources > 0, c.Sources > 0, c.Sources > 0 && c.Results > 0}));
    // A cleared preview keeps its size in the button face.
    EXPECT_EQ(f.PreviewSize(), shown);
    if (c.PreviewBlank) {
      const TRGB corner = f.form.PxView1.Bitmap()->Pixels_px24RGB(0, 0);
      EXPECT_EQ(RGBToColor(corner.r, corner.g, corner.b), ColorToRGB(clBtnFace));
    }
  }
}

TEST(MainWindow, ResampleWithEachMethodAndTheZoomOfItsPreview) {
  TWindowFixture f;
  f.Open(f.dir.File("photo.jpg", fixtures::JpegBytes(400, 300)));
  // Methods count from 1, while the mode list and the results count from 0. Resample appends its
  // result, so after method m there are m results and the newest is m - 1.
  for (int m = 1; m <= kMethodCount; ++m) {
    SCOPED_TRACE(m);
    f.w().Mode1->setCurrentIndex(m - 1);
    f.w().Resample1->click();
    ASSERT_EQ(f.form.PxMView2.ImageCount(), m);
    EXPECT_EQ(f.ResultSize(m - 1), QSize(100, 75));
    EXPECT_EQ(f.form.PxMView2.ImageInfoText(m - 1), "Dimensions: 100 x 75");
    EXPECT_EQ(f.form.PxMView2.ImageBottomText(m - 1), MethodTexts(m).Bottom);
    EXPECT_EQ(f.w().PxMView2->toolTip(), MethodTexts(m).Hint);
    EXPECT_TRUE(f.w().MakeTile1->isEnabled());
    // 97.5 % of the zoom at which the thumbnail fits the preview's real client area.
    const QSize client = f.w().PxView1->viewport()->size();
    // The controller computes the zoom from its own copy of the client size, so that copy has to
    // match the widget's viewport.
    EXPECT_EQ(f.form.PxView1.ClientWidth(), client.width());
    EXPECT_EQ(f.form.PxView1.ClientHeight(), client.height());
    // The tighter direction decides. For a client area of 645 x 339 and the 100 x 75 thumbnail,
    // the width allows 645 % and the height 452 %, so the ideal is 452 and the zoom 440.7.
    const double ideal = std::min(client.width() * 100.0 / 100, client.height() * 100.0 / 75);
    EXPECT_DOUBLE_EQ(f.form.PxView1.Zoom(), ideal - 0.025 * ideal);
  }
  EXPECT_TRUE(f.messages.empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(MainWindow, ResampleAllTileAndTheResultHint) {
  TWindowFixture f;
  f.Open(f.dir.File("photo.jpg", fixtures::JpegBytes(400, 300)));
  f.w().ResampleAllModes1->click();
  ASSERT_EQ(f.form.PxMView2.ImageCount(), 5);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(f.form.PxMView2.ImageBottomText(r), MethodTexts(r + 1).Bottom);
  EXPECT_EQ(f.form.PxMView2.SelectedImage(), 0);
  EXPECT_EQ(f.PreviewSize(), QSize(100, 75));  // the fifth thumbnail stays in the preview
  EXPECT_TRUE(f.w().MakeTile1->isEnabled());

  // The hint names the method of the result under the mouse, at once; over empty space, none.
  TThumbStrip* strip = f.w().PxMView2;
  f.MoveOverResults(strip->CellRect(1).center());
  EXPECT_EQ(f.w().PxMView2->toolTip(), MethodTexts(2).Bottom);
  EXPECT_EQ(f.w().ShownHint(), MethodTexts(2).Bottom);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), MethodTexts(2).Bottom);
  // Two pixels from the right edge, at the height of the first result: beside the cell, yet inside
  // the viewport.
  f.MoveOverResults(QPoint(strip->viewport()->width() - 2, strip->CellRect(0).center().y()));
  EXPECT_EQ(f.w().PxMView2->toolTip(), "");
  EXPECT_EQ(f.w().ShownHint(), "");

  // A click on a result shows it in the preview.
  QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->CellRect(1).center());
  EXPECT_EQ(f.form.PxMView2.SelectedImage(), 1);
  EXPECT_EQ(f.PreviewSize(), QSize(100, 75));

  f.w().MakeTile1->click();
  // Five tiles of 103 x 103 stand in three columns and two rows: 3 x 103 = 309 and 2 x 103 = 206,
  // with one place left over.
  EXPECT_EQ(f.PreviewSize(), QSize(309, 206));
  EXPECT_EQ(f.form.PxView1.Zoom(), 100);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(f.ResultSize(r), QSize(103, 103));
  // Tiling enlarges the result bitmaps to 103 x 103, but their info text keeps the size from the
  // resampling.
  EXPECT_EQ(f.form.PxMView2.ImageInfoText(0), "Dimensions: 100 x 75");
  EXPECT_TRUE(f.messages.empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(MainWindow, AnExceptionFromMethodThreeIsShownAndTheProgramGoesOn) {
  TWindowFixture f;
  f.Open(f.dir.File("photo.jpg", fixtures::JpegBytes(400, 300)));
  // Method 3 runs out of memory: every request of the engine's heaps fails while it runs, and the
  // folder for storage files does not exist.
  struct TRestore {
    std::string Saved = PxGlobalSettings().TempPath;
    // Runs on any way out of the test, including a failed ASSERT, so the unusable folder does not
    // reach later tests.
    ~TRestore() { PxGlobalSettings().TempPath = Saved; }
  } restore;
  PxGlobalSettings().TempPath = f.dir.File("gone", "") + "/folder";  // below a plain file
  bool failing = false;
  std::vector<bool> hourglassDuringSteps;
  f.form.OnStep = [&](int32_t method, bool started) {
    if (started) hourglassDuringSteps.push_back(QApplication::overrideCursor() != nullptr);
    // Requests fail from the start of method 3 until the next step report or until the message
    // handler below clears the flag. Earlier and later allocations succeed.
    failing = started && method == 3;
  };
  // Refers to the flag declared above it, and so is destroyed before the flag is.
  const TScopedHeapFailure failure([&](THeapKind, std::size_t) { return failing; });
  bool hourglassAtMessage = true;
  f.w().ShowMessage = [&](const QString& m) {
    // Cleared here because the exception may leave the method without a closing step report, and
    // the command run later in this test needs its memory.
    failing = false;
    f.messages.push_back(m);
    hourglassAtMessage = QApplication::overrideCursor() != nullptr;
  };
  f.w().Mode1->setCurrentIndex(2);
  f.w().Resample1->click();
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].toStdString(), "Cannot allocate a bitmap of 100 x 75 pixels");
  // The message box tells beneath it where the command stopped.
  const std::string lead = "Resample 1 of 1: PxMView, Convert To Thumb, on ";
  // The file's full path follows the lead and depends on the test folder, so the start and the end
  // of the text are compared separately.
  EXPECT_EQ(f.form.FailedStep().substr(0, lead.size()), lead);
  EXPECT_TRUE(f.form.FailedStep().ends_with("/photo.jpg")) << f.form.FailedStep();
  EXPECT_EQ(hourglassDuringSteps, std::vector<bool>{true});
  EXPECT_FALSE(hourglassAtMessage);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(f.form.PxMView2.ImageCount(), 0);
  // Method 3 works on the source entries themselves, so the exception must not leave entry 0 lent
  // out, or it would be unavailable to the next command.
  EXPECT_FALSE(f.form.PxMView1.IsLent(0));

  // The window goes on: the next command runs.
  PxGlobalSettings().TempPath = restore.Saved;
  f.w().Mode1->setCurrentIndex(0);
  f.w().Resample1->click();
  EXPECT_EQ(f.form.PxMView2.ImageCount(), 1);
  EXPECT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(MainWindow, LongStripsPaintOnlyTheirVisibleCells) {
  TWindowFixture f;
  const std::vector<std::vector<uint8_t>> frames(300, std::vector<uint8_t>(40 * 30, 1));
  f.Open(f.dir.File("long.gif", fixtures::AnimatedGif(40, 30, frames)));
  ASSERT_EQ(f.form.PxMView1.ImageCount(), 300);
  TThumbStrip* strip = f.w().PxMView1;
  strip->viewport()->repaint();
  // Cells are 206 pixels wide; dividing by 200 and adding 2 leaves room for cells cut off at both
  // ends. A viewport about 930 wide gives 4 + 2 = 6, out of 300 entries.
  const int visible = strip->viewport()->width() / 200 + 2;
  EXPECT_GT(strip->CachedThumbnails(), 0);
  EXPECT_LE(strip->CachedThumbnails(), visible);

  // The program's selection of the last entry brings it into view; only its neighbours are scaled.
  f.form.PxMView1.SelectImage(299);
  strip->viewport()->repaint();
  EXPECT_TRUE(strip->viewport()->rect().contains(strip->CellRect(299)));
  // Thumbnails from the first view may still be cached beside those of the new one, hence twice
  // the visible count.
  EXPECT_LE(strip->CachedThumbnails(), 2 * visible);
  EXPECT_EQ(strip->ImageAtPos(strip->CellRect(299).center().x(), strip->CellRect(299).center().y(), true), 299);

  // The wheel scrolls sideways: a notch back by half a cell, many notches to the start.
  const auto wheel = [strip](int notches) {
    QWheelEvent e(QPointF(10, 10), QPointF(strip->viewport()->mapToGlobal(QPoint(10, 10))), QPoint(),
                  QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip->viewport(), &e);
  };
  QScrollBar* bar = strip->horizontalScrollBar();
  const int end = bar->value();
  wheel(1);
  EXPECT_EQ(bar->value(), end - 103);
  // 1000 notches of 103 pixels are 103000, more than the whole strip of 300 x 206 = 61800, so the
  // bar has to stop at 0.
  wheel(1000);
  EXPECT_EQ(bar->value(), 0);
}


// ---------------------------------------------------------------- work off the interface thread

TEST(MainWindow, CommandsOnTheWorkerGiveTheControllersResultsByteForByte) {
  // Sends the same steps to two controllers, the window's through its worker thread and a bare one
  // directly, and compares their whole state after each step.
  TWindowFixture f;
  const std::string anim = f.dir.File(
      "anim.gif", fixtures::AnimatedGif(8, 6, {std::vector<uint8_t>(48, 1), std::vector<uint8_t>(48, 2), std::vector<uint8_t>(48, 3)}));
  const std::string photo = f.dir.File("photo.jpg", fixtures::JpegBytes(640, 480));
  // The same commands on a controller alone, run at once on this thread, with the preview's
  // client area of the window.
  TForm1 bare;
  std::vector<std::string> queue = {anim, photo};
  bare.OpenDialog = [&queue]() -> std::optional<std::string> {
    // Taken without a check for an empty queue: the steps below contain two Opens for the two
    // files. A further Open step needs another path here and in the fixture's queue.
    std::string p = queue.front();
    queue.erase(queue.begin());
    return p;
  };
  const QSize client = f.w().PxView1->viewport()->size();
  // The preview's zoom follows from its client size; without the same size here the two states
  // would differ though the commands agree.
  bare.PxView1.SetClientSize(client.width(), client.height());
  // The window installs RunWork and the bare form has none. If both had it or both lacked it, the
  // comparison would say nothing about the worker.
  ASSERT_TRUE(f.form.RunWork);
  ASSERT_FALSE(bare.RunWork);

  f.w().ResampleFilter1->setCurrentIndex(rfLanczos3);
  f.w().Border1->setChecked(true);
  f.w().Shadow1->setChecked(true);
  f.w().Mode1->setCurrentIndex(2);  // method 3 converts the source entries themselves
  struct TStep {
    const char* Name;
    QPushButton* TMainWindow::*Button;
    void (TForm1::*Command)();
  };
  const TStep steps[] = {
      {"Open", &TMainWindow::Open1, &TForm1::Open1Click},
      {"Open", &TMainWindow::Open1, &TForm1::Open1Click},
      {"Resample", &TMainWindow::Resample1, &TForm1::Resample1Click},
      {"Resample All", &TMainWindow::ResampleAllModes1, &TForm1::ResampleAllModes1Click},
      {"Tile", &TMainWindow::MakeTile1, &TForm1::MakeTile1Click},
      {"Resample All", &TMainWindow::ResampleAllModes1, &TForm1::ResampleAllModes1Click},
  };
  f.paths = {anim, photo};
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    (f.w().*step.Button)->click();
    // Copied after the window's click, because that click is what reads the widgets into the
    // form's settings. Copied before it, the first step would run with the defaults.
    bare.Settings = f.form.Settings;
    bare.Mode = f.form.Mode;
    (bare.*step.Command)();
    EXPECT_TRUE(fixtures::FormState(f.form) == fixtures::FormState(bare));
  }
  // Five rather than eleven: Resample All replaces the results of earlier commands, while Resample
  // adds to them.
  EXPECT_EQ(f.form.PxMView2.ImageCount(), 5);
  EXPECT_TRUE(f.messages.empty());
}

// Holds every piece of a command's work until the test lets it go, and records what the window
// looked like meanwhile.
struct THeldWork {
  // Set on the interface thread and read on the worker, hence atomic. It stays true once set, so
  // later commands pass straight through; if it is never set, the command's click never returns.
  std::atomic<bool> Released = false;
  explicit THeldWork(TForm1& form) {
    // A copy of the window's own runner, taken before it is replaced; the wrapper would otherwise
    // call itself.
    std::function<void(const std::function<void()>&)> worker = form.RunWork;
    // The wrapper keeps a pointer to this object and is not taken out again, so the form must run
    // no command after this object is gone. Declare it after the fixture and keep it to the end of
    // the test.
    form.RunWork = [this, worker](const std::function<void()>& work) {
      worker([this, &work] {
        while (!Released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        work();
      });
    };
  }
};

TEST(MainWindow, TheWindowGoesOnWhileACommandWorksAndCancelStopsIt) {
  TWindowFixture f;
  f.Open(f.dir.File("photo.jpg", fixtures::JpegBytes(400, 300)));
  f.Open(f.dir.File("photo.jpg", fixtures::JpegBytes(400, 300)));
  f.form.PxMView1.SelectImage(0);
  EXPECT_FALSE(f.w().ProgressBar->isVisible());  // only while a command works
  EXPECT_FALSE(f.w().CancelButton->isVisible());
  THeldWork held(f.form);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  // A tick every 10 ms over a hold of about 400 ms makes some 40 ticks. The check for more than 20
  // leaves slack for a busy machine, yet fails if the click blocks the event loop.
  ticker.start(10);
  std::vector<bool> enabled;
  QString step, cursorShape;
  bool progressShown = false, cancelShown = false;
  // -2 is no index and not the -1 for no entry, so a callback that never ran cannot pass for a
  // selection.
  int selectedAfterClick = -2;
  // Started before the click and run by the event loop that goes on inside it, while the worker is
  // still held in the first method.
  QTimer::singleShot(400, [&] {
    for (QPushButton* b : {f.w().Open1, f.w().Resample1, f.w().ResampleAllModes1, f.w().Clear1, f.w().MakeTile1,
                           f.w().Button1, f.w().Button2, f.w().Button3})
      enabled.push_back(b->isEnabled());
    cursorShape = QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor
                      ? "wait"
                      : "other";
    step = f.w().ProgressText->text();
    progressShown = f.w().ProgressBar->isVisible();
    cancelShown = f.w().CancelButton->isVisible() && f.w().CancelButton->isEnabled();
    // A click on a source entry selects nothing while the command runs.
    TThumbStrip* strip = f.w().PxMView1;
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->CellRect(1).center());
    selectedAfterClick = f.form.PxMView1.SelectedImage();
    // Cancel comes before the release. The other way round the first method could finish and leave
    // a result, and the count of 0 below would depend on timing.
    f.w().CancelButton->click();
    held.Released = true;
  });
  f.w().ResampleAllModes1->click();  // returns when the command has ended
  ticker.stop();
  EXPECT_GT(ticks, 20);  // timers ran all along
  EXPECT_EQ(enabled, std::vector<bool>(8, false));
  EXPECT_EQ(cursorShape, "wait");
  EXPECT_EQ(step, "Resample All 1 of 5: PxView, ReSample");
  EXPECT_TRUE(progressShown);
  EXPECT_TRUE(cancelShown);
  EXPECT_EQ(selectedAfterClick, 0);
  // Cancelled in the first method: no result, no message, and the window as after any command.
  EXPECT_EQ(f.form.PxMView2.ImageCount(), 0);
  EXPECT_TRUE(f.messages.empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(f.w().ProgressBar->isVisible());
  EXPECT_FALSE(f.w().CancelButton->isVisible());
  EXPECT_EQ(f.ButtonStates(), (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(f.w().Open1->isEnabled());
  // The next command runs to its end.
  f.w().ResampleAllModes1->click();
  EXPECT_EQ(f.form.PxMView2.ImageCount(), 5);
}

TEST(MainWindow, ClosingWhileACommandWorksClosesWhenItHasStopped) {
  TWindowFixture f;
  f.Open(f.dir.File("photo.jpg", fixtures::JpegBytes(400, 300)));
  THeldWork held(f.form);
  bool visibleAfterClose = false;
  QTimer::singleShot(100, [&] {
    f.w().close();
    // The close request must not take the window away while the worker still uses the form; it is
    // remembered and carried out when the command has stopped.
    visibleAfterClose = f.w().isVisible();
    held.Released = true;
  });
  f.w().ResampleAllModes1->click();
  EXPECT_TRUE(visibleAfterClose);
  // Gives a close that is still waiting in the event queue the chance to happen before the window
  // is checked.
  QApplication::processEvents();
  EXPECT_FALSE(f.w().isVisible());
  // Closing also stops the command early. How many methods got through is left open; fewer than
  // five shows that the rest did not run.
  EXPECT_LT(f.form.PxMView2.ImageCount(), 5);
}

TEST(MainWindow, AFailedOpenShowsTheFileAndTheReason) {
  TWindowFixture f;
  // The eight signature bytes of a PNG followed by zeros, under a .jpg name. The message expected
  // below begins with JPEG, so it is the JPEG reader that rejects the file.
  const std::string png = f.dir.File("png.jpg", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
  f.Open(png);
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_TRUE(f.messages[0].startsWith(QString::fromStdString("Cannot open " + png + ": JPEG: "))) << f.messages[0].toStdString();
  // The caption names the chosen file even though opening it failed and no entry was added.
  EXPECT_EQ(f.w().windowTitle(), QString::fromStdString(png + " -Pixmora"));
  EXPECT_EQ(f.form.PxMView1.ImageCount(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace pixmora
