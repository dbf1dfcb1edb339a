/*
 * Keeps undo and redo as two stacks of whole images, newest at the back. Save pushes a copy and
 * can set the redo stack aside, from where CancelLast restores it; Undo and Redo trade images with
 * the caller's bitmap.
 */
#include "components/undo.h"

#include <utility>

namespace pixmora {

void TPxUndoList::Save(const TPxBitmap& Image, std::string Caption, TPxUndoSource Source, bool ClearRedo,
                       int32_t Operation) {
  auto copy = std::make_unique<TPxBitmap>();
  copy->AssignEx(&Image, false);
  // A snapshot that could not be stored would make the undo lose the image.
  if (copy->Width() != Image.Width() || copy->Height() != Image.Height())
    throw EPxException("Not enough memory to save the image for undo");
  // Emptied first, so that after a Save that keeps the redo list, CancelLast finds nothing old to
  // put over it.
  fClearedRedo.clear();
  if (ClearRedo) std::swap(fRedo, fClearedRedo);
  fUndo.push_back(TPxUndoItem{std::move(Caption), Source, Operation, std::move(copy)});
}

void TPxUndoList::CancelLast() {
  if (!fUndo.empty()) fUndo.pop_back();
  if (!fClearedRedo.empty()) {
    fRedo = std::move(fClearedRedo);
    fClearedRedo.clear();
  }
}

bool TPxUndoList::Swap(std::vector<TPxUndoItem>& from, std::vector<TPxUndoItem>& to, TPxBitmap& Image) {
  if (from.empty()) return false;
  TPxUndoItem item = std::move(from.back());
  from.pop_back();
  // Storage moves, no pixel is copied; Image stays the same object.
  auto current = std::make_unique<TPxBitmap>();
  // The current pixels move out before the snapshot's move in. They then take its place in the
  // entry, which can so travel back.
  Image.SwitchTo(*current);
  item.Image->SwitchTo(Image);
  item.Image = std::move(current);
  to.push_back(std::move(item));
  return true;
}

bool TPxUndoList::Undo(TPxBitmap& Image) { return Swap(fUndo, fRedo, Image); }

bool TPxUndoList::Redo(TPxBitmap& Image) { return Swap(fRedo, fUndo, Image); }

void TPxUndoList::Clear() {
  fUndo.clear();
  fRedo.clear();
  fClearedRedo.clear();
}

}  // namespace pixmora
