// libFuzzer target: the metafile reader, seeded with WMF files.
#include <QGuiApplication>

#include "picturedecodefuzzentries.h"

// Text is drawn with fonts, which need the application object.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return picturedecodefuzz::Decode(data, size, PICTURE_WMF);
}
