#include "ckctrl/fileicons.h"

#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>

#include "ui/cfont.h"
#include "ui/respictures.h"

namespace {

QImage FromTheme(const QStringList& names, int size) {
  for (const QString& n : names) {
    if (n.isEmpty() || !QIcon::hasThemeIcon(n)) continue;
    const QImage img = QIcon::fromTheme(n).pixmap(size, size).toImage();
    if (!img.isNull()) return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  return QImage();
}

QImage Blank(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

}  // namespace

QImage FileTypeIcon(const CString& ext, int size) {
  if (!ext.IsEmpty()) {
    const QMimeType mime =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x") + ToQString(ext), QMimeDatabase::MatchExtension);
    const QImage themed = FromTheme({mime.iconName(), mime.genericIconName()}, size);
    if (!themed.isNull()) return themed;
  }
  QImage own;
  if (LoadResIcon(IDI_FILE_NOEXT, own))
    return own.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return Blank(size);
}

QImage FolderIcon(int size) {
  QImage themed = FromTheme({QStringLiteral("folder")}, size);
  if (!themed.isNull()) return themed;
  QImage img = Blank(size);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size / 16.0;
  p.setPen(QPen(QColor(176, 132, 30), s));
  p.setBrush(QColor(240, 200, 80));
  p.drawRect(QRectF(1 * s, 2.5 * s, 6 * s, 3 * s));
  p.setBrush(QColor(252, 216, 100));
  p.drawRect(QRectF(1 * s, 4.5 * s, 14 * s, 9.5 * s));
  return img;
}

QImage DriveIcon(int size) {
  QImage themed = FromTheme({QStringLiteral("drive-harddisk")}, size);
  if (!themed.isNull()) return themed;
  QImage img = Blank(size);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size / 16.0;
  p.setPen(QPen(QColor(90, 96, 104), s));
  p.setBrush(QColor(200, 204, 210));
  p.drawRoundedRect(QRectF(1 * s, 4.5 * s, 14 * s, 8 * s), 1.5 * s, 1.5 * s);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 180, 75));
  p.drawEllipse(QRectF(11 * s, 9.5 * s, 2 * s, 2 * s));
  return img;
}
