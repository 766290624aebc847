// Main of the user-interface tests: the widgets need a QApplication; the message bus needs the UI dispatcher.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "ui/metafilechild.h"
#include "ui/uidispatcher.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  InstallUiDispatcher();
  // This executable's folder holds no helper: the build tree's is named.
  SetMetafileHelperForTest(VANTOMIR_METAFILE_HELPER);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  RemoveUiDispatcher();
  // The metafile helpers run the drawing code outside this process: a sanitizer's report there
  // fails the run as one here would.
  if (MetafileHelperFaults() > 0) {
    std::fprintf(stderr, "%llu metafile drawing helper(s) ended by a fault; see their reports above\n",
                 static_cast<unsigned long long>(MetafileHelperFaults()));
    result = 1;
  }
  return result;
}
