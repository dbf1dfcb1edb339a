// The main window on screen: the four panels and their controls where the layout puts them, bound
// to the TForm1 controller, which runs every command. The window only reads its controls into the
// controller's settings, forwards clicks, selections and mouse moves, and shows what comes back.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/main_form.h"

namespace pixmora {

class TAnchoredPanel;
class TColorCombo;
class TCompareWindow;
class TPreview;
class TResultSaving;
class TThumbStrip;

class TMainWindow : public QMainWindow {
 public:
  explicit TMainWindow(TForm1& Form, QWidget* parent = nullptr);
  ~TMainWindow() override;

  TForm1& Form() { return fForm; }
  // The widgets, for tests that drive the window.
  QPushButton* Open1 = nullptr;
  QPushButton* Resample1 = nullptr;
  QPushButton* ResampleAllModes1 = nullptr;
  QPushButton* Clear1 = nullptr;
  QComboBox* Mode1 = nullptr;
  QPushButton* MakeTile1 = nullptr;
  QPushButton* Exit2 = nullptr;
  TThumbStrip* PxMView1 = nullptr;
  QPushButton* Button1 = nullptr;
  QCheckBox* Stretch1 = nullptr;
  QComboBox* ResampleFilter1 = nullptr;
  QCheckBox* Border1 = nullptr;
  TColorCombo* BorderColor1 = nullptr;
  QCheckBox* Shadow1 = nullptr;
  QSpinBox* BlurRadius1 = nullptr;
  QSpinBox* ShadowOffset1 = nullptr;
  TColorCombo* ShadowColor1 = nullptr;
  TColorCombo* BackgroundColor1 = nullptr;
  TThumbStrip* PxMView2 = nullptr;
  QPushButton* Button2 = nullptr;
  TPreview* PxView1 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Exit1 = nullptr;
  QFileDialog* SavePictureDialog1 = nullptr;  // owned, not used by any command
  // Saving results (the result strip's menu) and pictures through SavePictureDialog1.
  std::unique_ptr<TResultSaving> Saving;
  QLabel* PreviewStatus = nullptr;            // zoom, size and the pixel under the pointer

  // Opens a file as the Open button opens a chosen one (files named on the command line and
  // dropped files come this way); several open one after the other, in order.
  void OpenFile(const QString& Path);
  void OpenFiles(const QStringList& Paths);
  // The folder the open dialog starts in: that of the last file opened.
  const QString& LastFolder() const { return fLastFolder; }
  void SetLastFolder(const QString& Folder) { fLastFolder = Folder; }
  void ToggleFullScreen();
  // The window is about to close (its settings are saved then).
  std::function<void()> OnClosing;

  // The status bar's view of a running command: what it is doing, how far, and its Cancel.
  QLabel* ProgressText = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QPushButton* CancelButton = nullptr;

  // The comparison window: opened by the status bar's Compare, the result strip's menu and Ctrl+K
  // while results exist and no command runs, each time from the results as they stand.
  QPushButton* CompareButton = nullptr;
  // Shows the comparison window (made on first use); Result: the result compared first (-1: the first).
  void OpenCompare(int32_t Result = -1);
  // The comparison window once it was opened, else nullptr.
  TCompareWindow* CompareWindow() const { return fCompare; }

  // The window's size at which its client area above the status bar is the design's 951 x 585.
  QSize DesignWindowSize();
  // True while a command runs (its work on a worker thread).
  bool Busy() const { return fBusy; }

  // Shows an escaped exception's message; a message box unless replaced (tests do, so as not to block).
  std::function<void(const QString& Message)> ShowMessage;

  // Copies the settings row (and Convert Colours to sRGB) into the controller.
  void ReadSettings();
  // Convert Colours to sRGB, checked in the right-click menus of the source strip and the preview;
  // a running command goes on with the value it started with.
  bool ConvertColours() const { return fConvertColours; }
  void SetConvertColours(bool On) { fConvertColours = On; }
  // Shows the controller's caption, button states and hint.
  void ShowState();
  // The hint last shown at the mouse over the result strip (empty: none is shown).
  const QString& ShownHint() const { return fShownHint; }

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPushButton* Button(TAnchoredPanel* panel, const char* caption, QRect place, const char* hint,
                      unsigned anchors);
  // Runs a click handler with the settings read first.
  template <typename F>
  void Connect(QPushButton* b, F handler);
  std::optional<std::string> RunOpenDialog();
  void RefreshSystemColors();
  void AddDesktopHabits();
  void AddCompare();
  void AttachFigures(TCompareWindow& Compare);
  void AddColourSetting();
  // Runs a command's engine work on a worker thread; the interface goes on until it is done.
  void RunOnWorker(const std::function<void()>& Work);
  void SetBusy(bool Busy);
  // Shows the last progress report in the status bar.
  void ShowProgress();
  void SetProgressVisible(bool Visible);
  QList<QPushButton*> CommandButtons() const;

  TForm1& fForm;
  bool fRefreshing = false;  // a palette change of our own is not a desktop's
  QString fShownHint;
  QString fLastFolder;
  std::optional<std::string> fPendingOpen;  // the answer OpenFile gives the Open command's dialog
  bool fMaximizedBeforeFullScreen = false;
  QString fMessageDetail;  // what the default message box shows below the message
  bool fBusy = false;
  bool fConvertColours = false;
  bool fCloseWhenDone = false;  // the window was closed while a command ran
  TCompareWindow* fCompare = nullptr;  // a child window, made on first use
  QElapsedTimer fBusyFor;
  QTimer fProgressTimer;
  // The last progress report, written from the worker thread.
  std::mutex fProgressMutex;
  std::string fProgressStep;
  int fProgressPercent = -1;
};

// Qt's file-dialog filter from a "Description (*.ext)|*.ext|..." filter string.
QString ToQtFilter(const std::string& Filter);

}  // namespace pixmora
