// skingen OUTPUT_DIR: writes the skin pictures, by their relative paths, under OUTPUT_DIR.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>

#include "skinart.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: skingen OUTPUT_DIR\n");
    return 2;
  }
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");  // a build host has no display
  QGuiApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  for (const QString& name : skinart::PictureNames()) {
    const QString path = out.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    const QImage img = skinart::DrawPicture(name);
    if (img.isNull() || !img.save(path, name.endsWith(".png") ? "PNG" : "BMP")) {
      std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
