// The bridge between libjpeg and C++: an error manager that keeps libjpeg's message and jumps
// back instead of exiting, counts the warnings (corrupt data libjpeg works around) and prints
// nothing; the frame that catches the jump around each call into the library; and compressor
// and decompressor objects that own their libjpeg struct. Every reader and writer of JPEG goes
// through it.
#pragma once

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <new>
#include <type_traits>

namespace pixmora {

class TPxJpegErrors {
 public:
  TPxJpegErrors();
  TPxJpegErrors(const TPxJpegErrors&) = delete;
  TPxJpegErrors& operator=(const TPxJpegErrors&) = delete;

  // What a libjpeg struct's err points at.
  jpeg_error_mgr* Manager() { return &fManager; }
  // The bridge of a struct whose err is Manager().
  static TPxJpegErrors& Of(j_common_ptr cinfo) { return *reinterpret_cast<TPxJpegErrors*>(cinfo->err); }

  // Runs Calls, which calls into libjpeg, and answers false when libjpeg gave up with an error
  // (Message() says which). libjpeg leaves by longjmp: Calls must hold no object with a
  // destructor. Never inlined, so that no caller's variables share the frame the jump returns to.
  template <typename F>
  [[gnu::noinline]] bool Protected(F&& Calls) {
    if (setjmp(fJump)) return false;
    Calls();
    return true;
  }
  // From a callback of the library during a Protected call: ends it with this message.
  [[noreturn]] void Fail(const char* Message);
  void SetMessage(const char* Message);

  const char* Message() const { return fMessage; }
  int32_t Warnings() const { return fWarnings; }

 private:
  static void OnError(j_common_ptr cinfo);
  static void OnMessage(j_common_ptr cinfo, int level);
  static void OnOutput(j_common_ptr cinfo);

  jpeg_error_mgr fManager{};  // first, so that libjpeg's err pointer leads back here
  std::jmp_buf fJump{};
  char fMessage[JMSG_LENGTH_MAX] = {};
  int32_t fWarnings = 0;
};

// A decompressor (jpeg_decompress_struct) or compressor (jpeg_compress_struct) with its error
// bridge, created on construction and destroyed with it; throws std::bad_alloc when libjpeg
// cannot create it.
template <typename TStruct>
class TPxJpegCoder {
 public:
  TPxJpegCoder() {
    fInfo.err = fErrors.Manager();
    if (!fErrors.Protected([this] { Create(); })) throw std::bad_alloc();
  }
  ~TPxJpegCoder() {
    if constexpr (std::is_same_v<TStruct, jpeg_decompress_struct>)
      jpeg_destroy_decompress(&fInfo);
    else
      jpeg_destroy_compress(&fInfo);
  }
  TPxJpegCoder(const TPxJpegCoder&) = delete;
  TPxJpegCoder& operator=(const TPxJpegCoder&) = delete;
  TStruct& Info() { return fInfo; }
  TPxJpegErrors& Errors() { return fErrors; }

 private:
  void Create() {
    if constexpr (std::is_same_v<TStruct, jpeg_decompress_struct>)
      jpeg_create_decompress(&fInfo);
    else
      jpeg_create_compress(&fInfo);
  }

  TPxJpegErrors fErrors;
  TStruct fInfo{};
};

using TPxJpegDecompressor = TPxJpegCoder<jpeg_decompress_struct>;
using TPxJpegCompressor = TPxJpegCoder<jpeg_compress_struct>;

}  // namespace pixmora
