// A label drawn over a copy of its skinned parent's background.
#pragma once

#include <QWidget>

#include "ckctrl/bitmapdc.h"
#include "ckctrl/skinbase.h"
#include "ui/cwnd.h"

class CTransparentStatic : public QWidget, public CWnd {
 public:
  explicit CTransparentStatic(QWidget* parent = nullptr);
  ~CTransparentStatic() override;

  // Stores the text and re-makes the back buffer (which takes the current font and colour).
  void SetText(const CString& text);
  const CString& GetText() const { return m_text; }
  void SetWindowText(const CString& text) override;
  // The DrawText format the static's style and flags give.
  UINT TextFormat() const;

  CFont* m_pFont = nullptr;  // owned
  COLORREF m_crText = 0x000000;
  bool m_bEndEllipsis = false;
  bool m_bSingleLine = false;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  CBitmapDC m_back;
  bool m_bBackReady = false;
  CString m_text;
};
