/*
 * Runs resampling on the bitmap of an attached view or on a bare attached bitmap, and keeps the
 * undo list in step with it. Each operation first gets its image from ReadyBitmap, which raises
 * when there is none, then settles the size, and only then touches any state. Resample builds the
 * result in a temporary and copies it back; ResampleTo writes straight into the caller's target
 * and saves no undo.
 */
#include "components/proc.h"

#include <string>

#include "components/view.h"
#include "resample/resample.h"

namespace pixmora {

namespace {

constexpr int32_t kResizeOperation = 82;

// Called after ResolveResampleSize, which turns 0 x 0 into the current size, so only requests it
// cannot resolve, such as -5 x -5, fail here.
void RequireValidSize(int32_t Width, int32_t Height) {
  if (Width < 1 || Height < 1)
    throw EPxException("Invalid resample size " + std::to_string(Width) + " x " + std::to_string(Height));
}

}  // namespace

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
  // View and bitmap exclude each other, so a new bitmap detaches the view. A null bitmap leaves an
  // attached view in place.
  if (bitmap != nullptr) SetAttachedView(nullptr);
  fBitmap = bitmap;
}

TPxBitmap* TPxProc::Bitmap() const { return fView != nullptr ? fView->Bitmap() : fBitmap; }

TPxBitmap& TPxProc::ReadyBitmap() {
  // A view may be attached yet not ready, so it is asked before its bitmap is used.
  if (fView != nullptr && !fView->IsReady()) throw EPxException("Active layer does not contain bitmap");
  TPxBitmap* b = Bitmap();
  if (b == nullptr) throw EPxException("Active layer does not contain bitmap");
  return *b;
}

void TPxProc::SetProgressTask(TPxTask task) {
  fProgressTask = task;
  if (fView != nullptr) fView->SetProgressTask(task);
}

// The task is reset last, so both handlers still see the operation's own task.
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
  // Changes w and h in place: -1 x 50 for a 200 x 100 image becomes 100 x 50.
  ResolveResampleSize(w, h, image.Width(), image.Height(), MaintainAspectRatio);
  RequireValidSize(w, h);
  ResampleInto(image, Target, w, h, FilterType);
}

void TPxProc::Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType, bool MaintainAspectRatio) {
  TPxBitmap& image = ReadyBitmap();
  if (image.IsEmpty()) return;
  int32_t w = NewWidth, h = NewHeight;
  ResolveResampleSize(w, h, image.Width(), image.Height(), MaintainAspectRatio);
  // Compared after resolving: 400 x 100 with the aspect ratio kept is again 200 x 100 for an image
  // of that size, and no undo entry is made.
  if (w == image.Width() && h == image.Height()) return;
  RequireValidSize(w, h);

  // Stays outside the try block: if the snapshot itself fails, CancelLast must not remove an older
  // entry.
  if (fAutoUndo) SaveUndo("Resize Image", pxuImage, true, kResizeOperation);
  try {
    TPxBitmap temp;
    ResampleInto(image, temp, w, h, FilterType);
    // Copied back rather than switched, so the processor's bitmap object stays the same.
    image.AssignEx(&temp, false);
  } catch (...) {
    // Drops the snapshot just saved and brings back the redo entries it displaced.
    if (fAutoUndo) fUndo.CancelLast();
    SetProgressTask(pxtUnknown);
    throw;
  }
  // Comes only once the image holds the result, since until then the handler may have to cancel.
  if (fAutoUndo) fUndo.Commit();
  UpdateImage(image);
  // The second finish of one call. ResampleInto raised the first while the image still had its old
  // size.
  FinishWork();
}

void TPxProc::Resample(double ScaleBy, TResampleFilter FilterType) {
  TPxBitmap& image = ReadyBitmap();
  if (image.IsEmpty() || ScaleBy == 0) return;
  const auto [w, h] = ScaledResampleSize(image.Width(), image.Height(), ScaleBy);
  Resample(w, h, FilterType, false);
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
