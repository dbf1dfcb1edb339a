#include "components/view.h"

#include <algorithm>
#include <cmath>

#include "components/proc.h"

namespace pixmora {

TPxView::TPxView() : fBitmap(std::make_unique<TPxBitmap>()), fIO(std::make_unique<TPxIO>(*fBitmap)) {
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
  // The component follows the layer's bitmap and keeps the record.
  auto io = bitmap ? std::make_unique<TPxIO>(*bitmap) : std::make_unique<TPxIO>();
  io->Params().Assign(fIO->Params());
  fIO = std::move(io);
  if (fBitmap) fBitmap->SetOwner(nullptr);
  fBitmap = std::move(bitmap);
  if (!fBitmap) return;
  fBitmap->SetOwner(this);
  if (fLegacyBitmap) fBitmap->SetLocation(pxTBitmap);
}

void TPxView::SetLegacyBitmap(bool v) {
  if (v == fLegacyBitmap) return;
  if (fBitmap) fBitmap->SetLocation(v ? pxTBitmap : pxMemory);
  fLegacyBitmap = v;
}

void TPxView::Update(TPxUpdateReason reason) {
  fUpdateReason = reason;
  ++fUpdateCount;
  if (OnUpdate) OnUpdate(reason);
}

void TPxView::Clear() {
  if (fBitmap) {
    fBitmap->RemoveAlphaChannel(false);
    fBitmap->Fill(fBackground);
  }
  Update(pxurImageEdited);
}

void TPxView::RemoveAlphaChannel(bool Merge) {
  if (!fBitmap || fBitmap->IsEmpty()) return;
  fBitmap->RemoveAlphaChannel(Merge, fBackground);
  Update(pxurImageEdited);
}

void TPxView::SetClientSize(int32_t Width, int32_t Height) {
  fClientWidth = std::max(Width, 0);
  fClientHeight = std::max(Height, 0);
}

void TPxView::SetZoom(double Percent) {
  if (!(Percent > 0) || !std::isfinite(Percent)) return;
  fZoom = Percent;
  Update(pxurZoomed);
}

double TPxView::GetIdealZoom(double) const {
  if (!fBitmap || fBitmap->IsEmpty() || fClientWidth <= 0 || fClientHeight <= 0) return 100;
  const double zx = static_cast<double>(fClientWidth) * 100 / fBitmap->Width();
  const double zy = static_cast<double>(fClientHeight) * 100 / fBitmap->Height();
  return std::min(zx, zy);
}

void TPxView::Attach(TPxProc* proc) {
  if (std::find(fAttached.begin(), fAttached.end(), proc) == fAttached.end()) fAttached.push_back(proc);
}

void TPxView::Detach(TPxProc* proc) { std::erase(fAttached, proc); }

}  // namespace pixmora
