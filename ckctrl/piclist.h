// The thumbnail list of a result pane: the rows of the pane's detail list as a grid of cells,
// each with a picture box (the file's thumbnail, a document's text, or its type's icon), a
// check picture and the name. It keeps no rows of its own, so both modes of a pane always show
// the same folder in the same order; checks, rename and the other commands go through the
// detail list. Thumbnails are asked for only for the cells drawn, and a ready one repaints
// only its own cell.
#pragma once

#include <QAbstractScrollArea>
#include <functional>

#include "ckctrl/bitmapdc.h"
#include "ckctrl/explorerlist.h"
#include "ckctrl/previewblob.h"
#include "ckctrl/skinlist.h"

constexpr int PIC_CELL_W = 126;
constexpr int PIC_CELL_H = 150;
constexpr int PIC_BOX = 120;       // the picture box is 120 x 120 at (x + 3, y)
constexpr int PIC_CAPTION_X = 25;  // the caption: right of the check picture, below the box
constexpr int PIC_CAPTION_W = 98;

// Grid maths for a viewport of that width scrolled down by scrollY (pure, so it can be tested).
int PicGridColumns(int viewportWidth);
QRect PicCellRect(int item, int columns, int scrollY);
// [first, end) of the items with a cell inside a viewport of that height.
std::pair<int, int> PicVisibleRange(int count, int columns, int scrollY, int height);
// Where a picture of w x h goes in the cell at (x, y): centred in the picture box.
QPoint PicThumbOrigin(int x, int y, int w, int h);
// The check picture of the cell at (x, y), which is also where a click toggles the check.
QRect PicCheckRect(int x, int y);

class CPicListCtrl : public QAbstractScrollArea, public CWnd {
 public:
  explicit CPicListCtrl(QWidget* parent = nullptr);

  // The detail list whose rows this list shows.
  void SetRowSource(CExplorerListCtrl* list);
  int GetItemCount() const;
  std::pair<int, int> VisibleRange() const;
  int ItemAt(QPoint viewportPos) const;
  // The store's text of the item's caption ("name" or, for a folder, "name  (n Files)").
  CString GetItemText(int item) const;
  // The whole caption of the item at pos when its cell shows it cut short, else empty.
  CString CutTextAt(QPoint viewportPos) const;
  bool GetCheck(int item) const;
  // The keyboard's item (-1 none): arrows, Home/End and page keys move it, Space toggles its
  // check, Return opens it as a double-click does.
  int GetCurrentItem() const { return m_nCurrent; }
  void SetCurrentItem(int item);
  // Items repainted since the last call (to see what a ready thumbnail repaints).
  int TakeRepaintCount();
  // The context command on an item (-1: none): 1235 the detail list, the others as the
  // detail list does them (1237 Recover, 1236 Open, 1232 Rename).
  void OnContextCommand(int item, UINT command);

  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  std::function<void()> m_onShowDetail;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  bool viewportEvent(QEvent* e) override;

 private:
  void OnRowsChanged();
  void UpdateScrollRange();
  void DrawIconItem(QPainter& p, int item, const QRect& cell);
  void DrawBlob(QPainter& p, const PreviewBlob& blob, const QRect& cell);
  void RepaintIndex(DWORD index);

  CExplorerListCtrl* m_pList = nullptr;
  CBitmapDC m_bmpState[3];  // unchecked, checked, partly checked
  int m_nRepaints = 0;
  int m_nCurrent = -1;
};
