// The main of every test program that resamples: the engine is installed before any test runs,
// as a program's own main does.
#include <gtest/gtest.h>

#include "resample/resample.h"

int main(int argc, char** argv) {
  pixmora::InstallResampleEngine();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
