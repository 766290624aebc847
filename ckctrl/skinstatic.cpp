#include "ckctrl/skinstatic.h"

#include <QPainter>

#include "ui/uitypes.h"

CTransparentStatic::CTransparentStatic(QWidget* parent) : QWidget(parent), CWnd(this) {
  m_dwStyle = WS_CHILD | WS_VISIBLE | SS_LEFT;
  setAttribute(Qt::WA_OpaquePaintEvent);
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
  if (m_text.IsEmpty()) m_text = m_strText;
  RECT r = MakeRect(0, 0, width(), height());
  m_back.DrawText(m_text, &r, TextFormat());
  m_back.EndPainter();
  QPainter p(this);
  p.drawImage(0, 0, *m_back.Image());
}

void CTransparentStatic::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  m_bBackReady = false;
}
