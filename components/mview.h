// TPxMView: the thumbnail-strip model. An ordered list of entries, each owning its bitmap, its
// parameter record, an info text and a bottom text, with one selected entry. Its loader (MIO)
// reads every image of a file into new entries. The strip lends an entry's bitmap out between
// GetTPxBitmap and ReleaseBitmap; TPxBitmapLease gives it back on every path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/types.h"
#include "io/image_list.h"
#include "io/multi_io.h"

namespace pixmora {

class TPxMView;

// A borrowed entry bitmap, given back (changes saved) when the lease ends, also by an exception.
// It goes back to its entry even when entries before it came or went meanwhile.
class TPxBitmapLease {
 public:
  TPxBitmapLease(TPxMView& View, int32_t Index, bool FullResolution = false);
  ~TPxBitmapLease();
  TPxBitmapLease(const TPxBitmapLease&) = delete;
  TPxBitmapLease& operator=(const TPxBitmapLease&) = delete;

  TPxBitmap& Bitmap() const { return *fBitmap; }
  TPxBitmap* operator->() const { return fBitmap; }
  TPxBitmap& operator*() const { return *fBitmap; }

 private:
  TPxMView& fView;
  TPxBitmap* fBitmap;
};

class TPxMView : public TObject, public TPxImageList {
 public:
  // The macros an info, top or bottom text may hold; they are expanded when the text is shown.
  static constexpr std::string_view ImageDimensionsMacro = "$PXM_IMAGE_DIMENSIONS$";
  static constexpr std::string_view FileNameMacro = "$PXM_FILENAME$";

  TPxMView();
  ~TPxMView() override;
  TPxMView(const TPxMView&) = delete;
  TPxMView& operator=(const TPxMView&) = delete;

  int32_t ImageCount() const override { return static_cast<int32_t>(fEntries.size()); }

  // ----- selection -----
  int32_t SelectedImage() const override { return fSelected; }
  // The program's own selection: no OnImageSelect. An index outside the strip selects nothing.
  void SelectImage(int32_t Index);
  // A selection by the user (the strip's display calls it): selects and raises OnImageSelect.
  void UserSelectImage(int32_t Index);
  std::function<void(TObject* Sender, int32_t Index)> OnImageSelect;

  // ----- entries -----
  // A new empty entry at the end; returns its index.
  int32_t AppendImage();
  // A new entry at Index (0 ... ImageCount()) holding Bitmap (empty when none) and Params.
  void InsertImage(int32_t Index, std::unique_ptr<TPxBitmap> Bitmap, const TIOParams& Params) override;
  // Raises EPxException while the entry's bitmap is lent out.
  void DeleteImage(int32_t Index);
  // Empties the strip (nothing selected). Raises EPxException while a bitmap is lent out.
  void Clear();

  // Stores a copy of Bitmap (unless ParamsOnly; none empties the entry's image) and of Params
  // (when given) in entry Index; CallOnImageLoaded raises OnImageLoaded for it.
  void SetPxBitmapEx(int32_t Index, const TPxBitmap* Bitmap, const TIOParams* Params = nullptr,
                     bool ParamsOnly = false, bool CallOnImageLoaded = false);
  std::function<void(TObject* Sender, int32_t Index)> OnImageLoaded;

  // Lends entry Index's own bitmap (the strip keeps full images, so FullResolution changes
  // nothing). Give it back with ReleaseBitmap; TPxBitmapLease does so on every path.
  TPxBitmap* GetTPxBitmap(int32_t Index, bool FullResolution = false);
  // Takes a lent bitmap back. It is the entry's own, so the borrower's changes stay either way;
  // saveChanges has the strip take them up (the entry's thumbnail is redrawn).
  void ReleaseBitmap(int32_t Index, bool saveChanges = true);
  bool IsLent(int32_t Index) const;

  // Entry Index's parameter record (also MIO().Params(Index)).
  TIOParams& ImageParams(int32_t Index) override;

  // The texts as set (macros unexpanded) ...
  const std::string& ImageInfoText(int32_t Index) const;
  void SetImageInfoText(int32_t Index, std::string Text);
  const std::string& ImageBottomText(int32_t Index) const;
  void SetImageBottomText(int32_t Index, std::string Text);
  // ... and as drawn, with the macros of entry Index expanded.
  std::string ExpandMacros(int32_t Index, std::string_view Text) const;
  std::string DisplayedInfoText(int32_t Index) const { return ExpandMacros(Index, ImageInfoText(Index)); }
  std::string DisplayedBottomText(int32_t Index) const { return ExpandMacros(Index, ImageBottomText(Index)); }

  // How many times entry Index's picture changed (load, copy, saved changes): the display
  // redraws a thumbnail whose count moved.
  uint64_t ImageVersion(int32_t Index) const;

  // The strip's loader.
  TPxMIO& MIO() { return fMIO; }

  // The strip's content, selection or an entry's picture changed: the display repaints.
  std::function<void()> OnChanged;

 private:
  struct TEntry {
    std::unique_ptr<TPxBitmap> Bitmap;
    TIOParams Params;
    std::string InfoText;
    std::string BottomText;
    uint64_t Version = 0;
    int32_t Lent = 0;
  };

  friend class TPxBitmapLease;
  // ReleaseBitmap for the entry that holds Bitmap.
  void ReleaseBitmapOf(const TPxBitmap* Bitmap, bool saveChanges);
  static void CheckIndex(int32_t Index, int32_t Count);  // raises unless 0 <= Index < Count
  TEntry& Entry(int32_t Index);
  const TEntry& Entry(int32_t Index) const;
  void Changed();

  std::vector<std::unique_ptr<TEntry>> fEntries;
  int32_t fSelected = -1;
  TPxMIO fMIO;
};

}  // namespace pixmora
