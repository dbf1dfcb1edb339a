#include "io/reader_module.h"

#include <libheif/heif.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pixmora {
namespace {

TPxBytes Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The programs recognise HEIF without libheif: every major brand of lower-case letters and digits
// must be taken exactly when libheif says the file is HEIF (read or not), so that a newer libheif
// that learns a brand shows up here.
TEST(ReaderSignatures, HeifMajorBrandsAreThoseLibheifKnows) {
  const std::string chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string file = std::string("\0\0\0\x18" "ftyp" "????" "\0\0\0\0" "mif1" "\0\0\0\0", 24);
  std::vector<std::string> taken;
  for (const char a : chars)
    for (const char b : chars)
      for (const char c : chars)
        for (const char d : chars) {
          file[8] = a, file[9] = b, file[10] = c, file[11] = d;
          const heif_filetype_result r = heif_check_filetype(Bytes(file).data(), static_cast<int>(file.size()));
          const bool heif = r == heif_filetype_yes_supported || r == heif_filetype_yes_unsupported;
          ASSERT_EQ(LooksLikeHeif(Bytes(file)), heif) << file.substr(8, 4);
          if (heif) taken.push_back(file.substr(8, 4));
        }
  EXPECT_GE(taken.size(), 4u);  // heic, heix, avif, avis at least

  // No box type, or too short for a brand.
  EXPECT_FALSE(LooksLikeHeif(Bytes(std::string("\0\0\0\x18" "ftip" "heic", 12))));
  EXPECT_FALSE(LooksLikeHeif(Bytes(std::string("\0\0\0\x18" "ftyp" "hei", 11))));
}

}  // namespace
}  // namespace pixmora
