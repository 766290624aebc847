/*
 * Draws a group box by hand: paintEvent copies the parent's background into a back buffer, strokes
 * a chamfered frame there with a gap for the label, shows the buffer and then writes the label
 * onto the window itself. The frame rectangle comes from the size and extended style, the gap from
 * the alignment and m_nIndent. The label text is kept apart from the window text, and the widget
 * lets mouse input pass through.
 */
#include "ckctrl/sxgroupbox.h"

#include <QPainter>
#include <QPainterPath>

#include "ckctrl/skinbase.h"
#include "ui/uifont.h"

namespace {
constexpr int kEdge = 2;    // edge size of a sunken or raised frame
constexpr int kBorder = 1;  // thin border size
constexpr int kChamfer = 2;
}  // namespace

CSxGroupBox::CSxGroupBox(QWidget* parent) : QWidget(parent), CWnd(this) {
  m_dwStyle = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;
  // The label reads like the controls inside the box: the buttons' face and cell height.
  m_fontLabel.CreateFont(kGroupBoxLabelCell, FW_NORMAL, GetUiFontFace());
  m_rcFrame = MakeRect(0, 0, 0, 0);
  setAttribute(Qt::WA_TransparentForMouseEvents);  // the controls inside stay reachable
}

RECT CSxGroupBox::FrameRectFor(const RECT& client, DWORD exStyle) {
  RECT r = client;
  // Each style shrinks the rectangle further, the left side by one pixel more: a 0,0,200,100
  // client with WS_EX_CLIENTEDGE gives 4,3,197,97.
  auto shrink = [&r](int by) {
    r.left += by + 1;
    r.top += by;
    r.right -= by;
    r.bottom -= by;
  };
  if (exStyle & WS_EX_DLGMODALFRAME) shrink(2 * kEdge);
  if (exStyle & WS_EX_CLIENTEDGE) shrink(kEdge + 1);
  if (exStyle & WS_EX_STATICEDGE) shrink(2 * kBorder);
  return r;
}

void CSxGroupBox::LabelGap(const RECT& frame, Align align, int indent, int w, int* left, int* right) {
  int l;
  // For a frame 4..197 and a 50-pixel label with indent 8: left gives 12..62, right 139..189,
  // centre 75..125.
  switch (align) {
    case ALIGN_RIGHT:
      l = frame.right - indent - w;
      break;
    case ALIGN_CENTER:
      l = frame.left + (frame.right - frame.left - w) / 2;
      break;
    default:
      l = frame.left + indent;
      break;
  }
  if (left) *left = l;
  if (right) *right = l + w;
}

std::vector<QPoint> CSxGroupBox::FramePath(const RECT& frame, int lineY, int gapLeft, int gapRight) {
  // Ten points from the gap's left end round the box to its right end, each corner cut by kChamfer
  // pixels.
  const int l = frame.left + 1, r = frame.right - 1, b = frame.bottom - 1, t = lineY;
  const int c = kChamfer;
  return {{gapLeft, t}, {l + c, t}, {l, t + c}, {l, b - c}, {l + c, b},
          {r - c, b},   {r, b - c}, {r, t + c}, {r - c, t}, {gapRight, t}};
}

void CSxGroupBox::PreSubclassWindow() {
  // Masking with BS_CENTER keeps both alignment bits, so only BS_RIGHT alone means right.
  switch (GetStyle() & BS_CENTER) {
    case BS_RIGHT:
      m_align = ALIGN_RIGHT;
      break;
    case BS_CENTER:
      m_align = ALIGN_CENTER;
      break;
    default:
      m_align = ALIGN_LEFT;
      break;
  }
  m_rcFrame = FrameRectFor(MakeRect(0, 0, width(), height()), GetExStyle());
  m_bHideLabel = (GetExStyle() & kGroupBoxHideLabelBits) != 0;
  if (!m_strText.IsEmpty()) m_strLabel = m_strText;
  m_strText = CString();
  // Below its siblings, so the controls inside the box are drawn over it.
  lower();
}

void CSxGroupBox::SetWindowText(const CString& text) {
  // The label lives in its own member, so nothing else ever draws the window text.
  m_strLabel = text;
  m_strText = CString();
  update();
}

void CSxGroupBox::resizeEvent(QResizeEvent*) {
  m_rcFrame = FrameRectFor(MakeRect(0, 0, width(), height()), GetExStyle());
}

void CSxGroupBox::paintEvent(QPaintEvent*) {
  // Window text set by another path is taken over as the label before drawing.
  if (!m_strText.IsEmpty()) {
    m_strLabel = m_strText;
    m_strText = CString();
  }
  if (!m_back.Create(width(), height())) return;
  if (!CopyParentBackground(&m_back, this))
    m_back.FillSolidRect(0, 0, width(), height(), FromQColor(palette().window().color()));
  const int saved = m_back.SaveDC();
  // Spaces on both sides keep the frame line a little away from the text.
  const CString label = m_strLabel.IsEmpty() ? CString() : CString(u" ") + m_strLabel + u" ";
  const int lineY = label.IsEmpty() ? m_rcFrame.top : m_rcFrame.top + m_back.GetTextHeight() / 2 - 1;
  m_back.SelectObject(&m_fontLabel);
  // Without a label the gap is empty at the top-left chamfer end, so the top line is drawn whole.
  int gapL = m_rcFrame.left + 1 + kChamfer, gapR = gapL;
  if (!label.IsEmpty()) LabelGap(m_rcFrame, m_align, m_nIndent, m_back.GetTextExtent(label).cx, &gapL, &gapR);

  QPainter* p = m_back.Painter();
  QPainterPath path;
  const std::vector<QPoint> points = FramePath(m_rcFrame, lineY, gapL, gapR);
  path.moveTo(points.front());
  for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
  QPen pen(ToQColor(isEnabled() ? m_crFrame : m_crDisabledFrame), m_nLineWidth, Qt::SolidLine, Qt::SquareCap);
  p->setPen(pen);
  p->setBrush(Qt::NoBrush);
  p->drawPath(path);

  // Read before RestoreDC, while the label font is still selected.
  const int h = m_back.GetTextHeight();
  m_back.RestoreDC(saved);
  m_back.EndPainter();
  QPainter painter(this);
  painter.drawImage(0, 0, *m_back.Image());
  if (label.IsEmpty() || m_bHideLabel) return;
  // The label onto the window itself: drawn into the buffer it would be enlarged with it at any
  // scale but 1, and blur.
  CDC screen(&painter);
  screen.SelectObject(&m_fontLabel);
  screen.SetBkMode(TRANSPARENT);
  // The label's box is h high, centred on the top line and moved by m_nLabelYOffset.
  RECT r = MakeRect(gapL, lineY + m_nLabelYOffset - h / 2, gapR, lineY + m_nLabelYOffset - h / 2 + h);
  const UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOCLIP | DT_NOPREFIX;
  if (isEnabled()) {
    screen.SetTextColor(m_crLabel);
    screen.DrawText(label, &r, format);
  } else {
    // Embossed: a light copy one pixel down-right under the shadow-coloured text.
    RECT lit = MakeRect(r.left + 1, r.top + 1, r.right + 1, r.bottom + 1);
    screen.SetTextColor(m_crDisabledHighlight);
    screen.DrawText(label, &lit, format);
    screen.SetTextColor(m_crDisabledFrame);
    screen.DrawText(label, &r, format);
  }
}
