// The result page over a real deep scan: a FAT32 image made by mkfs.fat and mtools is scanned
// with the panel's state word, the page follows the scan to its results, files are checked in
// the folder tree and the detail list, Recover runs through the options, progress and finished
// dialogs, and the recovered files must equal the originals byte for byte.
#include <gtest/gtest.h>

#include "resultscanfixture.h"

using namespace resulttest;

TEST_F(ResultPageE2e, ScanBrowseCheckAndRecover) {
  const std::string img = MakeImage();
  CHostDlg host;
  CFdrexDlg page(&host);
  StartScan(host, page, img);
  if (HasFatalFailure()) return;
  ScanState& word = page.Panel().State();

  // During the scan: once the panel shows the scan's status, pause it for a picture.
  const bool sawStatus =
      PumpUntil([&] { return !page.Panel().m_txtSecond.GetText().IsEmpty() || LiveThreadCount.load() == 0; });
  EXPECT_TRUE(sawStatus);
  if (page.Panel().PauseJob()) {
    EXPECT_EQ(word.load(), SCAN_PAUSED);
    EXPECT_FALSE(page.Panel().PauseJob());  // only a running job pauses
    Pump(300);
    Shot(&host, "result-during-scan.png");
    page.Panel().ResumeJob();
  }
  ASSERT_TRUE(WaitForResults(page)) << "layout " << page.GetLayout() << ", job threads "
                                    << LiveThreadCount.load() << ", word " << word.load() << ", status "
                                    << page.Panel().m_txtSecond.GetText().ToUtf8();
  EXPECT_EQ(word.load(), SCAN_FINISHED);
  // The results were shown below the panel while scanning, then alone.
  ASSERT_FALSE(host.layoutsSeen.empty());
  EXPECT_EQ(host.layoutsSeen.front(), RESULT_LAYOUT_PROGRESS_TOP);
  EXPECT_EQ(host.layoutsSeen.back(), RESULT_LAYOUT_RESULTS);
  EXPECT_FALSE(page.Panel().PauseJob());  // a finished job stays finished
  EXPECT_EQ(word.load(), SCAN_FINISHED);
  EXPECT_TRUE(page.Pane(0).m_tree.IsWindowEnabled());

  // Browse: the volume's root, then its folders.
  CExplorerTreeCtrl& tree = page.Pane(0).m_tree;
  CExplorerListCtrl& list = page.Pane(0).m_list;
  DWORD volumeKey = 0;
  HTREEITEM volume = VolumeRoot(tree, &volumeKey);
  ASSERT_NE(volume, nullptr) << "no volume root in the folder tree; sources " << TheFileStore().SourceCount()
                             << ", roots " << tree.GetCount();
  tree.Expand(volume, TVE_EXPAND);
  HTREEITEM docs = ChildNamed(tree, volume, "DOCS");
  if (!docs) docs = ChildNamed(tree, volume, "docs");
  HTREEITEM pics = ChildNamed(tree, volume, "PICS");
  if (!pics) pics = ChildNamed(tree, volume, "pics");
  std::string captions;
  for (HTREEITEM c = tree.GetChildItem(volume); c; c = tree.GetNextSiblingItem(c))
    captions += tree.GetItemText(c).ToUtf8() + "|";
  ASSERT_NE(docs, nullptr) << tree.GetItemText(volume).ToUtf8() << ": " << captions;
  ASSERT_NE(pics, nullptr);

  // Selecting docs shows it in the list, sorted by name.
  tree.SelectItem(docs);
  Pump();
  EXPECT_EQ(list.GetShownKey(), volumeKey);
  EXPECT_EQ(list.GetShownFolder(), DWORD(tree.GetItemData(docs)));
  ASSERT_EQ(list.GetItemCount(), 2) << "view " << TheFileStore().CurrentView() << " sel "
                                    << (tree.GetSelectedItem() == docs) << " shown " << list.GetShownKey()
                                    << "/" << list.GetShownFolder() << " data " << tree.GetItemData(docs);
  EXPECT_EQ(list.GetSortColumn(), 0);
  EXPECT_EQ(list.GetItemText(0, 0), u"notes.txt");
  EXPECT_EQ(list.GetItemText(1, 0), u"report.txt");
  EXPECT_EQ(list.GetItemText(1, 1), FoundSizeText(5000));
  list.SortItems(1);  // by size; the same column again turns the order round
  EXPECT_EQ(list.GetItemText(0, 0), u"notes.txt");
  list.SortItems(1);
  EXPECT_EQ(list.GetItemText(0, 0), u"report.txt");

  // Check report.txt by its picture in the list, and the whole pics folder in the tree.
  RECT box;
  ASSERT_TRUE(list.GetCheckBoxRect(0, &box));
  Click(list.viewport(), QPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2));
  Pump();
  EXPECT_TRUE(list.GetCheck(0));
  EXPECT_FALSE(list.GetCheck(1));
  RECT item;
  ASSERT_TRUE(tree.GetItemRect(pics, &item, FALSE));
  Click(tree.viewport(), QPoint(item.left + CTreeCtrl::kStateX + 8, (item.top + item.bottom) / 2));
  Pump();
  EXPECT_EQ(tree.GetItemState(pics, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  EXPECT_EQ(tree.GetItemState(docs, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(3));
  EXPECT_EQ(tree.GetItemState(volume, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(3));
  EXPECT_EQ(page.GetCheckedCount(), 2u);
  EXPECT_EQ(page.GetCheckedBytes(), 75000u);
  EXPECT_NE(page.m_txtSelection.GetText().Find(u"2 files"), -1) << page.m_txtSelection.GetText().ToUtf8();
  Pump(100);
  Shot(&host, "result-after-scan.png");

  // Recover: the options dialog, then the progress and the finished dialogs, all scripted.
  bool sawOptions = false, sawFinished = false;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* opts = dynamic_cast<CSaveParamDlg*>(modal); opts && !sawOptions) {
      sawOptions = true;
      EXPECT_EQ(opts->m_nFiles, 2u);
      opts->SendMessage(WM_COMMAND, 1029);  // the folder browser answers the target
      EXPECT_EQ(opts->m_edtFolder.GetText().ToUtf8(), g_target);
      Shot(opts, "recovery-options.png");
      opts->SendMessage(WM_COMMAND, IDOK);
    } else if (auto* fin = dynamic_cast<CSupportSoftDlg*>(modal); fin && !sawFinished) {
      sawFinished = true;
      EXPECT_EQ(fin->Layout().width, 300);
      Shot(fin, "recovery-finished.png");
      fin->SendMessage(WM_COMMAND, IDCANCEL);
    }
  });
  driver.start(50);
  page.SendMessage(WM_COMMAND, 1011);
  driver.stop();
  EXPECT_TRUE(sawOptions);
  EXPECT_TRUE(sawFinished);

  std::map<std::string, std::string> want;
  for (const Original& o : originals_) want[o.path] = o.sha;
  for (const char* name : {"report.txt", "holiday.dat"}) {
    const fs::path got = Recovered(name);
    ASSERT_FALSE(got.empty()) << name << " was not recovered";
    const std::string key = std::string(name) == "report.txt" ? "docs/report.txt" : "pics/holiday.dat";
    EXPECT_EQ(Sha256(got), want[key]) << name;
  }
  for (const char* name : {"notes.txt", "readme.txt"}) EXPECT_TRUE(Recovered(name).empty()) << name;
  host.page = nullptr;
}
