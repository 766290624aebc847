// Popup menus: items, marks and states, and the choice coming back from a real popup.
#include "ui/cmenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <vector>

namespace {

class CommandWindow : public QWidget, public CWnd {
 public:
  CommandWindow() : CWnd(this) {}
  BOOL OnCommand(WPARAM wParam, LPARAM) override {
    commands.push_back(UINT(wParam));
    return TRUE;
  }
  std::vector<UINT> commands;
};

QImage Solid(QRgb colour) {
  QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
  img.fill(colour);
  return img;
}

// Presses the keys on the popup as soon as it is up.
void WhenPopupOpens(std::vector<int> keys) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, keys] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!popup) return;
    timer->stop();
    timer->deleteLater();
    for (int key : keys) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(popup, &press);
    }
  });
  timer->start(10);
}

// Three items, the middle one a separator, then a greyed item.
void MakeMenu(CMenu& menu) {
  ASSERT_TRUE(menu.CreatePopupMenu());
  menu.AppendMenu(MF_STRING, 501, u"1. First");
  menu.AppendMenu(MF_SEPARATOR);
  menu.AppendMenu(MF_STRING | MF_CHECKED, 502, u"2. Second");
  menu.AppendMenu(MF_STRING | MF_GRAYED, 503, u"3. Off");
}

}  // namespace

TEST(CMenuTest, ItemsKeepTheirIdsTextsAndStates) {
  CMenu menu;
  MakeMenu(menu);
  EXPECT_FALSE(menu.CreatePopupMenu());  // made once
  ASSERT_EQ(menu.GetMenuItemCount(), 4);
  EXPECT_EQ(menu.GetMenuItemID(0), 501);
  EXPECT_EQ(menu.GetMenuItemID(1), 0);  // separator
  EXPECT_EQ(menu.GetMenuItemID(2), 502);
  EXPECT_EQ(menu.GetMenuItemID(4), -1);
  EXPECT_EQ(menu.GetMenuString(502, MF_BYCOMMAND), u"2. Second");
  EXPECT_EQ(menu.GetMenuString(0, MF_BYPOSITION), u"1. First");
  EXPECT_EQ(menu.GetMenuState(1, MF_BYPOSITION), MF_SEPARATOR);
  EXPECT_EQ(menu.GetMenuState(502, MF_BYCOMMAND), MF_CHECKED);
  EXPECT_EQ(menu.GetMenuState(503, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_EQ(menu.GetMenuState(999, MF_BYCOMMAND), 0xFFFFFFFFu);

  EXPECT_EQ(menu.CheckMenuItem(502, MF_UNCHECKED), int(MF_CHECKED));
  EXPECT_EQ(menu.CheckMenuItem(501, MF_CHECKED), int(MF_UNCHECKED));
  EXPECT_EQ(menu.GetMenuState(501, MF_BYCOMMAND), MF_CHECKED);
  EXPECT_EQ(menu.CheckMenuItem(999, MF_CHECKED), -1);
  EXPECT_EQ(menu.EnableMenuItem(503, MF_ENABLED), int(MF_GRAYED));
  EXPECT_EQ(menu.GetMenuState(503, MF_BYCOMMAND), 0u);

  EXPECT_FALSE(menu.HasItemBitmap(501, MF_BYCOMMAND));
  EXPECT_TRUE(menu.SetMenuItemBitmaps(501, MF_BYCOMMAND, Solid(0xFF0000FF), Solid(0xFF00FF00)));
  EXPECT_TRUE(menu.HasItemBitmap(501, MF_BYCOMMAND));
  EXPECT_FALSE(menu.SetMenuItemBitmaps(1, MF_BYPOSITION, Solid(0xFF0000FF), QImage()));  // separator
  // The ticked and plain pictures are both kept.
  const QIcon icon = menu.GetQMenu()->actions()[0]->icon();
  EXPECT_EQ(icon.pixmap(16, QIcon::Normal, QIcon::Off).toImage().pixel(8, 8), 0xFF0000FFu);
  EXPECT_EQ(icon.pixmap(16, QIcon::Normal, QIcon::On).toImage().pixel(8, 8), 0xFF00FF00u);

  EXPECT_TRUE(menu.DestroyMenu());
  EXPECT_EQ(menu.GetMenuItemCount(), -1);
  EXPECT_FALSE(menu.AppendMenu(MF_STRING, 1, u"x"));
}

TEST(CMenuTest, ThePopupReturnsTheChosenCommandAndSkipsSeparatorsAndGreyedItems) {
  CMenu menu;
  MakeMenu(menu);
  // Down from the first item passes the separator to the second.
  WhenPopupOpens({Qt::Key_Down, Qt::Key_Down, Qt::Key_Return});
  EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 100, 100, nullptr), 502u);
  // Escape chooses nothing.
  WhenPopupOpens({Qt::Key_Escape});
  EXPECT_EQ(menu.TrackPopupMenu(TPM_RETURNCMD, 100, 100, nullptr), 0u);
}

TEST(CMenuTest, WithoutReturnCmdTheChoiceArrivesAtTheOwnerAsWmCommand) {
  CommandWindow owner;
  CMenu menu;
  MakeMenu(menu);
  WhenPopupOpens({Qt::Key_Down, Qt::Key_Return});
  EXPECT_EQ(menu.TrackPopupMenu(TPM_LEFTALIGN, 50, 50, &owner), UINT(TRUE));
  EXPECT_TRUE(owner.commands.empty());  // posted, not sent
  QApplication::processEvents();
  ASSERT_EQ(owner.commands.size(), 1u);
  EXPECT_EQ(owner.commands[0], 501u);

  // TPM_NONOTIFY keeps the owner out of it; the hook chooses without a popup.
  auto old = SetMenuTrackHook([](const CMenu& m, POINT pt) -> UINT { return pt.x == 7 ? 502 : 0; });
  EXPECT_EQ(menu.TrackPopupMenu(TPM_NONOTIFY, 7, 7, &owner), UINT(TRUE));
  EXPECT_EQ(menu.TrackPopupMenu(TPM_LEFTALIGN, 8, 8, &owner), UINT(FALSE));  // nothing chosen
  SetMenuTrackHook(old);
  QApplication::processEvents();
  EXPECT_EQ(owner.commands.size(), 1u);
}
