/*
 * Each CMenu owns a QMenu whose actions carry their command id in the action data, with separators
 * holding 0. Every lookup by id or by position goes through FindItem, and the state queries turn
 * Qt's checked and enabled flags back into MF_ bits. TrackPopupMenu either asks the test hook set
 * by SetMenuTrackHook or runs the QMenu, then returns the chosen id or posts it to the owner.
 */
#include "ui/cmenu.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

namespace {

// Process-wide and null at start, in which case the real popup is shown.
MenuTrackHook g_trackHook = nullptr;

UINT ActionId(const QAction* a) { return a->data().toUInt(); }

// Only ticked items are checkable: a checkable item without a tick draws an empty box.
void SetTick(QAction* a, bool ticked) {
  a->setCheckable(ticked);
  a->setChecked(ticked);
}

}  // namespace

MenuTrackHook SetMenuTrackHook(MenuTrackHook hook) {
  MenuTrackHook old = g_trackHook;
  g_trackHook = hook;
  return old;
}

CMenu::CMenu() = default;
CMenu::~CMenu() = default;

BOOL CMenu::CreatePopupMenu() {
  // Fails when a menu already exists, and leaves that menu as it is.
  if (m_menu) return FALSE;
  m_menu = std::make_unique<QMenu>();
  return TRUE;
}

BOOL CMenu::DestroyMenu() {
  if (!m_menu) return FALSE;
  m_menu.reset();
  return TRUE;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const CString& text) {
  if (!m_menu) return FALSE;
  if (flags & MF_SEPARATOR) {
    m_menu->addSeparator()->setData(0u);
    return TRUE;
  }
  // The text goes in as is: '&' marks a mnemonic in both worlds.
  QAction* a = m_menu->addAction(ToQString(text));
  // The id is narrowed to UINT and read back from the action data by ActionId.
  a->setData(UINT(id));
  SetTick(a, flags & MF_CHECKED);
  a->setEnabled(!(flags & (MF_GRAYED | MF_DISABLED)));
  return TRUE;
}

QAction* CMenu::FindItem(UINT item, UINT flags) const {
  if (!m_menu) return nullptr;
  const QList<QAction*> actions = m_menu->actions();
  // Positions count separators: in [Open, separator, Close], position 2 is Close.
  if (flags & MF_BYPOSITION) return item < UINT(actions.size()) ? actions[int(item)] : nullptr;
  // By command, the first non-separator with the id wins, so a duplicate id reaches only its first
  // item.
  for (QAction* a : actions)
    if (!a->isSeparator() && ActionId(a) == item) return a;
  return nullptr;
}

BOOL CMenu::SetMenuItemBitmaps(UINT item, UINT flags, const QImage& unchecked, const QImage& checked) {
  QAction* a = FindItem(item, flags);
  if (!a || a->isSeparator()) return FALSE;
  QIcon icon;
  if (!unchecked.isNull()) icon.addPixmap(QPixmap::fromImage(unchecked), QIcon::Normal, QIcon::Off);
  if (!checked.isNull()) icon.addPixmap(QPixmap::fromImage(checked), QIcon::Normal, QIcon::On);
  a->setIcon(icon);
  return TRUE;
}

int CMenu::CheckMenuItem(UINT item, UINT flags) {
  QAction* a = FindItem(item, flags);
  if (!a || a->isSeparator()) return -1;
  // The old state is read before SetTick changes it.
  const int old = a->isChecked() ? int(MF_CHECKED) : int(MF_UNCHECKED);
  SetTick(a, flags & MF_CHECKED);
  return old;
}

int CMenu::EnableMenuItem(UINT item, UINT flags) {
  QAction* a = FindItem(item, flags);
  if (!a) return -1;
  // Unlike CheckMenuItem, a separator is accepted here.
  const int old = a->isEnabled() ? int(MF_ENABLED) : int(MF_GRAYED);
  a->setEnabled(!(flags & (MF_GRAYED | MF_DISABLED)));
  return old;
}

// -1 before CreatePopupMenu; separators count as items.
int CMenu::GetMenuItemCount() const { return m_menu ? int(m_menu->actions().size()) : -1; }

int CMenu::GetMenuItemID(int pos) const {
  QAction* a = pos >= 0 ? FindItem(UINT(pos), MF_BYPOSITION) : nullptr;
  if (!a) return -1;
  return a->isSeparator() ? 0 : int(ActionId(a));
}

CString CMenu::GetMenuString(UINT item, UINT flags) const {
  QAction* a = FindItem(item, flags);
  return a ? FromQString(a->text()) : CString();
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const {
  QAction* a = FindItem(item, flags);
  if (!a) return 0xFFFFFFFF;
  if (a->isSeparator()) return MF_SEPARATOR;
  UINT state = 0;
  if (a->isChecked()) state |= MF_CHECKED;
  // MF_DISABLED is never reported; any disabled item reads as MF_GRAYED.
  if (!a->isEnabled()) state |= MF_GRAYED;
  return state;
}

bool CMenu::HasItemBitmap(UINT item, UINT flags) const {
  QAction* a = FindItem(item, flags);
  return a && !a->icon().isNull();
}

UINT CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner) {
  if (!m_menu) return 0;
  UINT chosen = 0;
  if (g_trackHook) {
    POINT pt;
    pt.x = x;
    pt.y = y;
    chosen = g_trackHook(*this, pt);
  } else {
    // Blocks until the menu closes; dismissing it, or an action that is disabled or a separator,
    // leaves the choice at 0.
    QAction* a = m_menu->exec(QPoint(x, y));
    if (a && !a->isSeparator() && a->isEnabled()) chosen = ActionId(a);
  }
  // TPM_RETURNCMD returns the id whether the hook or the real menu chose it.
  if (flags & TPM_RETURNCMD) return chosen;
  if (chosen == 0) return FALSE;
  // Posted so that the owner handles the command after the popup has returned; TRUE is returned
  // even with no owner.
  if (owner && !(flags & TPM_NONOTIFY)) owner->PostMessage(WM_COMMAND, WPARAM(chosen), 0);
  return TRUE;
}
