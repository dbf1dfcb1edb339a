/*
 * Checks that nested scopes each override the switch and hand back the state they found.
 */
#include "platform/vector_paths.h"

#include <gtest/gtest.h>

namespace pixmora {
namespace {

TEST(VectorPaths, ScopesNestAndRestore) {
  const bool before = VectorPathsEnabled();
  {
    const TPxVectorPathsScope off(false);
    EXPECT_FALSE(VectorPathsEnabled());
    {
      // Destroyed at the inner brace, before the outer scope, so the switch returns to off first.
      const TPxVectorPathsScope on(true);
      EXPECT_EQ(VectorPathsEnabled(), CpuHasAvx2());  // never on without the instructions
    }
    EXPECT_FALSE(VectorPathsEnabled());
  }
  EXPECT_EQ(VectorPathsEnabled(), before);
}

}  // namespace
}  // namespace pixmora
