// Tab order: template order whatever order the widgets were made in, hidden and disabled
// controls left out, pages walked into, composite controls kept whole, round the end.
#include "ui/tabstops.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

namespace {

struct Window {
  // Made in a scrambled order, placed in the template's: the children's order is the placing.
  Window() {
    first.setParent(&top);
    page.setParent(&top);
    inPage.setParent(&page);
    hidden.setParent(&top);
    disabled.setParent(&top);
    second.setParent(&top);
    list.setParent(&top);
    last.setParent(&top);
    new QScrollBar(&list);  // inside a stop: not a stop of its own
    list.setFocusPolicy(Qt::StrongFocus);
    hidden.hide();
    disabled.setEnabled(false);
    top.resize(300, 200);
    top.show();
    top.activateWindow();
    QApplication::processEvents();
  }
  QWidget top, page, list;  // before the buttons, so that they go first
  QPushButton second, first, hidden, disabled, last, inPage;
};

}  // namespace

TEST(TabStopsTest, TemplateOrderRoundTheEndSkippingWhatCannotTakeTheFocus) {
  Window w;
  const std::vector<QWidget*> expected = {&w.first, &w.inPage, &w.second, &w.list, &w.last};
  EXPECT_EQ(TabStops(&w.top), expected);
  EXPECT_EQ(TabStops(&w.page), std::vector<QWidget*>{&w.inPage});

  ASSERT_TRUE(FocusFirstTabStop(&w.top));
  ASSERT_TRUE(w.top.isActiveWindow());
  EXPECT_TRUE(w.first.hasFocus());
  for (size_t i = 1; i <= expected.size(); ++i) {
    EXPECT_TRUE(MoveToNextTabStop(&w.top, true));
    EXPECT_TRUE(expected[i % expected.size()]->hasFocus()) << i;
  }
  EXPECT_TRUE(MoveToNextTabStop(&w.top, false));
  EXPECT_TRUE(w.last.hasFocus());
  // With the focus on no stop, Tab starts at the first and Shift+Tab at the last.
  w.top.setFocus();
  EXPECT_TRUE(MoveToNextTabStop(&w.top, false));
  EXPECT_TRUE(w.last.hasFocus());

  QWidget empty;
  EXPECT_FALSE(FocusFirstTabStop(&empty));
  EXPECT_FALSE(MoveToNextTabStop(&empty, true));
}
