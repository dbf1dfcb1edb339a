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

  // One step of method m (1 ... 5) on source entry s, as both Resample commands run it. FilterFromList
  // is false for Resample, whose method 1 always uses rfFastLinear.
  void RunMethod(int32_t Method, int32_t Source, bool FromResampleAll);

  // The name the commands form for a result of entry s (nothing saves under it).
  static std::string ThumbnailFileName(const std::string& FileName);

 private:
  void UpdateButtonStates();
  void UpdateTileState();
  void SetCaption(std::string caption);
  void Notify();
  // Runs a command with the hourglass shown and exceptions handed to OnException.
  template <typename F>
  void Command(F f);

  std::string fCaption = "Pixmora";
  bool fResampleEnabled = false;
  bool fTileEnabled = false;
  std::string fResultHint;
};

}  // namespace pixmora
