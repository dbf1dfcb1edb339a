#include "app/main_form.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string>

#include "components/proc.h"
#include "components/thumbnail_loading.h"
#include "image/render.h"
#include "io/graphic_reader.h"
#include "io/load_to_bitmap.h"
#include "platform/stream.h"
#include "platform/sysbitmap.h"
#include "thumbnail/convert_to_thumb.h"

namespace pixmora {

namespace {

constexpr std::array<TMethodTexts, kMethodCount> kMethods = {{
    {"PxView, ReSample", "Load From File Into PixKit, ReSample And Save", "Load Into PixKit, ReSample"},
    {"PxBitmap, Convert To Thumb", "Load From File Into PxBitmap, Convert To Thumb And Save",
     "Load Into PxBitmap, Convert To Thumb"},
    {"PxMView, Convert To Thumb", "Load Into PxBitmap From PxMView, Convert To Thumb And Save",
     "Load Into PxMView.PxBitmap, Convert To Thumb"},
    {"Load From File As Thumbnail Into PxBitmap", "Load From File As Thumbnail Into PxBitmap And Save",
     "Load As Thumbnail Into PxBitmap"},
    {"Load From File Into PxBitmap, Resample", "Load From File Into PxBitmap, Resample And Save",
     "Load Into PxBitmap, Resample"},
}};

constexpr int32_t kBox = 100;
constexpr const char* kCaption = "Pixmora";
constexpr const char* kCaptionSuffix = " -Pixmora";

// Shows the hourglass for a scope and always takes it away again.
class THourglass {
 public:
  explicit THourglass(std::function<void(bool)> hook) : fHook(std::move(hook)) {
    if (fHook) fHook(true);
  }
  ~THourglass() {
    if (fHook) fHook(false);
  }
  THourglass(const THourglass&) = delete;
  THourglass& operator=(const THourglass&) = delete;

 private:
  std::function<void(bool)> fHook;
};

// Runs a guarded block whose exceptions are dropped without a message.
template <typename F>
void Guarded(F f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

}  // namespace

const TMethodTexts& MethodTexts(int32_t Method) {
  return kMethods[static_cast<std::size_t>(std::clamp(Method, 1, kMethodCount) - 1)];
}

TForm1::TForm1() {
  PxMView1.OnImageSelect = [this](TObject*, int32_t idx) { PxMView1ImageSelect(idx); };
  PxMView2.OnImageSelect = [this](TObject*, int32_t idx) { PxMView2ImageSelect(idx); };
  // The preview keeps its pixels in memory rather than as a system bitmap: a system bitmap holds no
  // 16-bit colour, CMYK or CIELab image, and the loaders give such images to the preview (method 1)
  // and to the bitmaps copied into it (methods 3 to 5).
  PxView1.SetLegacyBitmap(false);
  UpdateButtonStates();
}

template <typename F>
void TForm1::Handle(bool Hourglass, F f) {
  try {
    // The hourglass goes away before the message is shown.
    const THourglass hourglass(Hourglass ? OnBusy : std::function<void(bool)>());
    f();
  } catch (const std::exception& e) {
    Notify();
    if (!OnException) throw;
    OnException(e.what());
    return;
  }
  Notify();
}

template <typename F>
void TForm1::Command(F f) {
  Handle(true, f);
}

void TForm1::Notify() {
  if (OnStateChanged) OnStateChanged();
}

void TForm1::SetCaption(std::string caption) { fCaption = std::move(caption); }

void TForm1::UpdateTileState() { fTileEnabled = PxMView1.ImageCount() > 0 && PxMView2.ImageCount() > 0; }

void TForm1::UpdateButtonStates() {
  fResampleEnabled = PxMView1.ImageCount() > 0;
  UpdateTileState();
}

// ---------------------------------------------------------------- Open, Clear, Exit

void TForm1::Open1Click() {
  // The dialog is the user's time, not the command's: no hourglass while it is open.
  if (!OpenDialog) return;
  const std::optional<std::string> chosen = OpenDialog();
  if (!chosen) return;
  Command([this, &chosen] {
    (void)PxMView1.MIO().LoadFromFile(*chosen, false);
    PxMView1.SelectImage(0);
    UpdateButtonStates();
    SetCaption(*chosen + kCaptionSuffix);
    for (int32_t i = 0; i < PxMView1.ImageCount(); ++i) {
      PxMView1.SetImageInfoText(i, std::string(TPxMView::ImageDimensionsMacro));
      PxMView1.SetImageBottomText(i, std::string(TPxMView::FileNameMacro));
    }
  });
}

void TForm1::Button1Click() {
  Command([this] {
    PxMView1.Clear();
    UpdateButtonStates();
    SetCaption(kCaption);
  });
}

void TForm1::Button2Click() {
  Command([this] {
    PxMView2.Clear();
    UpdateButtonStates();
    SetCaption(kCaption);
  });
}

void TForm1::Button3Click() {
  Command([this] {
    PxView1.Clear();
    UpdateButtonStates();
  });
}

void TForm1::Clear1Click() {
  Command([this] {
    PxMView1.Clear();
    PxMView2.Clear();
    PxView1.Clear();
    UpdateButtonStates();
    SetCaption(kCaption);
  });
}

void TForm1::Exit1Click() {
  if (OnClose) OnClose();
}

// ---------------------------------------------------------------- strip events

void TForm1::PxMView1ImageSelect(int32_t Index) {
  if (Index < 0 || Index >= PxMView1.ImageCount()) return;
  SetCaption(PxMView1.ImageParams(Index).FileName + kCaptionSuffix);
  Notify();
}

void TForm1::PxMView2ImageSelect(int32_t Index) {
  Handle(false, [this, Index] {
    if (Index < 0 || Index >= PxMView2.ImageCount()) return;
    const TPxBitmapLease lease(PxMView2, Index, false);
    PxView1.Clear();
    PxView1.Bitmap()->Assign(&lease.Bitmap());
    PxView1.Update();
  });
}

void TForm1::PxMView2MouseMove(int32_t Index) {
  fResultHint = Index >= 0 && Index < PxMView2.ImageCount() ? PxMView2.DisplayedBottomText(Index) : std::string();
  Notify();
  if (OnShowHint) OnShowHint(fResultHint);
}

// ---------------------------------------------------------------- thumbnail commands

std::string TForm1::ThumbnailFileName(const std::string& FileName) {
  std::size_t start = FileName.find_last_of('\\');
  if (start == std::string::npos) start = FileName.find_last_of(':');
  std::string name = start == std::string::npos ? FileName : FileName.substr(start + 1);
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name + "_thumbnail.jpg";
}

void TForm1::ShowInPreview(const TIOParams& Params) {
  PxView1.Params().Assign(Params);
  SizeParamsFromPreview();
}

void TForm1::SizeParamsFromPreview() {
  PxView1.Params().Width = PxView1.Bitmap()->Width();
  PxView1.Params().Height = PxView1.Bitmap()->Height();
  PxView1.Update();
}

void TForm1::RunMethod(int32_t Method, int32_t s, bool FromResampleAll) {
  if (Method < 1 || Method > kMethodCount || s < 0 || s >= PxMView1.ImageCount()) return;
  TIOParams& P = PxMView1.ImageParams(s);
  if (P.FileName.empty()) return;
  fLastThumbnailName = ThumbnailFileName(P.FileName);  // nothing saves under it yet
  fLoadFailure.clear();
  const TThumbSettings& w = Settings;
  TPxBitmap& preview = *PxView1.Bitmap();
  if (OnStep) OnStep(Method, true);
  const auto convert = [&w](TPxBitmap& b) {
    ConvertToThumb(b, kBox, kBox, w.Stretch, w.Filter, w.Border, w.BorderColor, w.Shadow, w.BlurRadius,
                   w.ShadowOffset, w.ShadowColor, w.BackgroundColor);
  };

  switch (Method) {
    case 1:
      if (!PxView1.IO().LoadFromFile(P.FileName, true)) fLoadFailure = PxView1.IO().LastError();
      PxView1.Proc().Resample(kBox, kBox, FromResampleAll ? w.Filter : rfFastLinear, true);
      if (FromResampleAll)
        PxView1.Params().Assign(P);
      else
        PxView1.Update();
      SizeParamsFromPreview();
      break;
    case 2: {
      TPxBitmap bitmap;
      // Opened before the class is chosen: a file that cannot be opened stops the command here.
      TFileStream stream(P.FileName, fmOpenRead);
      if (const std::unique_ptr<TGraphic> graphic = CreateGraphicClass(P.FileType)) {
        Guarded([&] {
          try {
            ReadGraphicStream(*graphic, stream, bitmap);
          } catch (const std::exception& e) {
            fLoadFailure = e.what();
            throw;
          }
          convert(bitmap);
          preview.Assign(&bitmap);
          ShowInPreview(P);
        });
      }
      break;
    }
    case 3: {
      const TPxBitmapLease lease(PxMView1, s, false);
      convert(lease.Bitmap());
      preview.Assign(&lease.Bitmap());
      ShowInPreview(P);
      break;
    }
    case 4: {
      TPxBitmap bitmap;
      Guarded([&] {
        if (!LoadFromFileAsThumbnail(bitmap, P.FileName, kBox, kBox, false, false, rfLanczos3, false, clBlack, false,
                                     4, 4, clBlack, clWhite, &fLoadFailure)) {
          // What a failed load left is shown as it is, but never larger than a thumbnail.
          if (bitmap.Width() > kBox || bitmap.Height() > kBox) bitmap.FreeImage(true);
        }
        preview.Assign(&bitmap);
        ShowInPreview(P);
      });
      break;
    }
    case 5: {
      TPxBitmap bitmap;
      (void)LoadFromFileToBitmap(bitmap, P.FileName, kBox, kBox, false, &P, 0, &fLoadFailure);
      bitmap.Resample(kBox, kBox, w.Filter, true, false);
      preview.Assign(&bitmap);
      ShowInPreview(P);
      break;
    }
    default: return;
  }

  // The common tail: a new result entry from the preview.
  fResultHint = MethodTexts(Method).Hint;
  const int32_t r = PxMView2.AppendImage();
  PxMView2.SetPxBitmapEx(r, &preview, nullptr, false, false);
  TIOParams& R = PxMView2.ImageParams(r);
  R.Assign(PxView1.Params());
  PxMView2.SetImageInfoText(r, "Dimensions: " + std::to_string(R.Width) + " x " + std::to_string(R.Height));
  PxMView2.SetImageBottomText(r, MethodTexts(Method).Bottom);
  if (OnStep) OnStep(Method, false);
}

void TForm1::Resample1Click() {
  Command([this] {
    const int32_t method = std::clamp(Mode, 0, kMethodCount - 1) + 1;
    for (int32_t s = 0; s < PxMView1.ImageCount(); ++s) RunMethod(method, s, false);
    UpdateTileState();
    const double z = PxView1.GetIdealZoom(0);
    PxView1.SetZoom(z - 0.025 * z);
  });
}

void TForm1::ResampleAllModes1Click() {
  Command([this] {
    // Without a selected source entry there is nothing to read.
    const int32_t s = PxMView1.SelectedImage();
    if (s < 0 || s >= PxMView1.ImageCount()) return;
    PxMView2.Clear();
    for (int32_t m = 1; m <= kMethodCount; ++m) RunMethod(m, s, true);
    const double z = PxView1.GetIdealZoom(0);
    PxView1.SetZoom(z - 0.025 * z);
    PxMView2.SelectImage(0);
    UpdateTileState();
  });
}

void TForm1::MakeTile1Click() {
  Command([this] {
    const int32_t count = PxMView2.ImageCount();
    const int32_t rows = count / 2;
    PxView1.Clear();
    PxView1.Proc().ImageResize(309, 103 * rows, pxhLeft, pxvTop, 255, -1);
    int32_t i = 0;
    for (int32_t c = 0; c < 3; ++c) {
      for (int32_t r = 0; r < rows; ++r) {
        if (i >= count) break;
        const TPxBitmapLease lease(PxMView2, i, false);
        TPxBitmap& b = lease.Bitmap();
        if (b.Width() != 103 || b.Height() != 103) b.Resample(103, 103, rfNone, false, false);
        RenderToTPxBitmapEx(b, *PxView1.Bitmap(), 103 * c, 103 * r, 100, 100, 0, 0, b.Width(), b.Height(), false,
                            255, rfNone, pxlNormal, 255.0);
        ++i;
      }
    }
    PxView1.Update();
    PxView1.SetZoom(100);
  });
}

}  // namespace pixmora
