// The program's resource artwork, drawn in code. Key colours are exact: magenta around the
// push-button pictures, black around the radio pictures, white in the tree-state strip.
// The check pictures hold no pure black, since check boxes key black out.
#include <QPainter>
#include <QPainterPath>

#include "ui/resartcanvas.h"
#include "ui/resmainart.h"
#include "ui/respictures.h"

namespace {

QImage Blank(int w, int h, QColor fill, QImage::Format f = QImage::Format_RGB32) {
  QImage img(w, h, f);
  img.fill(fill);
  return img;
}

// A 21 x 21 nine-grid button face: two-tone body, one-pixel border, magenta-cut corners.
QImage ButtonFace(QColor top, QColor bottom, QColor border) {
  // Blank already fills the whole face with `top`, so the first fillRect only restates the upper
  // 10 rows; the lower 11 rows (10 to 20) take `bottom`.
  QImage img = Blank(21, 21, top);
  QPainter p(&img);
  p.fillRect(0, 0, 21, 10, top);
  p.fillRect(0, 10, 21, 11, bottom);
  p.setPen(border);
  // With a one-pixel pen, drawRect(0, 0, 20, 20) outlines pixels 0 to 20 on both axes, so the
  // border runs along the outermost ring of the 21 x 21 face.
  p.drawRect(0, 0, 20, 20);
  // The painter is ended first so that the key pixels set below are written last and nothing
  // painted covers them.
  p.end();
  // Each entry keys a corner pixel and its two neighbours, mirrored into all four corners: {1, 0}
  // marks (1,0), (19,0), (1,20) and (19,20), so 12 pixels in all are keyed.
  const int corner[][2] = {{0, 0}, {1, 0}, {0, 1}};
  for (auto& c : corner) {
    img.setPixel(c[0], c[1], kResKeyColour);
    img.setPixel(20 - c[0], c[1], kResKeyColour);
    img.setPixel(c[0], 20 - c[1], kResKeyColour);
    img.setPixel(20 - c[0], 20 - c[1], kResKeyColour);
  }
  return img;
}

QImage CheckPicture(int mark, QColor outside) {
  QImage img = Blank(16, 16, outside);
  QPainter p(&img);
  // The box's near-white fill covers pixels 2 to 13, and drawRect(2, 2, 11, 11) outlines that same
  // square.
  p.fillRect(2, 2, 12, 12, QColor(0xFD, 0xFD, 0xFD));
  p.setPen(QColor(0x7A, 0x8A, 0x99));
  p.drawRect(2, 2, 11, 11);
  const QColor ink(0x1E, 0x5A, 0xA8);
  // `mark` 1 draws a tick, 2 draws a solid 6 x 6 square, and any other value leaves the box empty,
  // which is how TreeStateStrip and the IDB_CHECK_* cases pass 0, 1 and 2.
  if (mark == 1) {
    // Antialiasing is switched on only for the tick, after the box is drawn, so the box edges stay
    // hard pixels.
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ink, 2);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5)}));
  } else if (mark == 2) {
    p.fillRect(5, 5, 6, 6, ink);
  }
  return img;
}

QImage RadioPicture(bool checked) {
  QImage img = Blank(16, 16, Qt::black);  // black is the key of check and radio buttons
  QPainter p(&img);
  p.setBrush(QColor(0xFD, 0xFD, 0xFD));
  p.setPen(QColor(0x7A, 0x8A, 0x99));
  // Nothing here is antialiased, so every pixel outside the ellipse stays exactly black and the
  // black key cuts the circle cleanly.
  p.drawEllipse(1, 1, 13, 13);
  if (checked) {
    p.setBrush(QColor(0x1E, 0x5A, 0xA8));
    p.setPen(Qt::NoPen);
    p.drawEllipse(5, 5, 6, 6);
  }
  return img;
}

QImage SortIcon(bool ascending) {
  QImage img = TransparentCanvas(16, 16);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x6B, 0x77, 0x85));
  // The apex sits at y 5 for ascending and at y 11 for descending, and both triangles span x 3.5
  // to 12.5.
  if (ascending)
    p.drawPolygon(QPolygonF({QPointF(8, 5), QPointF(12.5, 11), QPointF(3.5, 11)}));
  else
    p.drawPolygon(QPolygonF({QPointF(8, 11), QPointF(12.5, 5), QPointF(3.5, 5)}));
  return img;
}

QImage AppIcon(int size) {
  QImage img = TransparentCanvas(size, size);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1F, 0x7A, 0xD6));
  // The 0.5 inset with s - 1 keeps the antialiased edge inside the canvas. All three discs share
  // the centre s / 2: for size 16 the light disc spans 4.48 to 11.52 and the blue dot 6.72 to
  // 9.28.
  p.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
  p.setBrush(QColor(0xF2, 0xF7, 0xFD));
  p.drawEllipse(QRectF(s * 0.28, s * 0.28, s * 0.44, s * 0.44));
  p.setBrush(QColor(0x1F, 0x7A, 0xD6));
  p.drawEllipse(QRectF(s * 0.42, s * 0.42, s * 0.16, s * 0.16));
  return img;
}

QImage FileIcon() {
  QImage img = TransparentCanvas(16, 16);
  QPainter p(&img);
  p.setPen(QColor(0x80, 0x8A, 0x96));
  p.setBrush(Qt::white);
  p.drawRect(3, 1, 10, 13);
  p.setPen(QColor(0xB0, 0xB8, 0xC2));
  // This draws four grey lines, at y 4, 6, 8 and 10, inside the page outline that covers pixels 3
  // to 13 across and 1 to 14 down.
  for (int y = 4; y <= 11; y += 2) p.drawLine(5, y, 11, y);
  return img;
}

QImage ListIcon() {
  QImage img = TransparentCanvas(16, 16);
  QPainter p(&img);
  for (int i = 0; i < 4; ++i) {
    // There are four rows, at y 2, 5, 8 and 11, each a 2 x 2 blue bullet followed by a 9-pixel
    // grey bar.
    p.fillRect(2, 2 + i * 3, 2, 2, QColor(0x1F, 0x7A, 0xD6));
    p.fillRect(5, 2 + i * 3, 9, 2, QColor(0x6B, 0x77, 0x85));
  }
  return img;
}

QImage TreeStateStrip() {
  QImage img = Blank(64, 16, Qt::white);  // white is the strip's transparent colour
  // Slot 0 (x 0 to 15) stays all white, so it shows as transparent; slots 1 to 3 get the check
  // pictures with marks 0, 1 and 2.
  for (int i = 1; i <= 3; ++i) {
    QImage box = CheckPicture(i - 1, Qt::white);
    QPainter p(&img);
    p.drawImage(i * 16, 0, box);
  }
  return img;
}

QImage PanePicture() {
  QImage img = TransparentCanvas(64, 64);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x9A, 0xA7, 0xB4), 6));
  // The fill has alpha 200, so the canvas shows through the ring's inside.
  p.setBrush(QColor(0xE8, 0xF1, 0xFA, 200));
  p.drawEllipse(QRectF(8, 8, 34, 34));
  p.setPen(QPen(QColor(0x6B, 0x77, 0x85), 8, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(39, 39), QPointF(56, 56));
  return img;
}

// 24 x 24 view-mode buttons: rows for the list, a grid for thumbnails; active ones are blue.
QImage ModeButton(bool thumbs, bool active) {
  QImage img = Blank(24, 24, active ? QColor(0xD2, 0xE6, 0xF8) : QColor(0xF7, 0xF8, 0xFA));
  QPainter p(&img);
  p.setPen(active ? QColor(0x2F, 0x6F, 0xB0) : QColor(0x9A, 0xA7, 0xB4));
  p.drawRect(0, 0, 23, 23);
  const QColor ink = active ? QColor(0x1F, 0x5A, 0xA8) : QColor(0x6B, 0x77, 0x85);
  if (thumbs) {
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) p.fillRect(5 + x * 8, 5 + y * 8, 6, 6, ink);
  } else {
    for (int i = 0; i < 4; ++i) p.fillRect(5, 5 + i * 4, 14, 2, ink);
  }
  // As in ButtonFace, the painter ends before the four single corner pixels are keyed.
  p.end();
  for (QPoint c : {QPoint(0, 0), QPoint(23, 0), QPoint(0, 23), QPoint(23, 23)})
    img.setPixel(c, kResKeyColour);
  return img;
}

}  // namespace

bool DrawResourcePicture(UINT id, QImage& out) {
  // Ids not matched here go first to the menu drawer and then to the main-window drawer; false
  // means neither of them drew the id.
  switch (id) {
    case IDI_APP:
      out = AppIcon(16);
      return true;
    case IDB_TREE_STATE:
      out = TreeStateStrip();
      return true;
    case IDB_BTN_NORMAL:
      out = ButtonFace(QColor(0xF7, 0xF8, 0xFA), QColor(0xE4, 0xE8, 0xED), QColor(0x9A, 0xA7, 0xB4));
      return true;
    case IDB_BTN_HOVER:
      out = ButtonFace(QColor(0xEA, 0xF4, 0xFD), QColor(0xD2, 0xE6, 0xF8), QColor(0x4A, 0x90, 0xD9));
      return true;
    case IDB_BTN_PRESSED:
      out = ButtonFace(QColor(0xC6, 0xDA, 0xEE), QColor(0xD8, 0xE6, 0xF4), QColor(0x2F, 0x6F, 0xB0));
      return true;
    case IDB_BTN_DISABLED:
      out = ButtonFace(QColor(0xF0, 0xF0, 0xF0), QColor(0xEA, 0xEA, 0xEA), QColor(0xC8, 0xC8, 0xC8));
      return true;
    case IDB_BTN_FOCUS:
      out = ButtonFace(QColor(0xF7, 0xF8, 0xFA), QColor(0xE4, 0xE8, 0xED), QColor(0x5B, 0x9B, 0xD5));
      return true;
    case IDB_HEADER_BG: {
      // This is a 21 x 30 header strip with a light upper 15 rows, a darker band over rows 15 to
      // 28, a bottom line in row 29, and a separator in column 20 over rows 4 to 25.
      out = Blank(21, 30, QColor(0xFB, 0xFB, 0xFC));
      QPainter p(&out);
      p.fillRect(0, 15, 21, 14, QColor(0xF1, 0xF2, 0xF4));
      p.fillRect(0, 29, 21, 1, QColor(0xCF, 0xCC, 0xCA));
      p.fillRect(20, 4, 1, 22, QColor(0xDD, 0xDD, 0xDD));
      return true;
    }
    case IDI_LIST:
      out = ListIcon();
      return true;
    case IDB_CHECK_OFF:
      // The outside colour 0xFC is neither the black check key nor the white strip key, so these
      // stand-alone check pictures carry no key pixels.
      out = CheckPicture(0, QColor(0xFC, 0xFC, 0xFC));
      return true;
    case IDB_CHECK_ON:
      out = CheckPicture(1, QColor(0xFC, 0xFC, 0xFC));
      return true;
    case IDB_CHECK_PART:
      out = CheckPicture(2, QColor(0xFC, 0xFC, 0xFC));
      return true;
    case IDB_RADIO_OFF:
      out = RadioPicture(false);
      return true;
    case IDB_RADIO_ON:
      out = RadioPicture(true);
      return true;
    case IDI_FILE_NOEXT:
      out = FileIcon();
      return true;
    case IDI_SORT_ASC:
      out = SortIcon(true);
      return true;
    case IDI_SORT_DESC:
      out = SortIcon(false);
      return true;
    case IDB_THUMBMODE_ACTIVE:
    case IDB_THUMBMODE:
    case IDB_LISTMODE_ACTIVE:
    case IDB_LISTMODE:
      // Four ids share one drawer: the thumbnail pair selects the grid and the two *_ACTIVE ids
      // select the blue colouring.
      out = ModeButton(id == IDB_THUMBMODE || id == IDB_THUMBMODE_ACTIVE,
                       id == IDB_THUMBMODE_ACTIVE || id == IDB_LISTMODE_ACTIVE);
      return true;
    case IDB_PRIMARY_NORMAL:
      out = ButtonFace(QColor(0x2E, 0x86, 0xDE), QColor(0x1F, 0x6F, 0xC4), QColor(0x17, 0x5A, 0xA3));
      return true;
    case IDB_PRIMARY_HOVER:
      out = ButtonFace(QColor(0x4A, 0x9B, 0xEA), QColor(0x2E, 0x86, 0xDE), QColor(0x17, 0x5A, 0xA3));
      return true;
    case IDR_PNG_PANE:
      out = PanePicture();
      return true;
    default:
      // The || stops at the first drawer that returns true.
      return DrawMenuResourcePicture(id, out) || DrawMainWindowPicture(id, out);
  }
}
