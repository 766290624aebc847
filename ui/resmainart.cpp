// The main window's button faces and icons. Faces are 21 x 21 nine-grid pictures with magenta
// outside their rounded corners (the skinned button keys magenta out); icons are ARGB.
#include "ui/resmainart.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/resartcanvas.h"
#include "ui/resdevart.h"
#include "ui/respreviewart.h"

namespace {

// A rounded face with a vertical gradient; the corners outside the rounding stay magenta.
QImage RoundFace(QColor top, QColor bottom, QColor border) {
  // Format_RGB32 has no alpha, so what is outside the face is told apart only by the key colour.
  // The face is always 21 x 21, whatever colours it is given.
  QImage img(21, 21, QImage::Format_RGB32);
  img.fill(kResKeyColour);
  QPainter p(&img);
  // The gradient spans the full 21 rows, so row 0 takes the top colour and the colour runs to the
  // bottom colour at the last row.
  QLinearGradient g(0, 0, 0, 21);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  QPainterPath path;
  // The half-pixel offset puts the one-pixel border on pixel centres, so the outline runs from 0.5
  // to 20.5 and covers pixels 0 through 20 without spilling over; the corner radius is 4.
  path.addRoundedRect(QRectF(0.5, 0.5, 20, 20), 4, 4);
  p.fillPath(path, g);
  p.setPen(border);
  p.drawPath(path);
  // The painter has to be finished before the loop below writes single pixels into the same image.
  p.end();
  // Anti-aliased edge pixels would tint the key colour: snap them to key or body.
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x)
      if (!path.contains(QPointF(x + 0.5, y + 0.5))) img.setPixel(x, y, kResKeyColour);
  return img;
}

// The line width grows with the size: for size 20, w is about 1.67 and the pen about 2.0. The
// outer circle is inset by w, the narrow ellipse from 32% to 68% of the width is a meridian, and
// the two lines are the equator and the central meridian.
QImage GlobeIcon(int size, QColor ink) {
  QImage img = TransparentCanvas(size, size);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size, w = s / 12.0;
  p.setPen(QPen(ink, w * 1.2));
  QRectF r(w, w, s - 2 * w, s - 2 * w);
  p.drawEllipse(r);
  p.drawEllipse(QRectF(s * 0.32, w, s * 0.36, s - 2 * w));
  p.drawLine(QPointF(w, s / 2), QPointF(s - w, s / 2));
  p.drawLine(QPointF(s / 2, w), QPointF(s / 2, s - w));
  return img;
}

// There is no pen, so the disc, dot and bar have no outline. For size 16, the dot is 2.24 wide at
// x 6.88, and the bar is 2.24 wide and 6.08 tall starting at y 6.72.
QImage InfoIcon(int size, QColor disc) {
  QImage img = TransparentCanvas(size, size);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  p.setPen(Qt::NoPen);
  p.setBrush(disc);
  p.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(s * 0.43, s * 0.2, s * 0.14, s * 0.14));
  p.drawRoundedRect(QRectF(s * 0.43, s * 0.42, s * 0.14, s * 0.38), 1, 1);
  return img;
}

// The bubble and its tail are joined into one path before filling, so their overlap is painted
// once and leaves no seam. The three white dots sit at 30%, 50% and 70% of the width.
QImage ChatIcon(int size, QColor fill) {
  QImage img = TransparentCanvas(size, size);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(s * 0.05, s * 0.1, s * 0.9, s * 0.62), s * 0.18, s * 0.18);
  QPainterPath tail;
  tail.moveTo(s * 0.25, s * 0.68);
  tail.lineTo(s * 0.2, s * 0.95);
  tail.lineTo(s * 0.48, s * 0.7);
  tail.closeSubpath();
  p.fillPath(bubble.united(tail), fill);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(s * (0.3 + 0.2 * i), s * 0.41), s * 0.06, s * 0.06);
  return img;
}

// No antialiasing is needed, because the bars are whole-pixel rectangles. For size 16 they are 12
// wide and 2 tall, at y 3, 7 and 11.
QImage MenuLinesIcon(int size) {
  QImage img = TransparentCanvas(size, size);
  QPainter p(&img);
  for (int i = 0; i < 3; ++i) p.fillRect(2, 3 + i * 4, size - 4, 2, Qt::white);
  return img;
}

}  // namespace

// Any id not handled here goes on to the preview table and then to the device-page table. A single
// call covers all three, and it returns false only when none of them knows the id; in that case
// out is left untouched.
bool DrawMainWindowPicture(UINT id, QImage& out) {
  const QColor blue(0x1F, 0x7A, 0xD6);
  switch (id) {
    case IDB_BAR_BTN_NORMAL:
      out = RoundFace(QColor(0xFB, 0xFC, 0xFD), QColor(0xE9, 0xEE, 0xF3), QColor(0xB4, 0xC0, 0xCC));
      return true;
    case IDB_BAR_BTN_HOVER:
      out = RoundFace(QColor(0xEE, 0xF6, 0xFE), QColor(0xD4, 0xE7, 0xFA), QColor(0x4A, 0x90, 0xD9));
      return true;
    case IDB_MENU_BTN_NORMAL:
      out = RoundFace(QColor(0x3A, 0x8B, 0xDB), QColor(0x1F, 0x6C, 0xBE), QColor(0x18, 0x5A, 0xA0));
      return true;
    case IDB_MENU_BTN_HOVER:
      out = RoundFace(QColor(0x5C, 0xA4, 0xEA), QColor(0x35, 0x86, 0xD6), QColor(0x1F, 0x6C, 0xBE));
      return true;
    case IDB_MENU_BTN_DISABLED:
      out = RoundFace(QColor(0x7E, 0x9F, 0xC2), QColor(0x6A, 0x8C, 0xAF), QColor(0x5A, 0x7A, 0x9C));
      return true;
    case IDB_SUPPORT_BTN_NORMAL:
      out = RoundFace(QColor(0x2F, 0x8C, 0xE8), QColor(0x1A, 0x6F, 0xC9), QColor(0x15, 0x5E, 0xAD));
      return true;
    case IDB_SUPPORT_BTN_HOVER:
      out = RoundFace(QColor(0x52, 0xA6, 0xF5), QColor(0x2F, 0x8C, 0xE8), QColor(0x1A, 0x6F, 0xC9));
      return true;
    case IDI_BAR_WEBSITE:
      out = GlobeIcon(20, blue);
      return true;
    case IDI_BAR_ABOUT:
      out = InfoIcon(20, blue);
      return true;
    case IDI_BAR_CONSULT:
      out = ChatIcon(20, QColor(0x2E, 0xA0, 0x5A));
      return true;
    case IDI_MENU_BTN:
      out = MenuLinesIcon(16);
      return true;
    case IDB_MENU_MARK_ABOUT:
      // The menu marks are handed out as plain ARGB32, converted from the drawn canvas.
      out = InfoIcon(16, blue).convertToFormat(QImage::Format_ARGB32);
      return true;
    case IDB_MENU_MARK_WEBSITE:
      out = GlobeIcon(16, blue).convertToFormat(QImage::Format_ARGB32);
      return true;
    default:
      // The preview table is asked first. Each table returns false without touching out, so the
      // device-page table still gets a clean try.
      return DrawPreviewPicture(id, out) || DrawDevicePagePicture(id, out);
  }
}
