/*
 * Draws the device page's skin pictures in code with QPainter: list cell backgrounds, a usage bar
 * frame and fill, expand arrows, button caps, 44 x 44 icons and a dialog corner. DevPictureNames
 * lists the paths and DrawDevPicture maps each path to its painter by exact string match, with
 * LocationIcon handling the scan-location icons. Backgrounds are opaque RGB32 images, while the
 * icons are drawn on a transparent ARGB canvas. The colour constants are shared by several
 * painters.
 */
#include "devart.h"

#include <QPainter>
#include <QPainterPath>

namespace skinart {
namespace {

// Opaque pure green, written into BarFill's four corner pixels.
constexpr QRgb kGreen = 0xFF00FF00;
const QColor kAccent(0x23, 0x8F, 0xE5);
const QColor kLine(0xCA, 0xCC, 0xCF);
const QColor kInk(0x3A, 0x46, 0x55);

// 253 x 60 cell backgrounds: white, a light blue hover, a blue-framed selection.
QImage Cell(int state) {
  QImage img(253, 60, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  if (state == 1) {
    p.fillRect(2, 2, 249, 56, QColor(0xEE, 0xF5, 0xFD));
    p.setPen(QColor(0xB9, 0xD7, 0xF6));
    p.drawRect(2, 2, 248, 55);
  } else if (state == 2) {
    p.fillRect(2, 2, 249, 56, QColor(0xDC, 0xEB, 0xFC));
    p.setPen(QPen(kAccent, 2));
    p.drawRect(3, 3, 246, 53);
  }
  return img;
}

// A 1-pixel border on exactly the outer pixels of 189 x 15, since drawRect(0, 0, 188, 14) covers
// width + 1 by height + 1.
QImage BarFrame() {
  QImage img(189, 15, QImage::Format_RGB32);
  img.fill(QColor(0xF2, 0xF3, 0xF5));
  QPainter p(&img);
  p.setPen(QColor(0xA9, 0xB1, 0xBB));
  p.drawRect(0, 0, 188, 14);
  return img;
}

// The fill, with green corner pixels that the key colour leaves out.
QImage BarFill() {
  // 185 x 11 is the frame's size less 2 pixels on each side.
  QImage img(185, 11, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, 0, 11);
  g.setColorAt(0, QColor(0x5C, 0xB3, 0xF0));
  g.setColorAt(1, QColor(0x1E, 0x7C, 0xC8));
  p.fillRect(img.rect(), g);
  // The painter is ended before setPixel, so no painter is active while pixels are written
  // directly.
  p.end();
  // The four corners: columns 0 and 184, rows 0 and 10.
  for (QPoint pt : {QPoint(0, 0), QPoint(184, 0), QPoint(0, 10), QPoint(184, 10)}) img.setPixel(pt, kGreen);
  return img;
}

// Four 10 x 10 arrows: expanded idle and hover (down), collapsed idle and hover (right).
QImage Arrows() {
  QImage img(40, 10, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Cell i sits at x = i * 10; odd cells (hover) use kAccent, even ones kInk; cells 0 and 1 point
  // down, 2 and 3 right.
  for (int i = 0; i < 4; ++i) {
    p.setBrush(i % 2 ? kAccent : kInk);
    QPainterPath path;
    const double x = i * 10;
    if (i < 2) {
      path.moveTo(x + 1, 2);
      path.lineTo(x + 9, 2);
      path.lineTo(x + 5, 8);
    } else {
      path.moveTo(x + 2, 1);
      path.lineTo(x + 8, 5);
      path.lineTo(x + 2, 9);
    }
    path.closeSubpath();
    p.drawPath(path);
  }
  return img;
}

// The pale blue starts at the outer edge: x 0 for the left cap, x width for the right, with the
// grey edge line on that same side.
QImage Cap(int width, bool left) {
  QImage img(width, 27, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  QLinearGradient g(left ? 0 : width, 0, left ? width : 0, 0);
  g.setColorAt(0, QColor(0xE3, 0xEF, 0xFB));
  g.setColorAt(1, Qt::white);
  p.fillRect(img.rect(), g);
  p.setPen(kLine);
  p.drawLine(left ? 0 : width - 1, 0, left ? 0 : width - 1, 26);
  return img;
}

// Transparent 44 x 44 base shared by every icon.
QImage Canvas() {
  QImage img(44, 44, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  return img;
}

// A drive: a rounded box with a status light; the colour tells volume, free space, USB, disk.
QImage DriveIcon(const QColor& body, bool light, bool dashed) {
  QImage img = Canvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(body.darker(140), 2);
  if (dashed) pen.setStyle(Qt::DashLine);
  p.setPen(pen);
  p.setBrush(dashed ? QColor(0xF4, 0xF6, 0xF8) : body);
  p.drawRoundedRect(QRectF(4, 12, 36, 22), 4, 4);
  if (light) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5D, 0xD3, 0x6B));
    p.drawEllipse(QPointF(33, 27), 2.5, 2.5);
  }
  p.setPen(QPen(Qt::white, 1.5));
  if (!dashed) p.drawLine(QPointF(9, 18), QPointF(27, 18));
  return img;
}

QImage UsbIcon() {
  QImage img = Canvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x1B, 0x5E, 0x96), 2));
  p.setBrush(QColor(0x2F, 0x80, 0xC7));
  p.drawRoundedRect(QRectF(10, 16, 26, 20), 3, 3);
  p.setBrush(QColor(0xC9, 0xCE, 0xD6));
  p.setPen(QPen(QColor(0x8A, 0x92, 0x9C), 1.5));
  p.drawRect(QRectF(15, 6, 16, 10));
  p.fillRect(QRectF(18, 9, 3, 3), QColor(0x55, 0x5D, 0x66));
  p.fillRect(QRectF(25, 9, 3, 3), QColor(0x55, 0x5D, 0x66));
  return img;
}

QImage DiskIcon() {
  QImage img = Canvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x4A, 0x52, 0x5C), 2));
  p.setBrush(QColor(0x7D, 0x87, 0x93));
  p.drawRoundedRect(QRectF(5, 5, 34, 34), 5, 5);
  p.setBrush(QColor(0xD9, 0xDE, 0xE4));
  p.drawEllipse(QPointF(22, 20), 11, 11);
  p.setBrush(QColor(0x4A, 0x52, 0x5C));
  p.drawEllipse(QPointF(22, 20), 2.5, 2.5);
  p.setPen(QPen(QColor(0xE8, 0x6A, 0x2C), 2));
  p.drawLine(QPointF(30, 33), QPointF(22, 22));
  return img;
}

QImage FolderIcon(const QColor& colour) {
  QImage img = Canvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour.darker(135), 1.5));
  // The tab is drawn first, so the body drawn after covers its lower part.
  p.setBrush(colour.darker(110));
  QPainterPath tab;
  tab.addRoundedRect(QRectF(4, 8, 16, 10), 2, 2);
  p.drawPath(tab);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(4, 13, 36, 24), 3, 3);
  return img;
}

// Any name without its own branch returns a null QImage.
QImage LocationIcon(const QString& name) {
  if (name == "Dev/SetScanLocalIco.png") return FolderIcon(QColor(0xF2, 0xC1, 0x4E));
  QImage img = Canvas();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  if (name == "Dev/LoadScanSaveIco.png") {  // a clock over a sheet: a scan saved part way
    p.setPen(QPen(QColor(0x5A, 0x64, 0x70), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8, 5, 24, 32));
    p.setBrush(kAccent);
    p.setPen(QPen(Qt::white, 2));
    p.drawEllipse(QPointF(30, 30), 10, 10);
    p.drawLine(QPointF(30, 30), QPointF(30, 24));
    p.drawLine(QPointF(30, 30), QPointF(34, 32));
  } else if (name == "Dev/LoadImgIco.png") {  // a disc with a file corner: an image file
    p.setPen(QPen(QColor(0x6B, 0x3F, 0xA0), 2));
    p.setBrush(QColor(0xB3, 0x8C, 0xE0));
    p.drawEllipse(QPointF(22, 22), 17, 17);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(22, 22), 5, 5);
  } else if (name == "Dev/SetScanRecycleIco.png") {  // a bin
    p.setPen(QPen(QColor(0x3E, 0x7D, 0x4F), 2));
    p.setBrush(QColor(0x8F, 0xCF, 0x9C));
    QPainterPath bin;
    bin.moveTo(10, 12);
    bin.lineTo(34, 12);
    bin.lineTo(31, 39);
    bin.lineTo(13, 39);
    bin.closeSubpath();
    p.drawPath(bin);
    p.drawLine(QPointF(7, 10), QPointF(37, 10));
    p.drawLine(QPointF(18, 6), QPointF(26, 6));
    for (double x : {17.0, 22.0, 27.0}) p.drawLine(QPointF(x, 17), QPointF(x, 34));
  } else if (name == "Dev/SetScanDesktopIco.png") {  // a monitor
    p.setPen(QPen(QColor(0x3A, 0x46, 0x55), 2));
    p.setBrush(QColor(0x6F, 0xB6, 0xF2));
    p.drawRoundedRect(QRectF(4, 6, 36, 25), 2, 2);
    p.drawLine(QPointF(22, 31), QPointF(22, 37));
    p.drawLine(QPointF(13, 38), QPointF(31, 38));
  } else {
    return QImage();
  }
  return img;
}

// The device page's lower right corner: a soft light-blue curve.
QImage DlgCorner() {
  QImage img(536, 100, QImage::Format_RGB32);
  img.fill(QColor(0xF4, 0xF6, 0xF9));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE6, 0xEE, 0xF7));
  QPainterPath path;
  path.moveTo(536, 0);
  path.cubicTo(420, 40, 300, 80, 120, 100);
  path.lineTo(536, 100);
  path.closeSubpath();
  p.drawPath(path);
  return img;
}

}  // namespace

// Each of these 18 names gets a non-null picture from DrawDevPicture, the five location icons
// through LocationIcon.
std::vector<QString> DevPictureNames() {
  return {"Dev/DevNormal.bmp",
          "Dev/DevOver.bmp",
          "Dev/DevSel.bmp",
          "Dev/PartSize.bmp",
          "Dev/PartUse.bmp",
          "Dev/ShowDev.bmp",
          "Dev/ShowDevBtnLeft.bmp",
          "Dev/ShowDevBtnRight.bmp",
          "Dev/PartIco.png",
          "Dev/PartSpace.png",
          "Dev/USB.png",
          "Dev/DiskIco.png",
          "Dev/LoadScanSaveIco.png",
          "Dev/SetScanLocalIco.png",
          "Dev/LoadImgIco.png",
          "Dev/SetScanRecycleIco.png",
          "Dev/SetScanDesktopIco.png",
          "Dlg/DlgCorner.bmp"};
}

// Matching is exact and case-sensitive; names not handled here or in LocationIcon give a null
// QImage.
QImage DrawDevPicture(const QString& path) {
  if (path == "Dev/DevNormal.bmp") return Cell(0);
  if (path == "Dev/DevOver.bmp") return Cell(1);
  if (path == "Dev/DevSel.bmp") return Cell(2);
  if (path == "Dev/PartSize.bmp") return BarFrame();
  if (path == "Dev/PartUse.bmp") return BarFill();
  if (path == "Dev/ShowDev.bmp") return Arrows();
  if (path == "Dev/ShowDevBtnLeft.bmp") return Cap(91, true);
  if (path == "Dev/ShowDevBtnRight.bmp") return Cap(31, false);
  if (path == "Dev/PartIco.png") return DriveIcon(QColor(0x4C, 0x8E, 0xD9), true, false);
  if (path == "Dev/PartSpace.png") return DriveIcon(QColor(0x9A, 0xA5, 0xB1), false, true);
  if (path == "Dev/USB.png") return UsbIcon();
  if (path == "Dev/DiskIco.png") return DiskIcon();
  if (path == "Dlg/DlgCorner.bmp") return DlgCorner();
  return LocationIcon(path);
}

}  // namespace skinart
