/*
 * Checks JsonString against exact expected bytes for plain text, escapes, valid multi-byte
 * characters and several kinds of malformed UTF-8.
 */
#include "cli/json.h"

#include <gtest/gtest.h>

namespace pixmora::cli {
namespace {

TEST(Json, StringsAreValidJsonWhateverTheirBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\\n", "\"q\\\"b\\\\\\u000a\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},  // kept as they are
      {"caf\xE9.png", "\"caf\\udce9.png\""},                      // Latin-1
      {"\xC0\xAF", "\"\\udcc0\\udcaf\""},                           // an overlong form
      {"\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},                // a surrogate
      {"\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},     // beyond U+10FFFF
      {"\xE2\x82", "\"\\udce2\\udc82\""},                           // cut short
      {"\x80\xC3\xA9\xFF", "\"\\udc80\xC3\xA9\\udcff\""},
  };
  // A rejected sequence is escaped one byte at a time: ED A0 80 gives three escapes, since neither
  // A0 nor 80 can start a sequence.
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pixmora::cli
