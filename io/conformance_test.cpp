// Walks the third-party decoder suites under ../shared/corpus (reference.tsv says what each file
// should give): every "ok" file of the formats read here loads with the right size, frame count
// and pixels, every "fail" file is refused, every "either" file is refused or loaded without
// harm. Pixels are compared with the suite's own rendering where the independent decoder is known
// to be wrong or failed, and with that decoder's RGBA hash otherwise.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/global_settings.h"
#include "image/mono_bits.h"
#include "io/decoder.h"
#include "io/file_formats.h"

namespace pixmora {
namespace {

namespace fs = std::filesystem;
const fs::path kCorpus = "../shared/corpus";

using TRow = std::map<std::string, std::string>;

// The first line names the columns, and each later line becomes a map from column name to value. A
// missing file gives no rows. Fields beyond the named columns are dropped, and columns a short
// line lacks are absent from its map, where a later at() throws.
std::vector<TRow> ReadTable() {
  std::vector<TRow> rows;
  std::ifstream in(kCorpus / "reference.tsv");
  std::string line;
  std::vector<std::string> names;
  auto Split = [](const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
      if (c == '\t') {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    // The last field has no tab after it, so it is added here. An empty one is kept too: "a", tab,
    // end of line gives "a" and "", which keeps empty trailing columns present in the row.
    out.push_back(cur);
    return out;
  };
  if (!std::getline(in, line)) return rows;
  names = Split(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> v = Split(line);
    TRow r;
    for (std::size_t i = 0; i < names.size() && i < v.size(); ++i) r[names[i]] = v[i];
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 may have.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The format a file of the corpus is meant to be, by extension; empty for formats not read here.
std::string FormatOf(const std::string& path) {
  // The extension includes its dot and is lower-cased before the lookup, so "X.PNG" is found as
  // ".png". Names returned here must also be keys of the table in IdOfFormat, whose lookup throws
  // otherwise.
  const std::string ext = Lower(fs::path(path).extension().string());
  static const std::map<std::string, std::string> formats = {
      {".png", "PNG"},   {".apng", "PNG"},  {".jpg", "JPEG"}, {".jpeg", "JPEG"}, {".mpo", "JPEG"},
      {".gif", "GIF"},   {".bmp", "BMP"},   {".dib", "BMP"},  {".rle", "BMP"},   {".tif", "TIFF"},
      {".tiff", "TIFF"}, {".webp", "WebP"}, {".pbm", "PNM"},  {".pgm", "PNM"},   {".ppm", "PNM"},
      {".pnm", "PNM"},   {".pam", "PNM"},   {".jp2", "JP2"},  {".jpf", "JP2"},   {".jph", "JP2"},
      {".j2k", "J2K"},   {".j2c", "J2K"},   {".jpc", "J2K"},  {".ico", "ICO"},   {".cur", "CUR"},
      {".tga", "TGA"},   {".pcx", "PCX"},   {".psd", "PSD"},  {".psb", "PSD"}};
  const auto it = formats.find(ext);
  return it == formats.end() ? std::string() : it->second;
}

// Tightly packed pixels, four bytes each, rows from top to bottom. Width and height stay 0 for a
// reference read from a bare list of samples; the comparison fills them in.
struct TRgba {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
};

// A bitmap as 8-bit r, g, b, a the way the independent decoder's RGBA conversion gives it.
TRgba ToRgba(TPxBitmap& b) {
  TRgba out{b.Width(), b.Height(), {}};
  // The factors are widened before multiplying, so a large image does not overflow 32-bit
  // arithmetic.
  out.px.resize(static_cast<std::size_t>(out.w) * static_cast<std::size_t>(out.h) * 4);
  TPxBitmap* alpha = b.AlphaChannelOpt();
  for (int32_t y = 0; y < out.h; ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < out.w; ++x) {
      uint8_t* o = out.px.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(out.w) + static_cast<std::size_t>(x)) * 4;
      switch (b.PixelFormat()) {
        // A set bit is white and a clear one black.
        case px1g: o[0] = o[1] = o[2] = MonoBitAt(row, static_cast<int64_t>(x)) ? 255 : 0; break;
        case px8g: o[0] = o[1] = o[2] = row[x]; break;
        // Takes the second byte of the sample, the high one in little-endian memory: 0x1234 lies
        // as 34 12 and gives 0x12. The 48-bit case does the same with bytes 1, 3 and 5.
        case px16g: o[0] = o[1] = o[2] = row[2 * x + 1]; break;
        case px8p: {
          const TRGB c = b.GetPalette(row[x]);
          o[0] = c.r; o[1] = c.g; o[2] = c.b;
          break;
        }
        // The bitmap stores blue first, so the order is reversed on the way to red, green, blue.
        case px24RGB: o[0] = row[3 * x + 2]; o[1] = row[3 * x + 1]; o[2] = row[3 * x]; break;
        case px48RGB: o[0] = row[6 * x + 1]; o[1] = row[6 * x + 3]; o[2] = row[6 * x + 5]; break;
        case px32f: {
          float v;
          std::memcpy(&v, row + 4 * x, 4);
          // Values are clamped to 0..1 and the scaled result is truncated, not rounded: 0.5
          // becomes 127.
          o[0] = o[1] = o[2] = static_cast<uint8_t>(std::clamp(v, 0.0F, 1.0F) * 255.0F);
          break;
        }
        case pxCMYK: {
          // Ink c = 255 - stored; r = (255 - k) - c (255 - k) / 255, rounded as the reference does.
          const uint32_t nk = row[4 * x + 3];
          // Works in integers, with the shifts standing for a rounded division by 255. With 155
          // stored for the ink and nk = 200: ink is 100, t is 20128, (78 + 20128) >> 8 is 78, and
          // the result is 200 - 78 = 122.
          for (int c = 0; c < 3; ++c) {
            const uint32_t ink = 255u - row[4 * x + c];
            const uint32_t t = ink * nk + 128;
            o[c] = static_cast<uint8_t>(nk - (((t >> 8) + t) >> 8));
          }
          break;
        }
        // A pixel format without a case of its own comes out black.
        default: o[0] = o[1] = o[2] = 0; break;
      }
      // A bitmap without an alpha companion counts as opaque, as an RGBA conversion of such an
      // image would give.
      o[3] = alpha ? alpha->Scanline(y)[x] : 255;
    }
  }
  return out;
}

// Gives two lower-case hex digits per byte. The result is compared as a plain string with the
// digests in the reference files, so case and leading zeros matter.
std::string Digest(const EVP_MD* md, const uint8_t* p, std::size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(p, n, out, &len, md, nullptr);
  std::string hex;
  // Room for two digits and the terminating zero.
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", out[i]);
    hex += buf;
  }
  return hex;
}

// After a failure, reason and frames are those of the last attempt, and frames may hold images
// delivered before the error; they are meaningful only when ok is set.
struct TLoad {
  bool ok = false;
  std::string reason;
  std::vector<std::unique_ptr<TPxBitmap>> frames;
};

// Every image of a file: as the format its extension names, then, when that fails, as the
// format its content shows.
TLoad LoadAll(const fs::path& path, TIOFileType byExtension) {
  TLoad r;
  TPxFileData data;
  // A file that cannot be opened returns at once with ok false and the reason from Open.
  if (!data.Open(path.string(), r.reason)) return r;
  const TIOFileType byContent = FileTypeOfContent(data.Bytes());
  for (const TIOFileType type : {byExtension, byContent}) {
    // When extension and content name the same type, the second pass would repeat the first, so it
    // is skipped once a reason has been recorded. An unknown type is skipped in either position.
    if (type == ioUnknown || (type == byContent && type == byExtension && r.reason.size())) continue;
    // Drops images that a failed first attempt had already delivered, so they do not mix with
    // those of the second.
    r.frames.clear();
    TIOParams params;
    // The independent decoder turns TIFF pages upright.
    params.EnableAdjustOrientation = byExtension == ioTIFF;
    // The callback takes ownership of each image and returns true to ask for the next. A read that
    // reports success without delivering any image counts as failed, which lets callers use the
    // first frame unchecked.
    r.ok = ReadImages(type, data.Bytes(), params,
                      [&](std::unique_ptr<TPxBitmap> b, const TIOParams&) {
                        r.frames.push_back(std::move(b));
                        return true;
                      },
                      r.reason) &&
           !r.frames.empty();
    if (r.ok) return r;
  }
  return r;
}

TIOFileType IdOfFormat(const std::string& format) {
  static const std::map<std::string, TIOFileType> ids = {{"PNG", ioPNG},   {"JPEG", ioJPEG}, {"GIF", ioGIF}, {"BMP", ioBMP},
                                                         {"TIFF", ioTIFF}, {"WebP", ioWEBP}, {"PNM", ioPXM},
                                                         {"JP2", ioJP2},   {"J2K", ioJ2K},   {"ICO", ioICO}, {"CUR", ioCUR},
                                                         {"TGA", ioTGA},   {"PCX", ioPCX},   {"PSD", ioPSD}};
  // Throws for a name that is not in the table; the names FormatOf can return are all there, and
  // its empty result is filtered out before this call.
  return ids.at(format);
}

// Reads one image of a reference file with the same reader that is under test, choosing the
// decoder by content. Nothing is returned when the file cannot be opened or decoded, so callers
// can tell a missing rendering from a different one.
std::optional<TRgba> ImageRgba(const fs::path& path, int32_t index = 0) {
  TPxFileData data;
  std::string reason;
  if (!data.Open(path.string(), reason)) return std::nullopt;
  TPxBitmap bmp;
  TIOParams p;
  p.ImageIndex = index;
  if (!ReadImage(FileTypeOfContent(data.Bytes()), data.Bytes(), bmp, p, reason)) return std::nullopt;
  return ToRgba(bmp);
}

// Spaces at both ends go, including the carriage return that getline leaves on lines ending in CR
// LF. A string of nothing but spaces becomes empty in the first loop, and the second then has
// nothing to do.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// key = value pairs of an INI section.
std::map<std::string, std::string> IniSection(const fs::path& file, const std::string& section) {
  // Reads the whole file and keeps the pairs found while the wanted section is current. A missing
  // file or section gives an empty map, and a key that occurs twice keeps its last value.
  std::map<std::string, std::string> out;
  std::ifstream in(file);
  std::string line, current;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // For "[config]" the bracket is found at 7, so 6 characters are taken from position 1.
      current = line.substr(1, line.find(']') - 1);
      continue;
    }
    const std::size_t eq = line.find('=');
    // Splits at the first equals sign, so a value may contain further ones.
    if (current == section && eq != std::string::npos) out[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return out;
}

// Holds either alternatives or an md5, never both. Matching any one alternative is enough; within
// it, all frames must agree to within tolerance levels per sample.
struct TReference {
  std::vector<std::vector<TRgba>> alternatives;  // frames, per accepted rendering
  int tolerance = 0;
  std::string md5;  // the PAM output of libwebp's own decoder
};

// The suite's own expected output for a row, read from the files its label names.
std::optional<TReference> SuiteReference(const TRow& row) {
  // Each suite lays out its expected output differently, so each has its own branch. Returning
  // nothing sends the caller on to the independent decoder's values, whereas a reference whose
  // alternatives are empty still counts as one and is then handled as not matching.
  const std::string suite = row.at("suite");
  std::string label = row.at("doc_reference");
  if (label.empty()) return std::nullopt;
  const fs::path dir = kCorpus / suite;
  // Paths in the table start with the suite's folder; this strips it, so "image-rs/images/x.png"
  // becomes "images/x.png".
  const fs::path rel = fs::path(row.at("path")).lexically_relative(suite);
  TReference ref;
  // All or nothing: one unreadable frame makes the whole rendering unavailable, since a shorter
  // list would look like a wrong frame count.
  auto Frames = [](const std::vector<fs::path>& files) -> std::optional<std::vector<TRgba>> {
    std::vector<TRgba> out;
    for (const fs::path& f : files) {
      auto r = ImageRgba(f);
      if (!r) return std::nullopt;
      out.push_back(std::move(*r));
    }
    return out;
  };
  if (suite == "pngsuite") {
    // The expected samples are decimal numbers in a text file. Everything that is not a digit
    // separates them, so the exact notation does not matter.
    std::ifstream in(dir / label);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<int> v;
    // -1 means that no number is in progress, which keeps runs of separators from adding zeros.
    // For "12," the value goes 1, then 12, and the comma stores it.
    int cur = -1;
    for (char c : text) {
      if (std::isdigit(static_cast<unsigned char>(c))) cur = (cur < 0 ? 0 : cur * 10) + (c - '0');
      else if (cur >= 0) v.push_back(cur), cur = -1;
    }
    // One value above 255 marks the whole list as 16-bit, and then every value is reduced to its
    // high byte: 65535 gives 255 and 300 gives 1.
    const bool sixteen = std::any_of(v.begin(), v.end(), [](int x) { return x > 255; });
    TRgba f;
    for (int x : v) f.px.push_back(static_cast<uint8_t>(sixteen ? x >> 8 : x));
    ref.alternatives.push_back({f});
    ref.tolerance = 1;  // 16-bit samples: rounding against taking the high byte
    return ref;
  }
  if (suite == "bmpsuite") {
    // The label lists the accepted renderings separated by a vertical bar. Unlike in the other
    // branches, one that cannot be read is passed over and the rest still count.
    label = label.substr(5);  // "html/"
    std::stringstream ss(label);
    std::string name;
    while (std::getline(ss, name, '|')) {
      auto fr = Frames({dir / "html" / Trim(name)});
      if (fr) ref.alternatives.push_back(*fr);
    }
    return ref;
  }
  if (suite == "gif-pygif") {
    // The label names an INI file. Its config section gives the size and a comma-separated list of
    // frame sections, and each of those points to raw samples or to an image. A section with
    // neither adds no frame.
    const fs::path conf = dir / label;
    const auto cfg = IniSection(conf, "config");
    std::vector<TRgba> frames;
    std::stringstream ss(cfg.count("frames") ? cfg.at("frames") : "");
    std::string name;
    // Raw sample files carry no dimensions, so they come from the configuration; a missing width
    // or height throws here.
    const int32_t w = std::stoi(cfg.at("width")), h = std::stoi(cfg.at("height"));
    while (std::getline(ss, name, ',')) {
      const auto sec = IniSection(conf, Trim(name));
      if (sec.count("pixels")) {
        std::ifstream in(dir / sec.at("pixels"), std::ios::binary);
        TRgba f{w, h, std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {})};
        frames.push_back(std::move(f));
      } else if (sec.count("image")) {
        auto r = ImageRgba(dir / sec.at("image"));
        if (!r) return std::nullopt;
        frames.push_back(std::move(*r));
      }
    }
    ref.alternatives.push_back(std::move(frames));
    return ref;
  }
  if (suite == "gif-peterdn") {
    // A still picture is stored as stem.png and an animation as stem-0.png, stem-1.png and so on.
    // Counting stops at the first number without a file.
    const std::string stem = rel.stem().string();
    std::vector<fs::path> files;
    if (fs::exists(dir / "gifs/frames" / (stem + ".png"))) files.push_back(dir / "gifs/frames" / (stem + ".png"));
    for (int i = 0; fs::exists(dir / "gifs/frames" / (stem + "-" + std::to_string(i) + ".png")); ++i)
      files.push_back(dir / "gifs/frames" / (stem + "-" + std::to_string(i) + ".png"));
    auto fr = Frames(files);
    if (!fr) return std::nullopt;
    ref.alternatives.push_back(*fr);
    return ref;
  }
  if (suite == "image-rs") {
    // The reference tree mirrors the image tree: "images/png/a.png" is looked up in
    // "reference/png". The reference keeps the full file name and adds its own extension, as in
    // "a.png.png".
    const fs::path refdir = dir / "reference" / rel.parent_path().lexically_relative("images");
    const std::string base = rel.filename().string();
    std::vector<fs::path> files;
    for (const char* ext : {".png", ".tiff"})
      if (fs::exists(refdir / (base + ext))) files.push_back(refdir / (base + ext));
    if (files.empty()) {
      // Animations have one file per frame, with names that begin with the image's file name and
      // ".anim_". Directory iteration has no defined order, so the names are sorted to put the
      // frames in sequence.
      std::vector<std::string> anim;
      for (const auto& e : fs::directory_iterator(refdir))
        if (e.path().filename().string().rfind(base + ".anim_", 0) == 0) anim.push_back(e.path().filename().string());
      std::sort(anim.begin(), anim.end());
      for (const std::string& a : anim) files.push_back(refdir / a);
    }
    auto fr = Frames(files);
    if (!fr) return std::nullopt;
    ref.alternatives.push_back(*fr);
    return ref;
  }
  if (suite == "jpeg-decoder") {
    // A remark in parentheses may follow the file name and is cut off; without one, find returns
    // npos and the label is used whole.
    auto fr = Frames({dir / label.substr(0, label.find(" ("))});
    if (!fr) return std::nullopt;
    ref.alternatives.push_back(*fr);
    // Three levels of difference per sample are accepted, because the rendering was made by
    // another JPEG decoder.
    ref.tolerance = 3;
    return ref;
  }
  if (suite == "libtiff") {
    auto fr = Frames({dir / label});
    if (!fr) return std::nullopt;
    ref.alternatives.push_back(*fr);
    return ref;
  }
  if (suite == "libvips") {
    auto fr = Frames({dir / label.substr(0, label.find(" ("))});
    if (!fr) return std::nullopt;
    ref.alternatives.push_back(*fr);  // one image: the frames stacked; compared stacked
    return ref;
  }
  if (suite == "libwebp") {
    // Here the label refers to a list of checksums and names its entry in brackets. The entry is
    // looked up in that list, and no pixels are read from the suite at all.
    if (label.rfind("libwebp_tests.md5", 0) == 0) {
      const std::string pam = label.substr(label.find('[') + 1, label.find(']') - label.find('[') - 1);
      std::ifstream in(dir / "libwebp_tests.md5");
      std::string line;
      while (std::getline(in, line)) {
        std::stringstream ls(line);
        std::string md5, name;
        ls >> md5 >> name;
        // Checksum lists in the md5sum style put an asterisk before the name of a file read in
        // binary mode; it is not part of the name.
        if (!name.empty() && name[0] == '*') name = name.substr(1);
        if (name == pam) ref.md5 = md5;
      }
      // Without an entry in the list there is nothing to compare with, so the caller falls back to
      // the independent decoder.
      if (ref.md5.empty()) return std::nullopt;
      return ref;
    }
    auto fr = Frames({dir / label});
    if (!fr) return std::nullopt;
    ref.alternatives.push_back(*fr);
    return ref;
  }
  // A suite without a branch above has no rendering that can be read here.
  return std::nullopt;
}

// Largest difference of two renderings; pixels transparent on both sides count as equal. -1 for a
// different size.
int Difference(const TRgba& a, const TRgba& b) {
  // Equal buffer lengths do not prove equal dimensions: 2 x 6 and 3 x 4 pixels both take 48 bytes.
  // The caller therefore compares width and height first.
  if (a.px.size() != b.px.size()) return -1;
  int worst = 0;
  for (std::size_t i = 0; i + 3 < a.px.size(); i += 4) {
    // The colour under full transparency is invisible and decoders fill it differently. If only
    // one side is transparent the pixel is compared, and the alpha difference itself then counts.
    if (a.px[i + 3] == 0 && b.px[i + 3] == 0) continue;
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a.px[i + static_cast<std::size_t>(c)]) - int(b.px[i + static_cast<std::size_t>(c)])));
  }
  return worst;
}

// Tallies for one format. Files listed as known differences are counted in notLoaded and
// pixelDiffered too, so the printed percentages are not improved by an entry in that list.
struct TCount {
  int files = 0, loaded = 0, refused = 0, pixelMatched = 0, eitherLoaded = 0, eitherRefused = 0;
  int notLoaded = 0, pixelDiffered = 0;  // of the files that must load
};

// Files whose result differs from the reference for a reason that is not a fault here; the walk
// lists them with the reason and does not fail on them.
const std::vector<std::pair<std::regex, std::string>>& KnownDifferences() {
  // Built once, so the expressions are compiled a single time for the whole walk. The first
  // matching pattern supplies the reason, so a specific entry must stand before a broader one: the
  // apng file without image data is listed ahead of the entry that covers all of pillow/apng/.
  static const std::vector<std::pair<std::regex, std::string>> known = {
      {std::regex("^pillow/apng/syntax_num_frames_zero\\.png$"), "the file holds no image data at all (no IDAT)"},
      {std::regex("^image-rs/images/webp/extended_images/anim\\.webp$"),
       "libwebp's own frame blending differs by at most 1 from the suite's decoder"},
      {std::regex("^(pillow/apng/|wuffs/artificial-png/apng-skip-idat)"),
       "the independent decoder counts a default image that is not part of the animation as a frame, or keeps "
       "frames of a broken animation; here the frames are those a browser shows"},
      {std::regex("^libpng/contrib/testpngs/gray-[124]-.*tRNS\\.png$"),
       "the independent decoder ignores tRNS of 1, 2 and 4-bit gray; PngSuite's rendering of tbbn0g04 agrees with "
       "this decoder"},
      {std::regex("^libpng/contrib/testpngs/badpal/"),
       "indices beyond a short palette: black here, other colours in the independent decoder"},
      {std::regex("^(bmpsuite/g/rgb16-565pal|bmpsuite/g/rgb16bfdef|openjpeg/nonregression/issue203-127x64-bgr16)\\.bmp$"),
       "5-bit fields: the independent decoder truncates, the suites' own renderings round, as done here"},
      {std::regex("^(bmpsuite/g/pal4rle|image-rs/images/bmp/images/pal4rle(cut|trns))\\.bmp$"),
       "pixels the RLE data leaves out are transparent here; the other decoder makes them black (bmpsuite accepts "
       "both)"},
      {std::regex("^image-rs/images/bmp/images/V5_A8_R8_G8_B8_Rgb\\.bmp$"),
       "uncompressed 32-bit data has no alpha; the suite's decoder applies the header's alpha mask anyway"},
      {std::regex("^(image-rs/images/bmp/images/pal8badindex|pillow/l2rgb_read)\\.bmp$"),
       "an index beyond the palette or a plane count other than 1 is refused, as bmpsuite's b/ files require"},
      {std::regex("^gif-pygif/gif87a-animation\\.gif$"),
       "the suite forces an animation on images without delays or loop; here they combine as a still picture"},
      {std::regex("^gif-pygif/plain-text\\.gif$"), "plain-text extensions are skipped, as browsers do"},
      {std::regex("^image-rs/bad/tiff/TODO hpredict_cmyk\\.tiff$"), "the suite itself marks the case TODO; libtiff reads it"},
      {std::regex("^pillow/12bit\\.cropped\\.tif$"),
       "12-bit samples are widened to the full 16-bit range here; the other decoder keeps the 12-bit values"},
      {std::regex("^pillow/16_bit_binary_pgm\\.tiff$"),
       "32-bit signed samples are scaled from their full range here; the other decoder clips them to 16 bits"},
      {std::regex("^pillow/10ct_32bit_128\\.tiff$"),
       "floating-point samples are scaled from their range (here about -3 to 3) to the full scale; the other "
       "decoder takes them as 8-bit levels"},
      {std::regex("^image-rs/images/tiff/testsuite/ycbcr_lzw_broken\\.tif$"), "libtiff's RGBA reader refuses this layout"},
      {std::regex("^libtiff/testfax3_bug"), "libtiff 4.5 reports the fax data as corrupt; the other decoder ignores the error"},
      {std::regex("^pillow/g4_orientation_[5-8]\\.tif$"),
       "orientations 5 to 8 are turned upright here; the independent decoder only flips them"},
      {std::regex("^pillow/(hopper\\.Lab|lab|lab-green|lab-red)\\.tif$"),
       "CIELab pages go through libtiff's RGB conversion; the independent decoder converts Lab its own way"},
      {std::regex("^pillow/tiff_(16bit|strip_planar_16bit|tiled_planar_16bit)_RGBa\\.tiff$"),
       "16-bit associated alpha is undone at 16 bits here, after reduction to 8 bits there"},
      {std::regex("^openjpeg/(conformance/p0_(03|06|15)\\.j2k|nonregression/(issue979\\.j2k|issue458\\.jp2))$"),
       "JPEG 2000 samples of fewer than 8 bits are widened to the full range here; the other decoder shifts them (a "
       "1-bit alpha of 1 becomes 128 there)"},
      {std::regex("^(openjpeg/conformance/file3\\.jp2|openjpeg/nonregression/(issue411-ycc42[02]|merged)\\.jp2)$"),
       "sYCC is turned to RGB with the codec's coefficients here; the other decoder uses its own YCbCr table"},
      {std::regex("^openjpeg/nonregression/issue411-ycc444\\.jp2$"),
       "sYCC 4:4:4 is turned to RGB here; the other decoder shows the Y, Cb and Cr samples as RGB"},
      {std::regex("^pillow/9bit\\.j2k$"),
       "9-bit samples: 16-bit here and compared by their top byte; the other decoder rounds to 8 bits"},
      {std::regex("^openjpeg/nonregression/issue205\\.jp2$"),
       "a CMYK image: pxCMYK here; the other decoder shows the four components as RGBA"},
      {std::regex("^openjpeg/(conformance/(a4_colr|a6_mono_colr|e2_colr)\\.j2c|nonregression/issue726\\.j2k)$"),
       "components on a coarser grid: the other decoder steps through each tile's component rows floor(width / dx) "
       "samples apart and from the tile's origin rather than the component's, which shears them; here each pixel "
       "takes the sample that covers it"},
      {std::regex("^openjpeg/nonregression/_00042\\.j2k$"),
       "12-bit samples: 16-bit here and compared by their top byte; the other decoder rounds to 8 bits and wraps the "
       "top values to 0"},
      {std::regex("^openjpeg/nonregression/issue142\\.j2k$"),
       "4:2:2 luma and chroma without a colour space: turned to RGB here; the other decoder shows Y, Cb and Cr as R, "
       "G and B"},
      {std::regex("^openjpeg/nonregression/(issue104_jpxstream|issue412)\\.jp2$"),
       "the palette box maps the one component to colours here; the other decoder ignores it and shows the indices "
       "as gray"},
      {std::regex("^(openjpeg/nonregression/(gdal_fuzzer_assert_in_opj_j2k_read_SQcd_SQcc\\.patch|gdal_fuzzer_check_comp_dx_dy|"
                  "huge-tile-size)\\.jp2|openjpeg/nonregression/issue226\\.j2k|pillow/(balloon_eciRGBv2_aware|expected_to_read)"
                  "\\.jp2)$"),
       "OpenJPEG refuses a header or a cut-short stream that the other decoder's glue reads in part"},
      {std::regex("^openjpeg/nonregression/broken\\.jpc$"),
       "203 x 2097304 RGB takes 1.28 GB, more than MaxLoadMemory; the other decoder refuses it as a bomb too"},
      {std::regex("^openjpeg/nonregression/htj2k/"),
       "HTJ2K (high-throughput) code streams are refused: OpenJPEG's HT block decoder, and OpenJPH 0.9's, stop the "
       "whole process on a damaged block"},
      {std::regex("^openjpeg/nonregression/4241ac039aba57e6a9c948d519d94216_asan_heap-oob_14650f2_7469_602\\.jp2$"),
       "OpenJPEG 2.5 decodes this once-crashing file cleanly"},
      {std::regex("^image-rs/images/ico/images/bmp_v5_with_icc\\.ico$"),
       "a 32-bit entry whose alpha bytes are all 0 takes its opacity from the AND mask here; the other decoder "
       "leaves it transparent"},
      {std::regex("^(libvips/sample|pillow/mask_(1|L))\\.cur$"), "the other decoder ignores the AND mask of cursor entries"},
      {std::regex("^image-rs/images/tga/testsuite/b5-attrib\\.tga$"),
       "16-bit Targa declaring one alpha bit: the attribute bit is opacity here; the suite's decoder ignores it"},
      {std::regex("^pillow/rgba16\\.tga$"), "16-bit Targa: 5-bit samples are rounded here, truncated there"},
      {std::regex("^pillow/p_8\\.tga$"), "a colour map of 8-bit entries is refused"},
      {std::regex("^pillow/01r_00\\.pcx$"), "a scan line shorter than the image is refused"},
      {std::regex("^pillow/p_4_planes\\.pcx$"),
       "each plane is a scan line of the header's bytes per line, plane 0 the lowest bit of the index, as the format "
       "describes; the other decoder takes the planes ceil(width / 8) bytes apart and so reads the wrong plane"},
      {std::regex("^(libtiff/rgb-3c-16b|stb/pbm/basi2c16)\\.ppm$"),
       "16-bit samples: the independent decoder scales to 8 bits with its own rounding; compared by the high byte"},
  };
  return known;
}

TEST(Conformance, CorpusSuites) {
  if (!fs::exists(kCorpus / "reference.tsv")) GTEST_SKIP() << "corpus not found at " << kCorpus << ": skipped";
  // Done before any file is read, so that settings an earlier test changed do not influence which
  // files load.
  ResetGlobalSettings();
  const std::vector<TRow> rows = ReadTable();
  std::map<std::string, TCount> counts;
  std::vector<std::string> problems, known;
  for (const TRow& row : rows) {
    const std::string& path = row.at("path");
    const std::string format = FormatOf(path);
    const std::string expect = row.at("expect");
    // Files in formats not read here, and rows marked "support", are left out before anything is
    // counted.
    if (format.empty() || expect == "support") continue;
    // The suites' own renderings are inputs of the comparison, not cases.
    if (row.at("suite") == "image-rs" && path.rfind("image-rs/reference/", 0) == 0) continue;
    if ((row.at("suite") == "bmpsuite" && path.rfind("bmpsuite/html/", 0) == 0) ||
        (row.at("suite") == "gif-peterdn" && path.find("/frames/") != std::string::npos))
      continue;
    // Creates a zeroed tally on first use. The reference stays valid while other formats are
    // added, since std::map does not move its elements.
    TCount& c = counts[format];
    ++c.files;
    TLoad load = LoadAll(kCorpus / path, IdOfFormat(format));
    // Sorts a finding into one of two lists: known when a pattern matches the path, problems
    // otherwise. Only problems make the test fail at the end.
    const auto Report = [&](const std::string& what) {
      for (const auto& [pattern, why] : KnownDifferences()) {
        if (std::regex_search(path, pattern)) {
          known.push_back(path + ": " + what + " [" + why + "]");
          return;
        }
      }
      problems.push_back(path + ": " + what);
    };
    // Counts a pixel mismatch and then reports it. Findings about loading call Report directly, so
    // they do not enter the pixel figures.
    const auto Differ = [&](const std::string& what) {
      ++c.pixelDiffered;
      Report(what);
    };
    if (expect == "either") {
      // Both outcomes are acceptable and are merely counted; what is tested is that the load
      // returns at all.
      ++(load.ok ? c.eitherLoaded : c.eitherRefused);
      continue;
    }
    if (expect == "fail") {
      // Loading such a file is a finding, and it is not added to the refused count.
      if (load.ok) Report("loaded, but the suite says it must be refused");
      else ++c.refused;
      continue;
    }
    if (!load.ok) {
      ++c.notLoaded;
      Report("refused (" + load.reason + ")");
      continue;
    }
    ++c.loaded;
    std::vector<TRgba> got;
    // There is at least one frame from here on, because LoadAll reports success only with a
    // non-empty list; the uses of got[0] below rely on that.
    for (auto& f : load.frames) got.push_back(ToRgba(*f));
    const std::string docCheck = row.at("doc_check");
    const bool pillowOk = row.at("pil_status") == "ok";
    // Says whether the independent decoder can be believed for this file: either nothing was
    // checked against the suite's documentation, or the check agreed. rfind with position 0 tests
    // for a prefix, which "md5-match" does not have, so that value is compared separately.
    const bool pillowRight = docCheck.empty() || docCheck.rfind("match", 0) == 0 || docCheck == "md5-match";
    std::optional<TReference> ref;
    // JPEG: the independent decoder is libjpeg-turbo itself, byte for byte; the suites' renderings
    // come from other decoders. GIF: the independent decoder composes frames its own way.
    const bool preferSuite =
        format == "GIF" || row.at("suite") == "bmpsuite" || (format != "JPEG" && !pillowRight);
    // The suite's rendering is used when the independent decoder failed or when the suite is
    // preferred. A JPEG that the decoder read thus goes by its hash, and a bmpsuite file by the
    // suite's own pictures. If no rendering can be read, ref stays empty and the later comparison
    // applies.
    if (!row.at("doc_reference").empty() && (!pillowOk || preferSuite)) ref = SuiteReference(row);
    if (ref) {
      if (!ref->md5.empty()) {
        // The checksum covers a complete PAM file, so the header has to be rebuilt byte for byte
        // in front of the samples. A different field order or line break would change the digest
        // even with equal pixels.
        std::string pam = "P7\nWIDTH " + std::to_string(got[0].w) + "\nHEIGHT " + std::to_string(got[0].h) +
                          "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        pam.append(reinterpret_cast<const char*>(got[0].px.data()), got[0].px.size());
        if (Digest(EVP_md5(), reinterpret_cast<const uint8_t*>(pam.data()), pam.size()) == ref->md5) ++c.pixelMatched;
        else Differ("pixels differ from the suite's decoder output");
        continue;
      }
      // Describes the last alternative that failed, for the report. The initial text remains when
      // the reference has no alternatives.
      std::string best = "no reference rendering";
      bool matched = false;
      for (auto& alt : ref->alternatives) {
        // A fresh copy for each alternative, because stacking and shortening below modify it.
        std::vector<TRgba> mine = got;
        if (row.at("suite") == "libvips" && !mine.empty()) {
          // The suite stacks every frame vertically.
          TRgba stacked{mine[0].w, 0, {}};
          // Frames are appended below one another, which works because rows are packed without
          // padding: three frames of 10 x 5 become one image of 10 x 15.
          for (const TRgba& f : mine) {
            stacked.h += f.h;
            stacked.px.insert(stacked.px.end(), f.px.begin(), f.px.end());
          }
          mine = {stacked};
        }
        for (auto& f : alt) {
          // Gives a bare sample list the size of the loaded image, so that the width and height
          // test below does not reject it.
          if (f.w == 0) f.w = mine[0].w, f.h = mine[0].h;  // raw arrays carry no size
        }
        // A single rendering of an animation shows its first frame.
        if (alt.size() == 1 && mine.size() > 1 && row.at("suite") == "image-rs") mine.resize(1);
        if (alt.size() != mine.size()) {
          best = "frames " + std::to_string(mine.size()) + " vs " + std::to_string(alt.size());
          continue;
        }
        // Holds the largest difference over the frames compared so far, or -1 once a frame has
        // other dimensions, which also ends the loop.
        int worst = 0;
        for (std::size_t i = 0; i < alt.size() && worst >= 0; ++i) {
          if (alt[i].w != mine[i].w || alt[i].h != mine[i].h) worst = -1;
          else worst = std::max(worst, Difference(alt[i], mine[i]));
        }
        if (worst >= 0 && worst <= ref->tolerance) {
          matched = true;
          break;
        }
        best = worst < 0 ? "size " + std::to_string(mine[0].w) + "x" + std::to_string(mine[0].h) + " vs " +
                               std::to_string(alt[0].w) + "x" + std::to_string(alt[0].h)
                         : "maxdiff=" + std::to_string(worst);
      }
      if (matched) {
        // With no alternative matching, a single image whose hash equals the independent decoder's
        // still counts as a match. It is added to the known list all the same, so the disagreement
        // with the suite stays visible in the output.
        ++c.pixelMatched;
      } else if (pillowOk && got.size() == 1 && !row.at("rgba_sha256").empty() &&
                 Digest(EVP_sha256(), got[0].px.data(), got[0].px.size()) == row.at("rgba_sha256")) {
        // Both decoders agree against the suite's renderer.
        ++c.pixelMatched;
        known.push_back(path + ": differs from the suite's rendering (" + best +
                        ") [the independent decoder gives exactly these pixels]");
      } else {
        Differ("differs from the suite's rendering: " + best);
      }
      // A file compared with its suite's rendering is finished here; otherwise it could be counted
      // a second time below.
      continue;
    }
    // The independent decoder's size, frame count and RGBA hash.
    if (!pillowOk || format == "GIF") continue;
    if (format == "ICO" || format == "CUR") {
      // The independent decoder shows only the largest entry (the deepest of equal sizes, which
      // icon files list last); here every entry is an image.
      std::size_t largest = 0;
      // Using >= lets a later entry win among equals: for 16 x 16, 32 x 32 and 32 x 32 the third
      // is taken. The areas are computed in 64 bits to avoid overflow.
      for (std::size_t i = 1; i < got.size(); ++i)
        if (int64_t{got[i].w} * got[i].h >= int64_t{got[largest].w} * got[largest].h) largest = i;
      // The initializer list copies the chosen entry before the vector is replaced, so assigning
      // from its own element works.
      got = {got[largest]};
    }
    // These columns are parsed only now because stoi throws on an empty field, and rows the
    // independent decoder could not read have already been passed over.
    const int32_t w = std::stoi(row.at("width")), h = std::stoi(row.at("height"));
    if (got[0].w != w || got[0].h != h) {
      Differ("size " + std::to_string(got[0].w) + "x" + std::to_string(got[0].h) + " vs " + std::to_string(w) + "x" +
             std::to_string(h));
      continue;
    }
    const int frames = std::stoi(row.at("frames"));
    // Icons and cursors are exempt, since their list was just cut down to one entry.
    if (format != "ICO" && format != "CUR" && static_cast<int>(got.size()) != frames) {
      Differ("frames " + std::to_string(got.size()) + " vs " + std::to_string(frames));
      continue;
    }
    // Prefers the hash of the whole image and falls back to that of the first frame; both are
    // compared with the first frame loaded. A row with neither counts as loaded but enters neither
    // the matched nor the differing total.
    const std::string want = !row.at("rgba_sha256").empty() ? row.at("rgba_sha256") : row.at("frame0_rgba_sha256");
    if (want.empty()) continue;
    if (Digest(EVP_sha256(), got[0].px.data(), got[0].px.size()) == want) ++c.pixelMatched;
    else Differ("pixels differ from the independent decoder");
  }
  std::printf("%-5s %6s %7s %8s %8s %14s %14s\n", "", "files", "loaded", "refused", "matched", "either-loaded",
              "either-refused");
  for (const auto& [f, c] : counts)
    std::printf("%-5s %6d %7d %8d %8d %14d %14d\n", f.c_str(), c.files, c.loaded, c.refused, c.pixelMatched,
                c.eitherLoaded, c.eitherRefused);
  // Sums just the four figures the summary needs. Files that should be refused, or may be, have no
  // part in the percentages.
  TCount all;
  for (const auto& [f, c] : counts) {
    all.loaded += c.loaded;
    all.notLoaded += c.notLoaded;
    all.pixelMatched += c.pixelMatched;
    all.pixelDiffered += c.pixelDiffered;
  }
  // An empty total gives 100 % instead of a division by zero. Starting with 100.0 makes the
  // arithmetic floating point: 8 of 10 gives 80.0, where integer division would lose the fraction.
  const auto Percent = [](int part, int whole) { return whole ? 100.0 * part / whole : 100.0; };
  std::printf("must load: %d of %d load (%.1f %%); compared: %d of %d pixel-exact (%.1f %%)\n", all.loaded,
              all.loaded + all.notLoaded, Percent(all.loaded, all.loaded + all.notLoaded), all.pixelMatched,
              all.pixelMatched + all.pixelDiffered, Percent(all.pixelMatched, all.pixelMatched + all.pixelDiffered));
  for (const std::string& k : known) std::printf("known: %s\n", k.c_str());
  // Adds one non-fatal failure per file, after the whole walk, so a single run shows every
  // unexpected result together with the statistics.
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

// Files of one picture stored in every EXIF orientation: turned upright, each shows what the
// upright file shows (JPEG re-encoding aside).
TEST(Conformance, EveryOrientationTurnsUpright) {
  if (!fs::exists(kCorpus / "reference.tsv")) GTEST_SKIP() << "corpus not found at " << kCorpus << ": skipped";
  struct TSet {
    std::string upright, pattern;
    int first;
  };
  // Numbering starts at 2 because orientation 1 is the upright file itself. The patterns go to
  // snprintf as format strings, so each needs exactly one %d and must fit the 128-byte name
  // buffer.
  const TSet sets[] = {{"exif-orientation/Landscape_1.jpg", "exif-orientation/Landscape_%d.jpg", 2},
                       {"exif-orientation/Portrait_1.jpg", "exif-orientation/Portrait_%d.jpg", 2},
                       {"pillow/hopper.jpg", "pillow/hopper_orientation_%d.jpg", 2},
                       {"pillow/hopper.jpg", "pillow/hopper_orientation_%d.webp", 2}};
  for (const TSet& set : sets) {
    // A missing upright file skips its whole set, and a missing variant further down skips just
    // that variant, so a partial corpus can still be used.
    if (!fs::exists(kCorpus / set.upright)) continue;
    const auto Load = [](const fs::path& p) {
      TPxFileData data;
      std::string reason;
      TPxBitmap b;
      TIOParams params;
      params.EnableAdjustOrientation = true;
      // EXPECT is used because ASSERT cannot appear in a function that returns a value. After a
      // failed load the lambda still returns, and the size checks in the loop then stop the test.
      EXPECT_TRUE(data.Open(p.string(), reason)) << p;
      EXPECT_TRUE(ReadImage(FileTypeOfContent(data.Bytes()), data.Bytes(), b, params, reason)) << p << ": " << reason;
      return ToRgba(b);
    };
    const TRgba want = Load(kCorpus / set.upright);
    for (int o = set.first; o <= 8; ++o) {
      char name[128];
      std::snprintf(name, sizeof name, set.pattern.c_str(), o);
      if (!fs::exists(kCorpus / name)) continue;
      SCOPED_TRACE(name);
      const TRgba got = Load(kCorpus / name);
      // Orientations 5 to 8 swap width and height, so on a picture that is not square a missing
      // quarter turn already shows here. These are ASSERTs because the loop below indexes both
      // buffers by the size of one.
      ASSERT_EQ(got.w, want.w);
      ASSERT_EQ(got.h, want.h);
      // Mean difference per sample: a wrong turn or flip gives tens, re-encoding a few.
      uint64_t sum = 0;
      // All four channels go into the mean. Where alpha agrees it adds nothing, so the limit of
      // 6.0 per sample corresponds to 8.0 per colour sample.
      for (std::size_t i = 0; i < got.px.size(); ++i) sum += static_cast<uint64_t>(std::abs(int(got.px[i]) - int(want.px[i])));
      EXPECT_LT(static_cast<double>(sum) / static_cast<double>(got.px.size()), 6.0);
    }
  }
}

}  // namespace
}  // namespace pixmora
