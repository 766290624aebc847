/*
 * Produces square premultiplied-ARGB icons for files, folders and drives at a requested size. Each
 * public function first asks the desktop icon theme through FromTheme. On its first call,
 * FromTheme may add search folders and pick a fallback theme once for the whole process. When the
 * theme has no usable icon, a file falls back to the program's no-extension resource scaled to the
 * size. Folders and drives are instead painted by hand on a transparent square, on a grid of 16
 * units.
 */
#include "ckctrl/fileicons.h"

#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>

#include "ui/cfont.h"
#include "ui/respictures.h"

namespace {

// Full-colour themes with MIME-type icons, in order of preference, for a session that names no
// theme or only the bare "hicolor" base (no desktop settings, or an offscreen screen): without
// one every file shows the same icon.
const char* const kTypeIconThemes[] = {"Adwaita", "breeze", "oxygen", "gnome"};

// The icon folders of the XDG data directories, which a platform without a desktop theme does
// not search.
QStringList XdgIconFolders() {
  QStringList dirs;
  const QByteArray home = qgetenv("HOME");
  // The user's own icon folder is listed first; with no HOME it is left out.
  if (!home.isEmpty()) dirs << QString::fromLocal8Bit(home) + QStringLiteral("/.icons");
  QByteArray data = qgetenv("XDG_DATA_DIRS");
  // The XDG default when the variable is unset or empty, giving /usr/local/share/icons and
  // /usr/share/icons; empty pieces from a doubled colon are skipped below.
  if (data.isEmpty()) data = "/usr/local/share:/usr/share";
  for (const QByteArray& d : data.split(':'))
    if (!d.isEmpty()) dirs << QString::fromLocal8Bit(d) + QStringLiteral("/icons");
  return dirs;
}

void UseTypeIconTheme() {
  // A function-local static runs the lambda once per process, so the theme search and any theme
  // change happen only on the first icon request.
  static const bool done = [] {
    const QString current = QIcon::themeName();
    // A real theme set by the desktop is kept, and the search paths are then left untouched too.
    if (!current.isEmpty() && current != QStringLiteral("hicolor")) return false;
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& dir : XdgIconFolders())
      if (!paths.contains(dir) && QFileInfo(dir).isDir()) paths << dir;
    QIcon::setThemeSearchPaths(paths);
    // Themes are tried in preference order and each against every folder, so a less preferred
    // theme in an earlier folder never beats a preferred one found later.
    for (const char* name : kTypeIconThemes)
      for (const QString& dir : paths)
        if (QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(name) +
                              QStringLiteral("/index.theme"))) {
          QIcon::setThemeName(QString::fromLatin1(name));
          return true;
        }
    return false;
  }();
  (void)done;
}

QImage FromTheme(const QStringList& names, int size) {
  UseTypeIconTheme();
  for (const QString& n : names) {
    if (n.isEmpty() || !QIcon::hasThemeIcon(n)) continue;
    const QImage img = QIcon::fromTheme(n).pixmap(size, size).toImage();
    // Converted so every themed icon has the same pixel format as the drawn ones.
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
    // The made-up name "x" plus the extension is matched by extension only, so no file is read;
    // ".jpg" becomes "x.jpg", and the specific icon name is tried before the generic one.
    const QMimeType mime =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x") + ToQString(ext), QMimeDatabase::MatchExtension);
    const QImage themed = FromTheme({mime.iconName(), mime.genericIconName()}, size);
    if (!themed.isNull()) return themed;
  }
  QImage own;
  // With no themed icon and no resource picture, a transparent square keeps the size the caller
  // asked for.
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
