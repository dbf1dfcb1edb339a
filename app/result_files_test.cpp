#include "app/result_files.h"

#include <gtest/gtest.h>

namespace pixmora {
namespace {

TEST(ResultFiles, DefaultName) {
  struct TCase {
    const char* source;
    const char* name;
  };
  const TCase cases[] = {
      {"/home/u/my.photos/pic.png", "/home/u/my.photos/pic_thumbnail.jpg"},
      {"/home/u/pic", "/home/u/pic_thumbnail.jpg"},
      {"pic.png", "pic_thumbnail.jpg"},
      {"noextension", "noextension_thumbnail.jpg"},
      {"/a/pic.tar.gz", "/a/pic_thumbnail.jpg"},
      {"/a/b\\c.d.png", "/a/c_thumbnail.jpg"},  // the rule's own separators hold within the name
      {"/a/x:y.png", "/a/y_thumbnail.jpg"},
      {"/a/.hidden", "/a/_thumbnail.jpg"},
      {"/a/dir.d/", "/a/dir.d/_thumbnail.jpg"},
  };
  for (const TCase& c : cases) EXPECT_EQ(DefaultResultName(c.source), c.name) << c.source;
  EXPECT_EQ(PictureOfResultsName("/home/u/my.photos/pic.png", "grid"), "/home/u/my.photos/pic_thumbnail-grid.png");
}

TEST(ResultFiles, AllNamesAreDistinct) {
  const std::vector<TResultOfSource> results = {
      {"/p/pic.png", 1}, {"/p/pic.png", 2}, {"/p/pic.png", 3}, {"/p/pic.png", 4}, {"/p/pic.png", 5},
      {"/q/pic.jpg", 4}, {"/p/pic.png", 4}, {"/p/other", 1}};
  const std::vector<std::string> want = {
      "pic_thumbnail-1-view-resample.png",       "pic_thumbnail-2-bitmap-convert.png",
      "pic_thumbnail-3-mview-convert.png",       "pic_thumbnail-4-load-as-thumbnail.png",
      "pic_thumbnail-5-bitmap-resample.png",     "pic_thumbnail-4-load-as-thumbnail-2.png",
      "pic_thumbnail-4-load-as-thumbnail-3.png", "other_thumbnail-1-view-resample.png"};
  EXPECT_EQ(AllResultNames(results, "png"), want);
}

TEST(ResultFiles, TileGridShape) {
  struct TCase {
    int count;
    int32_t columns, rows;
  };
  const TCase cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {3, 2, 2}, {4, 2, 2}, {5, 3, 2},
                         {9, 3, 3}, {10, 4, 3}, {16, 4, 4}, {17, 5, 4}};
  for (const TCase& c : cases) {
    const std::vector<std::pair<int32_t, int32_t>> sizes(static_cast<std::size_t>(c.count), {3, 2});
    const TTileGrid g = TileGridOf(sizes);
    EXPECT_EQ(g.Columns, c.columns) << c.count;
    EXPECT_EQ(g.Rows, c.rows) << c.count;
  }
  // The cell: the widest entry's width with the tallest entry's height.
  const std::vector<std::pair<int32_t, int32_t>> mixed = {{100, 67}, {67, 100}, {100, 100}, {40, 30}, {103, 20}};
  const TTileGrid g = TileGridOf(mixed);
  EXPECT_EQ(g.CellWidth, 103);
  EXPECT_EQ(g.CellHeight, 100);
  EXPECT_EQ(g.Width(), 3 * 103);
  EXPECT_EQ(g.Height(), 2 * 100);
  // Centred, the odd pixel left and top; row by row in strip order.
  EXPECT_EQ(TileCellOrigin(g, 0, 100, 67), std::make_pair(int64_t{1}, int64_t{16}));
  EXPECT_EQ(TileCellOrigin(g, 2, 100, 100), std::make_pair(int64_t{207}, int64_t{0}));
  EXPECT_EQ(TileCellOrigin(g, 3, 40, 30), std::make_pair(int64_t{31}, int64_t{135}));
}

TEST(ResultFiles, ComposedGrid) {
  // Three entries: 4 x 2 red, 2 x 4 gray (another format), 3 x 3 blue half transparent.
  TPxBitmap red(4, 2, px24RGB, -1, 255), gray(2, 4, px8g, 100, 255), blue(3, 3, px24RGB, -1, 255);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) red.SetPixels(x, y, TRGB{0, 0, 200});
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) blue.SetPixels(x, y, TRGB{250, 0, 0});
  blue.AlphaChannel()->Fill(128);
  blue.AlphaChannel()->SetPixels_px8(0, 0, 0);
  TPxBitmap* entries[] = {&red, &gray, &blue};
  const auto grid = ComposeTileGrid(entries, clLime);  // 0, 255, 0
  // 2 columns, 2 rows of 4 x 4 cells.
  ASSERT_EQ(grid->Width(), 8);
  ASSERT_EQ(grid->Height(), 8);
  EXPECT_EQ(grid->PixelFormat(), px24RGB);
  const TRGB lime{0, 255, 0};
  EXPECT_EQ(grid->Pixels(0, 0), lime);
  EXPECT_EQ(grid->Pixels(0, 1), (TRGB{0, 0, 200}));  // red's rows 1 and 2 of its cell
  EXPECT_EQ(grid->Pixels(3, 2), (TRGB{0, 0, 200}));
  EXPECT_EQ(grid->Pixels(3, 3), lime);
  EXPECT_EQ(grid->Pixels(4, 0), lime);  // gray's columns 1 and 2 of the second cell
  EXPECT_EQ(grid->Pixels(5, 0), (TRGB{100, 100, 100}));
  EXPECT_EQ(grid->Pixels(6, 3), (TRGB{100, 100, 100}));
  EXPECT_EQ(grid->Pixels(7, 3), lime);
  // Blue at (0, 4) of the third cell, its alpha over the background.
  EXPECT_EQ(grid->Pixels(0, 4), lime);  // alpha 0
  EXPECT_EQ(grid->Pixels(1, 4), (TRGB{125, 127, 0}));
  EXPECT_EQ(grid->Pixels(2, 6), (TRGB{125, 127, 0}));
  EXPECT_EQ(grid->Pixels(3, 4), lime);
  EXPECT_EQ(grid->Pixels(0, 7), lime);
  EXPECT_EQ(grid->Pixels(4, 4), lime);  // the empty fourth cell
  // The entries are left as they were.
  EXPECT_EQ(gray.PixelFormat(), px8g);

  TPxBitmap empty;
  TPxBitmap* none[] = {&empty};
  EXPECT_THROW(ComposeTileGrid(none, clWhite), EPxException);
}

}  // namespace
}  // namespace pixmora
