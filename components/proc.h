// TPxProc: the headless image-processing component. It works on the bitmap of an attached view
// or on an attached bitmap, snapshots the image for undo, reports progress and finishes every
// operation with its OnFinishWork event.
#pragma once

#include <cstdint>
#include <string>

#include "components/task.h"
#include "components/undo.h"
#include "image/bitmap.h"
#include "image/resample_filter.h"
#include "image/types.h"

namespace pixmora {

class TPxView;

class TPxProc : public TObject {
 public:
  // A processor with an owner (as the one a view makes for itself) starts with AutoUndo on.
  explicit TPxProc(TObject* Owner = nullptr);
  ~TPxProc() override;
  TPxProc(const TPxProc&) = delete;
  TPxProc& operator=(const TPxProc&) = delete;

  // Attaching a view or a bitmap replaces the previous attachment. An attached bitmap is not
  // owned and must outlive the attachment.
  TPxView* AttachedView() const { return fView; }
  void SetAttachedView(TPxView* view);
  TPxBitmap* AttachedBitmap() const { return fBitmap; }
  void SetAttachedBitmap(TPxBitmap* bitmap);
  // The bitmap operations work on, or nullptr.
  TPxBitmap* Bitmap() const;

  bool AutoUndo() const { return fAutoUndo; }
  void SetAutoUndo(bool v) { fAutoUndo = v; }
  TPxTask ProgressTask() const { return fProgressTask; }
  TPxProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

  // ----- resampling -----
  void Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType, bool MaintainAspectRatio = false);
  void Resample(double ScaleBy, TResampleFilter FilterType);
  // Into Target; the processor's image is unchanged.
  void ResampleTo(TPxBitmap& Target, int32_t TargetWidth, int32_t TargetHeight, TResampleFilter FilterType,
                  bool MaintainAspectRatio = false);

  // ----- undo -----
  void SaveUndo(const std::string& Caption, TPxUndoSource Source, bool ClearRedo, int32_t Operation);
  TPxUndoList& UndoList() { return fUndo; }
  // Put the image back as it was before the last saved operation (or redo it). False when
  // there is nothing to undo (redo).
  bool Undo();
  bool Redo();

 private:
  friend class TPxView;
  void ViewDestroyed() { fView = nullptr; }

  TPxBitmap& ReadyBitmap();
  void SetProgressTask(TPxTask task);
  void ResampleInto(TPxBitmap& Image, TPxBitmap& Target, int32_t Width, int32_t Height, TResampleFilter FilterType);
  void UpdateImage(TPxBitmap& Image);
  void FinishWork();

  TPxView* fView = nullptr;
  TPxBitmap* fBitmap = nullptr;
  bool fAutoUndo = false;
  TPxTask fProgressTask = pxtUnknown;
  TPxUndoList fUndo;
};

}  // namespace pixmora
