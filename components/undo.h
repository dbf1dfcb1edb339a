// An undo list of whole-image snapshots, with its redo list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace pixmora {

enum TPxUndoSource : int32_t { pxuImage = 0 };

struct TPxUndoItem {
  std::string Caption;
  TPxUndoSource Source = pxuImage;
  int32_t Operation = 0;
  std::unique_ptr<TPxBitmap> Image;  // the image as it was before the operation
};

class TPxUndoList {
 public:
  // Saves a copy of Image. ClearRedo drops the redo list (kept aside until the next Save or
  // Commit, so that CancelLast can bring it back).
  void Save(const TPxBitmap& Image, std::string Caption, TPxUndoSource Source, bool ClearRedo, int32_t Operation);
  // Withdraws the last Save, for an operation that failed after saving.
  void CancelLast();
  // The operation after the last Save completed.
  void Commit() { fClearedRedo.clear(); }

  // Puts the last saved image back into Image (the same object) and keeps Image's content for
  // Redo. False when there is nothing to undo.
  bool Undo(TPxBitmap& Image);
  bool Redo(TPxBitmap& Image);
  void Clear();

  int32_t UndoCount() const { return static_cast<int32_t>(fUndo.size()); }
  int32_t RedoCount() const { return static_cast<int32_t>(fRedo.size()); }
  // 0 is the oldest entry.
  const TPxUndoItem& UndoItem(int32_t index) const { return fUndo.at(static_cast<std::size_t>(index)); }
  const TPxUndoItem& RedoItem(int32_t index) const { return fRedo.at(static_cast<std::size_t>(index)); }

 private:
  static bool Swap(std::vector<TPxUndoItem>& from, std::vector<TPxUndoItem>& to, TPxBitmap& Image);

  std::vector<TPxUndoItem> fUndo, fRedo, fClearedRedo;
};

}  // namespace pixmora
