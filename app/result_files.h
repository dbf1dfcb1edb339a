// The names results are saved under and the Tile grid image, without a toolkit, so that the
// window's saving commands and their tests share one rule.
//
// Names: a result's default name is the "_thumbnail.jpg" name of its source's own file name (the
// text after the last "/"), in the source's folder; "/home/u/my.photos/pic.png" gives
// "/home/u/my.photos/pic_thumbnail.jpg". Saving every result names each
// "<name>_thumbnail-<method>-<tag>.<ext>" (pic_thumbnail-4-load-as-thumbnail.png); a name met again
// in the same batch gets "-2", "-3", ... before its extension. A picture of several results (the
// grid, a comparison view) is proposed as "<name>_thumbnail-<kind>.png" beside the first one's source.
//
// The Tile grid: the entries in strip order, row by row, in ceil(sqrt(n)) columns and as many rows
// as they fill; every cell has the largest entry's width and the largest entry's height (the two
// may come from different entries); each entry sits centred in its cell (the odd pixel to the
// left and top), over the background colour, its alpha blended onto that colour.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/bitmap.h"
#include "platform/colors.h"

namespace pixmora {

// The default file name for saving a result made from SourceFile.
std::string DefaultResultName(const std::string& SourceFile);
// The default file name for a picture of several results whose first came from SourceFile, Kind
// saying what it shows: "/p/pic.png" and "grid" give "/p/pic_thumbnail-grid.png".
std::string PictureOfResultsName(const std::string& SourceFile, const std::string& Kind);
// The folder part of Path (up to and with its last "/"), empty for a bare name.
std::string FolderOf(const std::string& Path);

// A short tag for method 1 ... 5 that a file name can carry ("view-resample").
const char* MethodTag(int32_t Method);

struct TResultOfSource {
  std::string SourceFile;
  int32_t Method = 0;
};
// The file names (without folder) for saving every result, in order, each with Extension
// ("png", no dot); no two the same.
std::vector<std::string> AllResultNames(std::span<const TResultOfSource> Results, const std::string& Extension);

struct TTileGrid {
  int32_t Columns = 0, Rows = 0;
  int32_t CellWidth = 0, CellHeight = 0;
  int64_t Width() const { return int64_t{Columns} * CellWidth; }
  int64_t Height() const { return int64_t{Rows} * CellHeight; }
};
// The grid for entries of these sizes (width, height); all zero for none.
TTileGrid TileGridOf(std::span<const std::pair<int32_t, int32_t>> Sizes);
// Where the top-left pixel of entry Index (Width x Height) goes in the grid image.
std::pair<int64_t, int64_t> TileCellOrigin(const TTileGrid& Grid, int32_t Index, int32_t Width, int32_t Height);
// The grid image of Entries (px24RGB). Raises EPxException when there is no entry or the image
// would be larger than MaxImagePixels.
std::unique_ptr<TPxBitmap> ComposeTileGrid(std::span<TPxBitmap* const> Entries, TColor Background);

}  // namespace pixmora
