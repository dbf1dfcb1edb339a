// TPxView: the single-image view model. It owns the bitmap it shows (its one layer), is told
// when that bitmap changed, and has a processor of its own attached to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "components/task.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/pxio.h"
#include "platform/colors.h"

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

  // The view's own input/output component: it loads into the view's bitmap, and its record is the
  // view's parameter record (ImageIndex chooses the image a load reads).
  TPxIO& IO() { return *fIO; }
  TIOParams& Params() { return fIO->Params(); }
  const TIOParams& Params() const { return fIO->Params(); }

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

  // Colour behind the image; new canvas area of its processor takes it too.
  TColor Background() const { return fBackground; }
  void SetBackground(TColor c) { fBackground = c; }
  // Fills the bitmap with the background, keeps its size, drops its alpha channel, repaints.
  void Clear();
  // Drops the alpha channel, merged onto the background when Merge, and repaints.
  void RemoveAlphaChannel(bool Merge);

  // The area the display gives the image, set by whoever shows the view.
  int32_t ClientWidth() const { return fClientWidth; }
  int32_t ClientHeight() const { return fClientHeight; }
  void SetClientSize(int32_t Width, int32_t Height);
  // Zoom in percent (100 = one image pixel per display pixel).
  double Zoom() const { return fZoom; }
  void SetZoom(double Percent);
  // The zoom at which the whole image fits the client area; Cropping is reserved (0).
  double GetIdealZoom(double Cropping = 0) const;

  // The task an attached processor is busy with.
  TPxTask ProgressTask() const { return fProgressTask; }
  void SetProgressTask(TPxTask task) { fProgressTask = task; }

 private:
  friend class TPxProc;
  void Attach(TPxProc* proc);
  void Detach(TPxProc* proc);

  std::unique_ptr<TPxBitmap> fBitmap;
  std::unique_ptr<TPxProc> fProc;
  std::unique_ptr<TPxIO> fIO;  // bound to fBitmap (its own bitmap while the layer holds none)
  std::vector<TPxProc*> fAttached;  // told when the view goes away
  TPxUpdateReason fUpdateReason = pxurDefault;
  int32_t fUpdateCount = 0;
  TPxTask fProgressTask = pxtUnknown;
  TColor fBackground = clBtnFace;
  int32_t fClientWidth = 0, fClientHeight = 0;
  double fZoom = 100;
  bool fLegacyBitmap = false;
};

}  // namespace pixmora
