/*
 * Paints the 720 x 500 splash with one antialiased painter, in this order: a vertical gradient,
 * faint horizontal lines over the upper rows, the platter emblem, a title and subtitle, two
 * gradient buttons, and the countdown box with its caption. Button and Emblem draw with the
 * painter they are given and leave its pen, brush and font changed. Because of this, each later
 * step sets the pen, brush or font it needs before drawing.
 */
#include "splashart.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace skinart {
namespace {

void Button(QPainter& p, const QRect& r, QColor top, QColor bottom, const QString& text) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  QPainterPath path;
  // Pulling the path in half a pixel keeps the 1.5-pixel outline mostly inside r. The gradient
  // runs from r's top edge to its bottom edge, so each button gets its full colour range whatever
  // its height.
  path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(path, g);
  p.setPen(QPen(QColor(255, 255, 255, 140), 1.5));
  p.drawPath(path);
  QFont f(QStringLiteral("Sans"));
  f.setPixelSize(26);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(r, Qt::AlignCenter, text);
}

// A stylised disk platter with a magnifier: recovering what was lost.
void Emblem(QPainter& p, QPointF c) {
  // The gradient radius equals the platter radius of 110. The 0.85 stop therefore falls 93.5
  // pixels from the centre, leaving a darker rim.
  QRadialGradient platter(c, 110);
  platter.setColorAt(0, QColor(0xE8, 0xEE, 0xF5));
  platter.setColorAt(0.85, QColor(0x9F, 0xB3, 0xC8));
  platter.setColorAt(1, QColor(0x6D, 0x85, 0x9E));
  p.setBrush(platter);
  p.setPen(Qt::NoPen);
  p.drawEllipse(c, 110, 110);
  p.setPen(QPen(QColor(255, 255, 255, 90), 1));
  p.setBrush(Qt::NoBrush);
  // Rings are drawn at radii 30, 42, 54, 66, 78, 90 and 102, all inside the 110 rim and outside
  // the 14-pixel hub.
  for (int r = 30; r < 110; r += 12) p.drawEllipse(c, r, r);
  p.setBrush(QColor(0x2B, 0x3A, 0x4C));
  p.setPen(Qt::NoPen);
  p.drawEllipse(c, 14, 14);
  // With c at (180, 180), the lens centre is (250, 235). The handle is drawn first, so the lens
  // ring covers its inner end.
  const QPointF lens = c + QPointF(70, 55);
  p.setPen(QPen(QColor(0xFF, 0xC8, 0x3D), 12, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(lens + QPointF(30, 30), lens + QPointF(70, 70));
  p.setPen(QPen(QColor(0xFF, 0xC8, 0x3D), 9));
  p.setBrush(QColor(255, 255, 255, 60));
  p.drawEllipse(lens, 38, 38);
}

}  // namespace

QImage SplashPicture() {
  QImage img(720, 500, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 500);
  sky.setColorAt(0, QColor(0x1F, 0x4E, 0x79));
  sky.setColorAt(1, QColor(0x0B, 0x22, 0x3A));
  p.fillRect(img.rect(), sky);
  // Faint sector grid, like the rows of a hex view.
  p.setPen(QColor(255, 255, 255, 18));
  // Lines fall at rows 12, 30, ..., 342 (19 of them) and stop above the buttons, which start at
  // row 364.
  for (int y = 12; y < 350; y += 18) p.drawLine(0, y, 720, y);
  Emblem(p, QPointF(180, 180));
  QFont title(QStringLiteral("Sans"));
  title.setPixelSize(44);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRect(330, 110, 380, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Data Recovery"));
  QFont sub(QStringLiteral("Sans"));
  sub.setPixelSize(20);
  p.setFont(sub);
  p.setPen(QColor(0xC8, 0xD8, 0xE8));
  p.drawText(QRect(332, 170, 380, 80), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
             QStringLiteral("Deleted files, lost partitions,\nformatted drives."));
  // The start button covers (91, 364)-(345, 433) and the help button (373, 364)-(626, 433).
  Button(p, QRect(91, 364, 254, 69), QColor(0x3C, 0xA5, 0x5C), QColor(0x25, 0x7F, 0x42),
         QStringLiteral("Start"));
  Button(p, QRect(373, 364, 253, 69), QColor(0x2F, 0x8C, 0xE8), QColor(0x1A, 0x6F, 0xC9),
         QStringLiteral("Help"));
  // The countdown digit is written by the program into this box.
  p.setPen(Qt::NoPen);
  // A translucent black fill darkens the gradient behind the box rather than hiding it.
  p.setBrush(QColor(0, 0, 0, 110));
  p.drawRoundedRect(QRectF(204, 455, 29, 34), 5, 5);
  QFont small(QStringLiteral("Sans"));
  small.setPixelSize(16);
  p.setFont(small);
  p.setPen(QColor(0xC8, 0xD8, 0xE8));
  p.drawText(QRect(240, 458, 300, 28), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("seconds - Esc skips"));
  return img;
}

}  // namespace skinart
