// TPxView: the single-image view model. It owns the bitmap it shows (its one layer), is told
// when that bitmap changed, and has a processor of its own attached to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "components/task.h"
#include "image/bitmap.h"

namespace pixmora {

class TPxProc;

class TPxView : public TObject, public TPxBitmapOwner {
 public:
  TPxView();
  ~TPxView() override;
  TPxView(const TPxView&) = delete;
  TPxView& operator=(const TPxView&) = delete;

  // The current layer's bitmap; nullptr when the layer holds none.
  TPxBitmap* Bitmap() const { return fBitmap.get(); }
  // Gives the layer another bitmap (or none).
  void SetLayerBitmap(std::unique_ptr<TPxBitmap> bitmap);

  // When on, the bitmap the view holds lives as a system bitmap (location pxTBitmap), and so
  // does every bitmap the view is given; turning it off moves the pixels back to memory.
  // Raises EPxException for a pixel format a system bitmap cannot hold.
  bool LegacyBitmap() const { return fLegacyBitmap; }
  void SetLegacyBitmap(bool v);

  // The processor the view made for itself: owned by the view, attached to it, AutoUndo on.
  TPxProc& Proc() { return *fProc; }

  // Images are complete when they reach a headless view; nothing to wait for.
  bool IsReady() const { return true; }

  // Refresh: remembers why and lets the display repaint.
  void Update(TPxUpdateReason reason = pxurDefault);
  void BitmapUpdated(TPxUpdateReason reason) override { Update(reason); }
  TPxUpdateReason UpdateReason() const { return fUpdateReason; }
  int32_t UpdateCount() const { return fUpdateCount; }
  std::function<void(TPxUpdateReason)> OnUpdate;  // the display's repaint

  // The task an attached processor is busy with.
  TPxTask ProgressTask() const { return fProgressTask; }
  void SetProgressTask(TPxTask task) { fProgressTask = task; }

 private:
  friend class TPxProc;
  void Attach(TPxProc* proc);
  void Detach(TPxProc* proc);

  std::unique_ptr<TPxBitmap> fBitmap;
  std::unique_ptr<TPxProc> fProc;
  std::vector<TPxProc*> fAttached;  // told when the view goes away
  TPxUpdateReason fUpdateReason = pxurDefault;
  int32_t fUpdateCount = 0;
  TPxTask fProgressTask = pxtUnknown;
  bool fLegacyBitmap = false;
};

}  // namespace pixmora
