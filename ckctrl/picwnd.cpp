/*
 * Shows one preview picture fitted into the window. It can add a caption over the picture, a note
 * when the picture is missing for a known reason, and a note when only part of it is shown.
 * SetImage first tries a replaceable loader, which is Qt's readers unless a test swaps it through
 * a slot shared by the whole process. It then falls back to CPicture's own decoding and records
 * which of the two succeeded. paintEvent works out the fitted rectangle on every paint and keeps
 * it for DrawnRect and for placing the partial-picture note.
 */
#include "ckctrl/picwnd.h"

#include <QPainter>

#include "ckctrl/previewtypes.h"
#include "core/config.h"
#include "ui/picturecodecs.h"
#include "ui/uifont.h"

namespace {

// Qt's readers, with the same size checks and decode budget as the picture readers: a picture
// they cannot read within it falls to the readers that scale while reading.
bool QtLoad(const BYTE* bytes, size_t length, QImage& out) {
  PictureResult result;
  if (!DecodeQtPicture(bytes, length, PICTURE_UNKNOWN, result) || result.image.width() <= 0 ||
      result.image.height() <= 0)
    return false;
  out = std::move(result.image);
  return true;
}

CPicWnd::FirstLoader& FirstLoaderSlot() {
  // One loader for the whole process: every CPicWnd uses whatever SetFirstLoaderForTest last set.
  static CPicWnd::FirstLoader loader = QtLoad;
  return loader;
}

// Red is taken from the low byte, then green, then blue.
QColor Colour(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

}  // namespace

RECT FitPictureRect(int w, int h, int cw, int ch) {
  // Any empty size gives an empty rectangle, so nothing is drawn.
  if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0) return RECT{0, 0, 0, 0};
  if (w <= cw && h <= ch) {
    const int left = (cw - w) / 2, top = (ch - h) / 2;
    return RECT{left, top, left + w, top + h};
  }
  // The larger shrink ratio decides, so both sides fit; 800 x 400 in a 200 x 200 view gives rw 4
  // and rh 2, so 200 x 100 at top 50.
  const float rw = float(w) / float(cw), rh = float(h) / float(ch);
  if (rw >= rh) {
    const int top = int(float(ch) - float(h) / rw) / 2;
    return RECT{0, top, cw, top + int(float(h) / rw)};
  }
  // Here the height ratio is larger; 400 x 800 in 200 x 200 gives 100 x 200 at left 50.
  const int left = int(float(cw) - float(w) / rh) / 2;
  return RECT{left, 0, left + int(float(w) / rh), ch};
}

CPicWnd::CPicWnd(QWidget* parent) : QWidget(parent), CWnd(this) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
}

void CPicWnd::SetFirstLoaderForTest(FirstLoader loader) {
  // An empty function puts Qt's loader back.
  FirstLoaderSlot() = loader ? std::move(loader) : QtLoad;
}

void CPicWnd::SetImage(const BYTE* bytes, size_t length, DWORD typeId) {
  // No bytes keep the current picture and loader number.
  if (!bytes || length == 0) return;
  m_picture.Clear();
  m_lastLoader = 0;
  // GIF and PSD skip the first loader and go straight to the picture readers.
  if (typeId != FT_GIF && typeId != FT_PSD) {
    QImage image;
    if (FirstLoaderSlot()(bytes, length, image)) {
      m_picture.SetImage(std::move(image));
      if (m_picture.IsValid()) m_lastLoader = 1;
    }
  }
  // Reached when the first loader was skipped, failed or gave an invalid picture; if this fails
  // too, the picture stays cleared and LastLoader is 0.
  if (!m_picture.IsValid() && m_picture.Decode(bytes, length, FileTypeToCxImageType(typeId),
                                               CPicture::Options{PREVIEW_PICTURE_MIN_SIDE}))
    m_lastLoader = 2;
  update();
}

void CPicWnd::SetCaption(const CString& text) {
  m_caption = text;
  update();
}

void CPicWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int cw = width(), ch = height();
  p.fillRect(rect(), Qt::white);
  if (m_picture.IsValid()) {
    m_drawn = FitPictureRect(m_picture.Width(), m_picture.Height(), cw, ch);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(m_drawn.left, m_drawn.top, m_drawn.right - m_drawn.left, m_drawn.bottom - m_drawn.top),
                m_picture.Image());
  }
  if (!m_caption.IsEmpty()) {
    QFont font(ToQString(GetUiFontFace()));
    font.setPixelSize(18);
    p.setFont(font);
    p.setPen(Qt::black);
    const QRect box(10, 10, std::max(0, cw - 20), 90);
    QString text = ToQString(m_caption);
    // A CRLF becomes one line break, so no stray carriage return is shown.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Each line ends in an ellipsis when it is too long for the box.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) line = p.fontMetrics().elidedText(line, Qt::ElideRight, box.width());
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop, lines.join(QLatin1Char('\n')));
  }
  if (!m_picture.IsValid() && m_picture.NoteKey()) {
    // No picture for a reason of the program's: the user is told why, not left with a blank.
    QFont font(ToQString(GetUiFontFace()));
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(QColor(96, 64, 0));
    p.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
               ToQString(GetLangText(m_picture.NoteKey())));
  }
  if (m_picture.IsValid() && m_picture.IsPartial()) {
    // Under the picture, or over its foot when the picture fills the view.
    QFont font(ToQString(GetUiFontFace()));
    font.setPixelSize(14);
    p.setFont(font);
    // The note sits 4 pixels under the picture, but no lower than 30 pixels above the bottom and
    // no higher than y 10; a view 300 high with the picture reaching 290 puts it at 270.
    const QRect line(10, std::max(10, std::min(int(m_drawn.bottom) + 4, ch - 30)), std::max(0, cw - 20), 22);
    const QString note = p.fontMetrics().elidedText(ToQString(GetLangText(u"PicPartNotShown")),
                                                    Qt::ElideRight, line.width() - 8);
    // The pale band covers only the text plus 4 pixels on each side, capped at the line's width.
    const int noteWidth = std::min(line.width(), p.fontMetrics().horizontalAdvance(note) + 8);
    p.fillRect(QRect(line.left(), line.top(), noteWidth, line.height()), QColor(255, 255, 225));
    p.setPen(QColor(96, 64, 0));
    p.drawText(line.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, note);
  }
  p.setPen(Colour(kPicFrameColour));
  p.drawRect(0, 0, cw - 1, ch - 1);
  p.setPen(Qt::white);
  p.drawLine(121, 0, 219, 0);  // joins the view button above
}

// Takes focus on a click; the event is not passed on.
void CPicWnd::mousePressEvent(QMouseEvent*) { setFocus(); }
