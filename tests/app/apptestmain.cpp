// Main of the program's tests: an offscreen screen of 1920 x 1080 (so that the main window's
// placement can be checked against real geometry), the QApplication, then the tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <string>

#include "apptestutil.h"

int main(int argc, char** argv) {
  const std::string config = apptest::WriteScreenConfig("app_tests", 1920, 1080);
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::remove(config.c_str());
  return result;
}
