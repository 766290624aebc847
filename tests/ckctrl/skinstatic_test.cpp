// The transparent label: a line drawn cut short tells its whole text when hovered.
#include "ckctrl/skinstatic.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "ui/uitypes.h"

TEST(TransparentStaticTest, CutLineHasItsWholeTextAsTip) {
  QWidget parent;
  parent.resize(600, 40);
  CTransparentStatic label(&parent);
  label.m_bEndEllipsis = true;
  label.m_bSingleLine = true;
  const CString text = u"[access refused by the device: the scan reads around the unreadable sectors]";
  label.SetText(text);
  label.setGeometry(0, 0, 560, 20);
  parent.show();
  label.grab();
  EXPECT_TRUE(label.toolTip().isEmpty()) << "the whole line fits";
  label.resize(120, 20);
  label.grab();
  EXPECT_EQ(label.toolTip(), QString::fromUtf16(text.GetString()));
  // Without the cut mark a label never sets a tip of its own.
  label.m_bEndEllipsis = false;
  label.setToolTip(QString());
  label.grab();
  EXPECT_TRUE(label.toolTip().isEmpty());
}
