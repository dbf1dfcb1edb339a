/*
 * Holds a strip of entries, each with a bitmap, its file record, two texts, a version and a count
 * of loans. Entries are held by pointer, so a bitmap keeps its address while others are inserted
 * or removed, and a lease finds its entry again by that address. An entry on loan cannot be
 * deleted or cleared away. Methods that alter the strip update their state first and then call
 * OnChanged, so a listener sees the finished change.
 */
#include "components/mview.h"

#include <string>
#include <utility>

namespace pixmora {

// An invalid index raises here, before any loan is counted; the destructor then does not run, so
// nothing is left to release.
TPxBitmapLease::TPxBitmapLease(TPxMView& View, int32_t Index, bool FullResolution)
    : fView(View), fBitmap(View.GetTPxBitmap(Index, FullResolution)) {}

TPxBitmapLease::~TPxBitmapLease() {
  // The release repaints through OnChanged; nothing it raises may escape a destructor.
  try {
    // Released by address because the index may have shifted meanwhile, and as changed because a
    // lease does not track whether its holder wrote to the bitmap.
    fView.ReleaseBitmapOf(fBitmap, true);
  } catch (...) {
  }
}

TPxMView::TPxMView() : fMIO(*this) {}

TPxMView::~TPxMView() = default;

// Count is exclusive. InsertImage passes one more than the number of entries, which permits
// appending.
void TPxMView::CheckIndex(int32_t Index, int32_t Count) {
  if (Index < 0 || Index >= Count) throw EPxException("Index out of bounds (" + std::to_string(Index) + ")");
}

TPxMView::TEntry& TPxMView::Entry(int32_t Index) {
  CheckIndex(Index, ImageCount());
  return *fEntries[static_cast<std::size_t>(Index)];
}

const TPxMView::TEntry& TPxMView::Entry(int32_t Index) const {
  CheckIndex(Index, ImageCount());
  return *fEntries[static_cast<std::size_t>(Index)];
}

void TPxMView::Changed() {
  if (OnChanged) OnChanged();
}

void TPxMView::SelectImage(int32_t Index) {
  // An index out of range clears the selection instead of raising.
  fSelected = (Index >= 0 && Index < ImageCount()) ? Index : -1;
  Changed();
}

void TPxMView::UserSelectImage(int32_t Index) {
  SelectImage(Index);
  // Tests fSelected rather than Index, since an invalid index or an OnChanged handler may have
  // left another selection.
  if (fSelected >= 0 && OnImageSelect) OnImageSelect(this, fSelected);
}

int32_t TPxMView::AppendImage() {
  const int32_t index = ImageCount();
  InsertImage(index, nullptr, TIOParams());
  return index;
}

void TPxMView::InsertImage(int32_t Index, std::unique_ptr<TPxBitmap> Bitmap, const TIOParams& Params) {
  CheckIndex(Index, ImageCount() + 1);
  auto entry = std::make_unique<TEntry>();
  // A null bitmap becomes an empty one, so the other methods can use entry->Bitmap without a null
  // check.
  entry->Bitmap = Bitmap ? std::move(Bitmap) : std::make_unique<TPxBitmap>();
  entry->Params.Assign(Params);
  fEntries.insert(fEntries.begin() + Index, std::move(entry));
  // The selection stays on the entry it was on.
  if (fSelected >= Index) ++fSelected;
  Changed();
}

void TPxMView::DeleteImage(int32_t Index) {
  // Entry checks the index before anything is erased.
  if (Entry(Index).Lent > 0) throw EPxException("The image is in use (" + std::to_string(Index) + ")");
  fEntries.erase(fEntries.begin() + Index);
  // Later entries move down by one: with 3 selected, deleting 1 leaves 2 selected, the same image
  // as before.
  if (fSelected == Index)
    fSelected = -1;
  else if (fSelected > Index)
    --fSelected;
  Changed();
}

void TPxMView::Clear() {
  // All entries are checked before any is removed, so a refusal leaves the strip whole.
  for (const auto& e : fEntries)
    if (e->Lent > 0) throw EPxException("An image of the strip is in use");
  fEntries.clear();
  fSelected = -1;
  Changed();
}

void TPxMView::SetPxBitmapEx(int32_t Index, const TPxBitmap* Bitmap, const TIOParams* Params, bool ParamsOnly,
                             bool CallOnImageLoaded) {
  TEntry& e = Entry(Index);
  // The bitmap object is refilled or emptied in place, never replaced, so pointers already lent
  // out stay valid. A null Bitmap empties the entry unless ParamsOnly is set.
  if (!ParamsOnly) {
    if (Bitmap != nullptr)
      e.Bitmap->Assign(Bitmap);
    else
      e.Bitmap->FreeImage(true);
    // The version follows the pixels; a call that changes only the record leaves it alone.
    ++e.Version;
  }
  if (Params != nullptr) e.Params.Assign(*Params);
  if (CallOnImageLoaded && OnImageLoaded) OnImageLoaded(this, Index);
  Changed();
}

// The entry keeps ownership, and each call needs a matching release. Loans are counted, so one
// bitmap can be lent several times at once.
TPxBitmap* TPxMView::GetTPxBitmap(int32_t Index, bool /*FullResolution*/) {
  TEntry& e = Entry(Index);
  ++e.Lent;
  return e.Bitmap.get();
}

void TPxMView::ReleaseBitmap(int32_t Index, bool saveChanges) {
  // A lease may end after its entry index became invalid (an exception in a caller's cleanup); a
  // release that matches no loan is ignored rather than raised from a destructor.
  if (Index < 0 || Index >= ImageCount()) return;
  TEntry& e = Entry(Index);
  if (e.Lent == 0) return;
  --e.Lent;
  if (saveChanges) {
    // Without saveChanges the loan ends silently: no new version and no OnChanged.
    ++e.Version;
    Changed();
  }
}

// A bitmap lent at index 2 is still found at 3 after an insertion at 0. If no entry holds it any
// more, nothing happens.
void TPxMView::ReleaseBitmapOf(const TPxBitmap* Bitmap, bool saveChanges) {
  for (std::size_t i = 0; i < fEntries.size(); ++i)
    if (fEntries[i]->Bitmap.get() == Bitmap) return ReleaseBitmap(static_cast<int32_t>(i), saveChanges);
}

bool TPxMView::IsLent(int32_t Index) const { return Entry(Index).Lent > 0; }

TIOParams& TPxMView::ImageParams(int32_t Index) { return Entry(Index).Params; }

const std::string& TPxMView::ImageInfoText(int32_t Index) const { return Entry(Index).InfoText; }
void TPxMView::SetImageInfoText(int32_t Index, std::string Text) {
  Entry(Index).InfoText = std::move(Text);
  Changed();
}
const std::string& TPxMView::ImageBottomText(int32_t Index) const { return Entry(Index).BottomText; }
void TPxMView::SetImageBottomText(int32_t Index, std::string Text) {
  Entry(Index).BottomText = std::move(Text);
  Changed();
}

uint64_t TPxMView::ImageVersion(int32_t Index) const { return Entry(Index).Version; }

// Replaces the two macros in one pass. Inserted text is not scanned again, so a '$' in a file name
// stays as it is. With no known original width, the dimensions macro expands to nothing.
std::string TPxMView::ExpandMacros(int32_t Index, std::string_view Text) const {
  const TIOParams& p = Entry(Index).Params;
  // The size stored in the file, not the size the entry was loaded or converted at.
  const std::string dimensions =
      p.OriginalWidth < 1 ? std::string() : std::to_string(p.OriginalWidth) + " x " + std::to_string(p.OriginalHeight);
  const std::size_t slash = p.FileName.rfind('/');
  // Drops the folders: "a/b.png" gives "b.png".
  const std::string name = slash == std::string::npos ? p.FileName : p.FileName.substr(slash + 1);

  std::string out;
  out.reserve(Text.size());
  while (!Text.empty()) {
    const std::size_t at = Text.find('$');
    // With no '$' left, substr takes the whole remainder, which is why the append comes before the
    // break.
    out.append(Text.substr(0, at));
    if (at == std::string_view::npos) break;
    Text.remove_prefix(at);
    if (Text.starts_with(ImageDimensionsMacro)) {
      out += dimensions;
      Text.remove_prefix(ImageDimensionsMacro.size());
    } else if (Text.starts_with(FileNameMacro)) {
      out += name;
      Text.remove_prefix(FileNameMacro.size());
    } else {
      // A '$' that starts no macro is kept as text; consuming just that character lets the loop
      // advance and still find a macro right behind it.
      out += '$';
      Text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace pixmora
