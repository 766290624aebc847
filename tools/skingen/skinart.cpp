/*
 * Collects the name of every skin picture and draws each one from its path. PictureNames lists the
 * dialog background, caption buttons and tab buttons drawn here, then the main-window names, the
 * splash and the device-panel names. DrawPicture checks paths in a similar chain. Anything it does
 * not recognise goes to DrawMainWindowPicture, and if that returns a null image, to
 * DrawDevPicture, whose result it returns unchanged. A picture is found only by rebuilding its
 * name, so the name strings built in both functions must match exactly.
 */
#include "skinart.h"

#include <QPainter>
#include <QPainterPath>

#include "devart.h"
#include "splashart.h"

namespace skinart {
namespace {

constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kMagenta = 0xFFFF00FF;
const QColor kBand(0x1F, 0x4E, 0x79);
const QColor kBandLight(0x2B, 0x67, 0x9E);
const QColor kBody(0xF4, 0xF6, 0xF9);
const QColor kEdge(0x9A, 0xA7, 0xB4);

// 41 x 81: the vertical cut lies at row 40, so the dark caption band (35 rows) and the light
// body above the cut stay unscaled; corners are cut in green, three pixels deep.
QImage DialogBackground() {
  QImage img(41, 81, QImage::Format_RGB32);
  img.fill(kBody);
  QPainter p(&img);
  QLinearGradient band(0, 0, 0, 35);
  band.setColorAt(0, kBandLight);
  band.setColorAt(1, kBand);
  p.fillRect(0, 0, 41, 35, band);
  p.fillRect(0, 35, 41, 1, QColor(0x15, 0x3A, 0x5C));
  p.setPen(kEdge);
  p.drawLine(0, 36, 0, 80);
  p.drawLine(40, 36, 40, 80);
  p.drawLine(0, 80, 40, 80);
  p.end();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3 - y; ++x) {
      img.setPixel(x, y, kGreen);
      img.setPixel(40 - x, y, kGreen);
      img.setPixel(x, 80 - y, kGreen);
      img.setPixel(40 - x, 80 - y, kGreen);
    }
  return img;
}

// DrawPicture casts its loop index straight to Glyph, so this order must stay the same as its
// glyphs[] array.
enum Glyph { CLOSE, MAX, MIN, MENU };
// The index is cast here too: position 1 is "Move" in the caption names and "Over" in the tab
// names, and both map to MOVE.
enum State { NORMAL, MOVE, DOWN };

QImage CaptionButton(Glyph glyph, State state) {
  QImage img(28, 24, QImage::Format_RGB32);
  img.fill(kMagenta);
  QPainter p(&img);
  // In NORMAL state nothing is filled, so the white glyph sits directly on magenta. The other
  // states paint a 24 x 20 face inset two pixels, red for CLOSE and blue otherwise.
  if (state != NORMAL) {
    QColor face = glyph == CLOSE ? QColor(0xD9, 0x3F, 0x3F) : QColor(0x3D, 0x7E, 0xBB);
    // darker(125) divides the face's brightness by 1.25, so a pressed button reads as a shade of
    // its hover colour.
    if (state == DOWN) face = face.darker(125);
    p.fillRect(2, 2, 24, 20, face);
  }
  p.setPen(QPen(Qt::white, 2));
  switch (glyph) {
    case CLOSE:
      p.drawLine(9, 7, 18, 16);
      p.drawLine(18, 7, 9, 16);
      break;
    case MAX:
      p.drawRect(9, 7, 10, 9);
      break;
    case MIN:
      p.drawLine(9, 15, 19, 15);
      break;
    case MENU:
      for (int y : {8, 12, 16}) p.drawLine(9, y, 19, y);
      break;
  }
  return img;
}

QImage TabButton(State state) {
  QImage img(120, 30, QImage::Format_RGB32);
  img.fill(kMagenta);
  QPainter p(&img);
  const QColor face = state == NORMAL ? QColor(0xE9, 0xEC, 0xF0)
                      : state == MOVE ? QColor(0xF5, 0xF8, 0xFB)
                                      : Qt::white;
  // The two overlapping fills leave a 2 x 2 magenta notch at each top corner. The bottom corners
  // are square.
  p.fillRect(2, 0, 116, 30, face);
  p.fillRect(0, 2, 120, 28, face);
  p.setPen(kEdge);
  p.drawLine(0, 29, 119, 29);
  // Only the pressed tab gets the three-row accent strip, drawn over the face width and not into
  // the notches.
  if (state == DOWN) p.fillRect(2, 0, 116, 3, QColor(0x23, 0x8F, 0xE5));
  return img;
}

}  // namespace

std::vector<QString> PictureNames() {
  std::vector<QString> names{"Dlg/ChildDlg.bmp"};
  for (const char* b : {"Close", "Max", "Min", "Menu"})
    for (const char* s : {"Normal", "Move", "Down"}) names.push_back(QString("Dlg/%1%2.bmp").arg(b, s));
  for (const char* s : {"Normal", "Over", "Down"}) names.push_back(QString("Btn/TabBtn%1.bmp").arg(s));
  for (const QString& name : MainWindowPictureNames()) names.push_back(name);
  names.push_back("Other/Splash.bmp");
  for (const QString& name : DevPictureNames()) names.push_back(name);
  return names;
}

QImage DrawPicture(const QString& path) {
  if (path == "Dlg/ChildDlg.bmp") return DialogBackground();
  if (path == "Other/Splash.bmp") return SplashPicture();
  const char* glyphs[] = {"Close", "Max", "Min", "Menu"};
  const char* states[] = {"Normal", "Move", "Down"};
  for (int g = 0; g < 4; ++g)
    for (int s = 0; s < 3; ++s)
      if (path == QString("Dlg/%1%2.bmp").arg(glyphs[g], states[s])) return CaptionButton(Glyph(g), State(s));
  const char* tabs[] = {"Normal", "Over", "Down"};
  for (int s = 0; s < 3; ++s)
    if (path == QString("Btn/TabBtn%1.bmp").arg(tabs[s])) return TabButton(State(s));
  const QImage main = DrawMainWindowPicture(path);
  return main.isNull() ? DrawDevPicture(path) : main;
}

}  // namespace skinart
