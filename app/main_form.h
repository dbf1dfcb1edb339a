// TForm1: the main window's commands and settings without a toolkit. It owns the two thumbnail
// strips and the preview, runs every command exactly as the window does, and tells whoever shows it
// what changed through hooks. The Qt window, pixmora-cli's thumb and compare commands and the tests
// all drive this one class.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/kept_results.h"
#include "app/thumb_settings.h"
#include "components/mview.h"
#include "components/view.h"
#include "image/resample_filter.h"
#include "io/colour_management.h"
#include "platform/colors.h"

namespace pixmora {

// The five thumbnail methods, in the order of the method list.
inline constexpr int32_t kMethodCount = 5;
struct TMethodTexts {
  const char* ModeItem;  // the method list's item
  const char* Hint;      // the result strip's hint while the result is appended
  const char* Bottom;    // the result entry's bottom text
};
const TMethodTexts& MethodTexts(int32_t Method);  // Method 1 ... 5

// The filters the filter list offers: rfNone ... rfWICFant (rfWICCubicHQ is left out).
inline constexpr int32_t kFilterListCount = 18;

class TForm1 {
 public:
  // FormCreate: strip styling and the button states.
  TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // ----- what the window shows -----
  TPxMView PxMView1;  // source strip
  TPxMView PxMView2;  // result strip
  TPxView PxView1;    // preview
  int32_t Mode = 0;   // Mode1's item index: method Mode + 1
  TThumbSettings Settings;
  // Convert Colours to sRGB: the images Open puts into the source strip, and each method's result
  // before it is appended, are converted from the ICC profile their file embeds to sRGB. Off, the
  // pixels stay as the file stores them. A command reads it when it starts.
  bool ConvertColours = false;
  // Every result entry as it was made, index for index with the result strip until Tile or method
  // 3 change what the strip or the source holds; cleared with the strip.
  TKeptResults KeptResults;

  const std::string& Caption() const { return fCaption; }
  bool Resample1Enabled() const { return fResampleEnabled; }
  bool ResampleAllModes1Enabled() const { return fResampleEnabled; }
  bool MakeTile1Enabled() const { return fTileEnabled; }
  // The result strip's hint (a method's hint while a result is appended, then the bottom text of
  // the entry under the mouse).
  const std::string& ResultHint() const { return fResultHint; }
  // Why the file of the last method run could not be read (the reader's reason), or empty.
  const std::string& LoadFailure() const { return fLoadFailure; }

  // ----- hooks for whoever shows the window -----
  // The picture-file open dialog: the chosen path, or nothing when the user cancels.
  std::function<std::optional<std::string>()> OpenDialog;
  // The hourglass: called with true when a command starts and with false when it ends, always.
  std::function<void(bool Busy)> OnBusy;
  // An exception that escaped a command: its message is shown and the program goes on. Without a
  // handler the exception propagates to the caller.
  std::function<void(const std::string& Message)> OnException;
  // The window closes.
  std::function<void()> OnClose;
  // The caption, the button states or the result hint changed.
  std::function<void()> OnStateChanged;
  // The hint is to be shown at once at the mouse (empty: none).
  std::function<void(const std::string& Hint)> OnShowHint;
  // Around every thumbnail step of a command: Started true before the method runs, false after it
  // and its result entry (not called when the step raised or had no file name).
  std::function<void(int32_t Method, bool Started)> OnStep;

  // ----- long work -----
  // A command's engine work (reading files, resampling, converting, drawing the tile) goes through
  // this hook. The work touches only objects of its own, never the strips, the preview or their
  // bitmaps as the display reads them, and the hook returns when it is done, passing on what it
  // raised. Unset, the work runs at once; the window runs it on a worker thread and keeps its
  // interface going meanwhile. The steps before and after it, and every hook, run on the caller's
  // thread.
  std::function<void(const std::function<void()>& Work)> RunWork;
  // What the running command is doing and how far it is (0 ... 100 over the whole command; -1 when
  // that is not known). Called from the thread the work runs on as well.
  std::function<void(const std::string& Step, int32_t Percent)> OnProgress;
  // What a command could not do (a file that opens to nothing, a method that could not read its
  // file and so appended what the preview held): one message with a line per failure, each naming
  // the file and the reason, given after the command once the hourglass is gone.
  std::function<void(const std::string& Message)> OnFailure;
  // Asks the running command to stop at its next progress report or step, as if it had raised,
  // but without a message; what it finished stays. Safe from any thread.
  void Cancel() { fCancelled = true; }
  // True while a command runs; commands and strip events that arrive meanwhile are not run.
  bool Running() const { return fRunning; }
  // Where the last command that raised stopped: its step and the file that step read ("Resample
  // All 3 of 5: PxMView, Convert To Thumb, on /photos/a.jpg"); empty when it had none. Set before
  // OnException is called.
  const std::string& FailedStep() const { return fFailedStep; }

  // ----- commands (the buttons' click handlers) -----
  void Open1Click();
  void Resample1Click();
  void ResampleAllModes1Click();
  void MakeTile1Click();
  void Clear1Click();   // Clear in the top bar: both strips and the preview
  void Button1Click();  // Clear under the source strip
  void Button2Click();  // Clear under the result strip
  void Button3Click();  // Clear under the preview
  void Exit1Click();

  // ----- strip events raised by the user -----
  void PxMView1ImageSelect(int32_t Index);
  void PxMView2ImageSelect(int32_t Index);
  // The mouse is over result entry Index (-1: over empty space).
  void PxMView2MouseMove(int32_t Index);

  // One step of method m (1 ... 5) on source entry s, as the Resample commands run it: Resample
  // (FromResampleAll false) runs method 1 with rfFastLinear and keeps the loaded record in the
  // preview; Resample All runs it with the filter setting and copies the entry's record in. An
  // entry without a file name gives no result. Exceptions propagate (the commands handle them).
  void RunMethod(int32_t Method, int32_t Source, bool FromResampleAll);

  // The name the commands form for a result of a file (the text after the last "\", else after
  // the last ":", cut before its first ".", then "_thumbnail.jpg"); nothing saves under it.
  static std::string ThumbnailFileName(const std::string& FileName);
  const std::string& LastThumbnailName() const { return fLastThumbnailName; }

 private:
  void UpdateButtonStates();
  void UpdateTileState();
  void SetCaption(std::string caption);
  void Notify();
  // Runs a handler with exceptions handed to OnException (and the hourglass shown when asked).
  template <typename F>
  void Handle(bool Hourglass, F f);
  // A command: the hourglass shown for its run, always taken away.
  template <typename F>
  void Command(F f);
  // Copies Params into the preview's record, then sizes and repaints it (ShowInPreview), or just
  // the sizing and repaint.
  void ShowInPreview(const TIOParams& Params);
  void SizeParamsFromPreview();
  // Runs Work through RunWork (or at once).
  void Work(const std::function<void()>& Work);
  // The running command's progress: Step of Steps is starting, described by Text ...
  void BeginStep(int32_t Step, int32_t Steps, std::string Text);
  // ... and Percent of it is done (-1: not known); raises the cancellation when one was asked for.
  void ReportProgress(int32_t Percent);
  // The engine's report hook for the current step, whose work runs in Passes passes that each
  // report 0 ... 100 (a load, then a resample): a report below the last starts the next pass.
  TPxProgressEvent StepProgress(int32_t Passes = 1);
  void CheckCancelled() const;
  // Method Method could not read FileName; LoadFailed: a read that broke (what LoadFailure() reports).
  void MethodFailed(int32_t Method, const std::string& FileName, const std::string& Reason, bool LoadFailed = true);

  // Keeps a copy of result entry r, which Method made from source entry s with the settings Applied.
  void KeepResult(int32_t r, int32_t Method, int32_t s, const TThumbSettings& Applied, bool Failed,
                  bool ColoursConverted);

  std::atomic<bool> fCancelled = false;
  double fWorkMs = 0;  // the engine work of the current method step
  bool fRunning = false;
  int32_t fStep = 0, fSteps = 1;
  int32_t fStepPercent = 0;  // never goes back within a step
  std::string fStepText;
  std::string fStepFile;  // the file the current step reads
  std::string fFailedStep;
  std::vector<std::string> fFailures;  // reported when the command ends

  std::string fCaption = "Pixmora";
  bool fResampleEnabled = false;
  bool fTileEnabled = false;
  std::string fResultHint;
  std::string fLoadFailure;
  std::string fLastThumbnailName;
  // Kept over the commands: each profile's transform is made once. Used by one command at a time.
  TPxColourConverter fColourConverter;
};

}  // namespace pixmora
