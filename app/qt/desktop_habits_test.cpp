// The window as a desktop program: command line, drops, shortcuts, the right-click menus, settings
// kept between runs, the minimum size, and the preview and strips drawn pixel for pixel at the
// screen's device pixel ratio (the WindowPixels tests run again under QT_SCALE_FACTOR=2).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <set>

#include "app/qt/color_combo.h"
#include "app/qt/command_line.h"
#include "app/qt/main_window.h"
#include "app/qt/preview.h"
#include "app/qt/thumb_strip.h"
#include "app/qt/window_settings.h"
#include "io/test_fixtures.h"

namespace pixmora {
namespace {

using fixtures::TTestFolder;

// A shown window whose open dialog only counts how often it was asked.
struct THabitsFixture {
  // Members are destroyed in reverse order, so the window goes before the form it was built on,
  // and the folder with the test files goes last.
  TTestFolder dir;
  TForm1 form;
  int dialogs = 0;
  std::unique_ptr<TMainWindow> window;

  // OpenDialog is replaced before the window exists, and messages are dropped, since nobody is
  // there to answer one during a test. The final processEvents lets the show and layout events
  // through, so a test can measure geometry at once. The dialog handler captures this, so the
  // fixture has to stay where it was built.
  THabitsFixture() {
    form.OpenDialog = [this]() -> std::optional<std::string> {
      ++dialogs;
      return std::nullopt;
    };
    window = std::make_unique<TMainWindow>(form);
    window->ShowMessage = [](const QString&) {};
    window->show();
    QApplication::processEvents();
  }
  TMainWindow& w() { return *window; }
  // The picture is 40 x 30; the clipboard check in RightClickMenus counts on that size.
  QString Photo(const char* name = "photo.jpg") {
    return QString::fromStdString(dir.File(name, fixtures::JpegBytes(40, 30)));
  }
  // Shows Bitmap in the preview as a result would be shown.
  void Preview(const TPxBitmap& Bitmap, double Zoom) {
    // The layer gets its own copy, so the caller's bitmap can go out of scope. The zoom is set
    // after the layer is in place, and the events are run last so that a grab afterwards sees the
    // finished picture.
    form.PxView1.SetLayerBitmap(std::make_unique<TPxBitmap>(Bitmap));
    form.PxView1.Update();
    w().PxView1->ZoomTo(Zoom);
    QApplication::processEvents();
  }
};

TEST(CommandLine, OptionsFilesAndUrls) {
  struct TCase {
    QStringList Args;
    bool Help, Version;
    QStringList Files;
    bool Error;
  };
  // After "--" the rest are file names, so "--help" and "-" land in Files there. An unknown option
  // sets Error without stopping the parse: "-platform" is refused, yet "offscreen" behind it is
  // still listed as a file.
  const TCase cases[] = {
      {{}, false, false, {}, false},
      {{"a.jpg", "b.gif"}, false, false, {"a.jpg", "b.gif"}, false},
      {{"-h"}, true, false, {}, false},
      {{"x.jpg", "--help"}, true, false, {"x.jpg"}, false},
      {{"--version"}, false, true, {}, false},
      {{"--", "--help", "-"}, false, false, {"--help", "-"}, false},
      {{"-platform", "offscreen"}, false, false, {"offscreen"}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const TCommandLine l = ParseCommandLine(c.Args);
    EXPECT_EQ(l.Help, c.Help);
    EXPECT_EQ(l.Version, c.Version);
    EXPECT_EQ(l.Files, c.Files);
    // Just the presence of an error text is compared; the wording is checked through the program
    // itself in the next test.
    EXPECT_EQ(!l.Error.isEmpty(), c.Error);
  }
  // A file URL is percent-decoded, a relative name is made absolute against the current folder,
  // and a remote URL has no local file. LocalFilesOf drops remote URLs from its list, so two URLs
  // come back as one path here.
  EXPECT_EQ(LocalFileOf("file:///tmp/a%20b.jpg"), "/tmp/a b.jpg");
  EXPECT_EQ(LocalFileOf("rel/x.jpg"), QFileInfo("rel/x.jpg").absoluteFilePath());
  EXPECT_TRUE(QFileInfo(LocalFileOf("rel/x.jpg")).isAbsolute());
  EXPECT_EQ(LocalFileOf("http://example.org/x.jpg"), "");
  EXPECT_EQ(LocalFilesOf({QUrl("file:///tmp/x.png"), QUrl("https://example.org/y.png")}), QStringList{"/tmp/x.png"});
}

TEST(CommandLine, TheProgramAnswersHelpAndVersionWithoutADisplay) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // QT_QPA_PLATFORM goes too: inherited from a test run on the offscreen platform, it would give
  // the child a working platform and the "no display" case could not occur.
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
  QTemporaryDir config;
  // The child finds its settings under a temporary folder, so the user's own settings neither
  // influence the test nor get changed by it.
  env.insert("XDG_CONFIG_HOME", config.path());
  struct TCase {
    QStringList Args;
    int Exit;
    const char* Out;  // start of stdout
    const char* Err;  // part of stderr
  };
  // Help is answered even with a file beside it. A plain file needs a window, so without a display
  // it ends with exit code 1 and nothing on stdout.
  const TCase cases[] = {
      {{"--help"}, 0, "Usage: pixmora [OPTION]... [FILE]...", ""},
      {{"photo.jpg", "-h"}, 0, "Usage: pixmora", ""},
      {{"--version"}, 0, "pixmora " PIXMORA_VERSION "\n", ""},
      {{"photo.jpg"}, 1, "", "no display"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(PIXMORA_PROGRAM, c.Args);
    // Stops the test if the program did not start or hangs for 20 seconds, since the exit code and
    // output mean nothing then.
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), c.Exit);
    const QString out = p.readAllStandardOutput();
    // An empty Out demands an empty stdout, because startsWith("") would accept anything. An empty
    // Err demands nothing, as contains("") holds for any text.
    EXPECT_TRUE(*c.Out == '\0' ? out.isEmpty() : out.startsWith(c.Out)) << out.toStdString();
    EXPECT_TRUE(QString(p.readAllStandardError()).contains(c.Err));
  }
  // With a display, an unknown option is a usage error before any window shows.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(PIXMORA_PROGRAM, {"--frobnicate"});
  ASSERT_TRUE(p.waitForFinished(20000));
  // A usage error is 2, so a script can tell it from the 1 of a missing display.
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_TRUE(QString(p.readAllStandardError()).contains("unknown option --frobnicate"));
}

TEST(DesktopHabits, NamedAndDroppedFilesOpenAsOpenOpensThem) {
  THabitsFixture f;
  const QString photo = f.Photo();
  // Two frames of 8 x 6, hence 48 palette indices each. With the photo that makes the three
  // entries expected below.
  const std::string anim =
      f.dir.File("anim.gif", fixtures::AnimatedGif(8, 6, {std::vector<uint8_t>(48, 1), std::vector<uint8_t>(48, 2)}));
  f.w().OpenFiles({photo, QString::fromStdString(anim)});
  EXPECT_EQ(f.dialogs, 0);
  // An assertion, because entries 1 and 2 are read next.
  ASSERT_EQ(f.form.PxMView1.ImageCount(), 3);
  // The second file's frames go after the selected first entry, as a second Open puts them.
  EXPECT_EQ(f.form.PxMView1.ImageParams(1).FileName, anim);
  EXPECT_EQ(f.form.PxMView1.ImageParams(2).FileName, anim);
  EXPECT_EQ(f.w().windowTitle(), QString::fromStdString(anim) + " -Pixmora");
  EXPECT_EQ(f.w().LastFolder(), QFileInfo(photo).absolutePath());
  EXPECT_TRUE(f.w().Resample1->isEnabled());

  // Dropped: wherever they land (no control takes them for itself), only local files count, and
  // they open once the drop has returned.
  for (QWidget* child : f.w().centralWidget()->findChildren<QWidget*>())
    EXPECT_FALSE(child->acceptDrops()) << child->metaObject()->className();
  // Drag and drop events keep a plain pointer to their mime data, so web and files have to outlive
  // the events sent with them.
  QMimeData web;
  web.setUrls({QUrl("https://example.org/x.jpg")});
  QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&f.w(), &refused);
  EXPECT_FALSE(refused.isAccepted());

  // Empties the list, so that what is counted after the drop came from the drop.
  f.w().Clear1->click();
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(photo), QUrl("https://example.org/x.jpg")});
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&f.w(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&f.w(), &drop);
  // Still empty straight after the drop event: the opening is queued and runs in the processEvents
  // below. Opening inside the event would keep the program the files were dragged from waiting.
  EXPECT_EQ(f.form.PxMView1.ImageCount(), 0);
  QApplication::processEvents();
  // Two URLs were dropped and the https one is left out, so one entry appears.
  ASSERT_EQ(f.form.PxMView1.ImageCount(), 1);
  EXPECT_EQ(f.w().windowTitle(), photo + " -Pixmora");
  EXPECT_EQ(f.dialogs, 0);
}

TEST(DesktopHabits, TheOpenDialogStartsInTheLastFolder) {
  TTestFolder dir;
  const QString folder = QFileInfo(QString::fromStdString(dir.File("x.jpg", fixtures::JpegBytes(8, 8)))).absolutePath();
  // Built without THabitsFixture, whose OpenDialog replacement would keep the file dialog under
  // test from showing.
  TForm1 form;
  TMainWindow window(form);
  window.show();
  window.SetLastFolder(folder);
  QString shown;
  // Queued before the click, because click() does not return while the modal dialog is open. The
  // timer fires in the dialog's own event loop, notes the folder and rejects the dialog, which
  // lets click() come back. Had no file dialog appeared, shown would stay empty and the comparison
  // would fail.
  QTimer::singleShot(0, [&] {
    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      shown = d->directory().absolutePath();
      d->reject();
    }
  });
  window.Open1->click();
  EXPECT_EQ(shown, folder);
  EXPECT_EQ(form.PxMView1.ImageCount(), 0);
}

TEST(DesktopHabits, WindowShortcuts) {
  THabitsFixture f;
  f.w().activateWindow();
  // Shortcuts reach the active window, so without activation the key presses below would prove
  // nothing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f.w()));
  QTest::keyClick(&f.w(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(f.dialogs, 1);

  // F11 in and out of full screen, back to the state before.
  for (const bool maximized : {false, true}) {
    // The first pass starts from a normal window and the second from a maximized one; after two
    // presses of F11 isMaximized has to match the start each time.
    if (maximized) f.w().showMaximized();
    QTest::keyClick(&f.w(), Qt::Key_F11);
    EXPECT_TRUE(f.w().isFullScreen());
    QTest::keyClick(&f.w(), Qt::Key_F11);
    EXPECT_FALSE(f.w().isFullScreen());
    EXPECT_EQ(f.w().isMaximized(), maximized);
  }

  bool closing = false;
  // Ctrl+Q must pass through OnClosing, the hook on which SettingsAreRestoredFromTheirStore saves;
  // a window that merely vanished would lose the settings.
  f.w().OnClosing = [&] { closing = true; };
  QTest::keyClick(&f.w(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(closing);
  EXPECT_FALSE(f.w().isVisible());
}

TEST(DesktopHabits, PreviewKeysZoomAndPan) {
  THabitsFixture f;
  f.Preview(TPxBitmap(100, 75, px24RGB, 0), 100);
  TPreview* v = f.w().PxView1;
  v->setFocus();
  // Keys go straight to the preview, which was given the focus, and carry no modifier.
  const auto key = [v](Qt::Key k) { QTest::keyClick(v, k, Qt::NoModifier); };
  key(Qt::Key_Plus);
  EXPECT_DOUBLE_EQ(f.form.PxView1.Zoom(), 150);
  key(Qt::Key_Plus);
  EXPECT_DOUBLE_EQ(f.form.PxView1.Zoom(), 200);
  // Three steps down the same ladder: 200 to 150, to 100, to 200/3. The last is about 66.67 and
  // has no exact binary value, hence the comparison with a tolerance.
  key(Qt::Key_Minus);
  key(Qt::Key_Minus);
  key(Qt::Key_Minus);
  EXPECT_NEAR(f.form.PxView1.Zoom(), 200.0 / 3, 1e-9);
  key(Qt::Key_0);
  EXPECT_DOUBLE_EQ(f.form.PxView1.Zoom(), 100);
  key(Qt::Key_F);
  EXPECT_DOUBLE_EQ(f.form.PxView1.Zoom(), f.form.PxView1.GetIdealZoom(0));

  // At 3200 % the image is far larger than the view: the arrows move it a step at a time.
  v->ZoomTo(3200);
  // The 100 x 75 image now measures 3200 x 2400 device pixels, so both bars have room to move.
  QScrollBar* h = v->horizontalScrollBar();
  QScrollBar* vert = v->verticalScrollBar();
  const int x = h->value(), y = vert->value();
  key(Qt::Key_Right);
  EXPECT_EQ(h->value(), x + h->singleStep());
  key(Qt::Key_Down);
  EXPECT_EQ(vert->value(), y + vert->singleStep());
  // The opposite arrows undo the two steps exactly, so both bars are back at their first values.
  key(Qt::Key_Left);
  key(Qt::Key_Up);
  EXPECT_EQ(h->value(), x);
  EXPECT_EQ(vert->value(), y);
  // A step of 0 would let the checks above pass with nothing moving, and 1 is merely the scroll
  // bar's default.
  EXPECT_GT(h->singleStep(), 1);
}

TEST(DesktopHabits, RightClickMenus) {
  THabitsFixture f;
  f.w().OpenFile(f.Photo());
  f.w().ResampleAllModes1->click();
  // An assertion, because the menu is asked for at cell 2, which needs at least three results.
  ASSERT_EQ(f.form.PxMView2.ImageCount(), 5);
  // Separators are skipped, so the lists below fix the entries and their order but not the
  // grouping.
  const auto texts = [](QMenu* m) {
    QStringList t;
    for (QAction* a : m->actions())
      if (!a->isSeparator()) t << a->text();
    return t;
  };
  // Triggers the action by its label without opening the menu, so no nested event loop runs. If no
  // label matches, nothing happens, and the check after the call has to notice.
  const auto run = [](QMenu* m, const QString& text) {
    for (QAction* a : m->actions())
      if (a->text() == text) a->trigger();
  };

  // A result: copied whole, selected and shown at 100 %, or compared with the others.
  TThumbStrip* results = f.w().PxMView2;
  std::unique_ptr<QMenu> menu = results->CreateContextMenu(results->CellRect(2).center());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(texts(menu.get()), (QStringList{"Copy Image", "Show at 100 %", "Compare Results...", "Save Result...",
                                           "Save All Results...", "Save Tile Grid...", "Copy Result"}));
  run(menu.get(), "Copy Image");
  {
    // The braces end the lease before the next action, so the IsLent check below sees what "Show
    // at 100 %" leaves behind and not this loan.
    const TPxBitmapLease result(f.form.PxMView2, 2);
    // Compared with the result's real size, so a copied thumbnail of another size would fail.
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(result->Width(), result->Height()));
  }
  run(menu.get(), "Show at 100 %");
  EXPECT_EQ(f.form.PxMView2.SelectedImage(), 2);
  EXPECT_DOUBLE_EQ(f.form.PxView1.Zoom(), 100);
  EXPECT_FALSE(f.form.PxMView2.IsLent(2));
  // A point near the strip's right edge, off the cells, gets no menu.
  EXPECT_EQ(results->CreateContextMenu(QPoint(results->viewport()->width() - 2, 2)), nullptr);

  // A source entry only copies (showing it would change what the preview holds for the commands),
  // beside the colour setting.
  TThumbStrip* sources = f.w().PxMView1;
  // Assigning the new menu deletes the previous one, so no action pointer of the old menu may be
  // used after this.
  menu = sources->CreateContextMenu(sources->CellRect(0).center());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(texts(menu.get()), (QStringList{"Copy Image", "Convert Colours to sRGB"}));
  run(menu.get(), "Copy Image");
  EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(40, 30));

  // The preview: copy, 100 %, fit, the choice of smoothing and the colour setting.
  f.w().PxView1->ZoomTo(400);
  menu = f.w().PxView1->CreateContextMenu(QPoint(10, 10));
  EXPECT_EQ(texts(menu.get()),
            (QStringList{"Copy Image", "Show at 100 %", "Fit", "Smooth Zoom", "Convert Colours to sRGB"}));
  // The zoom was 400 just before, so reaching 100 is the doing of this action.
  run(menu.get(), "Show at 100 %");
  EXPECT_DOUBLE_EQ(f.form.PxView1.Zoom(), 100);
  run(menu.get(), "Smooth Zoom");
  EXPECT_TRUE(f.w().PxView1->SmoothZoom());
  // The expected zoom is asked of the view, since a fitting zoom depends on how large the viewport
  // came out.
  run(menu.get(), "Fit");
  EXPECT_DOUBLE_EQ(f.form.PxView1.Zoom(), f.form.PxView1.GetIdealZoom(0));
}

TEST(DesktopHabits, ConvertColoursFromEitherMenuReachesOpen) {
  THabitsFixture f;
  const QString wide = QString::fromStdString(
      f.dir.File("wide.jpg", fixtures::WithJpegIcc(fixtures::JpegBytes(40, 30), fixtures::WideRgbProfile())));
  // Returns null when the menu has no such entry. The cast gives both return statements the same
  // type, which a lambda without a declared return type requires.
  const auto entry = [&](QMenu& Menu) {
    for (QAction* a : Menu.actions())
      if (a->text() == "Convert Colours to sRGB") return a;
    return static_cast<QAction*>(nullptr);
  };
  // Tells whether the stored bitmap still carries the colour profile of its file; an empty profile
  // means it was converted.
  const auto profileKept = [&](int32_t Index) {
    const TPxBitmapLease b(f.form.PxMView1, Index, false);
    return !b.Bitmap().ColorProfile().empty();
  };
  // Off at first, in the window and in the controller; the preview's menu has it before any Open.
  EXPECT_FALSE(f.w().ConvertColours());
  EXPECT_FALSE(f.form.ConvertColours);
  std::unique_ptr<QMenu> menu = f.w().PxView1->CreateContextMenu(QPoint(10, 10));
  QAction* toggle = entry(*menu);
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isCheckable());
  EXPECT_FALSE(toggle->isChecked());
  toggle->trigger();
  EXPECT_TRUE(f.w().ConvertColours());
  // The form's flag is looked at after an open, because that is when the window's setting has to
  // have reached the controller.
  f.w().OpenFile(wide);
  EXPECT_TRUE(f.form.ConvertColours);
  EXPECT_FALSE(profileKept(0));  // converted, so the profile no longer describes it

  // The source strip's menu shows it checked and turns it off again.
  menu = f.w().PxMView1->CreateContextMenu(f.w().PxMView1->CellRect(0).center());
  ASSERT_NE(menu, nullptr);
  toggle = entry(*menu);
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isChecked());
  toggle->trigger();
  EXPECT_FALSE(f.w().ConvertColours());
  f.w().OpenFile(wide);  // inserted after the selected entry 0
  EXPECT_FALSE(f.form.ConvertColours);
  // The same file read with the setting off: entry 1 keeps the profile that entry 0 lost at its
  // conversion.
  EXPECT_TRUE(profileKept(1));
}

TEST(DesktopHabits, SettingsAreRestoredFromTheirStore) {
  QTemporaryDir where;
  const QString file = where.filePath("Pixmora.conf");
  {
    // The first window lives in its own block, so the second one has nothing but the file on disk
    // to take its values from.
    THabitsFixture f;
    QSettings store(file, QSettings::IniFormat);
    // An empty store changes nothing: the controls keep their first values.
    EXPECT_FALSE(RestoreWindowSettings(f.w(), store));
    // The first values matter again at the end, where the filter and the blur radius must fall
    // back to them from unusable entries.
    EXPECT_EQ(f.w().ResampleFilter1->currentText(), "rfNone");
    EXPECT_EQ(f.w().BlurRadius1->value(), 4);
    EXPECT_EQ(f.w().BackgroundColor1->Selected(), clWhite);
    EXPECT_FALSE(f.w().ConvertColours());

    // The settings are moved away from their first values, such as radius 17 against 4 and navy
    // against white, so a restore that did nothing would show.
    TMainWindow& w = f.w();
    w.Mode1->setCurrentIndex(3);
    w.Stretch1->setChecked(true);
    w.ResampleFilter1->setCurrentIndex(rfLanczos3);
    w.Border1->setChecked(true);
    w.BorderColor1->SetSelected(clRed);
    w.Shadow1->setChecked(true);
    w.BlurRadius1->setValue(17);
    // Zero has to be kept as a value and not be taken for a missing entry.
    w.ShadowOffset1->setValue(0);
    w.ShadowColor1->SetSelected(clBtnFace);
    w.BackgroundColor1->SetSelected(clNavy);
    w.PxView1->SetSmoothZoom(true);
    w.SetConvertColours(true);
    // Opening a file is what gives the window a last folder to save.
    f.w().OpenFile(f.Photo());
    w.resize(1000, 700);
    QApplication::processEvents();
    // Saved as the window closes.
    w.OnClosing = [&] { SaveWindowSettings(w, store); };
    // Closed while store still exists, as the handler uses it by reference. At the end of the
    // block store is destroyed before f, and its destructor writes out what the second QSettings
    // reads.
    w.close();
  }
  THabitsFixture g;
  QSettings store(file, QSettings::IniFormat);
  // Read from the store, because the first fixture and its paths are out of scope by now.
  const QString folder = store.value("window/lastFolder").toString();
  EXPECT_FALSE(folder.isEmpty());
  EXPECT_TRUE(RestoreWindowSettings(g.w(), store));
  TMainWindow& w = g.w();
  EXPECT_EQ(w.Mode1->currentIndex(), 3);
  EXPECT_TRUE(w.Stretch1->isChecked());
  EXPECT_EQ(w.ResampleFilter1->currentText(), "rfLanczos3");
  EXPECT_TRUE(w.Border1->isChecked());
  EXPECT_EQ(w.BorderColor1->Selected(), clRed);
  EXPECT_TRUE(w.Shadow1->isChecked());
  EXPECT_EQ(w.BlurRadius1->value(), 17);
  EXPECT_EQ(w.ShadowOffset1->value(), 0);
  EXPECT_EQ(w.ShadowColor1->Selected(), clBtnFace);
  EXPECT_EQ(w.BackgroundColor1->Selected(), clNavy);
  EXPECT_TRUE(w.PxView1->SmoothZoom());
  EXPECT_TRUE(w.ConvertColours());
  EXPECT_EQ(w.LastFolder(), folder);
  EXPECT_EQ(w.size(), QSize(1000, 700));
  // ... and they reach the commands.
  w.ReadSettings();
  EXPECT_EQ(g.form.Mode, 3);
  EXPECT_EQ(g.form.Settings.Filter, rfLanczos3);
  EXPECT_EQ(g.form.Settings.BackgroundColor, clNavy);
  EXPECT_TRUE(g.form.ConvertColours);

  // Values from a damaged or older store are ignored one by one.
  store.setValue("thumbnail/filter", "rfNoSuchFilter");
  // Each changed entry is unusable in its own way: a filter name that does not exist, a radius and
  // a method out of range, and a colour in a form that is not accepted.
  store.setValue("thumbnail/blurRadius", 1000);
  store.setValue("thumbnail/method", 9);
  store.setValue("thumbnail/borderColor", "blue");
  THabitsFixture h;
  RestoreWindowSettings(h.w(), store);
  EXPECT_EQ(h.w().ResampleFilter1->currentText(), "rfNone");
  EXPECT_EQ(h.w().BlurRadius1->value(), 4);
  EXPECT_EQ(h.w().Mode1->currentIndex(), 0);
  EXPECT_EQ(h.w().BorderColor1->Selected(), clBlack);
  // This entry was left alone in the store and is still restored: one bad value does not discard
  // the good ones.
  EXPECT_EQ(h.w().BackgroundColor1->Selected(), clNavy);
}

TEST(DesktopHabits, AtTheMinimumSizeNoControlCoversAnother) {
  THabitsFixture f;
  const QList<QWidget*> panels = f.w().centralWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  // An assertion, since a wrong number of panels would make the pair search below look at the
  // wrong widgets.
  ASSERT_EQ(panels.size(), 4);
  // The pairs that touch in the design itself (Stretch reaches one pixel under the filter list).
  const auto touching = [&] {
    std::set<std::pair<QWidget*, QWidget*>> pairs;
    for (QWidget* panel : panels) {
      const QList<QWidget*> controls = panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
      // Starting j at i + 1 visits each pair of siblings once and in the same order on each call,
      // so the sets from before and after the resize can be compared directly.
      for (qsizetype i = 0; i < controls.size(); ++i)
        for (qsizetype j = i + 1; j < controls.size(); ++j)
          if (controls[i]->geometry().intersects(controls[j]->geometry())) pairs.insert({controls[i], controls[j]});
    }
    return pairs;
  };
  // Taken at the design size, before the resize, as the yardstick for the small layout.
  const auto inDesign = touching();
  EXPECT_LE(inDesign.size(), 1u);

  // Asks for far less than the window can take, so it stops at its minimum: wider than the 100
  // requested, yet smaller than 951 x 585.
  f.w().resize(100, 100);
  QApplication::processEvents();
  const QSize client = f.w().centralWidget()->size();
  EXPECT_GT(client.width(), 100);
  EXPECT_LT(client.width(), 951);
  EXPECT_LT(client.height(), 585);
  // Comparing the pairs themselves, and not their number, also catches one overlap being traded
  // for another.
  EXPECT_EQ(touching(), inDesign);
  // Not overlapping is not enough: a control pushed over the edge of its panel would be cut off,
  // so containment is checked at both levels.
  for (QWidget* panel : panels) {
    EXPECT_TRUE(f.w().centralWidget()->rect().contains(panel->geometry()));
    for (QWidget* control : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      EXPECT_TRUE(panel->rect().contains(control->geometry())) << control->metaObject()->className();
  }
  // Each strip still shows one whole cell.
  EXPECT_GE(f.w().PxMView1->height(), 100);
  EXPECT_GE(f.w().PxMView2->height(), 112);
}

// ----- pixels: the preview and the strips at the screen's device pixel ratio -----

double CheckedDpr(QWidget* w) {
  const double dpr = w->devicePixelRatioF();
  // When the variable is set, the ratio must be exactly that. A run meant for 2 could otherwise
  // pass at 1 without having tested anything new.
  const QByteArray expected = qgetenv("PIXMORA_EXPECT_DPR");
  if (!expected.isEmpty()) {
    EXPECT_EQ(dpr, expected.toDouble());
  }
  return dpr;
}

// qRgb sets alpha to 255, which is also what pixel() reports for a Format_RGB32 image, so the two
// compare directly.
QRgb Opaque(int r, int g, int b) { return qRgb(r, g, b); }

// The bounding box of the pixels of Shot for which Take is true.
template <typename F>
QRect BoxOf(const QImage& Shot, F Take) {
  // Starts as a null rectangle, which a union ignores. If no pixel is taken it stays null, with
  // size 0 x 0, and the size checks of the callers fail.
  QRect box;
  for (int y = 0; y < Shot.height(); ++y)
    for (int x = 0; x < Shot.width(); ++x)
      if (Take(Shot.pixel(x, y))) box |= QRect(x, y, 1, 1);
  return box;
}

TEST(WindowPixels, PreviewEnlargesAsSquaresOfDevicePixels) {
  THabitsFixture f;
  TPreview* v = f.w().PxView1;
  const double dpr = CheckedDpr(v->viewport());
  // The view measures in device pixels: 100 % is one image pixel per screen pixel.
  EXPECT_EQ(f.form.PxView1.ClientWidth(), static_cast<int>(std::lround(v->viewport()->width() * dpr)));
  TPxBitmap b(4, 3, px24RGB, 0);
  // TRGB lists blue first, so red is 60 * x, green 80 * y and blue 200. The largest values are 180
  // and 160, within a byte, and the twelve pixels all differ.
  const auto colour = [](int x, int y) { return TRGB{200, static_cast<uint8_t>(80 * y), static_cast<uint8_t>(60 * x)}; };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) b.SetPixels_px24RGB(x, y, colour(x, y));
  f.Preview(b, 800);
  // Takes the corner of the view as background, which requires the small image not to reach it.
  const QRgb background = v->viewport()->grab().toImage().pixel(0, 0);
  // Format_RGB32 has no alpha, so just the visible colours are compared.
  const auto shoot = [v] { return v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  QImage shot = shoot();
  EXPECT_EQ(shot.size(), (v->viewport()->size() * dpr));
  const QRect box = BoxOf(shot, [&](QRgb p) { return p != background; });
  // 4 x 3 at 800 % is 32 x 24 device pixels, whatever the ratio. An assertion, because the loops
  // below read the shot by this box.
  ASSERT_EQ(box.size(), QSize(32, 24));
  // Mismatches are counted, so a wrong picture gives one failure and not up to 768.
  int wrong = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      // Each image pixel covers an 8 x 8 square: column 17 of the box belongs to image column 17 /
      // 8 = 2.
      const TRGB c = colour(x / 8, y / 8);
      wrong += shot.pixel(box.x() + x, box.y() + y) != Opaque(c.r, c.g, c.b);
    }
  EXPECT_EQ(wrong, 0);

  // The status bar names the zoom, the size and the pixel under the pointer.
  const QPointF over = QPointF(box.x() + 2 * 8 + 3, box.y() + 8 + 5) / dpr;
  // The point lies 3 and 5 device pixels into the square of image pixel (2, 1). Mouse events use
  // logical coordinates, hence the division by the ratio above.
  QMouseEvent move(QEvent::MouseMove, over, v->viewport()->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(v->viewport(), &move);
  // Pixel (2, 1) has red 60 * 2 = 120, green 80 * 1 = 80 and blue 200.
  EXPECT_EQ(f.w().PreviewStatus->text(), "800 %   4 x 3   x 2, y 1: R 120 G 80 B 200");
  EXPECT_TRUE(f.w().statusBar()->isAncestorOf(f.w().PreviewStatus));
  // When the pointer leaves, the pixel part goes and the zoom and size stay.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(v->viewport(), &leave);
  EXPECT_EQ(f.w().PreviewStatus->text(), "800 %   4 x 3");

  // Smoothing, when chosen, blends neighbours.
  v->SetSmoothZoom(true);
  shot = shoot();
  std::set<QRgb> colours;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) colours.insert(shot.pixel(x, y));
  // The image itself has 12 colours, so any beyond that number come from blending.
  EXPECT_GT(colours.size(), 12u);
}

TEST(WindowPixels, TransparencyOverACheckerboard) {
  THabitsFixture f;
  const double dpr = CheckedDpr(&f.w());
  const QRgb light = qRgb(0xff, 0xff, 0xff), dark = qRgb(0xcc, 0xcc, 0xcc);
  TPxBitmap b(4, 3, px24RGB, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) b.SetAlpha(x, y, 0);
  b.SetAlpha(3, 2, 255);  // one opaque black pixel
  f.Preview(b, 800);
  const QImage shot = f.w().PxView1->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The box is found by the two checkerboard colours and black, so the view's background has to be
  // none of the three.
  const QRect box = BoxOf(shot, [&](QRgb p) { return p == light || p == dark || p == qRgb(0, 0, 0); });
  ASSERT_EQ(box.size(), QSize(32, 24));
  std::set<QRgb> seen;
  // The upper 16 rows show image rows 0 and 1, which are fully transparent. Both checker colours
  // and nothing else may appear; the bitmap's own black must not come through.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) seen.insert(shot.pixel(box.x() + x, box.y() + y));
  EXPECT_EQ(seen, (std::set<QRgb>{light, dark}));
  // The lower right corner belongs to image pixel (3, 2), the opaque one.
  EXPECT_EQ(shot.pixel(box.right(), box.bottom()), qRgb(0, 0, 0));

  // The same behind a strip's thumbnail.
  TPxBitmap clear(40, 30, px24RGB, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) clear.SetAlpha(x, y, 0);
  f.form.PxMView1.InsertImage(0, std::make_unique<TPxBitmap>(clear), TIOParams());
  QApplication::processEvents();
  const QImage strip = f.w().PxMView1->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect cell = BoxOf(strip, [&](QRgb p) { return p == light || p == dark; });
  // The thumbnail keeps its 40 x 30 in logical pixels, which makes 80 x 60 device pixels at a
  // ratio of 2.
  EXPECT_EQ(cell.size(), QSize(40, 30) * dpr);
  int darkPixels = 0;
  for (int y = cell.top(); y <= cell.bottom(); ++y)
    for (int x = cell.left(); x <= cell.right(); ++x) darkPixels += strip.pixel(x, y) == dark;
  const int area = cell.width() * cell.height();
  // Squares cut off at the edges make an exact half unlikely, so between two and three fifths will
  // do: for 40 x 30 pixels, more than 480 and fewer than 720 dark ones.
  EXPECT_GT(darkPixels, area * 2 / 5);
  EXPECT_LT(darkPixels, area * 3 / 5);
}

TEST(WindowPixels, StripThumbnailsAreDrawnInDevicePixels) {
  THabitsFixture f;
  const double dpr = CheckedDpr(&f.w());
  // One-pixel black and white squares: any resampling on the way to the screen makes grey.
  TPxBitmap b(40, 30, px24RGB, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) b.SetPixels_px24RGB(x, y, (x + y) % 2 != 0 ? TRGB{0, 0, 0} : TRGB{255, 255, 255});
  f.form.PxMView1.InsertImage(0, std::make_unique<TPxBitmap>(b), TIOParams());
  QApplication::processEvents();
  const QImage shot = f.w().PxMView1->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The corner (0, 0) is white, but black pixels lie in the first and last row and column, such as
  // (1, 0) and (0, 1), so the box still spans the whole thumbnail.
  const QRect box = BoxOf(shot, [](QRgb p) { return p == qRgb(0, 0, 0); });
  EXPECT_EQ(box.size(), QSize(40, 30) * dpr);
  // No grey anywhere; at a whole ratio every image pixel is a k x k square in its place.
  const int k = static_cast<int>(dpr);
  // At a ratio such as 1.5 the squares cannot all be the same size, so their places go unchecked
  // there while the test for grey still applies.
  const bool whole = k == dpr;
  int grey = 0, misplaced = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) {
      const QRgb p = shot.pixel(x, y);
      grey += p != qRgb(0, 0, 0) && p != qRgb(255, 255, 255);
      // Maps the device pixel back to its image pixel: with k = 2, offset (3, 0) is image pixel
      // (1, 0), whose odd sum makes it black.
      const bool black = ((x - box.left()) / k + (y - box.top()) / k) % 2 != 0;
      misplaced += whole && p != (black ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
  EXPECT_EQ(grey, 0);
  EXPECT_EQ(misplaced, 0);
}

}  // namespace
}  // namespace pixmora
