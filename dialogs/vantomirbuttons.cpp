// The main window's bottom bar, caption menu, right-click menu and support offer, over the
// shared bar controls and command table.
#include <QCursor>
#include <QMouseEvent>

#include "dialogs/supporterdlg.h"
#include "dialogs/vantomirdlg.h"

// Hands the shared bar functions this window's own six controls, by address, so they work on these
// members.
MainBarControls CVantomirDlg::BarControls() {
  return MainBarControls{&m_btnWebsite, &m_btnConsult, &m_btnAbout, &m_btnMenu, &m_lnkNotice, &m_stVersion};
}

void CVantomirDlg::InitCaptionButtons() { ::InitCaptionButtons(BarControls()); }

void CVantomirDlg::InitTopButtons() { ::InitTopButtons(BarControls()); }

void CVantomirDlg::OnSkinMenu() {
  const QPoint at = QCursor::pos();
  // The menu opens at the cursor's screen position, converted to a POINT.
  PopupMainMenu(this, POINT{at.x(), at.y()});
}

void CVantomirDlg::RunSupportDialog() { ShowSupportDialog(this); }

BOOL CVantomirDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Only the low 16 bits of wParam carry the command id; commands the shared table handles end
  // here.
  if (RunMainCommand(UINT(wParam & 0xFFFF), this)) return TRUE;
  return CSkinDialogEx::OnCommand(wParam, lParam);
}

void CVantomirDlg::mousePressEvent(QMouseEvent* e) {
  // A right-click opens the context menu at the global position and is not passed on; other
  // buttons go to the base.
  if (e->button() == Qt::RightButton) {
    const QPoint at = e->globalPosition().toPoint();
    PopupContextMenu(this, POINT{at.x(), at.y()});
    return;
  }
  CSkinDialogEx::mousePressEvent(e);
}
