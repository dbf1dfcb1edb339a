// The reading path through the graphic classes over the third-party decoder suites: files the
// suites call good load at their recorded size, and no file crashes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "image/bitmap.h"
#include "io/decoder.h"
#include "io/graphic_reader.h"

namespace pixmora {
namespace {

const std::filesystem::path kCorpus = "../shared/corpus";

struct Row {
  std::string path, expect, pilStatus, format;
  int32_t width = 0, height = 0;
};

std::vector<Row> ReferenceRows() {
  std::vector<Row> rows;
  std::ifstream in(kCorpus / "reference.tsv");
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
    if (f.size() < 11) continue;
    Row r{f[0], f[4], f[5], f[7]};
    r.width = f[9].empty() ? 0 : std::stoi(f[9]);
    r.height = f[10].empty() ? 0 : std::stoi(f[10]);
    rows.push_back(r);
  }
  return rows;
}

// The id a source strip records: by content, so a PNG named .jpg reads as PNG. Files no reader
// recognised are tried by their extension.
TIOFileType IdOf(const Row& r) {
  if (r.format == "BMP") return 5;
  if (r.format == "PNG") return 8;
  if (r.format == "GIF") return 2;
  if (r.format == "JPEG") return 3;
  if (!r.format.empty()) return 0;
  std::string ext = std::filesystem::path(r.path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".bmp") return 5;
  if (ext == ".png") return 8;
  if (ext == ".gif") return 2;
  if (ext == ".jpg" || ext == ".jpeg") return 3;
  return 0;
}

// Two suites disagree on this file (one calls it corrupt); the BMP reader refuses its
// out-of-range palette indices.
bool SuitesDisagree(const std::string& path) { return path.ends_with("pal8badindex.bmp"); }

TEST(GraphicReaderCorpus, GoodFilesLoadAtTheirSizeAndNoneCrashes) {
  if (!std::filesystem::exists(kCorpus / "reference.tsv")) GTEST_SKIP() << "corpus not present at " << kCorpus;
  int32_t read = 0, compared = 0;
  for (const Row& r : ReferenceRows()) {
    const TIOFileType id = IdOf(r);
    if (id == 0) continue;
    TPxBitmap b;
    bool ok = false;
    std::string error;
    try {
      ok = ReadThroughGraphicClass((kCorpus / r.path).string(), id, b);
    } catch (const std::exception& e) {
      error = e.what();
    }
    ++read;
    // A GIF's screen may differ from what the reference tool made of frames outside it.
    if (r.expect == "ok" && r.pilStatus == "ok" && id != 2 && !SuitesDisagree(r.path)) {
      EXPECT_TRUE(ok) << r.path << ": " << error;
      if (ok) {
        EXPECT_EQ(b.Width(), r.width) << r.path;
        EXPECT_EQ(b.Height(), r.height) << r.path;
      }
    }
    if (!ok) continue;
    EXPECT_FALSE(b.IsEmpty()) << r.path;
    // Where the image decoders read the file too, the pixels agree.
    TPxFileData data;
    TPxBitmap decoded;
    TIOParams params;
    if (!data.Open((kCorpus / r.path).string(), error) || !ReadImage(id, data.Bytes(), decoded, params, error)) continue;
    // The PNG class shows the still image of an animated PNG, the decoders its first frame; CMYK
    // JPEGs go through the colour profile there and the plain formula here.
    const TPxBytes bytes = data.Bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if ((id == 8 && text.find("acTL") != std::string_view::npos) || decoded.PixelFormat() == pxCMYK) continue;
    ++compared;
    if (decoded.Width() != b.Width() || decoded.Height() != b.Height()) {
      ADD_FAILURE() << r.path << ": " << b.Width() << "x" << b.Height() << " against " << decoded.Width() << "x"
                    << decoded.Height();
      continue;
    }
    const bool rgba = b.PixelFormat() == px32RGB;
    int64_t differing = 0;
    for (int32_t y = 0; y < b.Height() && differing == 0; ++y)
      for (int32_t x = 0; x < b.Width(); ++x) {
        const uint8_t alpha = rgba ? b.Pixels_px32RGB(x, y).a : 255;
        const uint8_t expected = decoded.Alpha(x, y);
        // A GIF frame renders onto a bitmap without opacity: its transparent pixels show black.
        if (id == 2 && expected == 0) continue;
        // A fully transparent pixel has no colour to agree on.
        if (alpha != expected || (alpha != 0 && b.Pixels(x, y) != decoded.Pixels(x, y))) ++differing;
      }
    EXPECT_EQ(differing, 0) << r.path;
  }
  EXPECT_GT(read, 0);
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace pixmora
