// The bridge between libpng and C++: one read or write struct with its info struct, owned; the
// error handler that keeps libpng's message and jumps back; the warning handler that keeps the
// last warning; and the frame that catches the jump around each call into the library. Every
// reader and writer of PNG goes through it.
#pragma once

#include <csetjmp>
#include <string>

#include <png.h>

namespace pixmora {

class TPxPngStruct {
 public:
  enum class TDirection { Read, Write };
  // Throws std::bad_alloc when libpng cannot make its structs.
  explicit TPxPngStruct(TDirection Direction);
  ~TPxPngStruct();
  TPxPngStruct(const TPxPngStruct&) = delete;
  TPxPngStruct& operator=(const TPxPngStruct&) = delete;

  png_structp Png() const { return fPng; }
  png_infop Info() const { return fInfo; }

  // Runs Calls, which calls into libpng, and answers false when libpng gave up with an error
  // (Error() says which). libpng leaves by longjmp: Calls must hold no object with a destructor.
  // Never inlined, so that no caller's variables share the frame the jump returns to.
  template <typename F>
  [[gnu::noinline]] bool Protected(F&& Calls) {
    if (setjmp(png_jmpbuf(fPng))) return false;
    Calls();
    return true;
  }

  // The message of the error that ended the last Protected call.
  const std::string& Error() const { return fError; }
  // The last warning libpng issued (it names an exceeded limit only in a warning).
  const std::string& Warning() const { return fWarning; }

 private:
  void Destroy();
  static void OnError(png_structp png, png_const_charp message);
  static void OnWarning(png_structp png, png_const_charp message);

  TDirection fDirection;
  png_structp fPng = nullptr;
  png_infop fInfo = nullptr;
  std::string fError;
  std::string fWarning;
};

}  // namespace pixmora
