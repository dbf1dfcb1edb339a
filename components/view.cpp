/*
 * Keeps a bitmap, the view's own processor and outside processors linked to one view. A bitmap is
 * given the view as its owner when taken in and a null owner before being let go. Refresh requests
 * end in Update, which records the reason before calling OnUpdate.
 */
#include "components/view.h"

#include <algorithm>

#include "components/proc.h"

namespace pixmora {

TPxView::TPxView() : fBitmap(std::make_unique<TPxBitmap>()) {
  fBitmap->SetOwner(this);
  fProc = std::make_unique<TPxProc>(this);
  fProc->SetAttachedView(this);
}

TPxView::~TPxView() {
  // Processors attached from outside must not keep a dangling view.
  for (TPxProc* p : std::vector<TPxProc*>(fAttached)) p->ViewDestroyed();
  if (fBitmap) fBitmap->SetOwner(nullptr);
}

void TPxView::SetLayerBitmap(std::unique_ptr<TPxBitmap> bitmap) {
  if (fBitmap) fBitmap->SetOwner(nullptr);
  fBitmap = std::move(bitmap);
  if (!fBitmap) return;
  fBitmap->SetOwner(this);
  if (fLegacyBitmap) fBitmap->SetLocation(pxTBitmap);
}

void TPxView::SetLegacyBitmap(bool v) {
  if (v == fLegacyBitmap) return;
  // Runs before the flag is stored, so a raised exception leaves fLegacyBitmap unchanged.
  if (fBitmap) fBitmap->SetLocation(v ? pxTBitmap : pxMemory);
  fLegacyBitmap = v;
}

void TPxView::Update(TPxUpdateReason reason) {
  fUpdateReason = reason;
  ++fUpdateCount;
  if (OnUpdate) OnUpdate(reason);
}

void TPxView::Attach(TPxProc* proc) {
  if (std::find(fAttached.begin(), fAttached.end(), proc) == fAttached.end()) fAttached.push_back(proc);
}

void TPxView::Detach(TPxProc* proc) { std::erase(fAttached, proc); }

}  // namespace pixmora
