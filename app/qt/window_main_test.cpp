// The main of the window tests: the resampling engine installed as the program's main does, and one
// application object on the offscreen platform for every test. Settings go to a folder of their
// own, never to the user's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "resample/resample.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  pixmora::InstallResampleEngine();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
