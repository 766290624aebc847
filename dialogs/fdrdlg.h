// One result pane: the folder tree on the left and, right of a draggable splitter, the
// detail list or the thumbnail list in the same place, one of them shown.
#pragma once

#include <QFrame>

#include "ckctrl/explorerlist.h"
#include "ckctrl/explorertree.h"
#include "ckctrl/piclist.h"
#include "ckctrl/skindialog.h"
#include "sources/filestore.h"

constexpr int PANE_SPLITTER_START = 330;
constexpr int PANE_SPLITTER_MARGIN = 10;
// The tree's share of a pane wider than the start width covers: it grows with the window.
constexpr int PANE_TREE_PERCENT = 32;

class CFdrDlg : public CSkinChildDialog {
 public:
  CFdrDlg(FileStore* store, int view, CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void DrawBackgroundExtra(CDC* dc) override;
  void OnSkinSize(int cx, int cy) override;

  // A new job: trees and lists emptied, a drag ended.
  void ResetPane();
  // Locked while the scan rebuilds the store.
  void LockViews(BOOL lock);
  // Shows the thumbnail list (true) or the detail list.
  void SetThumbMode(bool thumbs);
  bool IsThumbMode() const { return m_bThumbs; }
  int GetSplitter() const { return m_nSplitter; }
  int GetViewSelector() const { return m_nView; }
  // Whether the pane's frame shows the gap towards its tab.
  bool m_bOpenTowardsTab = false;

  CExplorerTreeCtrl m_tree;
  CExplorerListCtrl m_list;
  CPicListCtrl m_thumbs;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool InSplitterZone(QPoint p) const;
  int SplitterFor(int paneWidth) const;
  void EndDrag();

  FileStore* m_pStore;
  int m_nView;
  bool m_bThumbs = false;
  int m_nSplitter = PANE_SPLITTER_START;
  // Where the user put the splitter, and the pane's width then: the tree keeps that share.
  int m_nDraggedX = 0, m_nDraggedWidth = 0;
  int m_nDrag = 0;    // 0 none, 1 dragging the splitter
  int m_nLastX = -1;  // x of the drag line drawn last
  QFrame* m_pDragLine = nullptr;
};
