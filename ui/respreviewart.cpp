/*
 * Draws the preview window's pictures in code and hands them out by id through DrawPreviewPicture,
 * which returns false for any other id so that callers can try further tables. The tab faces are
 * magenta-keyed RGB32 pictures. The wait strip is one wide RGB32 image that holds every animation
 * frame. The Recover and Open icons are drawn on 16 x 16 transparent canvases.
 */
#include "ui/respreviewart.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/resartcanvas.h"

namespace {

// Each tab face is 100 x 28.
QImage TabFace(QColor top, QColor bottom, QColor border) {
  QImage img(100, 28, QImage::Format_RGB32);
  img.fill(QColor(0xFF, 0x00, 0xFF));  // the key colour around the face
  QPainter p(&img);                    // no antialiasing: a blended edge would not match the key colour
  QLinearGradient g(0, 0, 0, 28);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  QPainterPath path;
  // The rectangle is 31 tall on a 28-pixel image, so the lower corners and the bottom border fall
  // outside it and only the rounded top shows.
  path.addRoundedRect(QRectF(0, 0, 99, 31), 4, 4);  // open at the bottom: joins the view
  p.fillPath(path, g);
  p.setPen(border);
  p.drawPath(path);
  return img;
}

// A ring of eight dots, the brightest one moving on by one step per frame.
QImage WaitStrip() {
  // With 8 frames of 48 pixels, the strip is 384 x 48.
  QImage img(WAIT_FRAME_SIDE * WAIT_FRAME_COUNT, WAIT_FRAME_SIDE, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (int f = 0; f < WAIT_FRAME_COUNT; ++f) {
    // Each frame's centre is (24, 24) within its own 48-pixel cell.
    const QPointF centre(f * WAIT_FRAME_SIDE + 24.0, 24.0);
    for (int d = 0; d < 8; ++d) {
      // The eight dots are 45 degrees apart on a radius of 16.
      const double a = d * M_PI / 4;
      // For example, in frame 2, dot 2 has age 0 (full alpha, radius 4.5), dot 1 has age 1, and
      // dot 3 has age 7 (alpha 255 - 196 = 59, radius 4.5 - 2.1 = 2.4).
      const int age = (f - d + 8) % 8;  // 0: the head of the ring
      p.setBrush(QColor(0x2F, 0x8C, 0xE8, 255 - age * 28));
      p.drawEllipse(centre + QPointF(16 * std::cos(a), 16 * std::sin(a)), 4.5 - age * 0.3, 4.5 - age * 0.3);
    }
  }
  return img;
}

// A downward arrow into a tray: save.
QImage RecoverIcon() {
  QImage img = TransparentCanvas(16, 16);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 2));
  p.drawLine(QPointF(8, 2), QPointF(8, 10));
  p.drawLine(QPointF(4.5, 7), QPointF(8, 10.5));
  p.drawLine(QPointF(11.5, 7), QPointF(8, 10.5));
  // The tray is open at the top, where the arrow enters.
  p.drawPolyline(QPolygonF({QPointF(2, 10), QPointF(2, 14), QPointF(14, 14), QPointF(14, 10)}));
  return img;
}

// An opened folder.
QImage OpenIcon() {
  QImage img = TransparentCanvas(16, 16);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x9A, 0x6A, 0x10), 1));
  p.setBrush(QColor(0xF2, 0xC1, 0x4E));
  p.drawPolygon(QPolygonF({QPointF(1.5, 3.5), QPointF(6, 3.5), QPointF(7.5, 5), QPointF(13.5, 5),
                           QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
  p.setBrush(QColor(0xF8, 0xD8, 0x7A));
  // The front flap is drawn after the back, so it covers the back's lower part.
  p.drawPolygon(QPolygonF({QPointF(3.5, 7.5), QPointF(15, 7.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
  return img;
}

}  // namespace

bool DrawPreviewPicture(UINT id, QImage& out) {
  switch (id) {
    case IDB_VIEW_BTN_DOWN:
      out = TabFace(Qt::white, Qt::white, QColor(202, 203, 207));
      return true;
    case IDB_VIEW_BTN_NORMAL:
      out = TabFace(QColor(0xF4, 0xF5, 0xF7), QColor(0xE3, 0xE5, 0xE9), QColor(202, 203, 207));
      return true;
    case IDB_VIEW_BTN_HOVER:
      out = TabFace(QColor(0xFF, 0xFF, 0xFF), QColor(0xEC, 0xF3, 0xFC), QColor(0x8C, 0xB8, 0xE8));
      return true;
    case IDB_WAIT_STRIP:
      out = WaitStrip();
      return true;
    case IDI_RECOVER:
      out = RecoverIcon();
      return true;
    case IDI_OPEN:
      out = OpenIcon();
      return true;
    default:
      return false;
  }
}
