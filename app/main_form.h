// TForm1: the main window's commands and settings without a toolkit. It owns the two thumbnail
// strips and the preview, runs every command exactly as the window does, and tells whoever shows it
// what changed through hooks. The Qt window, pixmora-cli's thumb and compare commands and the tests
// all drive this one class.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "components/mview.h"
#include "components/view.h"
#include "image/resample_filter.h"
#include "platform/colors.h"

namespace pixmora {

// The thumbnail settings row under the source strip, as the commands read it.
struct TThumbSettings {
  bool Stretch = false;                    // Stretch1
  TResampleFilter Filter = rfNone;         // ResampleFilter1, item n = filter n
  bool Border = false;                     // Border1
  TColor BorderColor = clBlack;            // BorderColor1
  bool Shadow = false;                     // Shadow1
  int32_t BlurRadius = 4;                  // BlurRadius1, 0 ... 100
  int32_t ShadowOffset = 4;                // ShadowOffset1, 0 ... 100
  TColor ShadowColor = clBlack;            // ShadowColor1
  TColor BackgroundColor = clWhite;        // BackgroundColor1
};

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

  std::string fCaption = "Pixmora";
  bool fResampleEnabled = false;
  bool fTileEnabled = false;
  std::string fResultHint;
  std::string fLoadFailure;
  std::string fLastThumbnailName;
};

}  // namespace pixmora
