// Resource artwork of the recovery-mode menu: the description bullet and the two 24-pixel
// button icons (the Start button's faces are the blue push-button faces 374 and 373).
#include <QPainter>
#include <QPainterPath>

#include "ui/resartcanvas.h"
#include "ui/respictures.h"

namespace {

QImage StartIcon() {
  QImage img = TransparentCanvas(24, 24);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The ring and the triangle are both white on transparency, so the icon only shows over a
  // coloured face.
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(2, 2, 20, 20));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPolygon(QPolygonF({QPointF(9.5, 7), QPointF(17, 12), QPointF(9.5, 17)}));
  return img;
}

QImage TutorialIcon() {
  QImage img = TransparentCanvas(24, 24);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 2));
  p.setBrush(Qt::NoBrush);
  // A dark rounded frame with a blue triangle inside it, both antialiased on a transparent 24 x 24
  // canvas.
  p.drawRoundedRect(QRectF(2, 4, 20, 15), 2, 2);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1F, 0x7A, 0xD6));
  p.drawPolygon(QPolygonF({QPointF(10, 8), QPointF(15.5, 11.5), QPointF(10, 15)}));
  return img;
}

}  // namespace

bool DrawMenuResourcePicture(UINT id, QImage& out) {
  switch (id) {
    case IDB_BULLET: {
      // This is an opaque RGB32 picture on white, not a transparent canvas.
      out = QImage(6, 6, QImage::Format_RGB32);
      out.fill(Qt::white);
      QPainter p(&out);
      // The square and the two bars overlap to form a 6 x 6 dot whose corners each leave three
      // white pixels: (0,0), (1,0) and (0,1), and their mirrors.
      p.fillRect(1, 1, 4, 4, QColor(0x23, 0x8F, 0xE5));
      p.fillRect(0, 2, 6, 2, QColor(0x23, 0x8F, 0xE5));
      p.fillRect(2, 0, 2, 6, QColor(0x23, 0x8F, 0xE5));
      return true;
    }
    case IDI_START:
      out = StartIcon();
      return true;
    case IDI_TUTORIAL:
      out = TutorialIcon();
      return true;
    default:
      // Returning false lets DrawResourcePicture try DrawMainWindowPicture next.
      return false;
  }
}
