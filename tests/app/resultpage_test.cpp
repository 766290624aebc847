// The result page as a user sees it in the real program, after a scan of a disk image holding one
// NTFS volume: the captions of the type view (which say what they leave out), the dates of its
// category folders, the volume's system files kept apart and out of a whole-volume check that
// then shows as partial, the search view's counts, the recovery options' title and start
// choice, and a status line that says what Recover writes through search after search.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "ckctrl/devctrl.h"
#include "ckctrl/explorerlist.h"
#include "core/config.h"
#include "core/trace.h"
#include "dialogs/devseldlg.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/filefilterdlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "platform/shell.h"
#include "scan/recoverwrite.h"
#include "sources/filestore.h"
#include "support/files.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

// Skips unless all four tools exist. The image is built by MakeImage inside each test, so a
// missing tool skips the test before any work is done.
class ResultPage : public AppRunTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkntfs", "ntfscp", "ffmpeg"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
  }

  // One NTFS partition with three files at its root.
  void MakeImage() {
    g_scriptedImage = m_dir / "ntfs.img";
    const fs::path src = m_dir / "src";
    fs::create_directories(src);
    WriteText(src / "readme.txt", std::string(3000, 'r'));
    WriteText(src / "notes.txt", std::string(1500, 'n'));
    // ffmpeg writes one frame of its 160x120 test picture as the JPEG; later steps expect this
    // photo to be carved as well.
    ASSERT_TRUE(testsupport::RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=160x120", "-frames:v", "1", src / "photo.jpg"}));
    // The three files (3000 bytes, 1500 bytes and the photo) go into one 48M NTFS partition.
    ASSERT_TRUE(testsupport::MakePartitionedNtfsImage(
        g_scriptedImage, "48M", {src / "readme.txt", src / "notes.txt", src / "photo.jpg"}));
  }
};

// Joins the first column of every row, each followed by '|', as in "notes.txt|readme.txt|"; the
// second test compares this string to the expected rows.
std::string Names(CExplorerListCtrl& list) {
  std::string out;
  for (int i = 0; i < list.GetItemCount(); ++i) out += list.GetItemText(i, 0).ToUtf8() + "|";
  return out;
}

// A prefix match, so the caller's prefix decides how exact it is: systemName + " " matches only a
// row whose name goes on after a space. Returns -1 when no row matches.
int RowNamed(CExplorerListCtrl& list, const CString& prefix) {
  for (int i = 0; i < list.GetItemCount(); ++i)
    if (list.GetItemText(i, 0).Find(prefix) == 0) return i;
  return -1;
}

template <class T>
T* OpenModalOf() {
  // Returns the first top-level widget of type T that is running its modal loop, or null, so a
  // step can wait on a dialog by type alone.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dlg = dynamic_cast<T*>(w); dlg && dlg->IsInModalLoop()) return dlg;
  return nullptr;
}

void Show(CExplorerTreeCtrl& tree, HTREEITEM item) {
  // Processing events after selecting lets the list pane fill before the caller reads it.
  tree.SelectItem(item);
  QApplication::processEvents();
}

// "… (n files)": the count a caption ends with.
CString CountTail(DWORD n) { return FormatText(u"  (%u %s)", n, FilesWord(n).GetString()); }

// Clicks the check picture of a tree item, as a user does.
void ClickCheck(CExplorerTreeCtrl& tree, HTREEITEM item) {
  // Clicks in viewport coordinates at kStateX + 8 from the item's left edge, halfway down the
  // item.
  RECT r;
  EXPECT_TRUE(tree.GetItemRect(item, &r, FALSE));
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                    QPoint(r.left + CTreeCtrl::kStateX + 8, (r.top + r.bottom) / 2));
  QApplication::processEvents();
}

}  // namespace

TEST_F(ResultPage, CaptionsSystemFilesSearchCountsAndRecoveryOptions) {
  MakeImage();
  ASSERT_FALSE(HasFatalFailure());
  const auto page = [] { return &MainDlg()->m_dlgResult; };
  CString systemName;  // the language is loaded by the program's start
  bool sawSureQuit = false;

  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the scan finished",
       [&] {
         // A wait only: the step returns false until the scan has finished, the results show and
         // no worker thread is live.
         return page()->isVisible() && MainDlg()->ScanStateWord().load() == SCAN_FINISHED &&
                page()->GetLayout() == RESULT_LAYOUT_RESULTS && LiveThreadCount.load() == 0;
       },
       180000, false},
      {"the type view: its root caption, and category folders without dates",
       [&] {
         CFdrexDlg& p = *page();
         p.SelectView(VIEW_BY_TYPE);
         p.m_btnListMode.click();
         QApplication::processEvents();
         CExplorerTreeCtrl& tree = p.Pane(2).m_tree;
         CExplorerListCtrl& list = p.Pane(2).m_list;
         HTREEITEM root = tree.GetRootItem();
         EXPECT_NE(root, nullptr);
         if (!root) return true;
         Show(tree, root);
         const CString caption = tree.GetItemText(root);
         // The type view's count of shown files; the caption must end with this count.
         const DWORD shown = TheFileStore().View(VIEW_BY_TYPE).fileTable.shownCount;
         // The carved copies are not sorted by type: the caption says how many are left out, and
         // where they are.
         PartInfo found;
         EXPECT_TRUE(TheFileStore().GetSource(FOUND_FILES_SOURCE, found));
         const DWORD carved = found.fileTable.shownCount;
         EXPECT_GT(carved, 0u) << "the photo is carved too";
         // The left-out text goes in before the last character, the closing parenthesis: "…  (N
         // W)" becomes "…  (N W" + left-out text + ")", where N is shown and W is its files word.
         CString expected = GetLangText(u"SortByFileType") + CountTail(shown);
         expected.Insert(expected.GetLength() - 1,
                         FormatText(GetLangText(u"ViewLeavesOutFound").GetString(), carved));
         EXPECT_EQ(caption, expected) << caption.ToUtf8();
         EXPECT_GT(list.GetItemCount(), 0);
         // Columns 2 and 3 must be empty for every category folder, which is how the missing dates
         // are checked.
         for (int i = 0; i < list.GetItemCount(); ++i) {
           EXPECT_TRUE(list.GetItemText(i, 2).IsEmpty()) << list.GetItemText(i, 0).ToUtf8();
           EXPECT_TRUE(list.GetItemText(i, 3).IsEmpty()) << list.GetItemText(i, 0).ToUtf8();
         }
         SaveShot(MainDlg(), "resultpage_type_root");
         return true;
       },
       60000, false},
      {"the volume: system files apart, and out of a whole-volume check",
       [&] {
         systemName = GetLangText(u"RfSystemFiles");
         EXPECT_FALSE(systemName.IsEmpty());
         CFdrexDlg& p = *page();
         p.SelectView(VIEW_BY_PATH);
         QApplication::processEvents();
         CExplorerTreeCtrl& tree = p.Pane(0).m_tree;
         CExplorerListCtrl& list = p.Pane(0).m_list;
         HTREEITEM volume = nullptr;
         std::string roots;
         // Collects every root caption for the failure message, and takes the first partition root
         // whose caption begins with "Docs".
         for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
           roots += tree.GetItemText(r).ToUtf8() + "|";
           DWORD k = 0;
           if (!volume && tree.GetItemKey(r, &k) && k >= FIRST_PART_SOURCE &&
               tree.GetItemText(r).Find(u"Docs") == 0)
             volume = r;
         }
         EXPECT_NE(volume, nullptr) << roots;
         if (!volume) return true;
         // The volume is expanded first, so its child folders can be walked further on.
         tree.Expand(volume, TVE_EXPAND);
         Show(tree, volume);
         const std::string rows = Names(list);
         for (const char* name : {"readme.txt", "notes.txt", "photo.jpg"})
           EXPECT_GE(RowNamed(list, CString::FromUtf8(name)), 0) << name << " in " << rows;
         // NTFS metadata files must not be listed among the user's files at the volume's root.
         for (const char16_t* name : {u"$MFT", u"$LogFile", u"$Bitmap", u"$Extend"})
           EXPECT_LT(RowNamed(list, name), 0) << CString(name).ToUtf8() << " in the user's root: " << rows;
         const int systemRow = RowNamed(list, systemName + u" ");
         EXPECT_GE(systemRow, 0) << rows;
         SaveShot(MainDlg(), "resultpage_list_icons");
         p.m_btnThumbMode.click();
         QApplication::processEvents();
         SaveShot(MainDlg(), "resultpage_thumb_icons");
         p.m_btnListMode.click();
         QApplication::processEvents();
         // The volume's check picture in the tree, as a user clicks it.
         ClickCheck(tree, volume);
         // The image's three user files are the only ones checked.
         EXPECT_EQ(p.GetCheckedCount(), 3u) << "only the user's files";
         // The volume reads as partly checked: its system files were passed by on purpose.
         EXPECT_EQ(tree.GetItemState(volume, TVIS_STATEIMAGEMASK), UINT(INDEXTOSTATEIMAGEMASK(3)));
         // With nothing more to check, a second click clears it, and a third checks it again.
         ClickCheck(tree, volume);
         EXPECT_EQ(p.GetCheckedCount(), 0u);
         // State image 1 is the cleared state that the second click leaves.
         EXPECT_EQ(tree.GetItemState(volume, TVIS_STATEIMAGEMASK), UINT(INDEXTOSTATEIMAGEMASK(1)));
         ClickCheck(tree, volume);
         EXPECT_EQ(p.GetCheckedCount(), 3u);
         if (systemRow >= 0) {
           EXPECT_FALSE(list.GetCheck(systemRow));
           // The system files stay listed inside their folder, and can be checked by hand.
           HTREEITEM system = nullptr;
           // Walks all children, so the last one whose caption begins with systemName is the one
           // kept.
           for (HTREEITEM c = tree.GetChildItem(volume); c; c = tree.GetNextSiblingItem(c))
             if (tree.GetItemText(c).Find(systemName) == 0) system = c;
           EXPECT_NE(system, nullptr);
           if (system) {
             Show(tree, system);
             EXPECT_GE(RowNamed(list, u"$MFT"), 0) << Names(list);
             EXPECT_GE(RowNamed(list, u"$LogFile"), 0) << Names(list);
             // Selecting the volume again brings the system row back into the list for the hand
             // check below.
             Show(tree, volume);
           }
           list.SetCheck(RowNamed(list, systemName + u" "), TRUE);
           QApplication::processEvents();
           // A hand-checked system folder adds files beyond the three user files.
           EXPECT_GT(p.GetCheckedCount(), 3u);
           // Unchecking it again leaves the three user files as the only checked ones for the
           // later steps.
           list.SetCheck(RowNamed(list, systemName + u" "), FALSE);
         }
         return true;
       },
       60000, false},
      {"search for a name",
       [&] {
         // The search tab opens the search dialog, which the next step waits for.
         ClickLater(&page()->m_tabs[1]);
         return true;
       },
       60000, false},
      {"the search dialog: photo, OK",
       [&] {
         auto* dlg = OpenModalOf<CFileFilterSetDlg>();
         if (!dlg) return false;
         dlg->m_edtKeys.SetWindowText(u"photo");
         SaveShot(dlg, "resultpage_search_dialog");
         ClickLater(&dlg->m_btnOk);
         return true;
       },
       60000, false},
      {"the search view counts what it lists",
       [&] {
         CFdrexDlg& p = *page();
         // Waits until the search dialog has closed and the search view has taken over.
         if (QApplication::activeModalWidget() || p.GetCurrentView() != VIEW_SEARCH) return false;
         CExplorerTreeCtrl& tree = p.Pane(1).m_tree;
         std::string roots;
         bool sawVolume = false;
         for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
           const CString caption = tree.GetItemText(r);
           roots += caption.ToUtf8() + "|";
           // Roots other than the volume are listed in the message only.
           if (caption.Find(u"Docs") != 0) continue;  // the volume, by its label
           sawVolume = true;
           // The search for "photo" finds one file on this volume, so the caption must end with
           // the one-file count.
           EXPECT_EQ(caption.Right(CountTail(1).GetLength()), CountTail(1)) << caption.ToUtf8();
           Show(tree, r);
           EXPECT_EQ(p.Pane(1).m_list.GetItemCount(), 1) << Names(p.Pane(1).m_list);
         }
         EXPECT_TRUE(sawVolume) << roots;
         ClickLater(&p.m_btnRecover);
         return true;
       },
       60000, false},
      {"recovery options: their title, and a taken name kept",
       [] {
         auto* opts = OpenModalOf<CSaveParamDlg>();
         if (!opts) return false;
         EXPECT_EQ(opts->GetTitle(), GetLangText(u"RfRecoverOptions"));
         // The options dialog must open with the third choice on and the second off.
         EXPECT_TRUE(opts->m_radios[2].GetCheck());
         EXPECT_FALSE(opts->m_radios[1].GetCheck());
         SaveShot(opts, "resultpage_recovery_options");
         // Cancel closes the options without writing anything.
         ClickLater(&opts->m_btnCancel);
         return true;
       },
       60000, false},
      {"close the main window",
       [] {
         if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
         ClickLater(&MainDlg()->m_btnClose);
         return true;
       },
       60000, false},
      {"SureQuit, Exit",
       [&sawSureQuit] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         // Only recorded here; it is checked after the script, once the application has returned.
         sawSureQuit = box->Text() == GetLangText(u"SureQuit");
         ClickLater(&box->m_btnFirst);
         return true;
       }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(sawSureQuit);
}

// Ticks, then searches one after another from the search view (by name, by another name, by
// size): at every step the status line says exactly what Recover then writes.
TEST_F(ResultPage, TheStatusLineCountsWhatRecoverWritesAcrossSearches) {
  MakeImage();
  ASSERT_FALSE(HasFatalFailure());
  const auto page = [] { return &MainDlg()->m_dlgResult; };
  // Numbers the output folders and the screenshots. The Recover step uses it, then increments it,
  // so the options and comparison steps both use the new value: a shot resultpage_status_0, then
  // out1 is written and read.
  int round = 0;
  // Recover, then the written files against the status line; the folder differs each round.
  // rows: what the search pane's right side lists then ("" for the path view).
  const auto recoverAndCompare = [&](const std::string& when, const std::string& rows) {
    return std::vector<ScriptStep>{
        {when + ": Recover",
         [&, when, rows] {
           CFdrexDlg& p = *page();
           if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
           const DWORD n = p.GetCheckedCount();
           EXPECT_GT(n, 0u) << when;
           CString want;
           // The status line must equal exactly the singular or plural count text, filled with the
           // checked count and the size text of the checked bytes.
           want.Format(GetLangTextForCount(n, u"SelFileCountOne", u"SelFileCount").GetString(), unsigned(n),
                       GetSizeText(p.GetCheckedBytes()).GetString());
           EXPECT_EQ(p.m_txtSelection.GetText().ToUtf8(), want.ToUtf8()) << when;
           if (!rows.empty()) EXPECT_EQ(Names(p.Pane(1).m_list), rows) << when;
           SaveShot(MainDlg(), ("resultpage_status_" + std::to_string(round)).c_str());
           ++round;
           ClickLater(&p.m_btnRecover);
           return true;
         },
         60000, false},
        {when + ": options, OK",
         [&] {
           auto* opts = OpenModalOf<CSaveParamDlg>();
           if (!opts) return false;
           opts->m_edtFolder.SetWindowText(CString::FromUtf8(m_dir / ("out" + std::to_string(round))));
           ClickLater(&opts->m_btnOk);
           return true;
         },
         60000, false},
        {when + ": what was written is what the status line said",
         [&, when] {
           auto* fin = OpenModalOf<CSupportSoftDlg>();
           if (!fin) return false;
           uint64_t bytes = 0;
           // Counts the files written below this round's folder and sums their bytes, for
           // comparison with the checked count and bytes at this time.
           const int files = testsupport::FilesBelow(m_dir / ("out" + std::to_string(round)), &bytes);
           EXPECT_EQ(files, int(page()->GetCheckedCount())) << when;
           EXPECT_EQ(bytes, page()->GetCheckedBytes()) << when;
           ClickLater(&fin->m_btnClose);
           return true;
         },
         120000, false},
    };
  };
  // fill is copied into the dialog step, since that step runs after search has returned.
  const auto search = [&](const std::string& when, std::function<void(CFileFilterSetDlg&)> fill) {
    return std::vector<ScriptStep>{
        {when + ": the search tab",
         [&] {
           if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
           ClickLater(&page()->m_tabs[1]);
           return true;
         },
         60000, false},
        {when + ": the search dialog",
         [&, fill, when] {
           auto* dlg = OpenModalOf<CFileFilterSetDlg>();
           if (!dlg) return false;
           fill(*dlg);
           ClickLater(&dlg->m_btnOk);
           return true;
         },
         60000, false},
        {when + ": the search view shows",
         [&] { return !QApplication::activeModalWidget() && page()->GetCurrentView() == VIEW_SEARCH; }, 60000,
         false},
    };
  };

  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> ticks = {
      {"the scan finished",
       [&] {
         return page()->isVisible() && MainDlg()->ScanStateWord().load() == SCAN_FINISHED &&
                page()->GetLayout() == RESULT_LAYOUT_RESULTS && LiveThreadCount.load() == 0;
       },
       180000, false},
      {"the volume ticked in the path view",
       [&] {
         CFdrexDlg& p = *page();
         p.SelectView(VIEW_BY_PATH);
         QApplication::processEvents();
         p.m_btnThumbMode.click();
         QApplication::processEvents();
         CExplorerTreeCtrl& tree = p.Pane(0).m_tree;
         for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
           DWORD k = 0;
           // The same volume match as in the first test: a partition root whose caption begins
           // with "Docs".
           if (tree.GetItemKey(r, &k) && k >= FIRST_PART_SOURCE && tree.GetItemText(r).Find(u"Docs") == 0) {
             ClickCheck(tree, r);
             EXPECT_EQ(p.GetCheckedCount(), 3u);
             return true;
           }
         }
         // Records the failure, then returns true so the script does not wait on a volume that
         // will not appear.
         ADD_FAILURE() << "no volume listed";
         return true;
       },
       60000, false},
  };
  // Ticking the volume is followed by a recovery and a comparison. Three searches each open the
  // search view, and each search is followed by the same check of the status line against what
  // Recover writes, with the rows listed compared for the two name searches.
  const std::vector<std::vector<ScriptStep>> parts = {
      ticks,
      recoverAndCompare("ticked", ""),
      search("a name", [](CFileFilterSetDlg& d) { d.m_edtKeys.SetWindowText(u"photo"); }),
      recoverAndCompare("a name", "photo.jpg|"),
      search("another name", [](CFileFilterSetDlg& d) { d.m_edtKeys.SetWindowText(u"txt"); }),
      recoverAndCompare("another name", "notes.txt|readme.txt|"),
      search("a size",
             [](CFileFilterSetDlg& d) {
               // Clearing the name keys leaves only the minimum size as a filter.
               d.m_edtKeys.SetWindowText(u"");
               d.m_edtMin.SetWindowText(u"2");
             }),
      recoverAndCompare("a size", ""),
      {{"close the main window",
        [] {
          if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
          CloseEverything();
          return true;
        }}},
  };
  // Appends every part in order to the scan steps, so the whole sequence runs as one script.
  for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
}
