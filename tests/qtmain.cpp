// Main of the user-interface tests: the widgets need a QApplication; the message bus needs the UI dispatcher.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/uidispatcher.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  InstallUiDispatcher();
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  RemoveUiDispatcher();
  return result;
}
