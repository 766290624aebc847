// The main window's menus per brand group, its command table through a recording shell, and
// the looks of its bottom bar.
#include "dialogs/mainmenus.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <string>
#include <vector>

#include "brandconfig.h"
#include "ckctrl/testskin.h"
#include "platform/shell.h"
#include "support/langfiles.h"
#include "ui/uifonts.h"

namespace {

// The second argument of each two-argument spawn, in call order; the tests read it as the page
// that was opened.
std::vector<std::string> Opened;
// Put in place of the shell's spawn function: it records the page and reports success, so no
// program is started.
BOOL RecordSpawn(const std::vector<std::string>& argv) {
  if (argv.size() == 2) Opened.push_back(argv[1]);
  return TRUE;
}

class MainMenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Opened.clear();
    // The previous spawn function is kept so that TearDown can put it back.
    m_oldSpawn = SetShellSpawnFunc(RecordSpawn);
  }
  void TearDown() override {
    SetShellSpawnFunc(m_oldSpawn);
    ResetSoftCfgForTest();
  }
  ShellSpawnFunc m_oldSpawn = nullptr;
};

struct Item {
  int id;
  std::u16string text;
};

// Reads every entry by position, giving its command id and displayed text in menu order.
std::vector<Item> Items(const CMenu& menu) {
  std::vector<Item> items;
  for (int i = 0; i < menu.GetMenuItemCount(); ++i)
    items.push_back({menu.GetMenuItemID(i), menu.GetMenuString(UINT(i), MF_BYPOSITION).Str()});
  return items;
}

}  // namespace

TEST_F(MainMenusTest, MenusAreNumberedPerMenuAndFollowTheBrandGroup) {
  // NextMenuNumber formats the counter's current value and then increments it: 7 gives "7. " and
  // leaves 8.
  UINT counter = 7;
  EXPECT_EQ(NextMenuNumber(counter), u"7. ");  // the counter's value, then one up
  EXPECT_EQ(counter, 8u);

  // All three pages are set here; later cases leave some of them out to show which rows need which
  // page.
  const brandcfg::Values pages = {
      {u"Web", u"https://x.y/"}, {u"VideoHelp", u"https://x.y/video"}, {u"HelpSoft", u"https://x.y/soft"}};
  brandcfg::Use(u"Kestrin", pages);  // group A
  CMenu main;
  BuildMainMenu(main);
  const std::vector<Item> mainItems = Items(main);
  ASSERT_EQ(mainItems.size(), 4u);
  // Expected ids in menu order; the first, second and fourth carry the About, Website and
  // IllustratedHelp texts checked below.
  const int mainIds[] = {1136, 1135, 1155, 1161};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(mainItems[i].id, mainIds[i]);
  EXPECT_EQ(mainItems[0].text, u"1. About");
  EXPECT_EQ(mainItems[1].text, u"2. Website");
  EXPECT_EQ(mainItems[3].text, u"4. IllustratedHelp");
  // Only About and Website carry a mark.
  EXPECT_TRUE(main.HasItemBitmap(1136, MF_BYCOMMAND));
  EXPECT_TRUE(main.HasItemBitmap(1135, MF_BYCOMMAND));
  EXPECT_FALSE(main.HasItemBitmap(1155, MF_BYCOMMAND));

  CMenu contextA;
  EXPECT_TRUE(BuildContextMenu(contextA));
  const std::vector<Item> a = Items(contextA);
  // Group A's context menu has eight entries, and its first three ids match the main menu's.
  const int aIds[] = {1136, 1135, 1155, 1156, 1157, 1159, 1160, 1158};
  ASSERT_EQ(a.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(a[i].id, aIds[i]) << i;
    // Each entry begins with its own position plus ". ", counting from 1 to 8.
    EXPECT_EQ(a[i].text.substr(0, 3), CString::FromUtf8(std::to_string(i + 1) + ". ").Str()) << i;
  }
  EXPECT_EQ(a[6].text, u"7. HelpMtsVideo");
  // Each text is its key here: every shipped language has them all.
  std::vector<std::u16string> keys;
  // Cutting the first three characters leaves the key; this works only while the numbers stay at a
  // single digit.
  for (const std::vector<Item>& items : {mainItems, a})
    for (const Item& item : items) keys.push_back(item.text.substr(3));
  EXPECT_EQ(langfiles::Missing(keys), std::vector<std::string>{});

  // For group B the context menu keeps only About and Website.
  brandcfg::Use(u"Ferrow", pages);  // group B
  CMenu contextB;
  EXPECT_TRUE(BuildContextMenu(contextB));
  const std::vector<Item> b = Items(contextB);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].id, 1136);
  EXPECT_EQ(b[1].text, u"2. Website");

  brandcfg::Use(u"Halvix");  // neither group: no context menu at all
  CMenu none;
  EXPECT_FALSE(BuildContextMenu(none));
  EXPECT_EQ(none.GetMenuItemCount(), 0);

  // Without a web service configured, rows that would open nothing are left out.
  brandcfg::Use(u"Kestrin", {{u"VideoHelp", u"https://x.y/video"}});
  CMenu offline, offlineContext;
  BuildMainMenu(offline);
  const std::vector<Item> left = Items(offline);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].text, u"1. About");
  EXPECT_EQ(left[1].id, 1155);
  EXPECT_EQ(left[1].text.substr(0, 3), u"2. ");
  EXPECT_TRUE(BuildContextMenu(offlineContext));
  EXPECT_EQ(Items(offlineContext).size(), 2u);  // the help pages live on the missing site too

  // With nothing to choose between, the lone entry carries no number.
  brandcfg::Use(u"Kestrin", {});
  CMenu lone;
  BuildMainMenu(lone);
  const std::vector<Item> only = Items(lone);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].id, 1136);
  EXPECT_EQ(only[0].text, u"About");
}

TEST_F(MainMenusTest, CommandsOpenTheConfiguredPagesAndOnlyOverTheWeb) {
  struct Case {
    const char16_t* brand;
    const char16_t* web;
    UINT cmd;
    const char* opened;  // null: nothing opened
  };
  const Case cases[] = {
      {u"Ferrow", u"https://x.y/", 1009, "https://x.y/"},
      {u"Ferrow", u"https://x.y/", 1135, "https://x.y/"},
      {u"Ferrow", u"https://x.y/", 1155, "https://x.y/video"},
      {u"Ferrow", u"https://x.y/", 1034, "https://x.y/video"},
      {u"Ferrow", u"https://x.y/", 1161, "http://x.y/soft"},
      {u"Kestrin", u"https://x.y/", 1158, "https://x.y/help/26clone.html"},
      {u"Ferrow", u"https://x.y/", 1158, "https://x.y/help/clone.html"},
      {u"Kestrin", u"https://x.y/", 1156, "https://x.y/help/21findfile.html"},
      {u"Halvix", u"https://x.y/", 1156, "https://x.y/help/FindFile.html"},
      {u"Kestrin", u"https://x.y/", 1160, "https://x.y/help/24mts.html"},
      {u"Ferrow", u"https://x.y", 1011, "https://x.y/about.html"},
      // Settings may come from an unauthenticated download: no local files, no other schemes.
      {u"Ferrow", u"/bin/sh", 1009, nullptr},
      {u"Ferrow", u"file:///etc/passwd", 1135, nullptr},
      {u"Ferrow", u"", 1009, nullptr},
  };
  // Every case sets its own brand and Web value; the two help pages stay the same.
  for (const Case& c : cases) {
    brandcfg::Use(c.brand,
                  {{u"Web", c.web}, {u"VideoHelp", u"https://x.y/video"}, {u"HelpSoft", u"http://x.y/soft"}});
    Opened.clear();
    // Each known command returns TRUE even when it opens nothing; only the unknown 4242 returns
    // FALSE.
    EXPECT_TRUE(RunMainCommand(c.cmd, nullptr)) << c.cmd;
    if (c.opened) {
      ASSERT_EQ(Opened.size(), 1u) << c.cmd;
      EXPECT_EQ(Opened[0], c.opened) << c.cmd;
    } else {
      EXPECT_TRUE(Opened.empty()) << c.cmd << " opened " << Opened[0];
    }
  }
  EXPECT_FALSE(RunMainCommand(4242, nullptr));
}

TEST_F(MainMenusTest, ConsultFollowsTheBrandAndTheChatValue) {
  // With Kestrin, 1011 plans Support, both 1136 and 1008 plan About, and 1010 plans the main menu.
  brandcfg::Use(u"Kestrin", {{u"QQ", u"12345"}});
  EXPECT_EQ(PlanMainCommand(1011).kind, MainCommandKind::Support);
  EXPECT_EQ(PlanMainCommand(1136).kind, MainCommandKind::About);
  EXPECT_EQ(PlanMainCommand(1008).kind, MainCommandKind::About);
  EXPECT_EQ(PlanMainCommand(1010).kind, MainCommandKind::MainMenu);

  struct Case {
    const char16_t* qq;
    const char* opened;
  };
  // The QQ value is percent-encoded into the im: link: space becomes %20, & becomes %26 and =
  // becomes %3D, so "1 2&Menu=no" cannot add parameters of its own. An http(s) value is opened as
  // given, while "httpx" and an empty value open nothing.
  const Case cases[] = {
      {u"12345", "im:message?uin=12345&Site=vantomir&Menu=yes"},
      {u"1 2&Menu=no", "im:message?uin=1%202%26Menu%3Dno&Site=vantomir&Menu=yes"},
      {u"https://chat.example/talk", "https://chat.example/talk"},
      {u"httpx", nullptr},  // looks like a web address but is none
      {u"", nullptr},
  };
  for (const Case& c : cases) {
    brandcfg::Use(u"Halvix", {{u"QQ", c.qq}});
    // For Halvix the plan is OpenChat whatever the value is, even one that opens nothing.
    ASSERT_EQ(PlanMainCommand(1011).kind, MainCommandKind::OpenChat);
    Opened.clear();
    RunMainCommand(1011, nullptr);
    if (c.opened) {
      ASSERT_EQ(Opened.size(), 1u);
      EXPECT_EQ(Opened[0], c.opened);
    } else {
      EXPECT_TRUE(Opened.empty());
    }
  }
}

TEST_F(MainMenusTest, BarButtonsGetTheirTextsPicturesAndVisibility) {
  // The skin and the fonts must be installed first, because the checks below expect icons and
  // fonts on the buttons.
  testskin::InstallDialogSkin();
  InitUiFonts();
  struct Case {
    const char16_t* brand;
    const char16_t* showServeQq;
    const char16_t* consultText;
    bool consultShown;
    const char16_t* web;  // the website button shows only with a site to open
  };
  // ShowServeQQ "0" hides the consult button. The last case repeats Kestrin with an empty Web
  // value so that only the website button goes.
  const Case cases[] = {
      {u"Brisel", u"1", u"ServiceOnline", true, u"https://x.y/"},
      {u"Ferrow", u"0", u"ServiceDesk", false, u"https://x.y/"},
      {u"Kestrin", u"1", u"ServiceQQ", true, u"https://x.y/"},
      {u"Kestrin", u"1", u"ServiceQQ", true, u""},
  };
  for (const Case& c : cases) {
    brandcfg::Use(c.brand, {{u"ShowServeQQ", c.showServeQq}, {u"Web", c.web}});
    QWidget host;
    CSkinButton website(&host), consult(&host), about(&host), menu(&host);
    CHyperlinkButton notice(&host);
    CTransparentStatic version(&host);
    // The controls go into the aggregate in the order website, consult, about, menu, notice,
    // version.
    MainBarControls bar{&website, &consult, &about, &menu, &notice, &version};
    InitCaptionButtons(bar);
    InitTopButtons(bar);
    // With no language loaded, the texts come back as their keys, as in the menus above.
    EXPECT_EQ(consult.GetWindowText(), c.consultText) << CString(c.brand).ToUtf8();
    EXPECT_EQ(!consult.isHidden(), c.consultShown) << CString(c.brand).ToUtf8();
    EXPECT_EQ(website.GetWindowText(), u"Website");
    EXPECT_EQ(about.GetWindowText(), u"About");
    EXPECT_EQ(version.GetText(), u"Version");
    EXPECT_EQ(website.isHidden(), CString(c.web).IsEmpty()) << CString(c.brand).ToUtf8();
    EXPECT_FALSE(about.isHidden());
    // The three top buttons get 20-pixel icons, and the menu button a 16-pixel icon with white
    // text.
    for (CSkinButton* b : {&website, &consult, &about}) {
      EXPECT_FALSE(b->m_hIcon.isNull());
      EXPECT_EQ(b->m_nIconSize, 20);
    }
    EXPECT_FALSE(menu.m_hIcon.isNull());
    EXPECT_EQ(menu.m_nIconSize, 16);
    EXPECT_EQ(menu.m_crText, 0xFFFFFFu);
    ASSERT_NE(menu.m_pFont, nullptr);
    // The font is compared by address, so the website button shares the AppMinFont object itself.
    EXPECT_EQ(website.GetFont(), &AppMinFont());
  }
  // Removes the skin image lookup so that later tests do not use it.
  SetSkinImageLookup(nullptr);
}
