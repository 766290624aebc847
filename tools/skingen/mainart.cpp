// The main window's pictures: its background, the banner, and the buttons of the two
// recovery-mode menus, each mode with its own glyph.
#include <QPainter>
#include <QPainterPath>

#include "skinart.h"

namespace skinart {
namespace {

constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kMagenta = 0xFFFF00FF;
const QColor kBandTop(0x2B, 0x67, 0x9E);
const QColor kBandBottom(0x1F, 0x4E, 0x79);
const QColor kBody(0xF4, 0xF6, 0xF9);
const QColor kBar(0xE6, 0xEA, 0xEF);
const QColor kEdge(0x9A, 0xA7, 0xB4);
const QColor kInk(0x4A, 0x57, 0x66);
const QColor kAccent(0x23, 0x8F, 0xE5);
constexpr int kBannerHeight = 80;
constexpr int kMainCut = 83;  // rows above and below the stretched middle row

void CutCorners(QImage& img, QRgb key) {
  const int w = img.width() - 1, h = img.height() - 1;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3 - y; ++x) {
      img.setPixel(x, y, key);
      img.setPixel(w - x, y, key);
      img.setPixel(x, h - y, key);
      img.setPixel(w - x, h - y, key);
    }
}

void PaintBand(QPainter& p, int width) {
  QLinearGradient band(0, 0, 0, kBannerHeight);
  band.setColorAt(0, kBandTop);
  band.setColorAt(1, kBandBottom);
  p.fillRect(0, 0, width, kBannerHeight, band);
}

// 201 x 167: the banner band and the bottom bar stay unscaled, the body stretches.
QImage MainBackground() {
  QImage img(201, 2 * kMainCut + 1, QImage::Format_RGB32);
  img.fill(kBody);
  QPainter p(&img);
  PaintBand(p, img.width());
  p.fillRect(0, kBannerHeight, img.width(), 3, QColor(0x15, 0x3A, 0x5C));
  const int barTop = img.height() - 33;
  p.fillRect(0, barTop, img.width(), 33, kBar);
  p.setPen(QColor(0xD5, 0xDB, 0xE2));
  p.drawLine(0, barTop, img.width() - 1, barTop);
  p.setPen(kEdge);
  p.drawLine(0, kBannerHeight, 0, img.height() - 1);
  p.drawLine(img.width() - 1, kBannerHeight, img.width() - 1, img.height() - 1);
  p.drawLine(0, img.height() - 1, img.width() - 1, img.height() - 1);
  p.end();
  CutCorners(img, kGreen);
  return img;
}

// The program's mark: a disc with a ring and a core, as the application icon.
void PaintMark(QPainter& p, QRectF r) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xF2, 0xF7, 0xFD));
  p.drawEllipse(r);
  p.setBrush(QColor(0x1F, 0x7A, 0xD6));
  p.drawEllipse(r.adjusted(r.width() * 0.12, r.height() * 0.12, -r.width() * 0.12, -r.height() * 0.12));
  p.setBrush(QColor(0xF2, 0xF7, 0xFD));
  p.drawEllipse(r.adjusted(r.width() * 0.3, r.height() * 0.3, -r.width() * 0.3, -r.height() * 0.3));
  p.setBrush(QColor(0x1F, 0x7A, 0xD6));
  p.drawEllipse(r.adjusted(r.width() * 0.42, r.height() * 0.42, -r.width() * 0.42, -r.height() * 0.42));
}

QImage Banner() {
  QImage img(640, kBannerHeight, QImage::Format_RGB32);
  QPainter p(&img);
  PaintBand(p, img.width());
  PaintMark(p, QRectF(22, 16, 46, 46));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(26);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(84, 10, 540, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Vantomir"));
  font.setPixelSize(14);
  font.setBold(false);
  p.setFont(font);
  p.setPen(QColor(0xC9, 0xDD, 0xF0));
  p.drawText(QRect(86, 44, 540, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Data Recovery"));
  p.end();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3 - y; ++x) img.setPixel(x, y, kGreen);
  return img;
}

enum class Glyph { Deep, Deleted, Formatted, Usb, Recycle, LostPart, Video, Nas, SysFailed, DevImage };

void Disk(QPainter& p, QRectF r) {
  p.drawRoundedRect(r, r.height() * 0.2, r.height() * 0.2);
  p.drawEllipse(QPointF(r.right() - r.height() * 0.35, r.center().y()), 1.5, 1.5);
}

void Bin(QPainter& p, QRectF r) {
  const double w = r.width();
  p.drawLine(QPointF(r.left(), r.top() + 4), QPointF(r.right(), r.top() + 4));
  p.drawRect(QRectF(r.left() + w * 0.35, r.top(), w * 0.3, 4));
  p.drawPolygon(
      QPolygonF({QPointF(r.left() + w * 0.1, r.top() + 7), QPointF(r.right() - w * 0.1, r.top() + 7),
                 QPointF(r.right() - w * 0.2, r.bottom()), QPointF(r.left() + w * 0.2, r.bottom())}));
}

// A glyph in the square r, drawn with the current pen.
void PaintGlyph(QPainter& p, Glyph g, QRectF r) {
  const double s = r.width();
  const QPointF c = r.center();
  switch (g) {
    case Glyph::Deep:
      Disk(p, QRectF(r.left(), r.top() + s * 0.45, s * 0.8, s * 0.35));
      p.drawEllipse(QPointF(c.x() + s * 0.12, r.top() + s * 0.28), s * 0.2, s * 0.2);
      p.drawLine(QPointF(c.x() + s * 0.27, r.top() + s * 0.43), QPointF(r.right(), r.top() + s * 0.62));
      break;
    case Glyph::Deleted:
      Bin(p, r.adjusted(s * 0.15, s * 0.05, -s * 0.15, -s * 0.05));
      p.drawLine(QPointF(c.x() - s * 0.1, c.y()), QPointF(c.x() + s * 0.1, c.y() + s * 0.2));
      p.drawLine(QPointF(c.x() + s * 0.1, c.y()), QPointF(c.x() - s * 0.1, c.y() + s * 0.2));
      break;
    case Glyph::Formatted:
      Disk(p, QRectF(r.left(), r.top() + s * 0.55, s, s * 0.35));
      p.drawArc(QRectF(c.x() - s * 0.22, r.top(), s * 0.44, s * 0.44), 30 * 16, 300 * 16);
      break;
    case Glyph::Usb:
      p.drawRoundedRect(QRectF(c.x() - s * 0.2, r.top() + s * 0.3, s * 0.4, s * 0.7), 3, 3);
      p.drawRect(QRectF(c.x() - s * 0.12, r.top(), s * 0.24, s * 0.3));
      break;
    case Glyph::Recycle:
      Bin(p, r.adjusted(s * 0.15, s * 0.05, -s * 0.15, -s * 0.05));
      p.drawArc(QRectF(c.x() - s * 0.13, c.y() - s * 0.05, s * 0.26, s * 0.26), 0, 270 * 16);
      break;
    case Glyph::LostPart:
      p.drawEllipse(r.adjusted(s * 0.05, s * 0.05, -s * 0.05, -s * 0.05));
      p.drawLine(c, QPointF(c.x(), r.top() + s * 0.05));
      p.drawLine(c, QPointF(r.right() - s * 0.07, c.y() + s * 0.15));
      p.drawLine(QPointF(c.x() + s * 0.1, c.y() - s * 0.35), QPointF(c.x() + s * 0.35, c.y() - s * 0.1));
      break;
    case Glyph::Video:
      p.drawRoundedRect(QRectF(r.left(), r.top() + s * 0.2, s * 0.7, s * 0.6), 3, 3);
      p.drawPolygon(QPolygonF({QPointF(r.left() + s * 0.7, c.y()), QPointF(r.right(), r.top() + s * 0.25),
                               QPointF(r.right(), r.bottom() - s * 0.25)}));
      break;
    case Glyph::Nas:
      for (int i = 0; i < 3; ++i)
        Disk(p, QRectF(r.left() + s * 0.1, r.top() + s * 0.05 + i * s * 0.31, s * 0.8, s * 0.25));
      break;
    case Glyph::SysFailed:
      p.drawRoundedRect(QRectF(r.left(), r.top() + s * 0.05, s, s * 0.65), 3, 3);
      p.drawLine(QPointF(c.x(), r.top() + s * 0.7), QPointF(c.x(), r.bottom() - s * 0.05));
      p.drawLine(QPointF(c.x() - s * 0.25, r.bottom() - s * 0.05),
                 QPointF(c.x() + s * 0.25, r.bottom() - s * 0.05));
      p.drawLine(QPointF(c.x() - s * 0.12, r.top() + s * 0.22),
                 QPointF(c.x() + s * 0.12, r.top() + s * 0.48));
      p.drawLine(QPointF(c.x() + s * 0.12, r.top() + s * 0.22),
                 QPointF(c.x() - s * 0.12, r.top() + s * 0.48));
      break;
    case Glyph::DevImage:
      Disk(p, QRectF(r.left(), r.top() + s * 0.1, s * 0.7, s * 0.32));
      Disk(p, QRectF(r.left() + s * 0.3, r.top() + s * 0.58, s * 0.7, s * 0.32));
      p.drawLine(QPointF(r.left() + s * 0.2, r.top() + s * 0.45),
                 QPointF(r.left() + s * 0.2, r.top() + s * 0.74));
      p.drawLine(QPointF(r.left() + s * 0.2, r.top() + s * 0.74),
                 QPointF(r.left() + s * 0.3, r.top() + s * 0.74));
      break;
  }
}

struct ModeArt {
  const char* name;
  Glyph glyph;
};
constexpr ModeArt kNewModes[] = {
    {"NewAllRecovery", Glyph::Deep},
    {"NewDelRecovery", Glyph::Deleted},
    {"NewFormatRecovery", Glyph::Formatted},
    {"NewUsbRecovery", Glyph::Usb},
    {"NewRecycleRecovery", Glyph::Recycle},
    {"NewDiskRecovery", Glyph::LostPart},
    {"Video", Glyph::Video},
    {"Nas", Glyph::Nas},
    {"SysFailed", Glyph::SysFailed},
    {"DevImage", Glyph::DevImage},
};
constexpr ModeArt kOldModes[] = {
    {"DelFileRecovery", Glyph::Deleted},
    {"PartFileRecovery", Glyph::Formatted},
    {"DiskFileRecovery", Glyph::Usb},
    {"PartLostRecovery", Glyph::DevImage},
};

// 210 x 60, the menu column's grey; the chosen form is white with an accent bar.
QImage ModeButton(Glyph glyph, bool chosen) {
  QImage img(210, 60, QImage::Format_RGB32);
  img.fill(chosen ? QColor(Qt::white) : QColor(0xF2, 0xF3, 0xF4));
  QPainter p(&img);
  if (chosen) p.fillRect(0, 0, 4, 60, kAccent);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(chosen ? kAccent : kInk, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  PaintGlyph(p, glyph, QRectF(18, 16, 28, 28));
  return img;
}

// 139 x 184: a card with a large glyph; the hover form is lit.
QImage OldModeButton(Glyph glyph, bool hover) {
  QImage img(139, 184, QImage::Format_RGB32);
  img.fill(kMagenta);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(hover ? kAccent : kEdge, 2));
  p.setBrush(hover ? QColor(0xEA, 0xF4, 0xFD) : QColor(Qt::white));
  p.drawRoundedRect(QRectF(2, 2, 135, 180), 10, 10);
  p.setPen(QPen(hover ? kAccent : kInk, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  PaintGlyph(p, glyph, QRectF(34, 40, 70, 70));
  return img;
}

}  // namespace

std::vector<QString> MainWindowPictureNames() {
  std::vector<QString> names{"Dlg/MainDlg.bmp", "Banner/Standard.bmp"};
  for (const ModeArt& m : kNewModes)
    for (const char* s : {"N", "D"}) names.push_back(QString("NewMainBtn/%1%2.bmp").arg(m.name, s));
  for (const ModeArt& m : kOldModes)
    for (const char* s : {"Normal", "Up"}) names.push_back(QString("OldMianBtn/%1%2.bmp").arg(m.name, s));
  return names;
}

QImage DrawMainWindowPicture(const QString& path) {
  if (path == "Dlg/MainDlg.bmp") return MainBackground();
  if (path == "Banner/Standard.bmp") return Banner();
  for (const ModeArt& m : kNewModes)
    for (bool chosen : {false, true})
      if (path == QString("NewMainBtn/%1%2.bmp").arg(m.name, chosen ? "D" : "N"))
        return ModeButton(m.glyph, chosen);
  for (const ModeArt& m : kOldModes)
    for (bool hover : {false, true})
      if (path == QString("OldMianBtn/%1%2.bmp").arg(m.name, hover ? "Up" : "Normal"))
        return OldModeButton(m.glyph, hover);
  return QImage();
}

}  // namespace skinart
