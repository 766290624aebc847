/*
 * Emulates a Windows-style device context on top of QPainter. A CDC draws either into its own
 * RGB32 QImage, through a painter opened lazily on first use, or through an external QPainter it
 * does not own. Font, text colour and background mode live in members. SaveDC and RestoreDC push
 * and pop them together with painter save and restore. The blit methods read from another CDC's
 * image, with helpers for colour-key transparency. DrawText turns DT_ flags into Qt alignment
 * flags and, while a recorder is installed, appends each drawn string to it.
 */
#include "ui/cdc.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <algorithm>

namespace {
// Not owned; SetTextRecorder installs or clears it. While it is null, DrawText records nothing.
std::vector<TextDrawRecord>* g_textRecorder = nullptr;
}

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF FromQColor(const QColor& c) { return RGB(BYTE(c.red()), BYTE(c.green()), BYTE(c.blue())); }
// RECT's right and bottom are exclusive, so width is right - left. FromQRect turns it back the
// same way.
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
RECT FromQRect(const QRect& r) {
  return MakeRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
}

QImage KeyedCopy(const QImage& img, COLORREF key) {
  QImage out = img.convertToFormat(QImage::Format_ARGB32);
  // Masking off the alpha byte makes the test compare colour only. Any matching pixel becomes 0,
  // fully transparent, whatever alpha it had.
  const QRgb keyRgb = qRgb(GetRValue(key), GetGValue(key), GetBValue(key)) & 0xFFFFFF;
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      if ((line[x] & 0xFFFFFF) == keyRgb) line[x] = 0;
    }
  }
  // The result is premultiplied, the form that TransparentBlt draws with SourceOver.
  return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Replaces each key pixel with a neighbouring non-key colour, row by row. Rows made entirely of
// key colour are left as they are. Example row [K, A, K, K, B], mid 2: at d = 1 the left pixel A
// is tried first and is not key, so line[2] = A. Going right, x = 3 becomes A and x = 4 keeps B;
// going left, x = 0 becomes A. The result is [A, A, A, A, B].
QImage FilledKeyCopy(const QImage& img, COLORREF key) {
  QImage out = img.convertToFormat(QImage::Format_RGB32);
  const QRgb keyRgb = qRgb(GetRValue(key), GetGValue(key), GetBValue(key)) & 0xFFFFFF;
  const int w = out.width(), mid = w / 2;
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    const auto isKey = [&](int x) { return (line[x] & 0xFFFFFF) == keyRgb; };
    if (isKey(mid)) {
      int from = -1;
      // The search tries the left side before the right at each distance, so ties go to the left
      // neighbour.
      for (int d = 1; from < 0 && d < w; ++d) {
        if (mid - d >= 0 && !isKey(mid - d))
          from = mid - d;
        else if (mid + d < w && !isKey(mid + d))
          from = mid + d;
      }
      if (from < 0) continue;
      line[mid] = line[from];
    }
    // From the middle outwards, so each key pixel takes its inner neighbour's colour.
    for (int x = mid + 1; x < w; ++x)
      if (isKey(x)) line[x] = line[x - 1];
    for (int x = mid - 1; x >= 0; --x)
      if (isKey(x)) line[x] = line[x + 1];
  }
  return out;
}

void CDC::SetTextRecorder(std::vector<TextDrawRecord>* recorder) { g_textRecorder = recorder; }

CDC::CDC() = default;
CDC::CDC(QPainter* external) : m_external(external) {}
CDC::~CDC() { EndPainter(); }

// The painter must end before m_image is replaced, because it is bound to the old image. Any alpha
// in the input is lost by the RGB32 conversion.
void CDC::SetImage(QImage image) {
  EndPainter();
  m_image =
      image.format() == QImage::Format_RGB32 ? std::move(image) : image.convertToFormat(QImage::Format_RGB32);
}

void CDC::ReleaseImage() {
  EndPainter();
  m_image = QImage();
}

// The external painter always wins. Without one, a null image gives nullptr, and every drawing
// method then returns early.
QPainter* CDC::Painter() {
  if (m_external) return m_external;
  if (m_image.isNull()) return nullptr;
  if (!m_ownPainter) {
    m_ownPainter = std::make_unique<QPainter>(&m_image);
  }
  return m_ownPainter.get();
}

void CDC::EndPainter() {
  if (m_ownPainter) {
    m_ownPainter->end();
    m_ownPainter.reset();
  }
}

// An external painter reports its device's size; otherwise this is the image's size, which is 0
// for a null image.
int CDC::Width() const {
  if (m_external && m_external->device()) return m_external->device()->width();
  return m_image.width();
}

int CDC::Height() const {
  if (m_external && m_external->device()) return m_external->device()->height();
  return m_image.height();
}

// Only the pointer is stored. The caller keeps ownership and must keep the font alive while it is
// selected.
CFont* CDC::SelectObject(CFont* font) {
  CFont* old = m_font;
  m_font = font;
  return old;
}

const QFont& CDC::CurrentQFont() const {
  // A missing or null font falls back to DefaultUiFont.
  return (m_font && !m_font->IsNull()) ? m_font->Font() : DefaultUiFont();
}

COLORREF CDC::SetTextColor(COLORREF c) {
  COLORREF old = m_textColor;
  m_textColor = c;
  return old;
}

int CDC::SetBkMode(int mode) {
  int old = m_bkMode;
  m_bkMode = mode;
  return old;
}

// Returns the new depth, starting at 1. This is the value RestoreDC expects.
int CDC::SaveDC() {
  m_saved.push_back({m_font, m_textColor, m_bkMode});
  if (QPainter* p = Painter()) p->save();
  return int(m_saved.size());
}

// Pops every level down to and including the one given. For example, after three saves
// RestoreDC(2) pops two entries and leaves depth 1. A depth of 0, a negative depth or one above
// the current depth returns FALSE and changes nothing.
BOOL CDC::RestoreDC(int saved) {
  if (saved <= 0 || saved > int(m_saved.size())) return FALSE;
  while (int(m_saved.size()) >= saved) {
    SavedState s = m_saved.back();
    m_saved.pop_back();
    m_font = s.font;
    m_textColor = s.textColor;
    m_bkMode = s.bkMode;
    if (QPainter* p = Painter()) p->restore();
  }
  return TRUE;
}

void CDC::FillSolidRect(const RECT& r, COLORREF c) {
  QPainter* p = Painter();
  // Empty or inverted rectangles are ignored, as is a CDC with nothing to paint on.
  if (!p || r.right <= r.left || r.bottom <= r.top) return;
  p->fillRect(ToQRect(r), ToQColor(c));
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF c) {
  FillSolidRect(MakeRect(x, y, x + cx, y + cy), c);
}

// Draws four one-pixel edges inside r; the corner pixels are painted twice.
void CDC::FrameRect(const RECT& r, COLORREF c) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  FillSolidRect(r.left, r.top, RectWidth(r), 1, c);
  FillSolidRect(r.left, r.bottom - 1, RectWidth(r), 1, c);
  FillSolidRect(r.left, r.top, 1, RectHeight(r), c);
  FillSolidRect(r.right - 1, r.top, 1, RectHeight(r), c);
}

void CDC::DrawFocusRect(const RECT& r) {
  constexpr int kThick = 2, kDash = 4;
  constexpr COLORREF kLight = 0xFFFFFF, kDark = 0x202020;
  // Needs at least 4 pixels each way, so the two-pixel borders on opposite sides do not overlap.
  if (RectWidth(r) < 2 * kThick || RectHeight(r) < 2 * kThick) return;
  for (int i = 0; i < kThick; ++i)
    FrameRect(MakeRect(r.left + i, r.top + i, r.right - i, r.bottom - i), kLight);
  // Dark dashes 4 long with 4-pixel gaps are laid over the light frame. The last dash is cut at
  // the edge: for a width of 10, dashes start at left and left + 8, and the second is 2 long.
  for (int x = r.left; x < r.right; x += 2 * kDash) {
    const int len = std::min(kDash, int(r.right - x));
    FillSolidRect(x, r.top, len, kThick, kDark);
    FillSolidRect(x, r.bottom - kThick, len, kThick, kDark);
  }
  for (int y = r.top; y < r.bottom; y += 2 * kDash) {
    const int len = std::min(kDash, int(r.bottom - y));
    FillSolidRect(r.left, y, kThick, len, kDark);
    FillSolidRect(r.right - kThick, y, kThick, len, kDark);
  }
}

void CDC::DrawLine(int x1, int y1, int x2, int y2, COLORREF c) {
  // Straight lines include the start point and exclude the end point, in either direction. For
  // (5,y) to (2,y) this fills x = 3..5. A zero-length line draws nothing.
  if (y1 == y2) {
    if (x2 > x1) FillSolidRect(x1, y1, x2 - x1, 1, c);
    if (x2 < x1) FillSolidRect(x2 + 1, y1, x1 - x2, 1, c);
  } else if (x1 == x2) {
    if (y2 > y1) FillSolidRect(x1, y1, 1, y2 - y1, c);
    if (y2 < y1) FillSolidRect(x1, y2 + 1, 1, y1 - y2, c);
  } else if (QPainter* p = Painter()) {
    p->save();
    p->setPen(QPen(ToQColor(c), 1));
    p->drawLine(x1, y1, x2, y2);
    p->restore();
  }
}

BOOL CDC::BitBlt(int x, int y, int cx, int cy, const CDC* src, int xSrc, int ySrc) {
  QPainter* p = Painter();
  if (!p || !src || !src->Image() || cx <= 0 || cy <= 0) return FALSE;
  p->save();
  // Source mode replaces the destination pixels with the source's, including alpha, rather than
  // blending.
  p->setCompositionMode(QPainter::CompositionMode_Source);
  p->drawImage(QPoint(x, y), *src->Image(), QRect(xSrc, ySrc, cx, cy));
  p->restore();
  return TRUE;
}

BOOL CDC::StretchBlt(int x, int y, int cx, int cy, const CDC* src, int xSrc, int ySrc, int cxSrc, int cySrc) {
  QPainter* p = Painter();
  if (!p || !src || !src->Image() || cx <= 0 || cy <= 0 || cxSrc <= 0 || cySrc <= 0) return FALSE;
  // Scale a cropped copy, so the smoothing never samples pixels outside the source rectangle.
  QImage band = src->Image()->copy(xSrc, ySrc, cxSrc, cySrc);
  // An image already at the target size is drawn unscaled.
  if (band.width() != cx || band.height() != cy)
    band = band.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  p->save();
  p->setCompositionMode(QPainter::CompositionMode_Source);
  p->drawImage(QPoint(x, y), band);
  p->restore();
  return TRUE;
}

BOOL CDC::TransparentBlt(int x, int y, int cx, int cy, const CDC* src, int xSrc, int ySrc, int cxSrc,
                         int cySrc, COLORREF key) {
  QPainter* p = Painter();
  if (!p || !src || !src->Image() || cx <= 0 || cy <= 0 || cxSrc <= 0 || cySrc <= 0) return FALSE;
  // The key colour is cleared before scaling, so scaling cannot blur it into neighbouring colours.
  QImage part = KeyedCopy(src->Image()->copy(xSrc, ySrc, cxSrc, cySrc), key);
  // Nearest-neighbour scaling keeps the key's edges exact.
  if (part.width() != cx || part.height() != cy) part = part.scaled(cx, cy);
  p->save();
  // SourceOver leaves the destination showing wherever the key was cleared.
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  p->drawImage(QPoint(x, y), part);
  p->restore();
  return TRUE;
}

BOOL CDC::AlphaBlend(int x, int y, int cx, int cy, const QImage& premultiplied, BYTE constAlpha) {
  QPainter* p = Painter();
  if (!p || premultiplied.isNull() || cx <= 0 || cy <= 0) return FALSE;
  p->save();
  // The constant alpha scales the whole image. For example, 128 gives an opacity of about 0.5.
  p->setOpacity(constAlpha / 255.0);
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  p->drawImage(QRect(x, y, cx, cy), premultiplied);
  p->restore();
  return TRUE;
}

void CDC::DrawImage(int x, int y, int cx, int cy, const QImage& image) {
  QPainter* p = Painter();
  if (!p || image.isNull()) return;
  p->save();
  p->setRenderHint(QPainter::SmoothPixmapTransform);
  p->setCompositionMode(QPainter::CompositionMode_SourceOver);
  // The image is stretched to fill the target rectangle with smooth sampling and blended over what
  // is already there.
  p->drawImage(QRect(x, y, cx, cy), image);
  p->restore();
}

SIZE CDC::GetTextExtent(const CString& text) const {
  QFontMetrics fm(CurrentQFont());
  SIZE s;
  s.cx = fm.horizontalAdvance(ToQString(text));
  // Height is ascent plus descent without leading, the same line height DrawText uses.
  s.cy = fm.ascent() + fm.descent();
  return s;
}

int CDC::GetTextHeight() const {
  QFontMetrics fm(CurrentQFont());
  return fm.ascent() + fm.descent();
}

int CDC::DrawText(const CString& text, RECT* rect, UINT format) {
  if (!rect) return 0;
  const QFont& font = CurrentQFont();
  QFontMetrics fm(font);
  const int lineHeight = fm.ascent() + fm.descent();
  QString s = ToQString(text);
  // "&" characters are removed rather than rendered as underlines.
  if (!(format & DT_NOPREFIX)) s.remove(QLatin1Char('&'));  // no mnemonics in this program
  QRect r = ToQRect(*rect);

  int flags = 0;
  // DT_CENTER wins over DT_RIGHT; with neither, text is left-aligned.
  if (format & DT_CENTER)
    flags |= Qt::AlignHCenter;
  else if (format & DT_RIGHT)
    flags |= Qt::AlignRight;
  else
    flags |= Qt::AlignLeft;
  const bool single = format & DT_SINGLELINE;
  if (single) {
    flags |= Qt::TextSingleLine;
    if (format & DT_VCENTER)
      flags |= Qt::AlignVCenter;
    else if (format & DT_BOTTOM)
      flags |= Qt::AlignBottom;
    else
      flags |= Qt::AlignTop;
    // Single-line text turns newlines into spaces. Only here is the ellipsis applied, to the
    // rectangle's width.
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (format & DT_END_ELLIPSIS) s = fm.elidedText(s, Qt::ElideRight, std::max(0, r.width()));
  } else {
    // Multi-line text is always top-aligned, whatever vertical flags are passed.
    flags |= Qt::AlignTop;
    if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  }

  QRect bound = fm.boundingRect(r, flags, s);
  int height = single ? lineHeight : bound.height();
  // With DT_CALCRECT only right and bottom are moved. Nothing is drawn or recorded, and left and
  // top stay as given.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + (single ? fm.horizontalAdvance(s) : std::max(bound.width(), 0));
    rect->bottom = rect->top + height;
    return height;
  }

  // Recording happens before the painter check, so text is recorded even when there is nothing to
  // paint on.
  if (g_textRecorder) g_textRecorder->push_back({text, *rect, format, m_textColor, lineHeight});
  QPainter* p = Painter();
  if (!p) return height;
  p->save();
  p->setFont(font);
  p->setPen(ToQColor(m_textColor));
  if (!(format & DT_NOCLIP)) {
    QRect clip = r;
    // An edit-control layout shows only whole lines.
    if ((format & DT_EDITCONTROL) && !single && lineHeight > 0)
      clip.setHeight(std::max(0, r.height() / lineHeight * lineHeight));
    p->setClipRect(clip, Qt::IntersectClip);
  }
  p->drawText(r, flags, s);
  p->restore();
  return height;
}

void CDC::TextOut(int x, int y, const CString& text) {
  // The 32000-pixel box is large enough that text never wraps. Without DT_SINGLELINE, newlines
  // still start new lines.
  RECT r = MakeRect(x, y, x + 32000, y + 32000);
  DrawText(text, &r, DT_LEFT | DT_NOPREFIX | DT_NOCLIP);
}
