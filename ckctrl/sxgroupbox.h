// A group box that draws its own chamfered frame and label over the parent's background.
#pragma once

#include <QPoint>
#include <QWidget>
#include <vector>

#include "ckctrl/bitmapdc.h"
#include "ui/cwnd.h"

constexpr COLORREF kGroupBoxShadow = 0xA0A0A0;     // button shadow
constexpr COLORREF kGroupBoxHighlight = 0xFFFFFF;  // button highlight
constexpr DWORD kGroupBoxHideLabelBits = 0x40 | 0x80;
constexpr int kGroupBoxLabelCell = 16;  // the label font's cell height, as the buttons' font has

class CSxGroupBox : public QWidget, public CWnd {
 public:
  enum Align { ALIGN_LEFT, ALIGN_RIGHT, ALIGN_CENTER };
  explicit CSxGroupBox(QWidget* parent = nullptr);

  void PreSubclassWindow() override;
  void SetWindowText(const CString& text) override;
  const CString& GetLabel() const { return m_strLabel; }

  // The frame inside a client rectangle, shrunk for edge extended styles.
  static RECT FrameRectFor(const RECT& client, DWORD exStyle);
  // The label's gap [left, right) on the top line for a label w pixels wide.
  static void LabelGap(const RECT& frame, Align align, int indent, int w, int* left, int* right);
  // The frame's open path: from the gap's left end round the box to its right end.
  static std::vector<QPoint> FramePath(const RECT& frame, int lineY, int gapLeft, int gapRight);

  COLORREF m_crFrame = kGroupBoxShadow;
  COLORREF m_crHighlight = kGroupBoxHighlight;
  COLORREF m_crDisabledFrame = kGroupBoxShadow;
  COLORREF m_crDisabledHighlight = kGroupBoxHighlight;
  bool m_bHideLabel = false;
  int m_nLineWidth = 1;
  COLORREF m_crLabel = 0x000000;
  CFont m_fontLabel;
  Align m_align = ALIGN_LEFT;
  int m_nIndent = 8;
  int m_nLabelYOffset = 0;
  RECT m_rcFrame;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  CString m_strLabel;
  CBitmapDC m_back;
};
