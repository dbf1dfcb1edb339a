// Test fixtures: tiny multi-image files built byte by byte, so that the loader tests need no
// outside files. Only test files include this header.
#pragma once

#include <lcms2.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image/bitmap.h"
#include "io/jpeg_writer.h"
#include "io/pam.h"

namespace pixmora::fixtures {

inline void PutLE(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Sample of gray page p at (x, y), so that every page and pixel can be told apart.
inline uint8_t TiffSample(int32_t p, int32_t x, int32_t y) { return static_cast<uint8_t>(40 * p + 3 * x + 7 * y); }

// An uncompressed little-endian TIFF with one 8-bit gray page of each size.
inline std::string TiffGrayPages(const std::vector<std::pair<int32_t, int32_t>>& sizes) {
  std::string s = "II*";
  s += '\0';
  PutLE(s, 8, 4);  // first IFD offset, patched below
  std::size_t link = 4;
  for (std::size_t p = 0; p < sizes.size(); ++p) {
    const auto [w, h] = sizes[p];
    const auto data = static_cast<uint32_t>(s.size());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) s += static_cast<char>(TiffSample(static_cast<int32_t>(p), x, y));
    if (s.size() % 2 != 0) s += '\0';
    const auto ifd = static_cast<uint32_t>(s.size());
    for (int i = 0; i < 4; ++i) s[link + static_cast<std::size_t>(i)] = static_cast<char>((ifd >> (8 * i)) & 0xFF);
    const std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> tags = {  // tag, type, value
        {256, {4, static_cast<uint32_t>(w)}}, {257, {4, static_cast<uint32_t>(h)}}, {258, {3, 8}},
        {259, {3, 1}}, {262, {3, 1}}, {273, {4, data}}, {277, {3, 1}}, {278, {4, static_cast<uint32_t>(h)}},
        {279, {4, static_cast<uint32_t>(w * h)}}};
    PutLE(s, static_cast<uint32_t>(tags.size()), 2);
    for (const auto& [tag, tv] : tags) {
      PutLE(s, tag, 2);
      PutLE(s, tv.first, 2);
      PutLE(s, 1, 4);
      PutLE(s, tv.second, tv.first == 3 ? 2 : 4);
      if (tv.first == 3) PutLE(s, 0, 2);
    }
    link = s.size();
    PutLE(s, 0, 4);
  }
  return s;
}

// The four colours of the GIF fixtures: black, red, green, blue.
inline TRGB GifColor(uint8_t index) {
  constexpr TRGB colors[4] = {{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
  return colors[index & 3];
}

// An animated GIF89a: every frame covers the whole w x h screen with palette indexes 0 ... 3.
inline std::string AnimatedGif(int32_t w, int32_t h, const std::vector<std::vector<uint8_t>>& frames) {
  std::string s = "GIF89a";
  PutLE(s, static_cast<uint32_t>(w), 2);
  PutLE(s, static_cast<uint32_t>(h), 2);
  s += static_cast<char>(0xF1);  // global colour table of 4 entries
  s += '\0';
  s += '\0';
  for (uint8_t i = 0; i < 4; ++i) {
    const TRGB c = GifColor(i);
    s += static_cast<char>(c.r);
    s += static_cast<char>(c.g);
    s += static_cast<char>(c.b);
  }
  s += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
  s += std::string(3, '\0');
  for (const std::vector<uint8_t>& frame : frames) {
    s += "\x21\xF9\x04";
    s += std::string(1, '\x04') + std::string("\x0A\x00\x00\x00", 4);  // keep the frame; 0.1 s; no transparency
    s += ',';
    PutLE(s, 0, 4);
    PutLE(s, static_cast<uint32_t>(w), 2);
    PutLE(s, static_cast<uint32_t>(h), 2);
    s += '\0';
    // LZW with 2-bit codes, written least significant bit first.
    constexpr uint32_t kClear = 4, kEnd = 5;
    std::string packed;
    uint32_t acc = 0, bits = 0, width = 3, next = kEnd + 1;
    auto emit = [&](uint32_t code) {
      acc |= code << bits;
      bits += width;
      while (bits >= 8) {
        packed += static_cast<char>(acc & 0xFF);
        acc >>= 8;
        bits -= 8;
      }
    };
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
    emit(kClear);
    uint32_t prefix = frame.empty() ? 0 : frame[0];
    for (std::size_t i = 1; i < frame.size(); ++i) {
      const auto it = dict.find({prefix, frame[i]});
      if (it != dict.end()) {
        prefix = it->second;
        continue;
      }
      emit(prefix);
      dict[{prefix, frame[i]}] = next++;
      if (next > (1u << width) && width < 12) ++width;
      prefix = frame[i];
    }
    emit(prefix);
    emit(kEnd);
    if (bits > 0) packed += static_cast<char>(acc & 0xFF);
    s += '\x02';
    for (std::size_t at = 0; at < packed.size(); at += 255) {
      const std::string block = packed.substr(at, 255);
      s += static_cast<char>(block.size());
      s += block;
    }
    s += '\0';
  }
  s += ';';
  return s;
}

// A w x h colour JPEG (our own writer) of a smooth gradient.
inline std::string JpegBytes(int32_t w, int32_t h) {
  TPxBitmap bmp(w, h, px24RGB, 0.0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      bmp.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 255 / h), 128});
  std::ostringstream out;
  WriteJpeg(bmp, out);
  return out.str();
}

// The bytes of an lcms2 profile, which is closed.
inline std::vector<uint8_t> SavedProfile(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  std::vector<uint8_t> out(n);
  cmsSaveProfileToMem(p, out.data(), &n);
  cmsCloseProfile(p);
  return out;
}

// A wide-gamut RGB ICC profile described as "Wide test RGB": Adobe RGB (1998) primaries and
// white, gamma 2.2.
inline std::vector<uint8_t> WideRgbProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", "Wide test RGB");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
  cmsMLUfree(desc);
  return SavedProfile(p);
}

// What lcms2 itself makes of these pixels (formats as lcms2 names them) from Profile to sRGB.
inline std::vector<uint8_t> LcmsToSRGB(const std::vector<uint8_t>& profile, cmsUInt32Number format,
                                       const std::vector<uint8_t>& pixels, std::size_t count) {
  cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE out = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(in, format, out, format, INTENT_PERCEPTUAL, 0);
  std::vector<uint8_t> result(pixels.size());
  cmsDoTransform(t, pixels.data(), result.data(), static_cast<cmsUInt32Number>(count));
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  return result;
}

// Jpeg with Icc (under 64 KB) in one APP2 segment right after its start marker.
inline std::string WithJpegIcc(const std::string& Jpeg, const std::vector<uint8_t>& Icc) {
  // APP2: marker, length, "ICC_PROFILE\0", chunk 1 of 1, the profile.
  const std::size_t length = 2 + 12 + 2 + Icc.size();
  std::string app2 = "\xFF\xE2";
  app2 += static_cast<char>(length >> 8);
  app2 += static_cast<char>(length & 0xFF);
  app2 += std::string("ICC_PROFILE\0\x01\x01", 14);
  app2.append(Icc.begin(), Icc.end());
  return Jpeg.substr(0, 2) + app2 + Jpeg.substr(2);
}

// Several 8-bit gray images one after the other in one PAM stream, each filled with its number.
inline std::string PamImages(const std::vector<std::pair<int32_t, int32_t>>& sizes) {
  std::ostringstream out;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    TPxBitmap bmp(sizes[i].first, sizes[i].second, px8g, static_cast<double>(i));
    WritePam(bmp, out);
  }
  return out.str();
}

// A private folder for a test's files, removed with everything in it.
class TTestFolder {
 public:
  TTestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pixmora-files-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) fPath = pattern;
  }
  ~TTestFolder() {
    std::error_code ec;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, ec);
  }
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;
  // Writes Bytes to Name in the folder and returns its path.
  std::string File(const std::string& Name, const std::string& Bytes) const {
    const std::string path = fPath + "/" + Name;
    std::ofstream(path, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    return path;
  }

 private:
  std::string fPath;
};

}  // namespace pixmora::fixtures
