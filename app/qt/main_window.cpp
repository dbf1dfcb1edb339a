#include "app/qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QStringList>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>


#include "app/qt/anchored_panel.h"
#include "app/qt/bitmap_image.h"
#include "app/qt/color_combo.h"
#include "app/qt/command_line.h"
#include "app/qt/compare_window.h"
#include "app/qt/figures_table.h"
#include "app/qt/preview.h"
#include "app/qt/result_saving.h"
#include "app/qt/thumb_strip.h"
#include "io/file_formats.h"
#include "platform/worker_pool.h"

namespace pixmora {

namespace {

// The window's design: client area 951 x 585; the panels' design sizes follow from it.
constexpr int kDesignWidth = 951, kDesignHeight = 585;
constexpr int kPanel1Height = 41, kPanel2Height = 162, kPanel3Width = 289;
constexpr int kLowerHeight = kDesignHeight - kPanel1Height - kPanel2Height;
// The smallest client area at which every control of the settings row is whole, no control covers
// another and each strip still shows a full cell.
constexpr int kMinClientWidth = 868, kMinClientHeight = 360;
// Progress shows only for work that lasts: a quick command does not flash the status bar.
constexpr int kProgressDelayMs = 150;
constexpr int kProgressRefreshMs = 40;

QSpinBox* UpDown(int value, const char* hint) {
  auto* s = new QSpinBox;
  s->setRange(0, 100);
  s->setSingleStep(1);
  s->setValue(value);
  s->setGroupSeparatorShown(false);
  s->setToolTip(hint);
  return s;
}

}  // namespace

// Turns a '|'-separated list of description and pattern pairs into Qt's ';;' form: "JPEG Image
// File (*.jpg)|*.jpg;*.jpeg" becomes "JPEG Image File (*.jpg *.jpeg)". A last part without a
// partner is dropped.
QString ToQtFilter(const std::string& Filter) {
  const QStringList parts = QString::fromStdString(Filter).split('|');
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    const QString patterns = QString(parts[i + 1]).replace(';', ' ');
    // "JPEG Image File (*.jpg)" already names its patterns; Qt reads them from the parentheses.
    const qsizetype open = description.lastIndexOf(" (");
    if (open >= 0) description = description.left(open);
    entries << description + " (" + patterns + ")";
  }
  return entries.join(";;");
}

TMainWindow::TMainWindow(TForm1& Form, QWidget* parent) : QMainWindow(parent), fForm(Form) {
  // Where Tahoma is missing its condensed humanist look-alikes stand in before the desktop's default.
  QFont::insertSubstitutions("Tahoma", {"DejaVu Sans Condensed", "Noto Sans", "Liberation Sans", "Arial"});
  QFont font("Tahoma");
  font.setPixelSize(11);
  setFont(font);
  RefreshSystemColors();

  auto* central = new QWidget;
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* panel1 = new TAnchoredPanel(QSize(kDesignWidth, kPanel1Height));
  auto* panel2 = new TAnchoredPanel(QSize(kDesignWidth, kPanel2Height));
  auto* panel3 = new TAnchoredPanel(QSize(kPanel3Width, kLowerHeight));
  auto* panel4 = new TAnchoredPanel(QSize(kDesignWidth - kPanel3Width, kLowerHeight));
  panel1->setFixedHeight(kPanel1Height);
  panel2->setFixedHeight(kPanel2Height);
  panel3->setFixedWidth(kPanel3Width);
  auto* lower = new QHBoxLayout;
  lower->setContentsMargins(0, 0, 0, 0);
  lower->setSpacing(0);
  lower->addWidget(panel3);
  lower->addWidget(panel4, 1);
  outer->addWidget(panel1);
  outer->addWidget(panel2);
  outer->addLayout(lower, 1);
  setCentralWidget(central);

  // Panel 1: commands.
  Open1 = Button(panel1, "Open", {16, 9, 75, 25}, "Open", akDefault);
  Resample1 = Button(panel1, "Resample", {97, 9, 75, 25}, "Resample", akDefault);
  ResampleAllModes1 = Button(panel1, "Resample All", {178, 9, 75, 25}, "Resample with all modes", akDefault);
  Clear1 = Button(panel1, "Clear", {260, 9, 75, 25}, "Clear all", akDefault);
  Mode1 = new QComboBox;
  Mode1->setEditable(false);
  for (int m = 1; m <= kMethodCount; ++m) Mode1->addItem(MethodTexts(m).ModeItem);
  Mode1->setCurrentIndex(0);
  Mode1->setToolTip("Mode");
  panel1->Place(Mode1, {341, 11, 212, 21});
  MakeTile1 = Button(panel1, "Tile", {559, 10, 75, 25}, "Tile resanpled thumbnails", akDefault);
  Exit2 = Button(panel1, "Exit", {863, 9, 75, 25}, "Exit to windows", akRight | akBottom);

  // Panel 2: source strip and thumbnail settings.
  PxMView1 = new TThumbStrip(fForm.PxMView1);
  panel2->Place(PxMView1, {5, 6, 935, 120}, akAll);
  Button1 = Button(panel2, "Clear", {16, 131, 75, 25}, nullptr, akLeft | akBottom);
  Stretch1 = new QCheckBox("Stretch");
  Stretch1->setToolTip("Stretch");
  panel2->Place(Stretch1, {114, 132, 65, 17});
  ResampleFilter1 = new QComboBox;
  ResampleFilter1->setEditable(false);
  for (int f = 0; f < kFilterListCount; ++f)
    ResampleFilter1->addItem(QString::fromUtf8(ResampleFilterName(static_cast<TResampleFilter>(f)).data()));
  ResampleFilter1->setCurrentIndex(0);
  ResampleFilter1->setToolTip("Resample filter");
  panel2->Place(ResampleFilter1, {178, 132, 145, 21});
  Border1 = new QCheckBox("Border");
  Border1->setToolTip("Border");
  panel2->Place(Border1, {338, 132, 65, 22});
  BorderColor1 = new TColorCombo(clBlack);
  BorderColor1->setToolTip("Border color");
  panel2->Place(BorderColor1, {409, 132, 82, 22});
  Shadow1 = new QCheckBox("Shadow");
  Shadow1->setToolTip("Shadow");
  panel2->Place(Shadow1, {500, 135, 65, 17});
  BlurRadius1 = UpDown(4, "Blur radius");
  panel2->Place(BlurRadius1, {569, 133, 33 + 16, 21});
  ShadowOffset1 = UpDown(4, "Shadow offset");
  panel2->Place(ShadowOffset1, {624, 133, 33 + 16, 21});
  ShadowColor1 = new TColorCombo(clBlack);
  ShadowColor1->setToolTip("Shadow color");
  panel2->Place(ShadowColor1, {679, 133, 81, 22});
  BackgroundColor1 = new TColorCombo(clWhite);
  BackgroundColor1->setToolTip("Background color");
  panel2->Place(BackgroundColor1, {766, 133, 90, 22});

  // Panel 3: result strip.
  PxMView2 = new TThumbStrip(fForm.PxMView2);
  panel3->Place(PxMView2, {5, 6, 276, 340}, akAll);
  Button2 = Button(panel3, "Clear", {8, 352, 75, 25}, nullptr, akLeft | akBottom);

  // Panel 4: preview.
  PxView1 = new TPreview(fForm.PxView1);
  panel4->Place(PxView1, {6, 6, 645, 339}, akAll);
  Button3 = Button(panel4, "Clear", {8, 352, 75, 25}, nullptr, akLeft | akBottom);
  Exit1 = Button(panel4, "Exit", {574, 352, 75, 25}, "Exit to windows", akRight | akBottom);

  // FormCreate's strip styling.
  PxMView1->SetModernStyling(false, 200, 100, true, false);
  PxMView1->SetGridWidth(0);
  PxMView1->SetSelectedImageAlwaysVisible(true);
  PxMView2->SetModernStyling(false, 250, 100, true, false);
  PxMView2->SetGridWidth(1);
  PxMView2->SetSelectedImageAlwaysVisible(true);
  PxMView2->OnMouseMoveIndex = [this](int index) { fForm.PxMView2MouseMove(index); };

  SavePictureDialog1 = new QFileDialog(this);
  SavePictureDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SavePictureDialog1->setDefaultSuffix("png");
  SavePictureDialog1->setOption(QFileDialog::DontConfirmOverwrite, false);
  SavePictureDialog1->setOption(QFileDialog::ReadOnly, false);
  SavePictureDialog1->setSizeGripEnabled(true);
  Saving = std::make_unique<TResultSaving>(*this);

  // The status bar: the progress of a running command at its left. Its height is fixed, so that
  // showing the progress never changes the panels' sizes (nor the preview's fitting zoom).
  ProgressText = new QLabel;
  // A long step (a long file name) is cut to the room there is, never widening the window.
  ProgressText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ProgressText->setMinimumWidth(0);
  ProgressBar = new QProgressBar;
  ProgressBar->setRange(0, 100);
  ProgressBar->setTextVisible(true);
  ProgressBar->setFixedWidth(180);
  CancelButton = new QPushButton("Cancel");
  CancelButton->setToolTip("Stop the running command");
  statusBar()->addWidget(ProgressText, 1);
  statusBar()->addWidget(ProgressBar);
  statusBar()->addWidget(CancelButton);
  statusBar()->setFixedHeight(statusBar()->sizeHint().height());
  SetProgressVisible(false);
  connect(CancelButton, &QPushButton::clicked, this, [this] {
    fForm.Cancel();
    CancelButton->setEnabled(false);
    ProgressText->setText("Cancelling...");
  });
  fProgressTimer.setInterval(kProgressRefreshMs);
  connect(&fProgressTimer, &QTimer::timeout, this, [this] { ShowProgress(); });
  // While a command runs, clicks on the strips select nothing: the command owns them.
  PxMView1->viewport()->installEventFilter(this);
  PxMView2->viewport()->installEventFilter(this);

  Connect(Open1, [this] { fForm.Open1Click(); });
  Connect(Resample1, [this] { fForm.Resample1Click(); });
  Connect(ResampleAllModes1, [this] { fForm.ResampleAllModes1Click(); });
  Connect(Clear1, [this] { fForm.Clear1Click(); });
  Connect(MakeTile1, [this] { fForm.MakeTile1Click(); });
  Connect(Exit2, [this] { fForm.Exit1Click(); });
  Connect(Button1, [this] { fForm.Button1Click(); });
  Connect(Button2, [this] { fForm.Button2Click(); });
  Connect(Button3, [this] { fForm.Button3Click(); });
  Connect(Exit1, [this] { fForm.Exit1Click(); });

  if (!fForm.OpenDialog) fForm.OpenDialog = [this] { return RunOpenDialog(); };
  fForm.OnBusy = [this](bool busy) { SetBusy(busy); };
  fForm.RunWork = [this](const std::function<void()>& work) { RunOnWorker(work); };
  fForm.OnProgress = [this](const std::string& step, int32_t percent) {
    const std::lock_guard lock(fProgressMutex);
    fProgressStep = step;
    fProgressPercent = percent;
  };
  fForm.OnFailure = [this](const std::string& message) {
    if (ShowMessage) ShowMessage(QString::fromStdString(message));
  };
  ShowMessage = [this](const QString& message) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), message, QMessageBox::Ok, this);
    // Below the exception's own text: the step it stopped and the file that step read.
    box.setInformativeText(fMessageDetail);
    box.exec();
  };
  fForm.OnException = [this](const std::string& message) {
    fMessageDetail = QString::fromStdString(fForm.FailedStep());
    if (ShowMessage) ShowMessage(QString::fromStdString(message));
    fMessageDetail.clear();
  };
  fForm.OnClose = [this] { close(); };
  fForm.OnStateChanged = [this] { ShowState(); };
  fForm.OnShowHint = [this](const std::string& hint) {
    fShownHint = QString::fromStdString(hint);
    if (fShownHint.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(PxMView2->LastMouseGlobalPos(), fShownHint, PxMView2);
  };

  AddDesktopHabits();
  AddCompare();
  AddColourSetting();
  // The design's client area, with the status bar below it.
  resize(DesignWindowSize());
  ShowState();
}

QSize TMainWindow::DesignWindowSize() { return {kDesignWidth, kDesignHeight + statusBar()->height()}; }

// Place makes the panel the button's parent, which then owns and deletes it; the returned pointer
// is for access only. A null hint leaves the button without a tooltip.
QPushButton* TMainWindow::Button(TAnchoredPanel* panel, const char* caption, QRect place, const char* hint,
                                 unsigned anchors) {
  auto* b = new QPushButton(caption);
  if (hint != nullptr) b->setToolTip(hint);
  panel->Place(b, place, anchors);
  return b;
}

template <typename F>
void TMainWindow::Connect(QPushButton* b, F handler) {
  connect(b, &QPushButton::clicked, this, [this, handler] {
    // The settings a running command reads stay as they were when it started.
    if (!fBusy) ReadSettings();
    handler();
    ShowState();
  });
}

void TMainWindow::ReadSettings() {
  fForm.Mode = Mode1->currentIndex();
  TThumbSettings& s = fForm.Settings;
  s.Stretch = Stretch1->isChecked();
  s.Filter = static_cast<TResampleFilter>(std::max(0, ResampleFilter1->currentIndex()));
  s.Border = Border1->isChecked();
  s.BorderColor = BorderColor1->Selected();
  s.Shadow = Shadow1->isChecked();
  s.BlurRadius = BlurRadius1->value();
  s.ShadowOffset = ShadowOffset1->value();
  s.ShadowColor = ShadowColor1->Selected();
  s.BackgroundColor = BackgroundColor1->Selected();
  fForm.ConvertColours = fConvertColours;
}

void TMainWindow::ShowState() {
  setWindowTitle(QString::fromStdString(fForm.Caption()));
  for (QPushButton* b : CommandButtons()) b->setEnabled(!fBusy);
  Resample1->setEnabled(!fBusy && fForm.Resample1Enabled());
  ResampleAllModes1->setEnabled(!fBusy && fForm.ResampleAllModes1Enabled());
  MakeTile1->setEnabled(!fBusy && fForm.MakeTile1Enabled());
  PxMView2->setToolTip(QString::fromStdString(fForm.ResultHint()));
  if (CompareButton != nullptr) CompareButton->setEnabled(!fBusy && fForm.KeptResults.Count() > 0);
}

QList<QPushButton*> TMainWindow::CommandButtons() const {
  // Exit stays: closing the window cancels the running command and closes once it has stopped.
  return {Open1, Resample1, ResampleAllModes1, Clear1, MakeTile1, Button1, Button2, Button3};
}

void TMainWindow::SetBusy(bool Busy) {
  fBusy = Busy;
  if (Busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    {
      const std::lock_guard lock(fProgressMutex);
      fProgressStep.clear();
      fProgressPercent = -1;
    }
    fBusyFor.start();
    CancelButton->setEnabled(true);
    fProgressTimer.start();
  } else {
    QApplication::restoreOverrideCursor();
    fProgressTimer.stop();
    SetProgressVisible(false);
    if (fCloseWhenDone) QTimer::singleShot(0, this, [this] { close(); });
  }
  ShowState();
}

void TMainWindow::SetProgressVisible(bool Visible) {
  if (ProgressBar->isHidden() != Visible) return;
  for (QWidget* w : {static_cast<QWidget*>(ProgressText), static_cast<QWidget*>(ProgressBar),
                     static_cast<QWidget*>(CancelButton)})
    w->setVisible(Visible);
  // Laid out at once, so that the step is cut to the label's real width.
  if (Visible) statusBar()->layout()->activate();
}

void TMainWindow::ShowProgress() {
  if (!fBusy || fBusyFor.elapsed() < kProgressDelayMs) return;
  SetProgressVisible(true);
  std::string step;
  int percent = -1;
  {
    const std::lock_guard lock(fProgressMutex);
    step = fProgressStep;
    percent = fProgressPercent;
  }
  if (CancelButton->isEnabled())
    ProgressText->setText(ProgressText->fontMetrics().elidedText(QString::fromStdString(step), Qt::ElideMiddle,
                                                                  std::max(0, ProgressText->width())));
  if (percent < 0) {
    ProgressBar->setRange(0, 0);  // busy, amount unknown
  } else {
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(percent);
  }
}

void TMainWindow::RunOnWorker(const std::function<void()>& Work) {
  std::exception_ptr failure;
  QEventLoop loop;
  // On one of the process's kept workers: a thread started afresh for every piece of work would
  // find its memory cold each time.
  const auto job = WorkerPool().Run([&] {
    try {
      Work();
    } catch (...) {
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  // Paints, the progress, Cancel and scrolling go on meanwhile; the command's own buttons are off.
  loop.exec();
  job->Wait();
  if (failure) std::rethrow_exception(failure);
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  if (fBusy) {
    // The work is stopped first; the window closes as soon as the command has ended.
    fCloseWhenDone = true;
    fForm.Cancel();
    event->ignore();
    return;
  }
  if (OnClosing) OnClosing();
  if (fCompare != nullptr) fCompare->close();
  QMainWindow::closeEvent(event);
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (fBusy) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick: return true;
      default: break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

std::optional<std::string> TMainWindow::RunOpenDialog() {
  QFileDialog dialog(this, "Open");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QString::fromUtf8(OpenPictureDialogDefaultExt.data(),
                                            static_cast<qsizetype>(OpenPictureDialogDefaultExt.size())));
  // Any other file may still be typed in.
  dialog.setNameFilters(ToQtFilter(OpenPictureDialogFilter()).split(";;"));
  if (!fLastFolder.isEmpty()) dialog.setDirectory(fLastFolder);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

void TMainWindow::RefreshSystemColors() {
  // Read from the application, not from this window, whose own palette gets its Window role
  // replaced below.
  const QPalette pal = QApplication::palette();
  const auto set = [&](int index, QPalette::ColorRole role, QPalette::ColorGroup group = QPalette::Active) {
    SetSysColor(index, FromQColor(pal.color(group, role)));
  };
  set(COLOR_BTNFACE, QPalette::Button);
  set(COLOR_3DLIGHT, QPalette::Midlight);
  set(COLOR_BTNHIGHLIGHT, QPalette::Light);
  set(COLOR_BTNSHADOW, QPalette::Mid);
  set(COLOR_3DDKSHADOW, QPalette::Shadow);
  set(COLOR_BTNTEXT, QPalette::ButtonText);
  set(COLOR_WINDOW, QPalette::Base);
  set(COLOR_WINDOWTEXT, QPalette::Text);
  set(COLOR_MENU, QPalette::Window);
  set(COLOR_MENUBAR, QPalette::Window);
  set(COLOR_MENUTEXT, QPalette::WindowText);
  set(COLOR_HIGHLIGHT, QPalette::Highlight);
  set(COLOR_HIGHLIGHTTEXT, QPalette::HighlightedText);
  set(COLOR_MENUHILIGHT, QPalette::Highlight);
  set(COLOR_INFOBK, QPalette::ToolTipBase);
  set(COLOR_INFOTEXT, QPalette::ToolTipText);
  set(COLOR_GRAYTEXT, QPalette::Text, QPalette::Disabled);
  set(COLOR_HOTLIGHT, QPalette::Link);
  set(COLOR_APPWORKSPACE, QPalette::Dark);
  // The window's own background is the button face; so are the strips' and the preview's, which
  // draw on the window role.
  QPalette mine = palette();
  mine.setColor(QPalette::Window, ToQColor(clBtnFace));
  // setPalette sends this window a PaletteChange event before it returns; without the flag
  // changeEvent would call back into this method.
  fRefreshing = true;
  setPalette(mine);
  fRefreshing = false;
}

// The system colours are renewed before the swatches, which are drawn from them; the other order
// would repaint the old colours.
void TMainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange && !fRefreshing) {
    RefreshSystemColors();
    for (auto* combo : {BorderColor1, ShadowColor1, BackgroundColor1})
      if (combo != nullptr) combo->RefreshSwatches();
  }
  QMainWindow::changeEvent(event);
}

// ----- desktop habits: shortcuts, drops, files to open, the status line, the minimum size -----

void TMainWindow::AddDesktopHabits() {
  centralWidget()->setMinimumSize(kMinClientWidth, kMinClientHeight);

  // Every file the Open command opens, chosen or given, leaves its folder for the next dialog.
  std::function<std::optional<std::string>()> choose = fForm.OpenDialog;
  fForm.OpenDialog = [this, choose]() -> std::optional<std::string> {
    std::optional<std::string> path = std::move(fPendingOpen);
    fPendingOpen.reset();
    if (!path && choose) path = choose();
    if (path) fLastFolder = QFileInfo(QString::fromStdString(*path)).absolutePath();
    return path;
  };

  const auto shortcut = [this](QKeySequence keys, std::function<void()> run) {
    auto* a = new QAction(this);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, run);
    addAction(a);
  };
  // Through the buttons, so that a key does what the click does (and nothing while it is disabled).
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { Open1->click(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { Exit2->click(); });
  shortcut(QKeySequence(Qt::Key_F11), [this] { ToggleFullScreen(); });

  // A result shown at 100 %: selected as a click selects it, then enlarged.
  PxMView2->OnShowAt100 = [this](int index) {
    fForm.PxMView2.UserSelectImage(index);
    ShowState();
    PxView1->ZoomTo(100);
  };

  PreviewStatus = new QLabel;
  statusBar()->addPermanentWidget(PreviewStatus);
  PxView1->OnStatusChanged = [this] { PreviewStatus->setText(PxView1->StatusText()); };
  PreviewStatus->setText(PxView1->StatusText());

  // Dropped files open wherever they land: the number fields would otherwise take them as text.
  setAcceptDrops(true);
  for (QWidget* child : centralWidget()->findChildren<QWidget*>()) child->setAcceptDrops(false);
}

TMainWindow::~TMainWindow() = default;

// ----- the comparison window -----

void TMainWindow::AddCompare() {
  // In the status bar, whose height is fixed already: no control of the panels moves.
  CompareButton = new QPushButton("Compare");
  CompareButton->setToolTip("Compare the results side by side (Ctrl+K)");
  CompareButton->setEnabled(false);
  statusBar()->addPermanentWidget(CompareButton);
  connect(CompareButton, &QPushButton::clicked, this, [this] { OpenCompare(); });
  auto* open = new QAction(this);
  open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
  open->setShortcutContext(Qt::WindowShortcut);
  connect(open, &QAction::triggered, this, [this] { CompareButton->click(); });
  addAction(open);
  // The result strip's entries are the kept results, index for index.
  PxMView2->OnExtendContextMenu = [this](QMenu& Menu, int Index) {
    QAction* a = Menu.addAction("Compare Results...", [this, Index] {
      if (CompareButton->isEnabled()) OpenCompare(Index);
    });
    a->setEnabled(CompareButton->isEnabled());
    Saving->ExtendMenu(Menu, Index);
  };
}

// The figures of the results shown, below the panes; picking a row compares that result.
void TMainWindow::AttachFigures(TCompareWindow& Compare) {
  auto* table = new TFiguresTable;
  Compare.SetTable(table);
  Compare.OnResultsShown = [table](const TKeptSnapshot& Results) { table->Start(Results); };
  table->OnResultActivated = [&Compare](int32_t Result) {
    Compare.SetPair(TCompareWindow::kReference + 1 + Result, Compare.PairB());
  };
}

void TMainWindow::OpenCompare(int32_t Result) {
  if (fCompare == nullptr) {
    fCompare = new TCompareWindow(this);
    AttachFigures(*fCompare);
    fCompare->OnSaveView = [this] { Saving->SaveView(fCompare->RenderView()); };
  }
  fCompare->ShowResults(fForm.KeptResults.Snapshot(), Result);
  fCompare->show();
  fCompare->raise();
  fCompare->activateWindow();
}

void TMainWindow::AddColourSetting() {
  // In the menus rather than the settings row, whose controls keep their places. The preview's menu
  // is there before anything is open, when the setting matters most (Open converts).
  const auto add = [this](QMenu& Menu) {
    Menu.addSeparator();
    QAction* a = Menu.addAction("Convert Colours to sRGB", [this](bool On) { SetConvertColours(On); });
    a->setCheckable(true);
    a->setChecked(fConvertColours);
  };
  PxMView1->OnExtendContextMenu = [add](QMenu& Menu, int) { add(Menu); };
  PxView1->OnExtendContextMenu = add;
}

void TMainWindow::OpenFile(const QString& Path) {
  fPendingOpen = Path.toStdString();
  Open1->click();
  fPendingOpen.reset();  // not taken when the button could not be clicked
}

void TMainWindow::OpenFiles(const QStringList& Paths) {
  for (const QString& p : Paths) OpenFile(p);
}

void TMainWindow::ToggleFullScreen() {
  if (isFullScreen()) {
    if (fMaximizedBeforeFullScreen)
      showMaximized();
    else
      showNormal();
  } else {
    fMaximizedBeforeFullScreen = isMaximized();
    showFullScreen();
  }
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Nothing opens while a command runs: the drop would find the Open button disabled.
  if (!fBusy && !LocalFilesOf(event->mimeData()->urls()).isEmpty()) event->acceptProposedAction();
}

void TMainWindow::dropEvent(QDropEvent* event) {
  const QStringList files = LocalFilesOf(event->mimeData()->urls());
  if (files.isEmpty()) return;
  event->acceptProposedAction();
  // Opened after the drop has returned, so that the program the files came from is not held up.
  QMetaObject::invokeMethod(this, [this, files] { OpenFiles(files); }, Qt::QueuedConnection);
}

}  // namespace pixmora
