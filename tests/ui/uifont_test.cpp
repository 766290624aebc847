// Face choice and role heights by installed families.
#include "ui/uifont.h"

#include <gtest/gtest.h>

TEST(UiFontTest, FaceAndRoleHeightsFollowInstalledFamilies) {
  // Each case lists the installed families, the face GetUiFontFace is expected to pick, and the
  // expected "Desc" height: 15 where the face is Times New Roman or the MS Shell Dlg fallback, 19
  // for the other faces.
  struct Case {
    std::vector<CString> families;
    const char16_t* face;
    int desc;
  };
  const Case cases[] = {
      {{u"DejaVu Sans", u"Times New Roman"}, u"Times New Roman", 15},
      {{u"DejaVu Sans"}, u"MS Shell Dlg", 15},
      {{u"\u5FAE\u8F6F\u96C5\u9ED1", u"Times New Roman"}, u"\u5FAE\u8F6F\u96C5\u9ED1", 19},
      {{u"Times New Roman", u"Microsoft YaHei"}, u"Microsoft YaHei", 19},
      {{u"WenQuanYi Micro Hei", u"Times New Roman"}, u"WenQuanYi Micro Hei", 19},
  };
  // The tables are rebuilt for each case; only "Desc" varies with the families, while "desc",
  // unknown roles, "MenuBig" and "Banner" keep fixed heights.
  for (const Case& c : cases) {
    InitUiFontTables(c.families);
    EXPECT_EQ(GetUiFontFace(), c.face);
    EXPECT_EQ(GetFontRoleHeight(u"Desc"), c.desc);
    EXPECT_EQ(GetFontRoleHeight(u"desc"), 19);  // role names keep their case
    EXPECT_EQ(GetFontRoleHeight(u"NoSuchRole"), 19);
    EXPECT_EQ(GetFontRoleHeight(u"MenuBig"), 32);
    EXPECT_EQ(GetFontRoleHeight(u"Banner"), 36);
  }
  // Rebuilds the tables from an empty family list, so the last case's families are not left in
  // place.
  InitUiFontTables({});
}
