// Ticks made while a scan runs, in the real program: a file of a volume, a folder of found files
// that later gains carved files and the found-files root. The status line counts what is ticked
// at every step, the end of the scan (which rebuilds the store) keeps every tick and the folder
// in view, and Recover writes exactly the ticked files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "core/config.h"
#include "core/scanshared.h"
#include "core/timetext.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "sources/typecatalogue.h"
#include "support/files.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

CFdrexDlg& Page() { return MainDlg()->m_dlgResult; }
CFdrDlg& PathPane() { return Page().Pane(0); }

// The files shown ticked: each by where its data starts and its size, with their count and bytes.
struct Ticked {
  std::multiset<std::pair<UINT64, UINT64>> files;
  DWORD count = 0;
  UINT64 bytes = 0;
};

Ticked TickedFiles() {
  FileStore& store = TheFileStore();
  auto guard = store.Lock();
  Ticked t;
  for (DWORD s = FOUND_FILES_SOURCE; s < store.SourceCount(); ++s) {
    std::vector<DWORD> stack{ROOT_FOLDER_INDEX}, children;
    while (!stack.empty()) {
      const DWORD i = stack.back();
      stack.pop_back();
      store.GetChildren(s, i, children);
      for (DWORD c : children) {
        const FileInfo* f = store.GetFile(s, c);
        if (!f) continue;
        if (f->IsFolder()) {
          stack.push_back(c);
        } else if (f->CheckState() == CHECK_ALL) {
          t.files.emplace(f->firstLba, f->size);
          ++t.count;
          t.bytes += f->size;
        }
      }
    }
  }
  return t;
}

// The files below a folder, and how many of them are not ticked.
std::pair<int, int> FilesAndUntickedBelow(DWORD source, DWORD folder) {
  FileStore& store = TheFileStore();
  auto guard = store.Lock();
  int files = 0, unticked = 0;
  std::vector<DWORD> stack{folder}, children;
  while (!stack.empty()) {
    const DWORD i = stack.back();
    stack.pop_back();
    store.GetChildren(source, i, children);
    for (DWORD c : children) {
      const FileInfo* f = store.GetFile(source, c);
      if (!f) continue;
      if (f->IsFolder()) {
        stack.push_back(c);
      } else {
        ++files;
        unticked += f->CheckState() == CHECK_ALL ? 0 : 1;
      }
    }
  }
  return {files, unticked};
}

// The status line and the page's counts say what is ticked.
void ExpectStatusAgrees(const char* when) {
  const Ticked t = TickedFiles();
  EXPECT_EQ(Page().GetCheckedCount(), t.count) << when;
  EXPECT_EQ(Page().GetCheckedBytes(), t.bytes) << when;
  const CString text = Page().m_txtSelection.GetText();
  if (t.count == 0) return;
  CString want;
  want.Format(GetLangTextForCount(t.count, u"SelFileCountOne", u"SelFileCount").GetString(),
              unsigned(t.count), GetSizeText(t.bytes).GetString());
  EXPECT_EQ(text.ToUtf8(), want.ToUtf8()) << when;
}

// The tree item of that folder of a source, its branch opened on the way; null when not listed.
HTREEITEM TreeItemOf(DWORD source, DWORD folder) {
  CExplorerTreeCtrl& tree = PathPane().m_tree;
  std::vector<HTREEITEM> stack;
  for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
    DWORD key = 0;
    if (tree.GetItemKey(r, &key) && key == source) stack.push_back(r);
  }
  while (!stack.empty()) {
    HTREEITEM item = stack.back();
    stack.pop_back();
    if (DWORD(tree.GetItemData(item)) == folder) return item;
    tree.Expand(item, TVE_EXPAND);
    for (HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c)) stack.push_back(c);
  }
  return nullptr;
}

// A click on the item's check picture, or on its text.
void ClickTreeItem(HTREEITEM item, bool onCheck) {
  CExplorerTreeCtrl& tree = PathPane().m_tree;
  RECT r;
  ASSERT_TRUE(tree.GetItemRect(item, &r, FALSE));
  const int x = r.left + (onCheck ? CTreeCtrl::kStateX + 8 : CTreeCtrl::kTextX + 8);
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(x, (r.top + r.bottom) / 2));
}

// The volume source listing a file of that name, and the file's index; {0, 0} when none does.
std::pair<DWORD, DWORD> VolumeFileNamed(const char16_t* name) {
  FileStore& store = TheFileStore();
  auto guard = store.Lock();
  for (DWORD s = FIRST_PART_SOURCE; s < store.SourceCount(); ++s) {
    const PartInfo* part = store.SourceRecord(s);
    for (DWORD i = ROOT_FOLDER_INDEX + 1; part && i < part->NextIndex(); ++i)
      if (const FileInfo* f = store.GetFile(s, i); f && f->name && CString(f->name) == name) return {s, i};
  }
  return {0, 0};
}

bool Scanning() {
  return MainDlg()->ScanStateWord().load() == SCAN_RUNNING && Page().Panel().CanSaveProgress();
}

class ScanTicks : public AppRunTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mformat", "mcopy", "ffmpeg"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
    // A FAT32 volume with a note and a photo, and pictures behind it that only carving finds,
    // block after block while the scan reads.
    g_scriptedImage = m_dir / "disk.img";
    const std::string volume = testsupport::MakePartitionedFatImage(g_scriptedImage, "64M");
    ASSERT_FALSE(volume.empty());
    const fs::path notes = m_dir / "notes.txt";
    testsupport::WriteAll(notes, std::string(3000, 'n') + "\nthe end\n");
    ASSERT_TRUE(testsupport::FatCopy(volume, {notes.string(), Picture(0)}, ""));
    // Behind the volume a long stretch of the disk that no volume holds.
    fs::resize_file(g_scriptedImage, UINT64(1536) << 20);
    std::fstream out(g_scriptedImage, std::ios::in | std::ios::out | std::ios::binary);
    constexpr int kPlanted = 16;
    for (int i = 1; i <= kPlanted; ++i) {
      const std::vector<uint8_t> bytes = testsupport::ReadAll(Picture(i));
      out.seekp(std::streamoff((UINT64(128) << 20) + (UINT64(1300) << 20) / kPlanted * UINT64(i - 1)));
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // PNG pictures: one before the first JPEG, so that the found files are not all in the
    // JPEG folder, and two near the end, found once the root is ticked.
    for (const UINT64 mb : {UINT64(120), UINT64(1400), UINT64(1450)}) {
      const std::vector<uint8_t> bytes = testsupport::ReadAll(Picture(int(mb), "png"));
      out.seekp(std::streamoff(mb << 20));
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
  }

  // A small JPEG (or PNG) picture, a frame of its own for each i.
  std::string Picture(int i, const std::string& ext = "jpg") {
    const fs::path jpg = m_dir / ("p" + std::to_string(i) + "." + ext);
    EXPECT_TRUE(testsupport::RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=160x120:rate=1", "-ss", std::to_string(i), "-frames:v",
                                      "1", jpg}));
    return jpg.string();
  }
};

TEST_F(ScanTicks, TicksMadeWhileTheScanRunsSurviveItsEnd) {
  ASSERT_FALSE(HasFatalFailure());
  const fs::path target = m_dir / "target";
  fs::create_directories(target);
  int jpgBefore = 0;
  unsigned seen = 0;  // the found-files refresh when the scan was held
  Ticked beforeEnd;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the volume listed, a JPEG and a PNG picture carved: pause",
       [] {
         if (!Page().isVisible() || !Scanning() || VolumeFileNamed(u"notes.txt").first == 0 ||
             FilesAndUntickedBelow(FOUND_FILES_SOURCE, FT_JPG).first == 0 ||
             FilesAndUntickedBelow(FOUND_FILES_SOURCE, FT_PNG).first == 0)
           return false;
         Page().Panel().m_btnPause.click();
         // The note lies in the volume's root: shown in the list.
         TheFileStore().ShowFolder(VolumeFileNamed(u"notes.txt").first, ROOT_FOLDER_INDEX);
         return true;
       },
       120000, false},
      {"paused: the note ticked in the list, counted alone",
       [] {
         CExplorerListCtrl& list = PathPane().m_list;
         if (list.GetShownKey() != VolumeFileNamed(u"notes.txt").first) return false;
         int row = -1;
         for (int r = 0; r < list.GetItemCount(); ++r)
           if (list.GetItemText(r, 0) == u"notes.txt") row = r;
         if (row < 0) return false;
         list.SetCheck(row, TRUE);
         EXPECT_EQ(TickedFiles().count, 1u);
         ExpectStatusAgrees("a file ticked");
         return true;
       },
       60000, false},
      {"the found pictures' folder ticked and shown; scanning on",
       [&] {
         HTREEITEM jpg = TreeItemOf(FOUND_FILES_SOURCE, FT_JPG);
         if (!jpg) return false;
         ClickTreeItem(jpg, true);
         const auto [files, unticked] = FilesAndUntickedBelow(FOUND_FILES_SOURCE, FT_JPG);
         jpgBefore = files;
         EXPECT_EQ(unticked, 0);
         EXPECT_EQ(TickedFiles().count, DWORD(1 + files));
         ExpectStatusAgrees("a folder ticked");
         Page().Panel().m_btnPause.click();
         return true;
       },
       60000, false},
      {"more pictures carved into the ticked folder: pause",
       [&] {
         if (FilesAndUntickedBelow(FOUND_FILES_SOURCE, FT_JPG).first <= jpgBefore) return false;
         EXPECT_TRUE(Scanning()) << "the scan read its last picture before it could be held";
         Page().Panel().m_btnPause.click();
         return true;
       },
       120000, false},
      {"paused: the new pictures ticked and counted; the found-files root ticked",
       [&] {
         // Counted at the next refresh of the found files.
         if (seen == 0) seen = Page().FoundFilesRefreshes();
         if (Page().FoundFilesRefreshes() < seen + 2) return false;
         const auto [files, unticked] = FilesAndUntickedBelow(FOUND_FILES_SOURCE, FT_JPG);
         EXPECT_GT(files, jpgBefore);
         EXPECT_EQ(unticked, 0) << "a picture arrived in a ticked folder unticked";
         ExpectStatusAgrees("files arrived in a ticked folder");
         HTREEITEM root = TreeItemOf(FOUND_FILES_SOURCE, ROOT_FOLDER_INDEX);
         EXPECT_NE(root, nullptr);
         EXPECT_EQ(TheFileStore().GetFile(FOUND_FILES_SOURCE, ROOT_FOLDER_INDEX)->CheckState(), CHECK_PART);
         if (root) ClickTreeItem(root, true);
         EXPECT_EQ(FilesAndUntickedBelow(FOUND_FILES_SOURCE, ROOT_FOLDER_INDEX).second, 0)
             << "root state " << TheFileStore().GetFile(FOUND_FILES_SOURCE, ROOT_FOLDER_INDEX)->CheckState();
         ExpectStatusAgrees("the found-files root ticked");
         // The folder in view: the pictures.
         if (HTREEITEM jpg = TreeItemOf(FOUND_FILES_SOURCE, FT_JPG)) ClickTreeItem(jpg, false);
         EXPECT_EQ(PathPane().m_list.GetShownFolder(), DWORD(FT_JPG));
         beforeEnd = TickedFiles();
         SaveShot(MainDlg(), "scanticks_before_end");
         Page().Panel().m_btnPause.click();
         return true;
       },
       60000, false},
      {"the scan's end: every tick kept, counted, the folder still in view",
       [&] {
         if (CMessageDlg* box = OpenBox()) {
           // A slow run may be long enough for the save offer.
           EXPECT_EQ(box->Text(), GetLangText(u"IfSaveWholeScan"));
           ClickLater(&box->m_btnSecond);
           return false;
         }
         if (MainDlg()->ScanStateWord().load() != SCAN_FINISHED || LiveThreadCount.load() != 0 ||
             Page().GetLayout() != RESULT_LAYOUT_RESULTS || !Page().AreViewsEnabled())
           return false;
         const Ticked after = TickedFiles();
         for (const auto& file : beforeEnd.files)
           EXPECT_EQ(after.files.count(file), beforeEnd.files.count(file))
               << "a file ticked before the end is not after it (sector " << file.first << ")";
         EXPECT_GE(after.count, beforeEnd.count);
         EXPECT_EQ(FilesAndUntickedBelow(FOUND_FILES_SOURCE, ROOT_FOLDER_INDEX).second, 0);
         EXPECT_GE(FilesAndUntickedBelow(FOUND_FILES_SOURCE, FT_PNG).first, 3)
             << "the last pictures are missing";
         const auto [source, index] = VolumeFileNamed(u"notes.txt");
         const FileInfo* notes = TheFileStore().GetFile(source, index);
         EXPECT_TRUE(notes && notes->CheckState() == CHECK_ALL) << "the note lost its tick";
         ExpectStatusAgrees("after the end of the scan");
         CExplorerTreeCtrl& tree = PathPane().m_tree;
         HTREEITEM shown = tree.GetSelectedItem();
         DWORD key = 0;
         EXPECT_TRUE(shown && tree.GetItemKey(shown, &key) && key == FOUND_FILES_SOURCE &&
                     tree.GetItemData(shown) == FT_JPG)
             << "the tree moved away from the pictures' folder";
         EXPECT_EQ(PathPane().m_list.GetShownKey(), FOUND_FILES_SOURCE);
         EXPECT_EQ(PathPane().m_list.GetShownFolder(), DWORD(FT_JPG));
         SaveShot(MainDlg(), "scanticks_after_end");
         ClickLater(&Page().m_btnRecover);
         return true;
       },
       300000, true},
      {"recovery options: a target folder, OK",
       [&] {
         auto* opts = OpenModal<CSaveParamDlg>(175);
         if (!opts) return false;
         opts->m_edtFolder.SetWindowText(CString::FromUtf8(target.string()));
         ClickLater(&opts->m_btnOk);
         return true;
       },
       60000, false},
      {"exactly the ticked files recovered",
       [&] {
         auto* fin = OpenModal<CSupportSoftDlg>(254);
         if (!fin) return false;
         uint64_t bytes = 0;
         EXPECT_EQ(testsupport::FilesBelow(target, &bytes), int(Page().GetCheckedCount()));
         EXPECT_EQ(bytes, Page().GetCheckedBytes());
         EXPECT_EQ(Page().GetCheckedCount(), TickedFiles().count);
         ClickLater(&fin->m_btnClose);
         return true;
       },
       120000, false},
      {"close",
       [] {
         if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
         CloseEverything();
         return true;
       }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
}

}  // namespace
