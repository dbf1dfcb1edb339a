// What the command tests share: a PNG read back with libpng itself (its size and every text
// chunk), a file's mode, and an environment variable set for a while.
#pragma once

#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pixmora::cli {

struct TPngFacts {
  bool ok = false;
  png_uint_32 width = 0, height = 0;
  std::map<std::string, std::string> text;
};

inline TPngFacts ReadPngFacts(const std::filesystem::path& p) {
  TPngFacts facts;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(p.c_str(), "rb"), std::fclose);
  if (!f) return facts;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f.get());
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    facts.width = png_get_image_width(png, info);
    facts.height = png_get_image_height(png, info);
    png_textp text = nullptr;
    const int n = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < n; ++i) facts.text[text[i].key] = std::string(text[i].text, text[i].text_length);
    facts.ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return facts;
}

// The permission bits of the file at P, or ~0 when it is not there.
inline mode_t FileMode(const std::filesystem::path& P) {
  struct stat st {};
  return ::stat(P.c_str(), &st) == 0 ? st.st_mode & 07777 : ~mode_t{0};
}

// Sets (or, with nullptr, unsets) an environment variable for the life of the object.
class TEnvironment {
 public:
  TEnvironment(const char* Name, const char* Value) : fName(Name) {
    if (const char* old = std::getenv(Name)) fOld = old;
    Set(Value);
  }
  ~TEnvironment() { Set(fOld ? fOld->c_str() : nullptr); }
  TEnvironment(const TEnvironment&) = delete;
  TEnvironment& operator=(const TEnvironment&) = delete;
  void Set(const char* Value) {
    if (Value != nullptr)
      ::setenv(fName, Value, 1);
    else
      ::unsetenv(fName);
  }

 private:
  const char* fName;
  std::optional<std::string> fOld;
};

}  // namespace pixmora::cli
