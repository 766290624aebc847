#include "ckctrl/skinstatic.h"

#include <QFontMetrics>
#include <QPainter>

#include "ui/cfont.h"
#include "ui/uitypes.h"

CTransparentStatic::CTransparentStatic(QWidget* parent) : QWidget(parent), CWnd(this) {
  m_dwStyle = WS_CHILD | WS_VISIBLE | SS_LEFT;
  // Not opaque: at a fractional scale the label's last device row can lie outside the picture
  // it draws, and only the parent painting under it keeps that row from staying black.
}

CTransparentStatic::~CTransparentStatic() { delete m_pFont; }

void CTransparentStatic::SetText(const CString& text) {
  m_text = text;
  CWnd::SetWindowText(text);
  m_bBackReady = false;
  update();
}

void CTransparentStatic::SetWindowText(const CString& text) {
  m_strText = text;
  update();
}

UINT CTransparentStatic::TextFormat() const {
  UINT format = DT_WORDBREAK | DT_EDITCONTROL;
  const DWORD style = GetStyle();
  if (style & SS_CENTER)
    format |= DT_CENTER;
  else if (style & SS_RIGHT)
    format |= DT_RIGHT;
  else if (style & SS_CENTERIMAGE)
    format |= DT_SINGLELINE | DT_VCENTER;
  if (m_bEndEllipsis) format |= DT_END_ELLIPSIS;
  if (m_bSingleLine) format |= DT_SINGLELINE | DT_VCENTER;
  return format;
}

void CTransparentStatic::paintEvent(QPaintEvent*) {
  if (!m_bBackReady) {
    if (!m_back.Create(width(), height())) return;
    m_back.SetBkMode(TRANSPARENT);
    m_back.SelectObject(m_pFont ? m_pFont : m_pWndFont);
    m_back.SetTextColor(m_crText);
    m_bBackReady = true;
  }
  CopyParentBackground(&m_back, this);
  m_back.EndPainter();
  if (m_text.IsEmpty()) m_text = m_strText;
  RECT r = MakeRect(0, 0, width(), height());
  const UINT format = TextFormat();
  // A line cut short tells its whole text when hovered.
  if (format & DT_END_ELLIPSIS) {
    const CFont* f = m_pFont ? m_pFont : m_pWndFont;
    const QString full = ToQString(m_text);
    const bool cut = QFontMetrics(f && !f->IsNull() ? f->Font() : font()).horizontalAdvance(full) > width();
    if (toolTip() != (cut ? full : QString())) setToolTip(cut ? full : QString());
  }
  QPainter p(this);
  p.drawImage(0, 0, *m_back.Image());
  // The text goes onto the window itself, in the font and colour the back buffer took: drawn
  // into the buffer it would be enlarged with it at any scale but 1, and blur.
  CDC screen(&p);
  screen.SetBkMode(TRANSPARENT);
  screen.SelectObject(m_back.GetCurrentFont());
  screen.SetTextColor(m_back.GetTextColor());
  screen.DrawText(m_text, &r, format);
}

void CTransparentStatic::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  m_bBackReady = false;
}
