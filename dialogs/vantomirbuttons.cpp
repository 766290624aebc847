// The main window's bottom bar, caption menu and support offer. The buttons are placed by the
// window's layout; their pictures, menus and help pages come with the About and support
// dialogs, so until then the buttons carry only their captions and the menu offers nothing.
#include "core/config.h"
#include "dialogs/vantomirdlg.h"
#include "ui/respictures.h"

void CVantomirDlg::InitCaptionButtons() {}

void CVantomirDlg::InitTopButtons() {
  for (CSkinButton* button : {&m_btnWebsite, &m_btnAbout, &m_btnConsult})
    button->SetBitmaps(IDB_BTN_NORMAL, IDB_BTN_HOVER, IDB_BTN_PRESSED, IDB_BTN_DISABLED, IDB_BTN_FOCUS);
  m_btnWebsite.SetWindowText(GetLangText(u"Website"));
  m_btnAbout.SetWindowText(GetLangText(u"About"));
  m_btnConsult.SetWindowText(GetLangText(u"ServiceQQ"));
  m_btnMenu.ShowWindow(SW_HIDE);
}

void CVantomirDlg::OnSkinMenu() {}

void CVantomirDlg::RunSupportDialog() {}
