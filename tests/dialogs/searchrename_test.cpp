// The search filter and rename dialogs: their rules as tables, each dialog driven offscreen,
// and over a real scan the search narrowing the views and a rename reaching the views and the
// recovered file.
#include <gtest/gtest.h>

#include "ckctrl/renamedlg.h"
#include "dialogs/filefilterdlg.h"
#include "resultscanfixture.h"
#include "ui/cmenu.h"

using namespace resulttest;

namespace {

// g_said gathers the text of every message box that SayNothing intercepts, so a test can count the
// refusals and check their order; clear it before each use.
std::vector<std::string> g_said;
// Installed as the message dialog hook, this records the text, ignores both button captions and
// answers FALSE without showing anything, so the dialog code goes on as if the user had dismissed
// the box.
BOOL SayNothing(const CString& text, const CString&, const CString&) {
  g_said.push_back(text.ToUtf8());
  return FALSE;
}

// g_menuPick is the command PickFromMenu returns as the user's choice. g_menuShown holds the item
// IDs of the last menu tracked, because each call clears it first.
UINT g_menuPick = 0;
std::vector<int> g_menuShown;
// Installed as the menu tracking hook, this lists every item ID in menu order and returns
// g_menuPick immediately, so no popup waits for input.
UINT PickFromMenu(const CMenu& menu, POINT) {
  g_menuShown.clear();
  for (int i = 0; i < menu.GetMenuItemCount(); ++i) g_menuShown.push_back(int(menu.GetMenuItemID(i)));
  return g_menuPick;
}

// Runs dlg modally while step acts on it once it is up.
template <class Dlg, class Step>
INT_PTR RunDriven(Dlg& dlg, Step step) {
  // A zero-delay single shot fires only once an event loop runs, and that loop is the one DoModal
  // starts, so step acts on a dialog that is already up. Capturing by reference holds because
  // DoModal does not return until the dialog has ended.
  QTimer::singleShot(0, [&] { step(dlg); });
  return dlg.DoModal();
}

}  // namespace

// Empty text is accepted. A letter or a minus sign is refused, as are 140000000 and any ten-digit
// text, even all zeros. A nine-digit text with a leading zero passes.
TEST(FileFilterRulesTest, SizeFieldsAndSizeTexts) {
  const struct {
    const char16_t* text;
    bool accepted;
  } fields[] = {{u"", true},          {u"12a", false},        {u"-1", false},
                {u"99999999", true},  {u"139999999", true},   {u"140000000", false},
                {u"012345678", true}, {u"1000000000", false}, {u"0000000000", false}};
  for (const auto& f : fields) EXPECT_EQ(IsAcceptedSizeText(f.text), f.accepted) << CString(f.text).ToUtf8();
  const struct {
    DWORD kib;
    const char16_t* text;
  } sizes[] = {{0, u"0(KB)"},          {1024, u"1024(KB)"},
               {1025, u"1.00(MB)"},    {1048576, u"1024.00(MB)"},
               {1048577, u"1.00(GB)"}, {139999999, u"133.51(GB)"}};
  // Up to 1024 the value stays in KB. Above that it is shown in MB with two decimals, and above
  // 1048576 in GB. For example, 139999999 / 1048576 = 133.514, so it reads 133.51(GB).
  for (const auto& s : sizes) EXPECT_EQ(FormatSizeKB(s.kib), s.text) << s.kib;
}

TEST(FileFilterRulesTest, DaysPackAsFilterBounds) {
  const struct {
    int y, m, d;
    bool end;
    PackedTime want;
  } days[] = {
      {2023, 3, 4, false, 0xACC80000u},                            // year 43, month 3, day 4, 00:00:00
      {2023, 3, 4, true, 0xACC97EFBu},                             // the same day at 23:59:59
      {1975, 6, 15, false, MakePackedTime(1980, 6, 15, 0, 0, 0)},  // before 1980: that day in 1980
      {43, 1, 2, false, MakePackedTime(2023, 1, 2, 0, 0, 0)},      // two digits: years since 1980
      {2043, 12, 31, true, 0xFF3F7EFBu},                           // the last packable second
      {2044, 3, 1, true, 0xFF3F7EFBu},                             // later days never wrap to 1980
      {2090, 7, 9, false, 0xFF3E0000u},                            // a late "from" is that last day too
      {2020, 13, 0, false, MakePackedTime(2020, 1, 1, 0, 0, 0)},   // out-of-range month and day
  };
  for (const auto& c : days)
    EXPECT_EQ(PackFilterDay(c.y, c.m, c.d, c.end), c.want) << c.y << "-" << c.m << "-" << c.d << " " << c.end;
  // FilterDayOf reads a packed time back as a date and drops the time of day. A zero time reads
  // back as the first day of 1980.
  EXPECT_EQ(FilterDayOf(0xACC97EFBu), (PickedDate{2023, 3, 4}));
  EXPECT_EQ(FilterDayOf(0), (PickedDate{1980, 1, 1}));
}

TEST(FileFilterRulesTest, OkRefusesTheFirstContradiction) {
  const PickedDate a{2020, 5, 1}, b{2021, 5, 1};
  // input builds a filter with sizes lo..hi and three ordered date pairs (a, b). badPair swaps one
  // pair so that its start falls after its end, and -1 leaves every pair ordered.
  const auto input = [&](DWORD lo, DWORD hi, int badPair) {
    FilterInput in{lo, hi, {a, b, a, b, a, b}};
    if (badPair >= 0) std::swap(in.days[size_t(2 * badPair)], in.days[size_t(2 * badPair + 1)]);
    return in;
  };
  const struct {
    FilterInput in;
    const char16_t* refusal;
  } cases[] = {
      {input(0, 10, -1), u""},
      {input(10, 10, -1), u""},
      {input(11, 10, 0), u"FileSizeErr"},  // sizes first, even with a bad date range
      {input(0, 10, 0), u"FileCreateTimeErr"},
      {input(0, 10, 1), u"FileFixTimeErr"},
      {input(0, 10, 2), u"FileAccessTimeErr"},
      {FilterInput{0, 10, {a, a, b, b, a, a}}, u""},  // equal days pass
  };
  // The refusal is the language key of the first failing check. Sizes are checked first, then date
  // pairs 0, 1 and 2 in turn. Empty text means OK may close the dialog, and lo == hi or equal days
  // still pass.
  for (const auto& c : cases) EXPECT_EQ(FilterInputRefusal(c.in), c.refusal) << CString(c.refusal).ToUtf8();
}

TEST(FileFilterDlgTest, SizeFieldsRefuseBadTextAndOkStoresWholeDays) {
  storetest::LoadConfig();
  // Each key maps to itself, so g_said receives key names rather than translated text.
  for (const char16_t* line : {u"InputFileSizeErr:InputFileSizeErr", u"FileSizeErr:FileSizeErr"})
    AddLangLine(line);
  MessageDlgHook old = SetMessageDlgHook(&SayNothing);
  g_said.clear();
  // The filter is set before DoModal. The dialog's fields must show these values when it opens,
  // and modifiedTo in 2099 is clamped to 2043-12-31, as m_dates[3] shows.
  CFileFilterSetDlg dlg(nullptr);
  dlg.m_filter.SetDefaults();
  dlg.m_filter.text = u"holiday";
  dlg.m_filter.minKiB = 5;
  dlg.m_filter.createdFrom = PackFilterDay(2020, 5, 1, false);
  dlg.m_filter.createdTo = PackFilterDay(2020, 5, 1, true);
  dlg.m_filter.modifiedTo = PackFilterDay(2099, 1, 1, true);
  // refusedOkAt keeps the message count right after the refused OK, so the test can tell that OK
  // added exactly one message.
  int refusedOkAt = -1;
  ASSERT_EQ(RunDriven(dlg,
                      [&](CFileFilterSetDlg& d) {
                        EXPECT_EQ(d.m_edtKeys.GetText(), u"holiday");
                        EXPECT_EQ(d.m_edtMin.GetText(), u"5");
                        EXPECT_EQ(d.m_txtMinSize.GetText(), u"5(KB)");
                        // This is the default maximum: 0x8000000 KiB = 134217728 KiB = 128.00 GB.
                        EXPECT_EQ(d.m_txtMaxSize.GetText(), u"128.00(GB)");
                        EXPECT_EQ(d.m_dates[0].GetDate(), (PickedDate{2020, 5, 1}));
                        EXPECT_EQ(d.m_dates[3].GetDate(), (PickedDate{2043, 12, 31}));
                        // A letter is refused and the last accepted number comes back.
                        d.m_edtMin.setText("1025");
                        EXPECT_EQ(d.m_txtMinSize.GetText(), u"1.00(MB)");
                        d.m_edtMin.setText("1025x");
                        EXPECT_EQ(d.m_edtMin.GetText(), u"1025");
                        d.m_edtMax.setText("140000000");
                        // 140000000 is refused, and the field falls back to its last accepted
                        // value, the default maximum. That refusal and the one for "1025x" make
                        // two InputFileSizeErr messages.
                        EXPECT_EQ(d.m_edtMax.GetText(), u"134217728");
                        EXPECT_EQ(g_said.size(), 2u);
                        // A minimum above the maximum keeps the dialog open.
                        d.m_edtMax.setText("1000");
                        // The maximum of 1000 is below the minimum of 1025, so OK shows
                        // FileSizeErr as the third message and the dialog stays open.
                        d.SendMessage(WM_COMMAND, IDOK);
                        refusedOkAt = int(g_said.size());
                        EXPECT_FALSE(d.IsEnded());
                        d.m_edtMax.setText("");  // an empty bound keeps the filter's own
                        // m_dates[2] and [3] are the modified range. Setting both to one day makes
                        // OK store that day from 00:00:00 to 23:59:59, as the checks below show.
                        d.m_dates[2].SetDate({2019, 2, 3});
                        d.m_dates[3].SetDate({2019, 2, 3});
                        d.SendMessage(WM_COMMAND, IDOK);
                      }),
            IDOK);
  EXPECT_EQ(refusedOkAt, 3);
  ASSERT_EQ(g_said.size(), 3u);
  EXPECT_EQ(g_said[0], "InputFileSizeErr");
  EXPECT_EQ(g_said[2], "FileSizeErr");
  EXPECT_EQ(dlg.m_filter.minKiB, 1025u);
  EXPECT_EQ(dlg.m_filter.maxKiB, 0x8000000u);
  EXPECT_EQ(dlg.m_filter.modifiedFrom, MakePackedTime(2019, 2, 3, 0, 0, 0));
  EXPECT_EQ(dlg.m_filter.modifiedTo, MakePackedTime(2019, 2, 3, 23, 59, 59));
  EXPECT_EQ(dlg.m_filter.createdTo, MakePackedTime(2020, 5, 1, 23, 59, 59));
  SetMessageDlgHook(old);
}

TEST(RenameDlgTest, StartsEmptyAndReturnsWhatWasTyped) {
  for (const char* typed : {"summary.txt", ""}) {
    CFixFileInfoDlg dlg(nullptr);
    ASSERT_EQ(RunDriven(dlg,
                        [&](CFixFileInfoDlg& d) {
                          // The name field starts empty, and OK returns whatever was typed,
                          // including an empty name.
                          EXPECT_TRUE(d.m_edtName.GetText().IsEmpty());
                          d.m_edtName.setText(typed);
                          d.SendMessage(WM_COMMAND, IDOK);
                        }),
              IDOK);
    EXPECT_EQ(dlg.m_strNewName.ToUtf8(), typed);
  }
  CFixFileInfoDlg cancelled(nullptr);
  EXPECT_EQ(RunDriven(cancelled, [](CFixFileInfoDlg& d) { d.SendMessage(WM_COMMAND, IDCANCEL); }), IDCANCEL);
}

namespace {

// Runs command while act answers every modal window that comes up; act sees each one once.
void WithModals(const std::function<void()>& command, const std::function<void(QWidget*)>& act) {
  // last holds the modal already answered, so a window that stays up across several ticks gets act
  // only once.
  QWidget* last = nullptr;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == last) return;
    last = modal;
    act(modal);
  });
  // command blocks in its own modal loop. The timer still fires inside that loop and polls every
  // 30 ms for the window that has come up.
  driver.start(30);
  command();
  // The timer stops before last and the captured references go out of scope.
  driver.stop();
}

// The search tab with the filter dialog answered by fill.
void Search(CFdrexDlg& page, const std::function<void(CFileFilterSetDlg&)>& fill,
            const char* shot = nullptr) {
  // The command must bring up the filter dialog, or the assertion fails inside the lambda. fill
  // edits the dialog, an optional screenshot is taken, and OK runs the search.
  WithModals([&] { page.SendMessage(WM_COMMAND, 1109); },
             [&](QWidget* modal) {
               auto* dlg = dynamic_cast<CFileFilterSetDlg*>(modal);
               ASSERT_NE(dlg, nullptr);
               fill(*dlg);
               if (shot) Shot(dlg, shot);
               dlg->SendMessage(WM_COMMAND, IDOK);
             });
}

}  // namespace

TEST_F(ResultPageE2e, SearchNarrowsTheViewsAndRenameReachesTheRecoveredFile) {
  const std::string img = MakeImage();
  CHostDlg host;
  CFdrexDlg page(&host);
  StartScan(host, page, img);
  // A fatal assertion inside StartScan returns only from that helper, so the test checks for it
  // here and stops.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForResults(page));
  ASSERT_TRUE(page.m_tabs[1].IsWindowEnabled());
  // The global filter is reset, so the first search starts from the default values.
  TheFileFilter.SetDefaults();  // as the program starts

  // By name: only docs/report.txt passes, so the search pane shows docs with that one file.
  g_messages.clear();
  Search(
      page,
      [](CFileFilterSetDlg& d) {
        d.m_edtKeys.setText("report");
        Pump(50);
      },
      "search-filter.png");
  EXPECT_TRUE(g_messages.empty()) << g_messages.front();
  EXPECT_EQ(page.GetCurrentView(), VIEW_SEARCH);
  CExplorerTreeCtrl& found = page.Pane(1).m_tree;
  DWORD key = 0;
  // VolumeRoot also writes the volume's key into key. The thumbnail and rename steps compare
  // against that key.
  HTREEITEM volume = VolumeRoot(found, &key);
  ASSERT_NE(volume, nullptr);
  found.Expand(volume, TVE_EXPAND);
  HTREEITEM docs = ChildNamed(found, volume, "docs");
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(ChildNamed(found, volume, "pics"), nullptr);
  found.SelectItem(docs);
  Pump();
  CExplorerListCtrl& foundList = page.Pane(1).m_list;
  ASSERT_EQ(foundList.GetItemCount(), 1);
  EXPECT_EQ(foundList.GetItemText(0, 0), u"report.txt");
  Pump(100);
  Shot(&host, "result-search.png");

  // By size: from 60 KB only pics/holiday.dat (70,000 bytes) is left.
  Search(page, [](CFileFilterSetDlg& d) {
    // The name is cleared so that only the 60 KB minimum decides which files pass.
    d.m_edtKeys.setText("");
    d.m_edtMin.setText("60");
  });
  volume = VolumeRoot(found, &key);
  ASSERT_NE(volume, nullptr);
  found.Expand(volume, TVE_EXPAND);
  EXPECT_EQ(ChildNamed(found, volume, "docs"), nullptr);
  HTREEITEM pics = ChildNamed(found, volume, "pics");
  ASSERT_NE(pics, nullptr);
  found.SelectItem(pics);
  Pump();
  ASSERT_EQ(foundList.GetItemCount(), 1);
  EXPECT_EQ(foundList.GetItemText(0, 0), u"holiday.dat");

  // By date: nothing was modified in 2001, which the page says.
  Search(page, [](CFileFilterSetDlg& d) {
    d.m_edtMin.setText("0");
    // Odd indices are range ends. Both pairs (0, 1) and (2, 3) therefore span 2001-01-01 to
    // 2001-12-31.
    for (size_t i = 0; i < 4; ++i) d.m_dates[i].SetDate({2001, i % 2 ? 12 : 1, i % 2 ? 31 : 1});
  });
  // No file matches, so the page shows exactly one message, the NoFileFilter text.
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], GetLangText(u"NoFileFilter").ToUtf8());

  // Back to the name search, then rename report.txt from the detail list of the path view.
  Search(page, [](CFileFilterSetDlg& d) {
    d.m_edtKeys.setText("report");
    for (size_t i = 0; i < 4; ++i)
      d.m_dates[i].SetDate({i % 2 ? 2043 : 1980, i % 2 ? 12 : 1, i % 2 ? 31 : 1});
  });
  found.SelectItem(nullptr);
  volume = VolumeRoot(found, &key);
  found.Expand(volume, TVE_EXPAND);
  found.SelectItem(ChildNamed(found, volume, "docs"));
  Pump();
  ASSERT_EQ(foundList.GetItemCount(), 1);
  page.SelectView(VIEW_BY_PATH);
  CExplorerTreeCtrl& tree = page.Pane(0).m_tree;
  CExplorerListCtrl& list = page.Pane(0).m_list;
  volume = VolumeRoot(tree, &key);
  tree.Expand(volume, TVE_EXPAND);
  tree.SelectItem(ChildNamed(tree, volume, "docs"));
  Pump();
  // In the path view, docs holds two files, and report.txt is the second row, index 1.
  ASSERT_EQ(list.GetItemCount(), 2);
  ASSERT_EQ(list.GetItemText(1, 0), u"report.txt");
  MenuTrackHook oldMenu = SetMenuTrackHook(&PickFromMenu);
  // Per the list checked below, 1232 is the last item of the row's menu. The right click therefore
  // opens the rename dialog.
  g_menuPick = 1232;
  g_messages.clear();
  // The order matters. "../summary.txt" is refused with RenameFailed while report.txt keeps its
  // name, and then "summary.txt" succeeds with RenameOK.
  for (const char* typed : {"../summary.txt", "summary.txt"}) {
    WithModals(
        [&] {
          list.OnRClick(1, POINT{40, 40});
        },
        [&](QWidget* modal) {
          auto* dlg = dynamic_cast<CFixFileInfoDlg*>(modal);
          ASSERT_NE(dlg, nullptr);
          EXPECT_TRUE(dlg->m_edtName.GetText().IsEmpty());
          dlg->m_edtName.setText(typed);
          if (typed[0] != '.') Shot(dlg, "rename.png");
          dlg->SendMessage(WM_COMMAND, IDOK);
        });
  }
  SetMenuTrackHook(oldMenu);
  // g_menuShown holds only the menu of the second right click, because each tracking call clears
  // it first.
  EXPECT_EQ(g_menuShown, (std::vector<int>{1234, 1237, 1236, 1238, 1232}));
  EXPECT_EQ(g_messages, (std::vector<std::string>{GetLangText(u"RenameFailed").ToUtf8(),
                                                  GetLangText(u"RenameOK").ToUtf8()}));
  // The rename appears in both views: row 1 of the path list and row 0 of the search list.
  EXPECT_EQ(list.GetItemText(1, 0), u"summary.txt");
  EXPECT_EQ(foundList.GetItemText(0, 0), u"summary.txt");

  // Recovered, the file carries its new name and its old content.
  list.SetCheck(1);
  Pump();
  ASSERT_EQ(page.GetCheckedCount(), 1u);
  // The recovery command is answered by two dialogs. The save options dialog gets the target
  // folder and OK, and the closing dialog is cancelled.
  WithModals([&] { page.SendMessage(WM_COMMAND, 1011); },
             [&](QWidget* modal) {
               if (auto* opts = dynamic_cast<CSaveParamDlg*>(modal)) {
                 opts->m_edtFolder.SetWindowText(CString::FromUtf8(g_target));
                 opts->SendMessage(WM_COMMAND, IDOK);
               } else if (auto* fin = dynamic_cast<CSupportSoftDlg*>(modal)) {
                 fin->SendMessage(WM_COMMAND, IDCANCEL);
               }
             });
  const fs::path got = Recovered("summary.txt");
  ASSERT_FALSE(got.empty());
  // The file is recovered under its new name with report.txt's content, and no file is left under
  // the old name.
  EXPECT_EQ(Sha256(got), originals_[0].sha);  // docs/report.txt
  EXPECT_TRUE(Recovered("report.txt").empty());
  // page was declared after host, so it is destroyed first, and host must not keep pointing at it.
  host.page = nullptr;
}
