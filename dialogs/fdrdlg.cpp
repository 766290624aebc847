/*
 * Shows one result pane: the folder tree on the left and, beyond a 5-pixel splitter gap, either
 * the detail list or the thumbnail list in one rectangle. OnInitDialog links the three views to
 * the store and creates the drag line, which OnSkinSize waits for. A press in the gap starts a
 * drag and each move draws the line. Release stores the x with the pane width, so SplitterFor
 * keeps the tree's share on later resizes.
 */
#include "dialogs/fdrdlg.h"

#include <QMouseEvent>
#include <algorithm>
#include <cstdint>

#include "core/scanshared.h"

namespace {
constexpr UINT IDD_RESULT_PANE = 132;
constexpr COLORREF kFrame = 0xCFCCCA;  // RGB(202, 204, 207)
constexpr int kReleaseMargin = PANE_SPLITTER_MARGIN * 3 / 4;
}  // namespace

CFdrDlg::CFdrDlg(FileStore* store, int view, CWnd* parent)
    : CSkinChildDialog(IDD_RESULT_PANE, parent), m_pStore(store), m_nView(view) {
  // Lets mouseMoveEvent run with no button held, which the splitter cursor needs.
  setMouseTracking(true);
}

void CFdrDlg::DoDataExchange() {
  DDX_Control(1002, m_tree);
  DDX_Control(1003, m_list);
  DDX_Control(1004, m_thumbs);
}

BOOL CFdrDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  for (CWnd* view : std::initializer_list<CWnd*>{&m_tree, &m_list, &m_thumbs})
    m_pStore->RegisterWindow(view->GetSafeHwnd());
  m_tree.SetStore(m_pStore);
  m_tree.SetViewSelector(m_nView);
  m_tree.InitImageLists();
  m_list.SetViewSelector(m_nView);
  m_list.Init(m_pStore);
  m_thumbs.SetRowSource(&m_list);
  // The result page sets each job's mode; thumbnails until then.
  SetThumbMode(true);
  // The drag line: a grey bar over the pane, shown while the splitter is dragged.
  m_pDragLine = new QFrame(this);
  m_pDragLine->setStyleSheet(QStringLiteral("background: rgb(128, 128, 128);"));
  m_pDragLine->hide();
  OnSkinSize(width(), height());
  return TRUE;
}

int CFdrDlg::SplitterFor(int cx) const {
  const int most = std::max(PANE_SPLITTER_MARGIN, cx - 4 * PANE_SPLITTER_MARGIN);
  // The dragged share is scaled to the new width: x 300 of a width of 900 gives 200 at cx 600. The
  // 64-bit product cannot overflow.
  if (m_nDraggedWidth > 0) return std::clamp(int(int64_t(m_nDraggedX) * cx / m_nDraggedWidth), 1, most);
  // cx 1200 gives 384; cx 800 gives 256, which is raised to 330.
  return std::max(PANE_SPLITTER_START, cx * PANE_TREE_PERCENT / 100);
}

void CFdrDlg::OnSkinSize(int cx, int cy) {
  if (!m_pDragLine) return;
  m_nSplitter = SplitterFor(cx);
  // The 5 pixels between the tree's right edge and the list's left edge are the zone
  // InSplitterZone tests.
  m_tree.MoveWindow(5, 5, m_nSplitter, cy - 10);
  m_list.MoveWindow(m_nSplitter + 10, 5, cx - m_nSplitter - 15, cy - 10);
  m_thumbs.MoveWindow(m_nSplitter + 10, 5, cx - m_nSplitter - 15, cy - 10);
}

void CFdrDlg::SetThumbMode(bool thumbs) {
  m_bThumbs = thumbs;
  m_list.ShowWindow(thumbs ? SW_HIDE : SW_SHOW);
  m_thumbs.ShowWindow(thumbs ? SW_SHOW : SW_HIDE);
}

void CFdrDlg::DrawBackgroundExtra(CDC* dc) {
  dc->FillSolidRect(0, 0, width(), height(), 0xFFFFFF);
  dc->FrameRect(MakeRect(0, 0, width(), height()), kFrame);
  int i = 0;
  if (m_nView >= 0) i = m_nView + 1;
  if (m_nView == VIEW_SEARCH) i = 4;
  // A white line over the top edge of the frame, 125 pixels further right for each index, opens
  // the frame under that tab.
  if (m_bOpenTowardsTab || m_nView == VIEW_BY_PATH) dc->DrawLine(125 * i + 16, 0, 125 * i + 134, 0, 0xFFFFFF);
}

void CFdrDlg::ResetPane() {
  m_tree.Clear();
  m_list.Clear();
  EndDrag();
}

void CFdrDlg::LockViews(BOOL lock) {
  m_tree.EnableWindow(!lock);
  m_list.EnableWindow(!lock);
  m_thumbs.EnableWindow(!lock);
}

bool CFdrDlg::InSplitterZone(QPoint p) const {
  return p.x() >= 5 + m_nSplitter && p.x() < m_nSplitter + 10 && p.y() >= 5 && p.y() < height();
}

void CFdrDlg::EndDrag() {
  m_nDrag = 0;
  m_nLastX = -1;
  if (m_pDragLine) m_pDragLine->hide();
  unsetCursor();
}

void CFdrDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && InSplitterZone(e->position().toPoint())) {
    m_nDrag = 1;
    setCursor(Qt::SizeHorCursor);
  }
  CSkinChildDialog::mousePressEvent(e);
}

void CFdrDlg::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (!m_nDrag) {
    if (InSplitterZone(p))
      setCursor(Qt::SizeHorCursor);
    else
      unsetCursor();
    return;
  }
  // Moves outside the pane inset by the margin are ignored, so the line stays at the last x inside
  // it.
  const QRect inner = rect().adjusted(PANE_SPLITTER_MARGIN, PANE_SPLITTER_MARGIN, -PANE_SPLITTER_MARGIN,
                                      -PANE_SPLITTER_MARGIN);
  if (!inner.contains(p)) return;
  m_nLastX = p.x();
  m_pDragLine->setGeometry(p.x() - 2, 3, 5, height() - 7);
  m_pDragLine->show();
  m_pDragLine->raise();
}

void CFdrDlg::mouseReleaseEvent(QMouseEvent* e) {
  if (m_nDrag && e->button() == Qt::LeftButton) {
    // Copied before EndDrag resets it. A press with no move leaves -1, which fails the test below.
    const int x = m_nLastX;
    EndDrag();
    if (x >= kReleaseMargin && x <= width() - kReleaseMargin) {
      m_nDraggedX = x;
      m_nDraggedWidth = width();
      OnSkinSize(width(), height());
    }
  }
  CSkinChildDialog::mouseReleaseEvent(e);
}
