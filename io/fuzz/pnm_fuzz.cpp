// Fuzz target of the Netpbm/PAM reader. Any input must end in an image or an EPxException: no
// crash, hang, leak or other exception. An image that reads must write as a dump that reads back
// to the same dump. Built as a libFuzzer program with PIXMORA_FUZZ, and into a replay program
// that runs the fixtures in every test run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "image/bitmap.h"
#include "io/pam.h"

namespace {

using namespace pixmora;

bool TryRead(const std::string& data, TPxBitmap& bmp, int32_t index) {
  std::istringstream in(data);
  try {
    ReadPnm(in, bmp, index);
    return true;
  } catch (const EPxException&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  const std::string data(reinterpret_cast<const char*>(Data), Size);
  {
    std::istringstream in(data);
    try {
      PnmImageCount(in);
    } catch (const EPxException&) {
    }
  }
  TPxBitmap second;
  TryRead(data, second, 1);

  TPxBitmap bmp;
  if (!TryRead(data, bmp, 0)) return 0;
  std::ostringstream dump;
  WritePam(bmp, dump);
  TPxBitmap back;
  if (!TryRead(dump.str(), back, 0)) std::abort();  // a dump of ours must read
  std::ostringstream again;
  WritePam(back, again);
  if (again.str() != dump.str()) std::abort();  // and give back the same samples
  return 0;
}
