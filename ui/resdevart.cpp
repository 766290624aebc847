// Back and Refresh sit on light faces and take a dark-blue ink; Scan sits on the blue action face
// and is drawn in white.
#include "ui/resdevart.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/resartcanvas.h"

namespace {

const QColor kInk(0x1F, 0x6C, 0xBE);

QPainterPath ArrowHead(QPointF tip, QPointF back1, QPointF back2) {
  QPainterPath head;
  head.moveTo(tip);
  head.lineTo(back1);
  head.lineTo(back2);
  head.closeSubpath();
  return head;
}

// A left arrow: back to the menu.
QImage BackIcon() {
  QImage img = TransparentCanvas(DEV_ICON_SIDE, DEV_ICON_SIDE);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kInk, 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(6, 8), QPointF(14, 8));
  p.fillPath(ArrowHead(QPointF(1.5, 8), QPointF(7.5, 2.5), QPointF(7.5, 13.5)), kInk);
  return img;
}

// Three quarters of a ring with an arrow head at its open end: read the list again.
QImage RefreshIcon() {
  QImage img = TransparentCanvas(DEV_ICON_SIDE, DEV_ICON_SIDE);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kInk, 2.0, Qt::SolidLine, Qt::FlatCap));
  const QRectF ring(2.5, 2.5, 11, 11);
  p.drawArc(ring, 100 * 16, 270 * 16);  // from just left of the top, counter-clockwise round
  p.fillPath(ArrowHead(QPointF(12.8, 3.2), QPointF(7.2, 0.2), QPointF(7.6, 6.6)), kInk);
  return img;
}

// A magnifying glass: search the chosen source.
QImage ScanIcon() {
  QImage img = TransparentCanvas(DEV_ICON_SIDE, DEV_ICON_SIDE);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 2.0));
  p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
  p.setPen(QPen(Qt::white, 2.8, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(9.6, 9.6), QPointF(14, 14));
  return img;
}

}  // namespace

bool DrawDevicePagePicture(UINT id, QImage& out) {
  switch (id) {
    case IDI_DEV_BACK:
      out = BackIcon();
      return true;
    case IDI_DEV_REFRESH:
      out = RefreshIcon();
      return true;
    case IDI_DEV_SCAN:
      out = ScanIcon();
      return true;
    default:
      return false;
  }
}
