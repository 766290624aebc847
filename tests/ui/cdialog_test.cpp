// Template texts become control texts through the language table; texts it lacks show as written.
#include "ui/cdialog.h"

#include <gtest/gtest.h>

#include <iterator>

#include "core/cfgtable.h"
#include "core/config.h"

namespace {

// The item texts cover a key that will be in the table, a text that is no key, a key absent from
// the table, an empty string and a null pointer.
const DlgItemTemplate kItems[] = {
    {1, DlgItemKind::Button, 10, 10, 80, 24, WS_CHILD | WS_VISIBLE, u"OK"},
    {2, DlgItemKind::Static, 10, 40, 30, 20, WS_CHILD | WS_VISIBLE, u"=>"},
    {3, DlgItemKind::Static, 10, 60, 80, 20, WS_CHILD | WS_VISIBLE, u"NoSuchKey"},
    {4, DlgItemKind::Static, 10, 80, 80, 20, WS_CHILD | WS_VISIBLE, u""},
    {5, DlgItemKind::Static, 10, 100, 80, 20, WS_CHILD | WS_VISIBLE, nullptr},
};
// The caption is looked up in the table the same way as the item texts.
const DlgTemplate kTemplate = {9201,   WS_POPUP | WS_SYSMENU, 200, 130, u"TestTitle",
                               kItems, std::size(kItems)};

}  // namespace

TEST(CDialogTemplateText, KeysAreTranslatedOtherTextsShowAsWritten) {
  // The language table and its flag are global, so both are reset at the start and at the end to
  // keep other tests independent.
  LangTable.ClearForTest();
  LangTableLoaded = FALSE;
  {
    // Before any language is loaded the key itself is all there is to show.
    CDialog dlg(&kTemplate, nullptr);
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetDlgItem(1)->GetWindowText(), u"OK");
    EXPECT_EQ(dlg.GetWindowText(), u"TestTitle");
  }
  SetCfgValue(LangTable, u"OK", u"\u786E\u5B9A");
  SetCfgValue(LangTable, u"TestTitle", u"Title");
  // The flag is set only after the values, so the next dialog translates through a filled table.
  LangTableLoaded = TRUE;
  CDialog dlg(&kTemplate, nullptr);
  ASSERT_TRUE(dlg.Create());
  EXPECT_EQ(dlg.GetWindowText(), u"Title");
  const struct {
    int id;
    const char16_t* want;
  } cases[] = {{1, u"\u786E\u5B9A"}, {2, u"=>"}, {3, u"NoSuchKey"}, {4, u""}, {5, u""}};
  for (const auto& c : cases) {
    ASSERT_NE(dlg.GetDlgItem(c.id), nullptr) << c.id;
    EXPECT_EQ(dlg.GetDlgItem(c.id)->GetWindowText(), c.want) << c.id;
  }
  LangTable.ClearForTest();
  LangTableLoaded = FALSE;
}
