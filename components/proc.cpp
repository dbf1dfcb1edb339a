#include "components/proc.h"

#include <algorithm>
#include <limits>
#include <string>

#include "components/view.h"
#include "resample/resample.h"

namespace pixmora {

namespace {

constexpr int32_t kResizeOperation = 82;
constexpr int32_t kCanvasOperation = 83;
constexpr int32_t kShadowOperation = 84;
constexpr int32_t kBlurOperation = 85;
constexpr int32_t kClearOperation = 86;

void RequireValidSize(int32_t Width, int32_t Height) {
  if (Width < 1 || Height < 1)
    throw EPxException("Invalid resample size " + std::to_string(Width) + " x " + std::to_string(Height));
}

}  // namespace

template <typename Work>
void TPxProc::Edit(const char* Caption, int32_t Operation, TPxTask Task, Work work) {
  TPxBitmap& image = ReadyBitmap();
  if (fAutoUndo) SaveUndo(Caption, pxuImage, true, Operation);
  SetProgressTask(Task);
  try {
    work(image);
  } catch (...) {
    if (fAutoUndo) fUndo.CancelLast();
    SetProgressTask(pxtUnknown);
    throw;
  }
  if (fAutoUndo) fUndo.Commit();
  UpdateImage(image);
  FinishWork();
}

TPxProc::TPxProc(TObject* Owner) : fAutoUndo(Owner != nullptr) {}

TPxProc::~TPxProc() {
  if (fView != nullptr) fView->Detach(this);
}

void TPxProc::SetAttachedView(TPxView* view) {
  if (fView == view) return;
  if (fView != nullptr) fView->Detach(this);
  fView = view;
  if (fView != nullptr) {
    fView->Attach(this);
    fBitmap = nullptr;
  }
}

void TPxProc::SetAttachedBitmap(TPxBitmap* bitmap) {
  if (bitmap != nullptr) SetAttachedView(nullptr);
  fBitmap = bitmap;
}

TPxBitmap* TPxProc::Bitmap() const { return fView != nullptr ? fView->Bitmap() : fBitmap; }

TPxBitmap& TPxProc::ReadyBitmap() {
  if (fView != nullptr && !fView->IsReady()) throw EPxException("Active layer does not contain bitmap");
  TPxBitmap* b = Bitmap();
  if (b == nullptr) throw EPxException("Active layer does not contain bitmap");
  return *b;
}

void TPxProc::SetProgressTask(TPxTask task) {
  fProgressTask = task;
  if (fView != nullptr) fView->SetProgressTask(task);
}

void TPxProc::FinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
  SetProgressTask(pxtUnknown);
}

void TPxProc::UpdateImage(TPxBitmap& Image) {
  Image.Changed();
  if (fView != nullptr) fView->Update(pxurImageEdited);
}

// ResampleTo's work after the size rules: the target in the image's format, the engine, the end.
void TPxProc::ResampleInto(TPxBitmap& Image, TPxBitmap& Target, int32_t Width, int32_t Height,
                           TResampleFilter FilterType) {
  SetProgressTask(pxtResampling);
  Target.Allocate(Width, Height, Image.PixelFormat(), -1, 255);
  if (Target.Width() != Width || Target.Height() != Height || Target.IsEmpty())
    throw EPxException("Cannot allocate a bitmap of " + std::to_string(Width) + " x " + std::to_string(Height) +
                       " pixels");
  ResampleBitmapTo(Image, Target, FilterType, OnProgress, this);
  FinishWork();
}

void TPxProc::ResampleTo(TPxBitmap& Target, int32_t TargetWidth, int32_t TargetHeight, TResampleFilter FilterType,
                         bool MaintainAspectRatio) {
  TPxBitmap& image = ReadyBitmap();
  if (image.Width() == 0 || image.Height() == 0) return;
  // Allocating the target would free the very pixels it is to be made from.
  if (&Target == &image) throw EPxException("ResampleTo needs a target other than the processor's image");
  int32_t w = TargetWidth, h = TargetHeight;
  ResolveResampleSize(w, h, image.Width(), image.Height(), MaintainAspectRatio);
  RequireValidSize(w, h);
  ResampleInto(image, Target, w, h, FilterType);
}

void TPxProc::Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType, bool MaintainAspectRatio) {
  TPxBitmap& image = ReadyBitmap();
  if (image.IsEmpty()) return;
  int32_t w = NewWidth, h = NewHeight;
  ResolveResampleSize(w, h, image.Width(), image.Height(), MaintainAspectRatio);
  if (w == image.Width() && h == image.Height()) return;
  RequireValidSize(w, h);

  Edit("Resize Image", kResizeOperation, pxtResampling, [&](TPxBitmap& b) {
    TPxBitmap temp;
    ResampleInto(b, temp, w, h, FilterType);
    // Copied back rather than switched, so the processor's bitmap object stays the same.
    b.AssignEx(&temp, false);
  });
}

void TPxProc::Resample(double ScaleBy, TResampleFilter FilterType) {
  TPxBitmap& image = ReadyBitmap();
  if (image.IsEmpty() || ScaleBy == 0) return;
  const auto [w, h] = ScaledResampleSize(image.Width(), image.Height(), ScaleBy);
  Resample(w, h, FilterType, false);
}

TColor TPxProc::EffectiveBackground() const { return fView != nullptr ? fView->Background() : fBackground; }

void TPxProc::Clear() {
  Edit("Clear", kClearOperation, pxtFilling, [this](TPxBitmap& image) { image.Fill(EffectiveBackground()); });
}

void TPxProc::ImageResize(int32_t newWidth, int32_t newHeight, TPxHAlign HorizAlign, TPxVAlign VertAlign,
                          int32_t FillAlpha, TColor BackgroundColor) {
  if (newWidth <= 0 || newHeight <= 0) return;
  TPxBitmap& image = ReadyBitmap();
  if (newWidth == image.Width() && newHeight == image.Height()) return;
  // A canvas smaller than 2 x 2 holds nothing worth keeping: it starts from the background.
  if (image.Width() < 2 && image.Height() < 2) Clear();
  const TColor background = BackgroundColor == -1 ? EffectiveBackground() : BackgroundColor;
  Edit("Resize Canvas", kCanvasOperation, pxtProcessing, [&](TPxBitmap& b) {
    Resize(b, newWidth, newHeight, static_cast<double>(background), FillAlpha, HorizAlign, VertAlign);
  });
}

void TPxProc::ImageResize(int32_t AddLeft, int32_t AddTop, int32_t AddRight, int32_t AddBottom, int32_t FillAlpha,
                          TColor BackgroundColor) {
  TPxBitmap& image = ReadyBitmap();
  if (AddLeft == 0 && AddTop == 0 && AddRight == 0 && AddBottom == 0) return;
  if (image.Width() < 2 && image.Height() < 2) {
    const int64_t w = int64_t{AddLeft} + image.Width() + AddRight;
    const int64_t h = int64_t{AddTop} + image.Height() + AddBottom;
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    ImageResize(static_cast<int32_t>(std::clamp<int64_t>(w, 0, hi)), static_cast<int32_t>(std::clamp<int64_t>(h, 0, hi)),
                pxhLeft, pxvTop, FillAlpha, -1);
    return;
  }
  const TColor background = BackgroundColor == -1 ? EffectiveBackground() : BackgroundColor;
  Edit("Resize Canvas", kCanvasOperation, pxtProcessing, [&](TPxBitmap& b) {
    Resize(b, AddLeft, AddTop, AddRight, AddBottom, static_cast<double>(background), FillAlpha);
  });
}

void TPxProc::AddSoftShadow(double Radius, int32_t OffsetX, int32_t OffsetY, bool AdaptSize, TColor ShadowColor,
                            int32_t Intensity, int32_t BGAlphaThreshold) {
  Edit("Soft Shadow", kShadowOperation, pxtProcessing, [&](TPxBitmap& b) {
    pixmora::AddSoftShadow(b, Radius, OffsetX, OffsetY, AdaptSize, ShadowColor, Intensity, BGAlphaThreshold, this,
                           OnProgress);
  });
}

void TPxProc::AddSoftShadow(double Radius, int32_t Offset, TPxShadowPosition Position, bool AdaptSize,
                            TColor ShadowColor, int32_t Intensity, int32_t BGAlphaThreshold) {
  if (Position == pxspInner) {
    AddInnerShadow(Radius, 0, 0, ShadowColor);
    return;
  }
  const TPoint d = ShadowOffset(Offset, Position);
  AddSoftShadow(Radius, d.X, d.Y, AdaptSize, ShadowColor, Intensity, BGAlphaThreshold);
}

void TPxProc::AddInnerShadow(double, int32_t, int32_t, TColor) {
  throw EPxException("Inner shadows are not supported");
}

void TPxProc::Blur(double Radius) {
  Edit("Blur", kBlurOperation, pxtProcessing,
       [&](TPxBitmap& b) { GaussianBlur(b, Radius, this, OnProgress); });
}

void TPxProc::SaveUndo(const std::string& Caption, TPxUndoSource Source, bool ClearRedo, int32_t Operation) {
  fUndo.Save(ReadyBitmap(), Caption, Source, ClearRedo, Operation);
}

bool TPxProc::Undo() {
  TPxBitmap& image = ReadyBitmap();
  if (!fUndo.Undo(image)) return false;
  UpdateImage(image);
  return true;
}

bool TPxProc::Redo() {
  TPxBitmap& image = ReadyBitmap();
  if (!fUndo.Redo(image)) return false;
  UpdateImage(image);
  return true;
}

}  // namespace pixmora
