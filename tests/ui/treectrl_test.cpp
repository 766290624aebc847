// The tree's captions in a pane too narrow for them: the whole text in a tooltip, only when cut.
#include "ui/treectrl.h"

#include <gtest/gtest.h>

#include <QApplication>

TEST(TreeCtrl, ACutCaptionIsToldWholeAndAWholeOneIsNot) {
  CTreeCtrl tree;
  tree.resize(220, 120);
  tree.show();
  const CString longRoot = u"NEWNTFS Existing files (ntfs-reformatted.img at 1.00(MB))  (1 file)";
  HTREEITEM cut = tree.InsertItem(longRoot, -1, -1);
  HTREEITEM whole = tree.InsertItem(u"Pictures  (8 files)", -1, -1);
  QApplication::processEvents();
  const struct {
    HTREEITEM item;
    CString expected;
  } cases[] = {{cut, longRoot}, {whole, CString()}};
  for (const auto& c : cases) {
    RECT r;
    ASSERT_TRUE(tree.GetItemRect(c.item, &r, FALSE));
    EXPECT_EQ(tree.CutTextAt(QPoint(r.left + CTreeCtrl::kTextX + 4, (r.top + r.bottom) / 2)), c.expected)
        << tree.GetItemText(c.item).ToUtf8();
  }
}
