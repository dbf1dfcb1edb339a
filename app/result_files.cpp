/*
 * Builds the file names proposed for saved results and draws several results into one grid image.
 * The names are pure text work on the source's path: nothing looks at the disk, so a name can
 * match a file that already exists. For the grid, ComposeTileGrid collects the entry sizes,
 * TileGridOf turns them into columns, rows and a cell size, and TileCellOrigin places each entry.
 * Sizes are kept in 64 bits until the limits are checked, and failures are raised as EPxException.
 */
#include "app/result_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "app/main_form.h"
#include "image/global_settings.h"

namespace pixmora {

namespace {

// The "_thumbnail.jpg" name without its ".jpg".
std::string ThumbnailStem(const std::string& SourceFile) {
  const std::size_t slash = SourceFile.find_last_of('/');
  std::string name = TForm1::ThumbnailFileName(slash == std::string::npos ? SourceFile : SourceFile.substr(slash + 1));
  // Relies on the name ending in the four characters ".jpg": "pic_thumbnail.jpg" becomes
  // "pic_thumbnail".
  name.resize(name.size() - 4);
  return name;
}

}  // namespace

// The slash stays on, so a file name can be appended directly; a bare name gives an empty folder
// and stays relative.
std::string FolderOf(const std::string& Path) {
  const std::size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

std::string DefaultResultName(const std::string& SourceFile) {
  return FolderOf(SourceFile) + ThumbnailStem(SourceFile) + ".jpg";
}

std::string PictureOfResultsName(const std::string& SourceFile, const std::string& Kind) {
  return FolderOf(SourceFile) + ThumbnailStem(SourceFile) + "-" + Kind + ".png";
}

const char* MethodTag(int32_t Method) {
  static constexpr std::array<const char*, 5> kTags = {"view-resample", "bitmap-convert", "mview-convert",
                                                       "load-as-thumbnail", "bitmap-resample"};
  // Method 4 reads kTags[3]; a number outside 1 ... 5 gets "result" instead of reading past the
  // table.
  return Method >= 1 && Method <= 5 ? kTags[static_cast<std::size_t>(Method - 1)] : "result";
}

std::vector<std::string> AllResultNames(std::span<const TResultOfSource> Results, const std::string& Extension) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const TResultOfSource& r : Results) {
    const std::string base = ThumbnailStem(r.SourceFile) + "-" + std::to_string(r.Method) + "-" + MethodTag(r.Method);
    std::string name = base + "." + Extension;
    // The folder is not part of the name, so /p/pic.png and /q/pic.jpg with the same method
    // collide. The first keeps the plain name; a third one finds "-2" taken and gets "-3".
    for (int n = 2; taken.count(name) != 0; ++n) name = base + "-" + std::to_string(n) + "." + Extension;
    taken.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

TTileGrid TileGridOf(std::span<const std::pair<int32_t, int32_t>> Sizes) {
  TTileGrid grid;
  // Leaves before the division by Columns below, which would be zero.
  if (Sizes.empty()) return grid;
  const auto n = static_cast<int32_t>(Sizes.size());
  grid.Columns = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  // sqrt of a perfect square may come out a hair above it.
  while (grid.Columns > 1 && (grid.Columns - 1) * (grid.Columns - 1) >= n) --grid.Columns;
  // Rounds up: 5 entries in 3 columns give (5 + 2) / 3 = 2 rows.
  grid.Rows = (n + grid.Columns - 1) / grid.Columns;
  for (const auto& [w, h] : Sizes) {
    grid.CellWidth = std::max(grid.CellWidth, w);
    grid.CellHeight = std::max(grid.CellHeight, h);
  }
  return grid;
}

std::pair<int64_t, int64_t> TileCellOrigin(const TTileGrid& Grid, int32_t Index, int32_t Width, int32_t Height) {
  // Needs a grid with columns and an entry no larger than the cell. Index 3 in 3 columns is column
  // 0, row 1; at 40 x 30 in cells of 103 x 100 it starts at (31, 135).
  const int32_t column = Index % Grid.Columns, row = Index / Grid.Columns;
  return {int64_t{column} * Grid.CellWidth + (Grid.CellWidth - Width) / 2,
          int64_t{row} * Grid.CellHeight + (Grid.CellHeight - Height) / 2};
}

std::unique_ptr<TPxBitmap> ComposeTileGrid(std::span<TPxBitmap* const> Entries, TColor Background) {
  std::vector<std::pair<int32_t, int32_t>> sizes;
  // An empty entry counts as 0 x 0 but keeps its place, so sizes and Entries share their indexes.
  for (TPxBitmap* e : Entries) sizes.emplace_back(e->IsEmpty() ? 0 : e->Width(), e->IsEmpty() ? 0 : e->Height());
  const TTileGrid grid = TileGridOf(sizes);
  if (grid.Width() == 0 || grid.Height() == 0) throw EPxException("there is no result to put in a grid");
  // Each side is checked first, so the product fits in 64 bits and the casts to int32_t below lose
  // nothing.
  if (grid.Width() > INT32_MAX || grid.Height() > INT32_MAX ||
      grid.Width() * grid.Height() > PxGlobalSettings().MaxImagePixels)
    throw EPxException("the grid of " + std::to_string(Entries.size()) + " results would be " +
                       std::to_string(grid.Width()) + " x " + std::to_string(grid.Height()) +
                       " pixels, more than an image may have");
  const TColor rgb = ColorToRGB(Background);
  const TRGB back{BlueOf(rgb), GreenOf(rgb), RedOf(rgb)};
  auto out = std::make_unique<TPxBitmap>();
  if (!out->Allocate(static_cast<int32_t>(grid.Width()), static_cast<int32_t>(grid.Height()), px24RGB, -1, 255) ||
      out->IsEmpty())
    throw EPxException("out of memory for the grid image");
  // Allocate was told not to fill, so the background is painted here, row by row; margins and
  // unused cells keep it.
  for (int32_t y = 0; y < out->Height(); ++y) std::fill_n(out->PPixels_px24RGB(0, y), out->Width(), back);

  for (std::size_t i = 0; i < Entries.size(); ++i) {
    TPxBitmap& entry = *Entries[i];
    if (entry.IsEmpty()) continue;
    const int32_t w = entry.Width(), h = entry.Height();
    // Another format is read through a px24RGB copy; the entry itself is left as it is.
    std::unique_ptr<TPxBitmap> copy;
    TPxBitmap* rgbBitmap = &entry;
    if (entry.PixelFormat() != px24RGB) {
      copy = std::make_unique<TPxBitmap>(entry);
      copy->SetPixelFormat(px24RGB);
      if (copy->IsEmpty()) throw EPxException("out of memory for the grid image");
      rgbBitmap = copy.get();
    }
    TPxBitmap* alpha = entry.AlphaChannelOpt();
    // A full alpha is dropped, so the rows take the plain copy below.
    if (alpha != nullptr && alpha->Full()) alpha = nullptr;
    if (alpha != nullptr) alpha = alpha->GetAtSize(w, h, px8g, false, true);
    const auto [x0, y0] = TileCellOrigin(grid, static_cast<int32_t>(i), w, h);
    for (int32_t y = 0; y < h; ++y) {
      const TRGB* src = rgbBitmap->PPixels_px24RGB(0, y);
      TRGB* dst = out->PPixels_px24RGB(static_cast<int32_t>(x0), static_cast<int32_t>(y0) + y);
      const uint8_t* a = alpha != nullptr ? alpha->Scanline(y) : nullptr;
      if (a == nullptr) {
        std::copy_n(src, w, dst);
        continue;
      }
      const auto blend = [](uint8_t c, uint8_t b, uint8_t k) {
        // Adding 127 rounds to the nearest value. Blue 250 over 0 at alpha 128 gives (32000 + 127)
        // / 255 = 125; alpha 0 gives exactly b and alpha 255 exactly c.
        return static_cast<uint8_t>((c * k + b * (255 - k) + 127) / 255);
      };
      for (int32_t x = 0; x < w; ++x)
        dst[x] = TRGB{blend(src[x].b, back.b, a[x]), blend(src[x].g, back.g, a[x]), blend(src[x].r, back.r, a[x])};
    }
  }
  return out;
}

}  // namespace pixmora
