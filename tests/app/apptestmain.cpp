// Main of the program's tests: an offscreen screen of 1920 x 1080 (so that the main window's
// placement can be checked against real geometry), the QApplication, then the tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/screenfit.h"
#include "apptestutil.h"
#include "ui/metafilechild.h"

int main(int argc, char** argv) {
  const std::string config = apptest::WriteScreenConfig("app_tests", 1920, 1080);
  // VANTOMIR_APPTEST_PLATFORM=xcb runs them on a real display, to look at (and take shots of).
  const char* platform = std::getenv("VANTOMIR_APPTEST_PLATFORM");
  qputenv("QT_QPA_PLATFORM",
          platform ? QByteArray(platform) : QByteArray("offscreen:configfile=") + config.c_str());
  auto app = std::make_unique<QApplication>(argc, argv);
  // On a real display the scale is fitted to its screen as the program fits it, so that shots at
  // a large QT_SCALE_FACTOR on a small screen show what a user sees.
  if (platform && LowerScaleFactorToFitScreen()) {
    app.reset();
    app = std::make_unique<QApplication>(argc, argv);
  }
  // This executable's folder holds no helper: the build tree's is named.
  SetMetafileHelperForTest(VANTOMIR_METAFILE_HELPER);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::remove(config.c_str());
  return result;
}
