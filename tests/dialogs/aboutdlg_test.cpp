// The About and support dialogs: label texts by brand, layouts, the service number and the
// consult link builder. Screenshots go to the build folder.
#include "dialogs/aboutdlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "brandconfig.h"
#include "ckctrl/testskin.h"
#include "core/msvcrand.h"
#include "core/servecode.h"
#include "core/softreg.h"
#include "dialogs/supporterdlg.h"
#include "platform/shell.h"
#include "support/langfiles.h"
#include "support/tempdir.h"
#include "ui/cdc.h"
#include "ui/uifonts.h"

namespace fs = std::filesystem;

namespace {

// Saves a rendered image of the widget under the build folder's screenshots directory, creating
// the directory first.
void SaveShot(QWidget& w, const char* name) {
  const std::string dir = std::string(VANTOMIR_BINARY_DIR) + "/screenshots";
  fs::create_directories(dir);
  w.grab().save(QString::fromStdString(dir + "/" + name));
}

class AboutDlgTest : public ::testing::Test {
 protected:
  // Points the registry root at this test's temporary folder, so the service number and other
  // values are written there.
  void SetUp() override {
    ASSERT_FALSE(m_root.empty());
    setenv("VANTOMIR_REGISTRY_ROOT", m_root.c_str(), 1);
  }
  void TearDown() override {
    // Undoes what Use set up: the skin lookup, the configuration and the registry key, then the
    // environment variable.
    SetSkinImageLookup(nullptr);
    ResetSoftCfgForTest();
    InitSoftRegKey(FALSE);
    unsetenv("VANTOMIR_REGISTRY_ROOT");
  }
  // The brand and values, with a registry key for the service number and a skin to draw on.
  void Use(const char16_t* brand, brandcfg::Values values) {
    brandcfg::Use(brand, values);
    SetCfgValue(SoftCfgTable, u"Default-Company", u"TestCo");
    SetCfgValue(SoftCfgTable, u"Default-LocalName", u"Test Recovery");
    // Called after Company and LocalName are set, because the registry key is built from those
    // values.
    InitSoftRegKey(TRUE);
    testskin::InstallDialogSkin();
    InitUiFonts();
  }
  testsupport::TempDir m_dir{"vantomir-about"};
  // m_dir is declared first, so it is constructed before m_root copies its path.
  std::string m_root = m_dir.str();
};

bool Shown(const QWidget& w) { return !w.isHidden(); }

}  // namespace

TEST(AboutTextTest, TheWebLabelLosesItsSchemeAndOneTrailingSlash) {
  // Only a non-empty part before :// counts as a scheme, so ://x stays as it is. Exactly one
  // trailing slash is removed, so a.b// keeps one.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"https://x.y/", u"x.y"},  {u"x.y/", u"x.y"}, {u"://x", u"://x"},
      {u"http://a.b//", u"a.b/"}, {u"", u""},        {u"ftp://h/p", u"h/p"},
  };
  for (const auto& [web, label] : cases) EXPECT_EQ(WebAddressForLabel(web), label) << CString(web).ToUtf8();
}

TEST(ServeCodeTest, NewNumbersHaveSevenDigitsAndACheckDigit) {
  // A fixed seed makes the 50 numbers the same on every run.
  MsvcSrand(12345);
  for (int n = 0; n < 50; ++n) {
    const std::u16string code = MakeServeCode().Str();
    // Four digits, a dash, three digits and a check digit: nine units.
    ASSERT_EQ(code.size(), 9u);
    ASSERT_EQ(code[4], u'-');
    int sum = 0;
    for (int i : {0, 1, 2, 3, 5, 6, 7}) {
      ASSERT_TRUE(code[size_t(i)] >= u'0' && code[size_t(i)] <= u'9');
      sum += code[size_t(i)] - u'0';
    }
    // The check digit is the sum of the seven digits modulo 10; for example, 1234-567 sums to 28
    // and ends in 8.
    EXPECT_EQ(code[8] - u'0', sum % 10);
  }
}

TEST_F(AboutDlgTest, LabelsFollowTheBrandRules) {
  struct Case {
    const char16_t* brand;
    const char16_t* mail;
    bool serve, rights, mailShown;
    int height;
  };
  const Case cases[] = {
      // Each row left out takes 24 px off the height.
      {u"Kestrin", u"help@x.y", true, true, true, 250},  // group A: service number
      {u"Ferrow", u"help@x.y", false, true, true, 216},
      {u"Halvix", u"help@x.y", false, false, true, 192},  // no rights line
      {u"Brisel", u"help@x.y", false, true, false, 192},  // no mail line
      {u"Ferrow", u"-", false, true, false, 192},         // "-" hides the mail line
      {u"Ferrow", u"", false, true, true, 216},           // empty still shows the label
  };
  for (const Case& c : cases) {
    // Each case sets the brand and values again on top of the previous case's state.
    Use(c.brand, {{u"ServerMail", c.mail}, {u"Web", u"https://x.y/"}, {u"SoftCreater", u"Maker"}});
    CAboutDlg dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(Shown(dlg.m_stServe), c.serve) << CString(c.brand).ToUtf8();
    EXPECT_EQ(Shown(dlg.m_stRights), c.rights) << CString(c.brand).ToUtf8();
    EXPECT_EQ(Shown(dlg.m_stMail), c.mailShown) << CString(c.brand).ToUtf8();
    // The creator and spare rows stay hidden for every brand here.
    EXPECT_FALSE(Shown(dlg.m_stCreator));
    EXPECT_FALSE(Shown(dlg.m_stSpare));
    EXPECT_EQ(dlg.height(), c.height);
    EXPECT_EQ(dlg.m_stName.GetText(), u"SoftName: Test Recovery");
    // The web label is the address with its scheme and trailing slash removed.
    EXPECT_EQ(dlg.m_stWeb.GetText(), u"Website: x.y");
    EXPECT_TRUE(Shown(dlg.m_stWeb));
    EXPECT_EQ(dlg.m_stVersion.GetText(), CString(u"SoftVer: 27.1.6") + PlatformVersionText());
    EXPECT_EQ(dlg.m_stRights.GetText(), u"Copyright: TestCo");
    if (c.mailShown) EXPECT_EQ(dlg.m_stMail.GetText(), CString(u"ServerMail: ") + c.mail);
    EXPECT_EQ(dlg.m_btnOK.GetWindowText(), u"OK");
    EXPECT_EQ(dlg.GetTitle(), u"About");
    // The shown rows follow each other without a hole, the button under the last.
    int next = 48;
    const QWidget* rows[] = {&dlg.m_stName,   &dlg.m_stVersion, &dlg.m_stWeb,
                             &dlg.m_stRights, &dlg.m_stMail,    &dlg.m_stServe};
    for (const QWidget* row : rows)
      if (Shown(*row)) {
        EXPECT_EQ(row->y(), next) << CString(c.brand).ToUtf8();
        next += 24;
      }
    EXPECT_EQ(dlg.m_btnOK.y(), next + 8) << CString(c.brand).ToUtf8();
  }
}

TEST_F(AboutDlgTest, NoWebsiteLineWithoutAnAddress) {
  Use(u"Kestrin", {{u"ServerMail", u"help@x.y"}});
  CAboutDlg dlg;
  ASSERT_TRUE(dlg.Create());
  // Only ServerMail is given, so there is no Web value to show.
  EXPECT_FALSE(Shown(dlg.m_stWeb)) << dlg.m_stWeb.GetText().ToUtf8();
  EXPECT_TRUE(Shown(dlg.m_stVersion));
}

TEST_F(AboutDlgTest, TheServiceNumberIsMadeOnceAndKept) {
  Use(u"Kestrin", {{u"ServerMail", u"help@x.y"}, {u"Web", u"https://vantomir.example/"}});
  CString first;
  {
    CAboutDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // The first Create makes a number and stores it under ServeCode.
    first = dlg.m_stServe.GetText();
    SaveShot(dlg, "about-groupA.png");
  }
  CString stored;
  ASSERT_TRUE(ReadSoftRegValue(stored, u"ServeCode"));
  EXPECT_EQ(stored.GetLength(), 9);
  // The label shows the stored value behind its caption.
  EXPECT_EQ(CString(u"ServeCode: ") + stored, first);
  CAboutDlg again;
  ASSERT_TRUE(again.Create());
  // A second dialog shows the stored number instead of making a new one.
  EXPECT_EQ(again.m_stServe.GetText(), first);
  // A damaged value is replaced.
  ASSERT_TRUE(WriteSoftRegValue(u"12", u"ServeCode"));
  // "12" has the wrong length, so GetServeCode makes a new nine-unit number.
  EXPECT_EQ(GetServeCode().GetLength(), 9);
}

TEST_F(AboutDlgTest, SupportAndExpertLayouts) {
  Use(u"Kestrin", {{u"SupporterTelePhone", u"010-1234"},
                   {u"SupporterMobilePhone", u"139"},
                   {u"SupporterQQ", u"5555"},
                   {u"QQ", u"5555"}});
  CSupporterDlg support(nullptr);
  ASSERT_TRUE(support.Create());
  // The normal layout is 340 by 255, with Consult and Close side by side at y 209.
  EXPECT_EQ(support.width(), 340);
  EXPECT_EQ(support.height(), 255);
  EXPECT_TRUE(Shown(support.m_btnConsult));
  EXPECT_EQ(support.m_btnConsult.geometry(), QRect(65, 209, 90, 28));
  EXPECT_EQ(support.m_btnClose.geometry(), QRect(185, 209, 90, 28));
  EXPECT_EQ(support.m_btnConsult.GetWindowText(), u"FreeConsult");
  ASSERT_EQ(support.Lines().size(), 5u);
  EXPECT_EQ(support.Lines()[2], u"SupportPhone: 010-1234");
  // The text is held in Lines(), while every label control stays hidden.
  for (const CTransparentStatic& label : support.m_labels) EXPECT_FALSE(Shown(label));
  EXPECT_EQ(CSupporterDlg::LineBand(0), MakeRect(20, 50, 500, 78));
  EXPECT_EQ(CSupporterDlg::LineBand(4), MakeRect(20, 162, 500, 190));
  SaveShot(support, "support.png");

  CSupporterDlg expert(nullptr);
  expert.m_bExpert = true;
  ASSERT_TRUE(expert.Create());
  EXPECT_EQ(expert.width(), 300);
  // The expert layout is narrower and taller, hides Consult, and centres Close at (300 − 90) / 2 =
  // 105.
  EXPECT_EQ(expert.height(), 315);
  EXPECT_FALSE(Shown(expert.m_btnConsult));
  EXPECT_EQ(expert.m_btnClose.geometry(), QRect(105, 269, 90, 28));
  EXPECT_EQ(expert.Lines().size(), 7u);
  EXPECT_EQ(expert.Lines()[4], u"    ExpertPhone: 010-1234");
  SaveShot(expert, "support-expert.png");
  // Each line is its key, maybe with ": value": every shipped language has them all.
  std::vector<std::u16string> keys;
  for (const CSupporterDlg* dlg : {&support, &expert})
    for (const CString& line : dlg->Lines()) {
      // The key is the text before the first colon, or the whole line; trimming removes the expert
      // lines' leading spaces.
      CString key = line.Left(line.Find(u':') < 0 ? line.GetLength() : line.Find(u':'));
      key.Trim(u" ");
      keys.push_back(key.Str());
    }
  // langfiles::Missing lists keys that a language file lacks, and none may be missing.
  EXPECT_EQ(langfiles::Missing(keys), std::vector<std::string>{});
}

// Without contacts (a build with no web service has none) there is no bare "Support phone:"
// and no consult button that opens nothing; a language's longer lines widen the dialog.
TEST_F(AboutDlgTest, SupportLeavesOutMissingContactsAndFitsItsLines) {
  Use(u"Kestrin",
      {{u"SupporterTelePhone", u""}, {u"SupporterMobilePhone", u""}, {u"SupporterQQ", u""}, {u"QQ", u""}});
  // The SupportAsk line is replaced through the language table with text long enough to force a
  // wider dialog.
  const CString ask = u"Whatever the problem, feel free to ask us at any time, by day or by night.";
  AddLangLine(u"SupportAsk:" + ask);
  CSupporterDlg support(nullptr);
  ASSERT_TRUE(support.Create());
  // With all four contacts empty, only the ask line and SupportOnline remain.
  EXPECT_EQ(support.Lines(), (std::vector<CString>{ask, u"SupportOnline"}));
  EXPECT_FALSE(Shown(support.m_btnConsult));
  // Three lines drop out, each a 28-unit band, so the height and Close both move up by 3 × 28.
  EXPECT_EQ(support.height(), 255 - 3 * 28);
  const QRect close = support.m_btnClose.geometry();
  EXPECT_EQ(close.top(), 209 - 3 * 28);
  EXPECT_LE(std::abs(close.center().x() - support.width() / 2), 1) << "Close stands in the middle";
  CFont font;
  CreateUiFont(u"MenuNom", font);
  CDC measure;
  measure.SelectObject(&font);
  // Measured with the same menu font, the dialog must fit the line plus 20 on each side.
  EXPECT_GE(support.width(), 20 + measure.GetTextExtent(ask).cx + 20) << "the long line is cut";
  SaveShot(support, "support-no-contacts.png");

  CSupporterDlg expert(nullptr);
  expert.m_bExpert = true;
  ASSERT_TRUE(expert.Create());
  EXPECT_EQ(expert.Lines().size(), 5u);
  // Two of the expert layout's seven lines drop out here.
  EXPECT_EQ(expert.height(), 315 - 2 * 28);
  EXPECT_EQ(expert.m_btnClose.geometry(), QRect(105, 269 - 2 * 28, 90, 28));
}

namespace {
std::vector<std::string> Spawned;
// Records only the last argument, the address being opened, and reports success without starting
// anything.
BOOL RecordSpawn(const std::vector<std::string>& argv) {
  Spawned.push_back(argv.back());
  return TRUE;
}
}  // namespace

TEST_F(AboutDlgTest, TheConsultButtonOpensTheChatLink) {
  Use(u"Kestrin", {{u"QQ", u"4321"}});
  // Replaces process spawning so the click can be checked without opening anything; the old
  // function is restored right after the click.
  const ShellSpawnFunc old = SetShellSpawnFunc(RecordSpawn);
  Spawned.clear();
  CSupporterDlg support(nullptr);
  ASSERT_TRUE(support.Create());
  support.m_btnConsult.click();
  SetShellSpawnFunc(old);
  ASSERT_EQ(Spawned.size(), 1u);
  EXPECT_EQ(Spawned[0], "im:message?uin=4321&Site=vantomir&Menu=yes");
}

TEST(ConsultLinkTest, WebValuesPassAndEverythingElseBecomesAnEncodedChatLink) {
  // http and https addresses pass unchanged and an empty value stays empty. Anything else is
  // percent-encoded as UTF-8 into the uin of a chat link, with space, slash, &, ?, = and # all
  // encoded.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"", u""},
      {u"http://a.b/c", u"http://a.b/c"},
      {u"https://a.b/c?d=e", u"https://a.b/c?d=e"},
      {u"12345", u"im:message?uin=12345&Site=vantomir&Menu=yes"},
      {u"a b/&?=#", u"im:message?uin=a%20b%2F%26%3F%3D%23&Site=vantomir&Menu=yes"},
      {u"\u00E9", u"im:message?uin=%C3%A9&Site=vantomir&Menu=yes"},
  };
  for (const auto& [qq, link] : cases) EXPECT_EQ(BuildConsultLink(qq), link) << CString(qq).ToUtf8();
}
