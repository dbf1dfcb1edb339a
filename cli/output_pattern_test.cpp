/*
 * Checks the pattern parser and the path builder: the first test runs patterns through both, the
 * second looks at the parsed type and quality and at patterns that must be refused.
 */
#include "cli/output_pattern.h"

#include <gtest/gtest.h>

#include "cli/command.h"

namespace pixmora::cli {
namespace {

TEST(CliOutputPattern, PathsBesideEachInputOrAsTheyStand) {
  struct TCase {
    const char *Pattern, *Input, *Output;
  };
  // These patterns are parsed first, so they need a known output extension too; the input's own
  // extension has no say in the type.
  const TCase cases[] = {
      {"tn_%s.jpg", "a.jpg", "tn_a.jpg"},
      {"tn_%s.jpg", "photos/2024/IMG_1.JPG", "photos/2024/tn_IMG_1.jpg"},
      {"tn_%s.jpg", "/srv/p/x.tar.png", "/srv/p/tn_x.tar.jpg"},  // only the last extension goes
      {"tn_%s.jpg", "noext", "tn_noext.jpg"},
      {"tn_%s.jpg", ".hidden", "tn_.hidden.jpg"},
      {"out/%s.png", "photos/a.jpg", "photos/out/a.png"},
      {"../%s.png", "photos/a.jpg", "photos/../a.png"},
      {"/thumbs/%s.png", "photos/a.jpg", "/thumbs/a.png"},
      {"%s_%s.pam", "d/b.gif", "d/b_b.pam"},
      {"fixed.png", "d/b.gif", "d/fixed.png"},
      {"100%.png", "d/b.gif", "d/100%.png"},  // a lone % is kept
  };
  for (const TCase& c : cases)
    EXPECT_EQ(OutputPathFor(ParseOutputPattern("-o", c.Pattern), c.Input), c.Output) << c.Pattern << " " << c.Input;
}

TEST(CliOutputPattern, TypesAndQuality) {
  const TOutputPattern plain = ParseOutputPattern("-o", "tn_%s.jpg");
  EXPECT_EQ(plain.Type, TImageFileType::Jpeg);
  EXPECT_EQ(plain.Quality, JpegQuality);
  // The upper-case extension must be recognised as well, since an unknown type throws before the
  // quality is read.
  const TOutputPattern q = ParseOutputPattern("-o", "%s.JPEG[Q=80]");
  EXPECT_EQ(q.Pattern, "%s.JPEG");
  EXPECT_EQ(q.Quality, 80);
  EXPECT_EQ(ParseOutputPattern("-o", "%s.png").Type, TImageFileType::Png);
  const TOutputPattern webp = ParseOutputPattern("-o", "%s.webp[Q=100]");
  EXPECT_EQ(webp.Type, TImageFileType::WebP);
  EXPECT_EQ(webp.Quality, 100);
  // The first two leave no path, the next two have no usable output type, 0 and 101 lie just
  // outside the quality range, and the last has no '['.
  for (const char* bad : {"", "[Q=80]", "%s", "%s.gif", "%s.jpg[Q=0]", "%s.jpg[Q=101]", "%s.jpg[Q=]", "%s.jpg[S=1]",
                          "%s.png[Q=80]", "%s.tif[Q=80]", "%s.jpg]"})
    EXPECT_THROW(ParseOutputPattern("-o", bad), EUsage) << bad;
}

}  // namespace
}  // namespace pixmora::cli
