// The reading path through the graphic classes over the third-party decoder suites: files the
// suites call good load at their recorded size, and no file crashes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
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
  int32_t read = 0;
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
    if (ok) {
      EXPECT_FALSE(b.IsEmpty()) << r.path;
    }
  }
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace pixmora
