/*
 * Saves a bitmap and its alpha companion as a PAM stream, and reads PBM, PGM, PPM and PAM images
 * back. Writing goes from LayoutOf, which fixes the samples of a pixel, to a text header and then
 * EncodeRow for each row. Reading parses a header into THeader, lets TargetOf choose the pixel
 * format, and moves samples from TRasterReader through DecodePixels into a new bitmap. A "#
 * pixmora" comment in the header records the exact format, so that layouts shared by two formats
 * can be told apart. Headers and rasters must be consumed strictly in stream order, as each image
 * starts where the previous raster ends.
 */
#include "io/pam.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image/file_buffer.h"
#include "image/mono_bits.h"

namespace pixmora {

namespace {

// ---------------------------------------------------------------- layouts

struct TPamLayout {
  // Samples per pixel, the companion's alpha included.
  int32_t depth;
  uint32_t maxval;
  std::string_view tupltype;
};

// What the dump of a format looks like, with or without the alpha sample.
TPamLayout LayoutOf(TPxPixelFormat f, bool alpha) {
  switch (f) {
    // A PAM has one MAXVAL for all samples of a pixel, so with 8-bit alpha beside it the black or
    // white sample is widened from 0/1 to 0/255.
    case px1g: return alpha ? TPamLayout{2, 255, "GRAYSCALE_ALPHA"} : TPamLayout{1, 1, "BLACKANDWHITE"};
    case px8g: return alpha ? TPamLayout{2, 255, "GRAYSCALE_ALPHA"} : TPamLayout{1, 255, "GRAYSCALE"};
    // A float image is stored as 16-bit gray; only the pixmora comment tells the reader to turn it
    // back into px32f.
    case px16g:
    case px32f: return alpha ? TPamLayout{2, 65535, "GRAYSCALE_ALPHA"} : TPamLayout{1, 65535, "GRAYSCALE"};
    // Palette images are written as plain colours. The index order is not stored: TPaletteBuilder
    // makes a new one on reading.
    case px8p:
    case px24RGB: return alpha ? TPamLayout{4, 255, "RGB_ALPHA"} : TPamLayout{3, 255, "RGB"};
    case pxCIELab: return alpha ? TPamLayout{4, 255, "CIELAB_ALPHA"} : TPamLayout{3, 255, "CIELAB"};
    // The fourth sample is the pixel's own fourth byte and the fifth is the companion's, hence the
    // doubled ALPHA.
    case px32RGB: return alpha ? TPamLayout{5, 255, "RGB_ALPHA_ALPHA"} : TPamLayout{4, 255, "RGB_ALPHA"};
    case px48RGB: return alpha ? TPamLayout{4, 65535, "RGB_ALPHA"} : TPamLayout{3, 65535, "RGB"};
    case pxCMYK: return alpha ? TPamLayout{5, 255, "CMYK_ALPHA"} : TPamLayout{4, 255, "CMYK"};
    // Depth 0 can match no header, since ReadHeader demands at least 1, so TargetOf refuses a
    // pixmora comment that names such a format.
    default: return TPamLayout{0, 0, ""};
  }
}

// Errors found here leave as EPxException, the type PnmImageCount catches to end its count.
[[noreturn]] void Fail(const std::string& message) { throw EPxException(message); }

// ---------------------------------------------------------------- writing

uint16_t Px32fSample(float v) {
  // NaN and negatives clamp to black, everything from 1.0 up to white.
  const long double scaled = static_cast<long double>(v) * 65535.0L;
  // Written as a negated test because a comparison with NaN is false; scaled <= 0 would let NaN
  // through to the cast.
  if (!(scaled > 0)) return 0;
  // Also keeps infinity and large values away from the cast, which is undefined for a value that
  // does not fit.
  if (scaled >= 65535.0L) return 65535;
  return static_cast<uint16_t>(Round(scaled));
}

// Netpbm stores 16-bit samples high byte first, whatever the machine: 0x1234 goes out as 0x12,
// 0x34. Advances p past both bytes.
void Put16(uint8_t*& p, uint32_t v) {
  *p++ = static_cast<uint8_t>(v >> 8);
  *p++ = static_cast<uint8_t>(v & 0xFF);
}

// One row of samples of the dump. alpha is the companion's row or nullptr.
void EncodeRow(TPxBitmap& bmp, const uint8_t* row, const uint8_t* alpha, uint8_t* out) {
  // The caller sizes out as width * depth * bytes per sample, so each case below has to write
  // exactly the samples LayoutOf lists for that format.
  const int32_t w = bmp.Width();
  const TPxPixelFormat f = bmp.PixelFormat();
  uint8_t* p = out;
  for (int32_t x = 0; x < w; ++x) {
    switch (f) {
      case px1g: {
        const bool white = MonoBitAt(row, x);
        *p++ = alpha ? (white ? 255 : 0) : (white ? 1 : 0);
        break;
      }
      case px8g: *p++ = row[x]; break;
      case px16g: {
        uint16_t v;
        // Copied by memcpy, since a byte pointer into the row gives no promise of alignment for a
        // wider type.
        std::memcpy(&v, row + 2 * static_cast<std::size_t>(x), 2);
        Put16(p, v);
        break;
      }
      case px32f: {
        float v;
        std::memcpy(&v, row + 4 * static_cast<std::size_t>(x), 4);
        Put16(p, Px32fSample(v));
        break;
      }
      case px8p: {
        const TRGB c = bmp.GetPalette(row[x]);
        *p++ = c.r;
        *p++ = c.g;
        *p++ = c.b;
        break;
      }
      case px24RGB: {
        // The bitmap keeps blue first and the file wants red first, so the three bytes are turned
        // round; DecodePixels does the reverse.
        const uint8_t* s = row + 3 * static_cast<std::size_t>(x);
        *p++ = s[2];
        *p++ = s[1];
        *p++ = s[0];
        break;
      }
      case pxCIELab: {
        const uint8_t* s = row + 3 * static_cast<std::size_t>(x);
        *p++ = s[0];
        *p++ = s[1];
        *p++ = s[2];
        break;
      }
      case px32RGB: {
        const uint8_t* s = row + 4 * static_cast<std::size_t>(x);
        *p++ = s[2];
        *p++ = s[1];
        *p++ = s[0];
        *p++ = s[3];
        break;
      }
      case pxCMYK: {
        const uint8_t* s = row + 4 * static_cast<std::size_t>(x);
        p = std::copy_n(s, 4, p);
        break;
      }
      case px48RGB: {
        // Unlike the 8-bit colour formats, these samples are already in file order and are not
        // swapped.
        uint16_t v[3];
        std::memcpy(v, row + 6 * static_cast<std::size_t>(x), 6);
        Put16(p, v[0]);
        Put16(p, v[1]);
        Put16(p, v[2]);
        break;
      }
      default: break;
    }
    // Alpha follows the colour samples at their width. Multiplying by 257 spreads 8 bits over 16
    // exactly: 255 becomes 65535 and 128 becomes 32896, which To8 brings back to 128.
    if (alpha) {
      if (f == px16g || f == px32f || f == px48RGB)
        Put16(p, alpha[x] * 257u);
      else
        *p++ = alpha[x];
    }
  }
}

// ---------------------------------------------------------------- reading: the byte source

// Bytes left in a seekable stream, or -1 when the stream cannot tell.
int64_t RemainingBytes(std::istream& in) {
  // The position is restored on both ways out, as the caller goes on to read the raster from here.
  const auto here = in.tellg();
  if (here < 0) return -1;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  in.seekg(here);
  if (end < 0 || !in) {
    // A failed seek leaves error bits set that would make every later read fail, so they are
    // cleared before going back.
    in.clear();
    in.seekg(here);
    return -1;
  }
  return static_cast<int64_t>(end - here);
}

// Takes an int so that the end-of-file value can be passed straight from peek() or get(); it is no
// space, which ends the skipping loops.
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// ---------------------------------------------------------------- reading: headers

struct THeader {
  char kind = 0;  // '1' ... '7'
  int32_t width = 0, height = 0, depth = 0;
  uint32_t maxval = 0;
  std::string tupltype;
  // The comment fields below mean something only when this is set.
  bool hasComment = false;
  TPxPixelFormat commentFormat = pxNull;
  bool commentAlpha = false;
  bool commentFull = false;

  // Plain images hold their samples as text, the others as bytes or packed bits.
  bool plain() const { return kind == '1' || kind == '2' || kind == '3'; }
  // PBM headers carry no maxval; ReadHeader sets it to 1 for these kinds.
  bool bits() const { return kind == '1' || kind == '4'; }
};

// These limits bound what a header can make the reader hold or scan when no line end or ENDHDR
// ever comes.
constexpr std::size_t kMaxHeaderLine = 4096;
constexpr std::size_t kMaxHeaderBytes = 65536;

// A decimal number of at most limit; leading zeros are allowed and do not count as digits.
bool ParseUint(std::string_view s, uint32_t limit, uint32_t& out) {
  if (s.empty()) return false;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  // Ten digits are enough for any 32-bit value, and the largest, 9999999999, cannot overflow the
  // 64-bit sum below. The limit is then checked on the true value.
  if (s.size() > 10) return false;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > limit) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Skips whitespace and comments between the tokens of a PBM/PGM/PPM header, then reads a number.
uint32_t ReadPnmHeaderNumber(std::istream& in, const char* what, uint32_t limit) {
  // Counts whitespace, comment bytes and leading zeros together, so that no mixture of them can
  // run past kMaxHeaderBytes.
  std::size_t consumed = 0;
  for (;;) {
    const int c = in.peek();
    if (c == std::char_traits<char>::eof()) Fail(std::string("truncated header: no ") + what);
    if (IsSpace(c)) {
      in.get();
    } else if (c == '#') {
      // Stops in front of the line end, which the next pass takes as ordinary whitespace. If the
      // byte limit stops it instead, the check after the branches fails.
      while (in.peek() != '\n' && in.peek() != std::char_traits<char>::eof() && consumed < kMaxHeaderBytes) {
        in.get();
        ++consumed;
      }
    } else {
      break;
    }
    if (++consumed > kMaxHeaderBytes) Fail("header too long");
  }
  // Leading zeros are dropped as they come, so that a long run of them neither grows the number
  // nor reads as out of range.
  std::string digits;
  // Remembers that a zero was seen: "000" must read as 0 and not as a missing number, while "007"
  // leaves just "7" in digits.
  bool zeros = false;
  while (in.peek() == '0') {
    in.get();
    zeros = true;
    if (++consumed > kMaxHeaderBytes) Fail("header too long");
  }
  while (in.peek() >= '0' && in.peek() <= '9' && digits.size() <= 10) digits.push_back(static_cast<char>(in.get()));
  if (digits.empty() && zeros) digits.push_back('0');
  uint32_t v = 0;
  if (digits.empty()) Fail(std::string("invalid ") + what + " in header");
  // At most eleven digits are collected, one more than ParseUint accepts. The dots show in the
  // message that the number goes on, and it is refused either way.
  if (in.peek() >= '0' && in.peek() <= '9') digits += "...";
  if (!ParseUint(digits, limit, v)) Fail(std::string(what) + " out of range: " + digits);
  return v;
}

// The one whitespace byte that ends a PBM/PGM/PPM header. A comment may stand in its place: it
// runs to the end of its line, and that line end is the separator.
void ReadPnmHeaderEnd(std::istream& in, const char* after) {
  // Takes exactly one byte. In a binary image the next one is already a sample, even when its
  // value happens to be that of a space or a line end.
  const int c = in.get();
  if (c == std::char_traits<char>::eof()) Fail(std::string("truncated header: nothing after ") + after);
  if (IsSpace(c)) return;
  if (c != '#') Fail(std::string("invalid character after ") + after + " in header");
  for (std::size_t n = 0;; ++n) {
    const int d = in.get();
    if (d == '\n') return;
    if (d == std::char_traits<char>::eof()) Fail("truncated header: comment without end");
    if (n > kMaxHeaderBytes) Fail("header too long");
  }
}

void ParsePixmoraComment(std::string_view line, THeader& h) {
  // "# pixmora pixel_format=px24RGB alpha=none full=0"
  bool haveFormat = false, haveAlpha = false, haveFull = false;
  // The caller has checked that the line begins with "# pixmora ", so the items start after these
  // nine characters.
  std::size_t pos = std::string_view("# pixmora").size();
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    // The last item has no space after it; min turns npos into the end of the line.
    const std::size_t end = std::min(line.find(' ', pos), line.size());
    const std::string_view item = line.substr(pos, end - pos);
    pos = end;
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) Fail("malformed pixmora comment");
    const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "pixel_format") {
      // The name must start with px as well as be found by the lookup, and pxNull is refused
      // because no image can be made of it.
      const auto f = PixelFormatFromName(value);
      if (!f || *f == pxNull || value.substr(0, 2) != "px") Fail("unknown pixel_format in pixmora comment");
      h.commentFormat = *f;
      haveFormat = true;
    } else if (key == "alpha") {
      if (value != "companion" && value != "none") Fail("invalid alpha in pixmora comment");
      h.commentAlpha = value == "companion";
      haveAlpha = true;
    } else if (key == "full") {
      if (value != "0" && value != "1") Fail("invalid full in pixmora comment");
      h.commentFull = value == "1";
      haveFull = true;
    }
  }
  // Keys other than these three are passed over, but each of the three must be there: a partial
  // comment fails instead of being filled with defaults.
  if (!haveFormat || !haveAlpha || !haveFull) Fail("incomplete pixmora comment");
  h.hasComment = true;
}

void ReadPamHeader(std::istream& in, THeader& h) {
  // After "P7": the rest of the magic line must be empty.
  if (!IsSpace(in.peek())) Fail("not a Netpbm file");
  bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false, haveTupl = false;
  std::size_t total = 0;
  bool first = true;
  for (;;) {
    std::string line;
    for (;;) {
      const int c = in.get();
      if (c == std::char_traits<char>::eof()) Fail("truncated header: no ENDHDR");
      if (c == '\n') break;
      if (line.size() >= kMaxHeaderLine) Fail("header line too long");
      line.push_back(static_cast<char>(c));
    }
    // The added 1 is the line end, so that empty lines count towards the limit too.
    total += line.size() + 1;
    if (total > kMaxHeaderBytes) Fail("header too long");
    // Accepts headers with CR LF line ends. The check for the ENDHDR key below relies on the CR
    // being gone.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      // The remainder of the "P7" line.
      first = false;
      if (line.find_first_not_of(" \t") != std::string::npos) Fail("not a Netpbm file");
      continue;
    }
    if (!line.empty() && line[0] == '#') {
      // Only the first such comment counts; later ones and all other comments are ignored.
      if (!h.hasComment && std::string_view(line).substr(0, 10) == "# pixmora ") ParsePixmoraComment(line, h);
      continue;
    }
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    const std::size_t keyEnd = std::min(line.find_first_of(" \t", start), line.size());
    const std::string key = line.substr(start, keyEnd - start);
    std::string_view value(line);
    // A view into line, trimmed at both ends, so TUPLTYPE keeps the spaces inside its value.
    value = value.substr(keyEnd);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Leaves the stream right after ENDHDR's line end, which is the first byte of the raster.
    if (key == "ENDHDR") break;
    uint32_t v = 0;
    // Shared by the four numeric keys: a repeated key fails, while each key may come in any order.
    auto number = [&](bool& seen, uint32_t limit) {
      if (seen) Fail("duplicate " + key + " in header");
      seen = true;
      if (!ParseUint(value, limit, v)) Fail("invalid " + key + " '" + std::string(value) + "'");
      return v;
    };
    constexpr auto kMaxDim = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if (key == "WIDTH") {
      h.width = static_cast<int32_t>(number(haveWidth, kMaxDim));
    } else if (key == "HEIGHT") {
      h.height = static_cast<int32_t>(number(haveHeight, kMaxDim));
    } else if (key == "DEPTH") {
      h.depth = static_cast<int32_t>(number(haveDepth, kMaxDim));
    } else if (key == "MAXVAL") {
      h.maxval = number(haveMaxval, kMaxDim);
    } else if (key == "TUPLTYPE") {
      // TUPLTYPE may be repeated; the values are joined with a space, so the lines "A" and "B"
      // give "A B".
      if (haveTupl) h.tupltype += ' ';
      h.tupltype += value;
      haveTupl = true;
    } else {
      Fail("unknown header line '" + key + "'");
    }
  }
  if (!haveWidth) Fail("header has no WIDTH");
  if (!haveHeight) Fail("header has no HEIGHT");
  if (!haveDepth) Fail("header has no DEPTH");
  if (!haveMaxval) Fail("header has no MAXVAL");
}

// Reads the magic and header of the next image. Returns false at a clean end of the stream.
bool ReadHeader(std::istream& in, THeader& h, bool firstImage) {
  // Images of a multi-image stream may be separated by whitespace.
  if (!firstImage)
    while (IsSpace(in.peek())) in.get();
  const int p = in.get();
  // For a later image, the end of the stream at this point is the normal end of the file. Anything
  // other than a new magic number there is an error.
  if (p == std::char_traits<char>::eof()) {
    if (firstImage) Fail("empty file");
    return false;
  }
  const int k = in.get();
  if (p != 'P' || k < '1' || k > '7') Fail("not a Netpbm file");
  // The caller reuses one THeader for all images, so it is reset here; otherwise a pixmora comment
  // of the previous image would apply to this one.
  h = THeader{};
  h.kind = static_cast<char>(k);
  if (h.kind == '7') {
    ReadPamHeader(in, h);
  } else {
    constexpr auto kMaxDim = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    h.width = static_cast<int32_t>(ReadPnmHeaderNumber(in, "width", kMaxDim));
    h.height = static_cast<int32_t>(ReadPnmHeaderNumber(in, "height", kMaxDim));
    h.maxval = h.bits() ? 1 : ReadPnmHeaderNumber(in, "maxval", 65535);
    ReadPnmHeaderEnd(in, h.bits() ? "height" : "maxval");
    if (h.bits()) {
      h.depth = 1;
      // The older formats get the tuple type a PAM of the same content would have, so TargetOf
      // needs a single set of rules.
      h.tupltype = "BLACKANDWHITE";
    } else if (h.kind == '2' || h.kind == '5') {
      h.depth = 1;
      h.tupltype = "GRAYSCALE";
    } else {
      h.depth = 3;
      h.tupltype = "RGB";
    }
  }
  if (h.width < 1) Fail("invalid width 0");
  if (h.height < 1) Fail("invalid height 0");
  // For PAM this is the first check against 65535, as its header accepts any 31-bit MAXVAL. Later
  // code relies on samples fitting in 16 bits.
  if (h.maxval < 1 || h.maxval > 65535) Fail("MAXVAL out of range: " + std::to_string(h.maxval));
  // TargetOf indexes a table of six entries by this depth.
  if (h.depth < 1 || h.depth > 5) Fail("unsupported DEPTH " + std::to_string(h.depth));
  return true;
}

// ---------------------------------------------------------------- reading: what the samples become

struct TTarget {
  // The bitmap's own format; alpha asks for a companion besides it.
  TPxPixelFormat format = pxNull;
  bool alpha = false;
};

TTarget TargetOf(const THeader& h) {
  // Needed because layouts are shared: depth 4 with MAXVAL 255 and RGB_ALPHA is written both for
  // px24RGB with a companion and for px32RGB without one. The header must still agree with the
  // layout, or the samples would be counted wrongly.
  if (h.hasComment) {
    const TPamLayout want = LayoutOf(h.commentFormat, h.commentAlpha);
    if (h.kind != '7' || h.depth != want.depth || h.maxval != want.maxval || h.tupltype != want.tupltype)
      Fail("header does not match its pixmora comment (" + std::string(PixelFormatName(h.commentFormat)) + ")");
    return TTarget{h.commentFormat, h.commentAlpha};
  }
  std::string t = h.tupltype;
  if (t.empty()) {
    // A PAM without TUPLTYPE: go by the depth.
    static constexpr std::string_view kByDepth[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA", ""};
    t = kByDepth[h.depth];
    if (h.depth == 1 && h.maxval == 1) t = "BLACKANDWHITE";
    if (t.empty()) Fail("no TUPLTYPE for DEPTH " + std::to_string(h.depth));
  }
  // Above 255 the wide format of the entry is used: GRAYSCALE with MAXVAL 1023 becomes px16g, with
  // MAXVAL 100 px8g. Entries without a wider format, such as CMYK, are scaled down to 8 bits.
  const bool wide = h.maxval > 255;
  struct TEntry {
    std::string_view name;
    int32_t depth;
    TPxPixelFormat narrow, wideFormat;
    bool alpha;
  };
  static constexpr TEntry kEntries[] = {
      {"BLACKANDWHITE", 1, px1g, px1g, false},      {"BLACKANDWHITE_ALPHA", 2, px1g, px1g, true},
      {"GRAYSCALE", 1, px8g, px16g, false},         {"GRAYSCALE_ALPHA", 2, px8g, px16g, true},
      {"RGB", 3, px24RGB, px48RGB, false},          {"RGB_ALPHA", 4, px24RGB, px48RGB, true},
      {"CMYK", 4, pxCMYK, pxCMYK, false},           {"CMYK_ALPHA", 5, pxCMYK, pxCMYK, true},
      {"CIELAB", 3, pxCIELab, pxCIELab, false},     {"CIELAB_ALPHA", 4, pxCIELab, pxCIELab, true},
      {"RGB_ALPHA_ALPHA", 5, px32RGB, px32RGB, true},
  };
  for (const TEntry& e : kEntries) {
    if (e.name != t) continue;
    // DecodePixels steps through the samples by the format's channel count, so a depth that
    // differs would shift every pixel after the first.
    if (e.depth != h.depth) Fail("TUPLTYPE " + t + " needs DEPTH " + std::to_string(e.depth));
    if (e.narrow == px1g && h.maxval != 1) Fail("TUPLTYPE " + t + " needs MAXVAL 1");
    return TTarget{wide ? e.wideFormat : e.narrow, e.alpha};
  }
  Fail("unsupported TUPLTYPE '" + t + "'");
}

// Sample scaling from the file's MAXVAL to 8 or 16 bits.
struct TScale {
  // Callers pass values of at most maxval, so results stay in range. Adding maxval / 2 rounds to
  // nearest: with maxval 15, sample 7 gives (7 * 255 + 7) / 15 = 119.
  uint32_t maxval;
  uint8_t To8(uint32_t v) const {
    return maxval == 255 ? static_cast<uint8_t>(v) : static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
  }
  uint16_t To16(uint32_t v) const {
    return maxval == 65535 ? static_cast<uint16_t>(v)
                           : static_cast<uint16_t>((static_cast<uint64_t>(v) * 65535u + maxval / 2) / maxval);
  }
  // Strictly more than half counts as white: with maxval 255, 127 is black and 128 is white.
  bool High(uint32_t v) const { return 2 * v > maxval; }
};

// Builds the px8p palette from the colours as they appear.
class TPaletteBuilder {
 public:
  uint8_t IndexOf(TPxBitmap& bmp, uint8_t r, uint8_t g, uint8_t b) {
    const uint32_t key = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b;
    const auto it = fIndexes.find(key);
    if (it != fIndexes.end()) return it->second;
    // Tested before the new colour is added, so the index runs from 0 to 255 and the cast below
    // loses nothing. A known colour has already returned, even with a full palette.
    if (fIndexes.size() >= 256) Fail("more than 256 colours in a px8p image");
    const auto index = static_cast<uint8_t>(fIndexes.size());
    fIndexes.emplace(key, index);
    bmp.SetPalette(index, TRGB{b, g, r});
    return index;
  }

 private:
  std::unordered_map<uint32_t, uint8_t> fIndexes;
};

void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// File samples of Count pixels from column First on into the bitmap's row and the companion's
// row. A px1g row starts cleared.
void DecodePixels(const uint16_t* s, int32_t First, int32_t Count, const TTarget& t, const TScale& sc,
                  TPxBitmap& bmp, TPaletteBuilder& palette, uint8_t* row, uint8_t* alpha) {
  // The layout without alpha gives the colour samples alone, so s[channels] is the companion's
  // sample. For px32RGB with a companion, channels is 4 and step is 5.
  const int32_t channels = LayoutOf(t.format, false).depth;
  const int32_t step = channels + (t.alpha ? 1 : 0);
  const int32_t end = First + Count;
  for (int32_t x = First; x < end; ++x, s += step) {
    const auto ux = static_cast<std::size_t>(x);
    switch (t.format) {
      case px1g:
        // Only sets bits and never clears one, so leftovers in an uncleared row would show as
        // white pixels.
        if (sc.High(s[0])) row[ux >> 3] |= MonoBitMask(x);
        break;
      case px8g: row[ux] = sc.To8(s[0]); break;
      case px16g: Store16(row + 2 * ux, sc.To16(s[0])); break;
      case px32f: {
        const auto v = static_cast<float>(static_cast<double>(sc.To16(s[0])) / 65535.0);
        std::memcpy(row + 4 * ux, &v, 4);
        break;
      }
      case px8p: row[ux] = palette.IndexOf(bmp, sc.To8(s[0]), sc.To8(s[1]), sc.To8(s[2])); break;
      case px24RGB:
        row[3 * ux] = sc.To8(s[2]);
        row[3 * ux + 1] = sc.To8(s[1]);
        row[3 * ux + 2] = sc.To8(s[0]);
        break;
      case pxCIELab:
        for (std::size_t c = 0; c < 3; ++c) row[3 * ux + c] = sc.To8(s[c]);
        break;
      case px32RGB:
        row[4 * ux] = sc.To8(s[2]);
        row[4 * ux + 1] = sc.To8(s[1]);
        row[4 * ux + 2] = sc.To8(s[0]);
        row[4 * ux + 3] = sc.To8(s[3]);
        break;
      case pxCMYK:
        for (std::size_t c = 0; c < 4; ++c) row[4 * ux + c] = sc.To8(s[c]);
        break;
      case px48RGB:
        for (int c = 0; c < 3; ++c) Store16(row + 6 * ux + 2 * c, sc.To16(s[c]));
        break;
      default: break;
    }
    // Companion rows are 8-bit, so 16-bit alpha is scaled down here.
    if (alpha) alpha[ux] = sc.To8(s[channels]);
  }
}

// ---------------------------------------------------------------- reading: the raster

// Reads or skips the raster of one image. Every size is computed in 64 bits; rows go through in
// pieces, and a seekable stream is checked to hold the whole raster before any of it is read.
class TRasterReader {
 public:
  // Keeps references to the stream and the header; both must outlive the reader and the header
  // must not change meanwhile.
  TRasterReader(std::istream& In, const THeader& Header) : fIn(In), fHeader(Header) {
    // Width and depth are below 2^31 and 6 each: their product and the byte counts fit easily.
    fSamplesPerRow = static_cast<uint64_t>(Header.width) * static_cast<uint64_t>(Header.depth);
    if (Header.kind == '4')
      fRawRowBytes = (static_cast<uint64_t>(Header.width) + 7) / 8;
    else
      fRawRowBytes = fSamplesPerRow * (Header.maxval > 255 ? 2u : 1u);
  }

  // Fails unless the rest of a seekable stream can hold the raster (a stream that cannot tell is
  // read row by row and fails where it ends).
  void CheckAvailable() {
    const int64_t left = RemainingBytes(fIn);
    // Too many bytes are no error, since further images may follow.
    if (left >= 0 && static_cast<long double>(left) < MinimumBytes()) Fail("truncated image data");
  }

  // Reads the samples of the next Pixels pixels of the current row, each at most MAXVAL; PBM bits
  // come back as 1 = white. A row is read in pieces whose pixel counts, but for the last, are
  // multiples of 8, so that PBM rows stay byte-aligned.
  void ReadPixels(std::vector<uint16_t>& Samples, uint64_t Pixels) {
    const uint64_t count = Pixels * static_cast<uint64_t>(fHeader.depth);
    Samples.resize(static_cast<std::size_t>(count));
    if (fHeader.plain()) {
      for (uint16_t& v : Samples) v = ReadPlainSample();
      return;
    }
    // PBM packs eight pixels in a byte and pads the end of a row: 13 pixels take (13 + 7) / 8 = 2
    // bytes. Other binary samples take one or two bytes each, depending on MAXVAL.
    const uint64_t bytes = fHeader.kind == '4' ? (Pixels + 7) / 8 : count * (fHeader.maxval > 255 ? 2u : 1u);
    fRaw.resize(static_cast<std::size_t>(bytes));
    fIn.read(reinterpret_cast<char*>(fRaw.data()), static_cast<std::streamsize>(bytes));
    if (static_cast<uint64_t>(fIn.gcount()) != bytes) Fail("truncated image data");
    if (fHeader.kind == '4') {
      // In PBM a set bit is black, while BLACKANDWHITE in a PAM has 1 for white, so bits are
      // inverted here and DecodePixels sees one meaning.
      for (std::size_t x = 0; x < Samples.size(); ++x) Samples[x] = MonoBitAt(fRaw.data(), static_cast<int64_t>(x)) ? 0 : 1;
      return;
    }
    if (fHeader.maxval > 255) {
      for (std::size_t i = 0; i < Samples.size(); ++i)
        Samples[i] = static_cast<uint16_t>((fRaw[2 * i] << 8) | fRaw[2 * i + 1]);
    } else {
      std::copy(fRaw.begin(), fRaw.end(), Samples.begin());
    }
    // With these two values every bit pattern is a legal sample, so the scan is left out. For
    // others it matters: a larger sample would be scaled beyond the target's range.
    if (fHeader.maxval == 255 || fHeader.maxval == 65535) return;
    for (const uint16_t v : Samples)
      if (v > fHeader.maxval) Fail("sample " + std::to_string(v) + " exceeds MAXVAL " + std::to_string(fHeader.maxval));
  }

  // Passes over the raster without holding a row of it.
  void SkipRaster() {
    CheckAvailable();
    const uint64_t rows = static_cast<uint64_t>(fHeader.height);
    if (fHeader.plain()) {
      // Text samples vary in length, so they have to be parsed one by one to find where the raster
      // ends.
      for (uint64_t n = rows * fSamplesPerRow; n > 0; --n) ReadPlainSample();
      return;
    }
    constexpr uint64_t kStep = uint64_t{1} << 30;
    for (uint64_t left = rows * fRawRowBytes; left > 0;) {
      const uint64_t n = std::min(left, kStep);
      fIn.ignore(static_cast<std::streamsize>(n));
      // ignore() stops quietly at the end of the stream; only the count shows that bytes were
      // missing.
      if (static_cast<uint64_t>(fIn.gcount()) != n) Fail("truncated image data");
      left -= n;
    }
  }

 private:
  // Smallest number of bytes the raster can take; a file with fewer bytes left is truncated.
  long double MinimumBytes() const {
    // A floating-point product, since height times row bytes can exceed 64 bits when both sides
    // are close to 2^31.
    const auto rows = static_cast<long double>(fHeader.height);
    if (!fHeader.plain()) return rows * static_cast<long double>(fRawRowBytes);
    // Plain samples need one character each, and text numbers a separator between them.
    const long double perRow = static_cast<long double>(fSamplesPerRow) * (fHeader.kind == '1' ? 1 : 2);
    // The last number needs no separator after it: a 3 x 2 gray image has 6 samples and takes at
    // least 2 * 6 - 1 = 11 characters.
    return rows * perRow - (fHeader.kind == '1' ? 0 : 1);
  }

  uint16_t ReadPlainSample() {
    int c = fIn.get();
    while (IsSpace(c)) c = fIn.get();
    if (c == std::char_traits<char>::eof()) Fail("truncated image data");
    // Plain PBM digits may stand without spaces, so "101" is three samples and just one character
    // is taken. The value is inverted as for packed bits.
    if (fHeader.kind == '1') {
      if (c != '0' && c != '1') Fail("invalid character in PBM data");
      return c == '1' ? 0 : 1;
    }
    if (c < '0' || c > '9') Fail("invalid character in image data");
    uint32_t v = static_cast<uint32_t>(c - '0');
    while (fIn.peek() >= '0' && fIn.peek() <= '9') {
      v = v * 10 + static_cast<uint32_t>(fIn.get() - '0');
      // Stops at the first excess, so a long run of digits cannot overflow v.
      if (v > fHeader.maxval) break;
    }
    if (v > fHeader.maxval) Fail("sample exceeds MAXVAL " + std::to_string(fHeader.maxval));
    return static_cast<uint16_t>(v);
  }

  std::istream& fIn;
  const THeader& fHeader;
  uint64_t fSamplesPerRow = 0;
  uint64_t fRawRowBytes = 0;
  // Kept between calls, so that the pieces of an image reuse one buffer.
  std::vector<uint8_t> fRaw;
};

void ReadImage(std::istream& in, const THeader& h, TPxBitmap& out) {
  // The header and the stream's length are judged before anything is allocated, so a short file
  // declaring a huge image is turned away cheaply if the stream can be measured.
  const TTarget t = TargetOf(h);
  TRasterReader raster(in, h);
  raster.CheckAvailable();

  // Decoding goes into a local bitmap, and out is first touched by SwitchTo at the end; an
  // exception on the way leaves it as it was.
  TPxBitmap bmp;
  if (!bmp.Allocate(h.width, h.height, t.format, -1, 255)) {
    // Storage may have fallen back to a file: say so when the folder for it is the reason.
    const std::string folder = TempFolderProblem();
    Fail("cannot allocate " + std::to_string(h.width) + "x" + std::to_string(h.height) + " pixels" +
         (folder.empty() ? "" : " (" + folder + ")"));
  }
  TPxBitmap* alpha = t.alpha ? bmp.AlphaChannel() : nullptr;
  if (t.alpha && (alpha == nullptr || alpha->Width() != h.width || alpha->Height() != h.height))
    Fail("cannot allocate the alpha channel");
  {
    TPxAccessScope scope(bmp, pxdWrite);
    std::optional<TPxAccessScope> alphaScope;
    if (alpha) alphaScope.emplace(*alpha, pxdWrite);
    // One builder for the whole image, so a colour keeps its index from row to row.
    TPaletteBuilder palette;
    const TScale scale{h.maxval};
    // Rows go through in pieces, so a very wide row needs no sample buffer of its own size.
    constexpr int32_t kPiece = 65536;
    // The piece size above is a multiple of 8, as ReadPixels requires for packed rows. A row of
    // 100000 pixels is read as 65536 and then 34464.
    std::vector<uint16_t> samples;
    for (int32_t y = 0; y < h.height; ++y) {
      uint8_t* row = bmp.Scanline(y);
      uint8_t* alphaRow = alpha ? alpha->Scanline(y) : nullptr;
      if (t.format == px1g) std::memset(row, 0, (static_cast<std::size_t>(h.width) + 7) / 8);
      // The column runs in 64 bits: the step past the last piece of a row 2^31 - 1 wide would overflow.
      for (int64_t x = 0; x < h.width; x += kPiece) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(kPiece, h.width - x));
        raster.ReadPixels(samples, static_cast<uint64_t>(n));
        DecodePixels(samples.data(), static_cast<int32_t>(x), n, t, scale, bmp, palette, row, alphaRow);
      }
    }
  }
  // The stored flag belongs to the companion when there is one and to the bitmap otherwise, the
  // same choice WritePam makes when it writes the flag.
  if (h.hasComment) {
    if (alpha) {
      alpha->SetFull(h.commentFull);
      bmp.SetFull(false);
    } else {
      bmp.SetFull(h.commentFull);
    }
  } else {
    if (alpha) alpha->SyncFull();
    bmp.SetFull(false);
  }
  bmp.SetModified(false);
  bmp.SwitchTo(out);
}

}  // namespace

void WritePam(TPxBitmap& Bitmap, std::ostream& Out) {
  if (Bitmap.IsEmpty() || Bitmap.PixelFormat() == pxNull) Fail("cannot write an empty image");
  TPxBitmap* alpha = Bitmap.AlphaChannelOpt();
  // The file holds one 8-bit alpha sample for each pixel, so the companion is requested at the
  // bitmap's size as px8g. A null result writes the image with alpha=none, which is why the layout
  // is chosen after this.
  if (alpha != nullptr) alpha = alpha->GetAtSize(Bitmap.Width(), Bitmap.Height(), px8g, false, true);
  const TPamLayout layout = LayoutOf(Bitmap.PixelFormat(), alpha != nullptr);
  const bool full = alpha != nullptr ? alpha->Full() : Bitmap.Full();

  Out << "P7\n# pixmora pixel_format=" << PixelFormatName(Bitmap.PixelFormat())
      << " alpha=" << (alpha != nullptr ? "companion" : "none") << " full=" << (full ? 1 : 0) << "\nWIDTH "
      << Bitmap.Width() << "\nHEIGHT " << Bitmap.Height() << "\nDEPTH " << layout.depth << "\nMAXVAL "
      << layout.maxval << "\nTUPLTYPE " << layout.tupltype << "\nENDHDR\n";

  const std::size_t bytes = layout.maxval > 255 ? 2 : 1;
  // One row, reused for each: a px16g image 100 wide with alpha takes 100 * 2 * 2 = 400 bytes.
  std::vector<uint8_t> out(static_cast<std::size_t>(Bitmap.Width()) * static_cast<std::size_t>(layout.depth) * bytes);
  TPxAccessScope scope(Bitmap, pxdRead);
  std::optional<TPxAccessScope> alphaScope;
  if (alpha != nullptr) alphaScope.emplace(*alpha, pxdRead);
  for (int32_t y = 0; y < Bitmap.Height(); ++y) {
    EncodeRow(Bitmap, Bitmap.Scanline(y), alpha != nullptr ? alpha->Scanline(y) : nullptr, out.data());
    Out.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Checked after each row, so a full disk ends the work at once.
    if (!Out) Fail("write error");
  }
  // Errors of data still held in the stream's buffer show only after the flush, hence the second
  // check.
  Out.flush();
  if (!Out) Fail("write error");
}

void ReadPnm(std::istream& In, TPxBitmap& Bitmap, int32_t Index) {
  if (Index < 0) Fail("image index " + std::to_string(Index) + " out of range");
  THeader h;
  for (int32_t i = 0;; ++i) {
    if (!ReadHeader(In, h, i == 0))
      Fail("image index " + std::to_string(Index) + " out of range: the file holds " + std::to_string(i) +
           (i == 1 ? " image" : " images"));
    if (i == Index) break;
    // The images before the wanted one are passed over without being decoded. Their headers and
    // rasters must be whole, but their TUPLTYPE is not judged, as TargetOf runs just for the image
    // being read.
    TRasterReader(In, h).SkipRaster();
  }
  ReadImage(In, h, Bitmap);
}

int32_t PnmImageCount(std::istream& In) {
  THeader h;
  if (!ReadHeader(In, h, true)) return 0;
  // Outside the try block: a broken first image raises its error to the caller instead of giving a
  // count.
  TRasterReader(In, h).SkipRaster();
  int32_t count = 1;
  // Whatever follows the first image counts only as far as it reads as whole images.
  try {
    while (ReadHeader(In, h, false)) {
      TRasterReader(In, h).SkipRaster();
      ++count;
    }
  } catch (const EPxException&) {
  }
  return count;
}

bool LooksLikePnm(const uint8_t* Data, std::size_t Size) {
  // Looks at the two magic bytes alone, so a match does not promise a valid header; ReadHeader
  // decides that.
  return Size >= 2 && Data[0] == 'P' && Data[1] >= '1' && Data[1] <= '7';
}

}  // namespace pixmora
