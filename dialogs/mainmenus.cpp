/*
 * Gives the main window's bar buttons their looks, builds its popup menus and maps each command id
 * to a plan through PlanMainCommand, which RunMainCommand then carries out. A plan opens a
 * configured web page or chat link, shows About or support, or pops the main menu. The menus are
 * built from row tables and consult the same plan, so a row without a usable configured address is
 * left out. Brand checks choose the consult text, the context menu and the help page names.
 */
#include "dialogs/mainmenus.h"

#include <algorithm>
#include <iterator>

#include "core/config.h"
#include "core/softreg.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/supporterdlg.h"
#include "platform/shell.h"
#include "ui/resmainart.h"
#include "ui/respictures.h"
#include "ui/uifonts.h"

namespace {

// One menu item: its language key, its command and its mark picture.
struct MenuRow {
  UINT id;
  const char16_t* langKey;
  // Resource id of the item's mark picture; 0 means none.
  UINT bitmap;
};

constexpr MenuRow kAboutRow = {ID_MENU_ABOUT, u"About", IDB_MENU_MARK_ABOUT};
constexpr MenuRow kWebsiteRow = {ID_MENU_WEBSITE, u"Website", IDB_MENU_MARK_WEBSITE};
constexpr MenuRow kVideoRow = {ID_MENU_VIDEOHELP, u"VideoHelp", 0};

constexpr MenuRow kMainMenu[] = {
    kAboutRow,
    kWebsiteRow,
    kVideoRow,
    {ID_MENU_TUTORIAL, u"IllustratedHelp", 0},
};

constexpr MenuRow kContextMenuA[] = {
    kAboutRow,
    kWebsiteRow,
    kVideoRow,
    {ID_MENU_HELP_FINDFILE, u"HelpFindFile", 0},
    {ID_MENU_HELP_FILEERR, u"HelpFileErr", 0},
    {ID_MENU_HELP_MOV, u"HelpMovVideo", 0},
    {ID_MENU_HELP_MTS, u"HelpMtsVideo", 0},
    {ID_MENU_HELP_CLONE, u"HelpCloneRecover", 0},
};

constexpr MenuRow kContextMenuB[] = {kAboutRow, kWebsiteRow};

// Help pages by command: the common name and the Kestrin brand's own.
struct HelpPage {
  UINT id;
  const char16_t* page;
  const char16_t* kestrinPage;
};
// Only these five commands have help pages; PlanMainCommand reaches them through the id range
// 1156–1160.
constexpr HelpPage kHelpPages[] = {
    {ID_MENU_HELP_FINDFILE, u"help/FindFile.html", u"help/21findfile.html"},
    {ID_MENU_HELP_FILEERR, u"help/fileerr.html", u"help/25fileerr.html"},
    {ID_MENU_HELP_CLONE, u"help/clone.html", u"help/26clone.html"},
    {ID_MENU_HELP_MOV, u"help/mov.html", u"help/23mov.html"},
    {ID_MENU_HELP_MTS, u"help/mts.html", u"help/24mts.html"},
};

// A command that would open a web page the configuration does not name: it could do nothing.
bool OpensNoPage(UINT cmd) {
  const MainCommandPlan plan = PlanMainCommand(cmd);
  // Goes through PlanMainCommand, so a row or button is hidden by the same mapping that would run
  // it.
  return plan.kind == MainCommandKind::OpenWeb && !IsWebLink(plan.address);
}

template <size_t N>
void AppendRows(CMenu& menu, const MenuRow (&rows)[N]) {
  UINT counter = 1;
  // Counted before any row is appended, so whether to number is decided once for the whole menu.
  const auto shown =
      std::count_if(std::begin(rows), std::end(rows), [](const MenuRow& r) { return !OpensNoPage(r.id); });
  for (const MenuRow& row : rows) {
    // Skipped rows do not advance counter, so the numbers stay consecutive. For example, with the
    // website row left out of the main menu, the other three are numbered 1 to 3.
    if (OpensNoPage(row.id)) continue;
    // Numbers count entries to choose from: a lone entry goes without.
    const CString number = shown > 1 ? NextMenuNumber(counter) : CString();
    AppendMenuItem(menu, row.id, number + GetLangText(row.langKey), row.bitmap);
  }
}

void LoadButtonIcon(CSkinButton* button, UINT iconId, int size) {
  // Cleared first so that a failed load leaves no icon; the size is set only when the icon loaded.
  button->m_hIcon = QImage();
  if (LoadResIcon(iconId, button->m_hIcon)) button->m_nIconSize = size;
}

void TrackAt(CMenu& menu, CWnd* owner, POINT pt) {
  // The owner's widget is activated before tracking, and the menu is destroyed once tracking
  // returns.
  if (owner && owner->GetWidget()) owner->GetWidget()->activateWindow();
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_LEFTBUTTON, pt.x, pt.y, owner);
  menu.DestroyMenu();
}

}  // namespace

void InitCaptionButtons(const MainBarControls& bar) {
  if (bar.website) bar.website->SetWindowText(GetLangText(u"Website"));
  if (bar.about) bar.about->SetWindowText(GetLangText(u"About"));
  if (bar.version) bar.version->SetText(GetLangText(u"Version"));
  if (bar.consult) {
    // The named brand is tested before group B, so it gets its own key even if it also belongs to
    // group B.
    const char16_t* key = IsBrand(u"Brisel") ? u"ServiceOnline"
                          : IsBrandGroupB()  ? u"ServiceDesk"
                                             : u"ServiceQQ";
    bar.consult->SetWindowText(GetLangText(key));
  }
}

void InitTopButtons(const MainBarControls& bar) {
  CWnd* const withAppFont[] = {bar.website, bar.consult, bar.about, bar.notice, bar.version};
  for (CWnd* w : withAppFont)
    if (w) w->SetFont(&AppMinFont());
  CSkinButton* const barButtons[] = {bar.website, bar.consult, bar.about};
  // Indexed in step with barButtons; a null button is skipped along with its icon.
  const UINT icons[] = {IDI_BAR_WEBSITE, IDI_BAR_CONSULT, IDI_BAR_ABOUT};
  for (size_t i = 0; i < std::size(icons); ++i) {
    CSkinButton* b = barButtons[i];
    if (!b) continue;
    b->SetBitmaps(IDB_BAR_BTN_NORMAL, IDB_BAR_BTN_HOVER, IDB_BAR_BTN_HOVER, IDB_BAR_BTN_NORMAL,
                  IDB_BAR_BTN_NORMAL);
    LoadButtonIcon(b, icons[i], 20);
    b->ShowWindow(SW_SHOW);
  }
  // Hides the button the loop has just shown unless the configuration value is exactly "1".
  if (bar.consult && GetSoftCfg(u"ShowServeQQ") != u"1") bar.consult->ShowWindow(SW_HIDE);
  if (bar.website && OpensNoPage(IDC_MAIN_WEBSITE)) bar.website->ShowWindow(SW_HIDE);
  if (bar.menu) {
    bar.menu->SetBitmaps(IDB_MENU_BTN_NORMAL, IDB_MENU_BTN_HOVER, IDB_MENU_BTN_HOVER, IDB_MENU_BTN_DISABLED,
                         IDB_MENU_BTN_DISABLED);
    LoadButtonIcon(bar.menu, IDI_MENU_BTN, 16);
    bar.menu->m_crText = 0xFFFFFF;
    // Deletes the previous font and replaces it with a new heap font, so m_pFont must hold a
    // heap-allocated font or null.
    delete bar.menu->m_pFont;
    bar.menu->m_pFont = new CFont;
    CreateUiFont(u"MinBtn", *bar.menu->m_pFont);
  }
  if (bar.version) bar.version->ShowWindow(SW_SHOW);
}

CString NextMenuNumber(UINT& counter) {
  CString text;
  text.Format(u"%u. ", counter++);
  return text;
}

BOOL AppendMenuItem(CMenu& menu, UINT id, const CString& text, UINT bitmapId) {
  // Returns FALSE only when the item cannot be appended; a mark that fails to load still leaves
  // the item in place and returns TRUE.
  if (!menu.AppendMenu(MF_STRING, id, text)) return FALSE;
  QImage mark;
  // Loaded with its alpha: the mark sits on the menu's own background.
  if (bitmapId && LoadResIcon(bitmapId, mark)) menu.SetMenuItemBitmaps(id, MF_BYCOMMAND, mark, mark);
  return TRUE;
}

void BuildMainMenu(CMenu& menu) {
  // An already created menu is appended to, not cleared.
  if (!menu.IsCreated()) menu.CreatePopupMenu();
  AppendRows(menu, kMainMenu);
}

BOOL BuildContextMenu(CMenu& menu) {
  if (!menu.IsCreated()) menu.CreatePopupMenu();
  // Group A is tested first, so a brand in both groups gets the longer menu.
  if (IsBrandGroupA()) {
    AppendRows(menu, kContextMenuA);
    return TRUE;
  }
  if (IsBrandGroupB()) {
    AppendRows(menu, kContextMenuB);
    return TRUE;
  }
  return FALSE;
}

CString HelpPageAddress(UINT cmd) {
  for (const HelpPage& h : kHelpPages)
    if (h.id == cmd) return GetSoftCfg(u"Web") + (IsBrand(u"Kestrin") ? h.kestrinPage : h.page);
  return CString();
}

MainCommandPlan PlanMainCommand(UINT cmd) {
  MainCommandPlan plan;
  auto web = [&plan](const CString& address) {
    plan.kind = MainCommandKind::OpenWeb;
    plan.address = address;
  };
  switch (cmd) {
    case IDC_MAIN_WEBSITE:
    case ID_MENU_WEBSITE:
      web(GetSoftCfg(u"Web"));
      break;
    case IDC_MAIN_ABOUT:
    case ID_MENU_ABOUT:
      plan.kind = MainCommandKind::About;
      break;
    case IDC_MAIN_MENU:
      plan.kind = MainCommandKind::MainMenu;
      break;
    case IDC_MAIN_NOTICE:
    case ID_MENU_VIDEOHELP:
      web(GetSoftCfg(u"VideoHelp"));
      break;
    case ID_MENU_TUTORIAL:
      web(GetSoftCfg(u"HelpSoft"));
      break;
    case IDC_MAIN_CONSULT:
      if (IsBrandGroupA()) {
        plan.kind = MainCommandKind::Support;
      } else if (IsBrandGroupB()) {
        // For group B, the consult button opens the site's about page instead of a chat.
        web(GetSoftCfg(u"Web") + u"/about.html");
      } else {
        plan.kind = MainCommandKind::OpenChat;
        plan.address = GetSoftCfg(u"QQ");
      }
      break;
    default:
      // The range covers exactly the five help ids in kHelpPages; ID_MENU_TUTORIAL, just above the
      // range, is handled earlier.
      if (cmd >= ID_MENU_HELP_FINDFILE && cmd <= ID_MENU_HELP_MTS) web(HelpPageAddress(cmd));
      break;
  }
  return plan;
}

BOOL RunMainCommand(UINT cmd, CWnd* owner) {
  const MainCommandPlan plan = PlanMainCommand(cmd);
  switch (plan.kind) {
    case MainCommandKind::None:
      return FALSE;
    case MainCommandKind::OpenWeb:
      ShellOpenWebUrl(plan.address);
      return TRUE;
    case MainCommandKind::OpenChat:
      OpenConsultLink(plan.address);
      return TRUE;
    case MainCommandKind::About:
      ShowAboutDialog(owner);
      return TRUE;
    case MainCommandKind::Support:
      ShowSupportDialog(owner);
      return TRUE;
    case MainCommandKind::MainMenu: {
      // Without an owner or a menu button, r stays zero and the menu opens at screen point (0, 0);
      // otherwise it opens at the button's bottom-left corner.
      CWnd* button = owner ? owner->GetDlgItem(IDC_MAIN_MENU) : nullptr;
      RECT r{};
      if (button) button->GetWindowRect(&r);
      POINT pt;
      pt.x = r.left;
      pt.y = r.bottom;
      PopupMainMenu(owner, pt);
      return TRUE;
    }
  }
  return FALSE;
}

void PopupMainMenu(CWnd* owner, POINT screenPt) {
  CMenu menu;
  BuildMainMenu(menu);
  TrackAt(menu, owner, screenPt);
}

void PopupContextMenu(CWnd* owner, POINT screenPt) {
  CMenu menu;
  // A brand in neither group gets no popup.
  if (BuildContextMenu(menu)) TrackAt(menu, owner, screenPt);
}
