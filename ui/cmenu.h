// CMenu: popup menus over QMenu. Items carry command ids; the chosen one comes back from
// TrackPopupMenu or arrives at the owner as WM_COMMAND, as the window layer routes clicks.
#pragma once

#include <QImage>
#include <memory>

#include "platform/cstring.h"
#include "ui/cwnd.h"

class QAction;
class QMenu;

// AppendMenu / CheckMenuItem / EnableMenuItem flags.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

// TrackPopupMenu flags (the alignment flags are accepted; the menu opens at the point).
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

class CMenu {
 public:
  CMenu();
  ~CMenu();
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;

  BOOL CreatePopupMenu();
  BOOL DestroyMenu();
  bool IsCreated() const { return m_menu != nullptr; }

  // A string item with a command id, or a separator (MF_SEPARATOR). MF_CHECKED and MF_GRAYED
  // may be combined with a string item.
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const CString& text = CString());
  // The item's pictures for its plain and ticked states (either may be null).
  BOOL SetMenuItemBitmaps(UINT item, UINT flags, const QImage& unchecked, const QImage& checked);
  // Returns the previous state (MF_CHECKED / MF_UNCHECKED), or -1 when there is no such item.
  int CheckMenuItem(UINT item, UINT flags);
  int EnableMenuItem(UINT item, UINT flags);

  int GetMenuItemCount() const;
  // The item's command id; 0 for a separator, -1 past the end.
  int GetMenuItemID(int pos) const;
  CString GetMenuString(UINT item, UINT flags) const;
  UINT GetMenuState(UINT item, UINT flags) const;  // MF_* bits, or 0xFFFFFFFF for no such item
  bool HasItemBitmap(UINT item, UINT flags) const;

  // Shows the menu at the screen point and waits for the choice. With TPM_RETURNCMD the chosen
  // command id is returned (0 for none); otherwise WM_COMMAND(id) is posted to owner unless
  // TPM_NONOTIFY, and TRUE is returned when an item was chosen.
  UINT TrackPopupMenu(UINT flags, int x, int y, CWnd* owner);

  QMenu* GetQMenu() const { return m_menu.get(); }

 private:
  QAction* FindItem(UINT item, UINT flags) const;
  std::unique_ptr<QMenu> m_menu;
};

// Tests choose from a menu without showing it: the hook gets the menu and the point and
// returns the command id (0 for none). Null restores the real popup; returns the previous hook.
using MenuTrackHook = UINT (*)(const CMenu& menu, POINT pt);
MenuTrackHook SetMenuTrackHook(MenuTrackHook hook);
